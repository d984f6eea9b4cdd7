/*
 * Steps a simulated network one bit at a time and cuts its level traces and node events into
 * BusFrame records for the sink. Configure builds the network; SendPattern, SendFromHostNode and
 * Run all advance it through StepBit, which opens a frame, lets levels and events pile up, and
 * ends it through Close and Assemble. Positions are the network's running bit count, turned into
 * bus time by bitBase_ and tickBase_. Until a network is built, sending and running return without
 * effect.
 */
#include "simulator/instrument_bus.h"

#include <algorithm>

#include "receiver/transmitter_view.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"

namespace candev::sim {

namespace {

constexpr uint64_t kTicksPerUs = 100;

// A node whose quanta are the instrument's ticks, sampling at tick sampleTick of the bit.
net::BitTiming TimingAt(uint32_t sampleTick, uint32_t bitTicks, uint32_t jumpWidth, int32_t clockPpm) {
    net::BitTiming t;
    const uint32_t quanta = std::max<uint32_t>(bitTicks, 3);
    // One quantum precedes tseg1, so 1 + tseg1 + tseg2 makes up the bit: 200 ticks sampled at tick
    // 150 give tseg1 150 and tseg2 49. The floor of 3 quanta above keeps the upper bound at 1 or
    // more and leaves tseg2 at least one quantum.
    t.tseg1 = std::clamp<uint32_t>(sampleTick, 1, quanta - 2);
    t.tseg2 = quanta - 1 - t.tseg1;
    t.sjw = std::clamp<uint32_t>(jumpWidth, 1, t.tseg2);
    t.clockPpm = clockPpm;
    return t;
}

// The CRC sequence of a frame accepted without error: the last CRC bits of its encoding.
uint16_t CrcOf(const FrameImage& image) {
    FrameBits bits;
    BuildFrame(bits, image.data());
    uint16_t crc = 0;
    // Reads raw rather than stuffed, so that no stuff bits enter the value; the first bit sent
    // ends up most significant.
    for (int32_t k = bits.raw.count - static_cast<int32_t>(kCrcBits); k < bits.raw.count; ++k) {
        crc = static_cast<uint16_t>(crc << 1 | GetBit(bits.raw, k));
    }
    return crc;
}

}  // namespace

// Node and frame order count: the same nodes listed in another order compare unequal and make
// Configure rebuild the network.
bool operator==(const BusSetup& a, const BusSetup& b) {
    if (a.bitTicks != b.bitTicks || a.instrumentSampleTick != b.instrumentSampleTick ||
        a.jumpWidthTicks != b.jumpWidthTicks || a.nodes.size() != b.nodes.size()) {
        return false;
    }
    for (size_t k = 0; k < a.nodes.size(); ++k) {
        const NodeDescription& x = a.nodes[k];
        const NodeDescription& y = b.nodes[k];
        if (x.name != y.name || x.samplePoint != y.samplePoint || x.clockPpm != y.clockPpm ||
            x.acknowledges != y.acknowledges || x.oneShot != y.oneShot || x.frames.size() != y.frames.size()) {
            return false;
        }
        for (size_t f = 0; f < x.frames.size(); ++f) {
            if (x.frames[f].image != y.frames[f].image || x.frames[f].periodUs != y.frames[f].periodUs ||
                x.frames[f].offsetUs != y.frames[f].offsetUs) {
                return false;
            }
        }
    }
    return true;
}

void InstrumentBus::Configure(const BusSetup& setup) {
    if (network_ != nullptr && setup == setup_) return;
    // Taken before Build, while the old network's bit count and bit length still apply. As the new
    // tickBase_ it lets bus time continue where it stood instead of starting over.
    const uint64_t now = Tick();
    setup_ = setup;
    setup_.bitTicks = std::max<uint32_t>(setup_.bitTicks, 3);
    // Replaces the network with its counters and queues; a frame still open is dropped without
    // reaching the sink.
    Build();
    tickBase_ = now;
}

void InstrumentBus::Build() {
    const uint32_t q = setup_.bitTicks;
    const auto count = static_cast<uint32_t>(setup_.nodes.size() + 2);
    network_ = std::make_unique<net::Network>(this, q, count);
    // The order of adding sets the indices: described nodes keep their place in setup_.nodes,
    // which QueueDue and Assemble rely on, followed by the host and then the listener.
    for (const NodeDescription& d : setup_.nodes) {
        net::NodeConfig c;
        c.acknowledges = d.acknowledges;
        c.oneShot = d.oneShot;
        const uint32_t tick =
            d.samplePoint == kSampleWhereInstrumentDoes ? setup_.instrumentSampleTick : SampleTickOf(d.samplePoint, q);
        c.timing = TimingAt(tick, q, setup_.jumpWidthTicks, d.clockPpm);
        network_->AddNode(c);
    }
    net::NodeConfig host;  // the host's frames: sent once, never acknowledging others
    host.acknowledges = false;
    host.oneShot = true;
    host.timing = TimingAt(setup_.instrumentSampleTick, q, setup_.jumpWidthTicks, 0);
    network_->AddNode(host);
    net::NodeConfig listener = host;
    listener.listenOnly = true;
    network_->AddNode(listener);
    network_->TraceAt(setup_.instrumentSampleTick, &wired_, &seen_);
    // Bus integration happens before the bus time starts: every node is idle at its start.
    network_->Run(net::kRecessiveRunBits);
    // Bit 0 of the bus time. What the integration bits traced or reported is cleared below, so
    // none of it shows up in the first frame.
    bitBase_ = network_->Bit();
    open_ = false;
    events_.clear();
    eventBits_.clear();
    wired_.clear();
    seen_.clear();
    traceBase_ = bitBase_;
    due_.clear();
    for (uint32_t n = 0; n < setup_.nodes.size(); ++n) {
        for (const net::PeriodicFrame& f : setup_.nodes[n].frames) {
            // Holds a pointer into setup_.nodes, so setup_ must not change without a rebuild. The
            // offset is converted to bits: 500 us at 200 ticks per bit is 500 * 100 / 200 = 250
            // bits after bitBase_.
            due_.push_back({n, &f, bitBase_ + static_cast<int64_t>(f.offsetUs * kTicksPerUs / q)});
        }
    }
}

uint64_t InstrumentBus::Tick() const {
    if (network_ == nullptr) return tickBase_;
    // With 200 ticks per bit, 250 bits past bitBase_ are 50000 ticks, or 500 us, past tickBase_.
    return tickBase_ + static_cast<uint64_t>(network_->Bit() - bitBase_) * setup_.bitTicks;
}

net::NodeSnapshot InstrumentBus::Counters(uint32_t node) const {
    if (network_ == nullptr || node >= network_->NodeCount()) return {};
    const net::Node& n = network_->At(node);
    return {n.Tec(), n.Rec(), n.State()};
}

void InstrumentBus::OnEvent(const net::Event& event) {
    events_.push_back(event);
    // Grows in step with events_: entry k is the network's bit for event k, whose own bit field
    // counts in the node's clock.
    eventBits_.push_back(network_->Bit());
}

void InstrumentBus::QueueDue() {
    const int64_t now = network_->Bit();
    for (Due& d : due_) {
        // At least one bit, since a period shorter than that would round to 0 and the loop below
        // would never end.
        const int64_t period = std::max<int64_t>(1, static_cast<int64_t>(d.frame->periodUs * kTicksPerUs / setup_.bitTicks));
        while (d.nextBit <= now) {
            network_->At(d.node).Queue(d.frame->image.data());  // dropped when the node's queue is full
            // Advances from the due bit, not from now, so waiting frames do not shift the
            // schedule.
            d.nextBit += period;
        }
    }
}

// The instrument's receiver decides where a frame ends, as the instrument's
// segmenting does: a node whose clock has drifted off may never be quiet at
// the same bit as the rest.
bool InstrumentBus::FrameOver() const { return network_->At(InstrumentNode()).Quiet(); }

void InstrumentBus::StepBit() {
    if (!open_) {  // events on the idle bus (bus-off recovery) go with the next frame
        // Between frames the traces restart at every bit, so entry 0 is the bit about to run; once
        // a frame is open they grow and traceBase_ stays put.
        wired_.clear();
        seen_.clear();
        traceBase_ = network_->Bit();
    }
    QueueDue();
    const int64_t bit = network_->Bit();
    // A negative patternBit_ means the pattern has not been placed yet; it waits here, bit by bit,
    // for a free bus.
    if (layout_ != nullptr && patternBit_ < 0 && network_->BusFree()) {
        patternBit_ = bit;
        network_->DrivePattern(layout_->stuffed, bit);
        const int64_t q = setup_.bitTicks;
        for (int32_t i = 0; i < disturbed_.count; ++i) {
            if (GetBit(disturbed_, i) == 0 || window_.end <= window_.start) continue;
            // Disturbances are placed in absolute quanta: pattern bit 5 of a pattern starting at
            // bit 1000, with 200 ticks per bit and a window from 50 to 90, is forced from quantum
            // 201050 for 40 quanta.
            network_->ForceQuanta((bit + i) * q + window_.start, window_.end - window_.start, net::kInvertedLevel);
        }
    }
    // Marks where this bit's events begin, so that they can be moved to the next frame if one
    // starts here.
    const size_t before = events_.size();
    network_->Run(1);
    const uint32_t level = seen_.empty() ? net::kRecessiveLevel : seen_.back();
    int64_t first = bit;  // where a frame that opens here begins
    if (open_ && bit > start_ && InstrumentStartsFrame(before)) {
        // A dominant third intermission bit: the next frame begins without an idle bit between.
        // The instrument's receiver takes the start of frame up to a sample point after its
        // edge: a sender whose clock runs fast has its edge on the bus a bit before that.
        const size_t traced = std::min(seen_.size(), wired_.size());
        if (traced >= 2 && bit - 1 > start_ && seen_[seen_.size() - 2] == net::kDominant) first = bit - 1;
        // Levels that already belong to the next frame: 1 if it starts at this bit, 2 if it
        // started one bit earlier. They and this bit's events are set aside before Close, which
        // would otherwise hand the events to the old frame and clear them.
        const auto carried = static_cast<std::ptrdiff_t>(bit - first + 1);
        std::vector<net::Event> events(events_.begin() + static_cast<std::ptrdiff_t>(before), events_.end());
        std::vector<int64_t> bits(eventBits_.begin() + static_cast<std::ptrdiff_t>(before), eventBits_.end());
        events_.resize(before);
        eventBits_.resize(before);
        std::vector<uint8_t> wired(wired_.end() - carried, wired_.end());
        std::vector<uint8_t> seen(seen_.end() - carried, seen_.end());
        Close(first - 1);
        events_ = std::move(events);
        eventBits_ = std::move(bits);
        wired_ = std::move(wired);
        seen_ = std::move(seen);
        traceBase_ = first;
    }
    if (!open_) {
        // Also reached right after the Close above, which leaves open_ false, so an adjoining
        // frame opens in the same step. The pattern's own first bit opens a frame even if it is
        // seen recessive, as a disturbed start of frame can be.
        if (bit == patternBit_ || level == net::kDominant) {
            open_ = true;
            start_ = first;
            fromInstrument_ = bit == patternBit_;
        }
    } else if (level != net::kDominant && FrameOver() && !network_->PatternPending()) {
        // A pending pattern holds the frame open even when the instrument's receiver is already
        // quiet, so the record is not cut off while bits are still to be driven.
        Close(bit);
    }
}

bool InstrumentBus::InstrumentStartsFrame(size_t from) const {
    for (size_t k = from; k < events_.size(); ++k) {
        if (events_[k].node == InstrumentNode() && events_[k].kind == net::EventKind::StartOfFrame) return true;
    }
    return false;
}

void InstrumentBus::Close(int64_t endBit) {
    // Must come before the clearing below, since Assemble reads events_ and eventBits_.
    BusFrame frame = Assemble(endBit);
    open_ = false;
    events_.clear();
    eventBits_.clear();
    if (sink_ != nullptr) sink_->OnBusFrame(std::move(frame));
}

void InstrumentBus::SendPattern(const FrameBits& layout, const BitVector& disturbed, DisturbanceWindow window) {
    if (network_ == nullptr) return;
    // Kept by pointer for the length of this call; Assemble reads it while the pattern's frame is
    // closed.
    layout_ = &layout;
    disturbed_ = disturbed;
    window_ = window;
    patternBit_ = -1;
    for (int64_t n = 0; n < kMostWaitBits; ++n) {
        StepBit();
        // The test of patternBit_ keeps an idle bus from ending the loop before the pattern was
        // placed.
        if (patternBit_ >= 0 && !network_->PatternPending() && !open_) break;
    }
    // Bit() is the next bit to run, so the frame ends one before it. This has to precede the reset
    // of layout_, which Assemble dereferences for an instrument frame.
    if (open_) Close(network_->Bit() - 1);  // gave up waiting for the bus to settle
    layout_ = nullptr;
    patternBit_ = -1;
    network_->DropPastDisturbances();
}

void InstrumentBus::SendFromHostNode(const uint8_t* image) {
    if (network_ == nullptr) return;
    net::Node& host = network_->At(HostNode());
    // A host that is bus-off or cannot queue the image returns at once, and no bus time passes.
    if (host.State() == net::NodeState::BusOff || !host.Queue(image)) return;
    // At the limit an open frame is left open, and the next call that steps the bus carries it on.
    for (int64_t n = 0; n < kMostWaitBits; ++n) {
        StepBit();
        if (host.Pending() == 0 && !open_) break;
    }
}

void InstrumentBus::Run(int64_t bits) {
    if (network_ == nullptr) return;
    // May stop in the middle of a frame, which then stays open for the next call.
    for (int64_t n = 0; n < bits; ++n) StepBit();
}

BitVector InstrumentBus::Levels(const std::vector<uint8_t>& trace, int64_t from, int64_t to) const {
    BitVector v;
    for (int64_t b = from; b < to; ++b) {
        const int64_t k = b - traceBase_;
        // Bits outside the trace read as recessive, so the result has to - from levels however
        // much was traced.
        const uint8_t level = k >= 0 && k < static_cast<int64_t>(trace.size()) ? trace[static_cast<size_t>(k)] : 1;
        AppendBits(v, &level, 1);
    }
    return v;
}

// A node's view from its events: its start of frame, its first error and
// flag, the frame it accepted or sent. Positions count from the frame's
// start of frame, in the node's own bits.
DecodedFrame InstrumentBus::ViewOf(uint32_t node) const {
    DecodedFrame d;
    int64_t sofNet = -1;
    int64_t sofOwn = 0;
    const auto position = [&](size_t k) {
        // After its start of frame a node is followed in its own bits, which may drift from the
        // network's. With start_ 1000, a start seen at network bit 1001 and own bit 998, an event
        // at own bit 1010 lies at 1 + 12 = 13. Before that start only the network's stamp is
        // available.
        const int64_t own = sofNet < 0 ? eventBits_[k] - start_ : sofNet - start_ + (events_[k].bit - sofOwn);
        return static_cast<int32_t>(own);
    };
    for (size_t k = 0; k < events_.size(); ++k) {
        const net::Event& e = events_[k];
        if (e.node != node) continue;
        switch (e.kind) {
            case net::EventKind::StartOfFrame:
                // Only the first start counts; a later one within the same record leaves the view
                // unchanged.
                if (sofNet < 0) {
                    sofNet = eventBits_[k];
                    sofOwn = e.bit;
                    d.start = static_cast<int32_t>(sofNet - start_);
                    d.state = DecodeState::InFrame;
                }
                break;
            case net::EventKind::ErrorDetected:
                // The first error stands, and an error after the frame was completed does not undo
                // it.
                if (d.state != DecodeState::Failed && d.state != DecodeState::Complete) {
                    d.state = DecodeState::Failed;
                    d.error.kind = e.error;
                    d.error.position = position(k);
                    d.error.tag = e.tag;
                }
                break;
            case net::EventKind::ErrorFlag:
                if (d.state == DecodeState::Failed && d.error.flagStart == kNoPosition) d.error.flagStart = position(k);
                break;
            case net::EventKind::FrameReceived:
            case net::EventKind::FrameTransmitted:
                if (d.state == DecodeState::InFrame) {
                    d.state = DecodeState::Complete;
                    d.image = e.image;
                    d.acknowledged = true;
                    // An accepted frame has no CRC mismatch, so both fields take the one
                    // recomputed value.
                    d.receivedCrc = d.computedCrc = CrcOf(e.image);
                }
                break;
            default: break;
        }
    }
    return d;
}

TransmitterVerdict InstrumentBus::VerdictOf(uint32_t node) const {
    TransmitterVerdict v;
    const DecodedFrame view = ViewOf(node);
    v.state = view.state;
    v.error = view.error;
    v.acknowledged = view.acknowledged;
    // ViewOf passes over lost arbitration, so it is looked up here; its position counts in network
    // bits from start_.
    for (size_t k = 0; k < events_.size(); ++k) {
        if (events_[k].node == node && events_[k].kind == net::EventKind::ArbitrationLost) {
            v.arbitrationLost = static_cast<int32_t>(eventBits_[k] - start_);
        }
    }
    return v;
}

BusFrame InstrumentBus::Assemble(int64_t endBit) const {
    BusFrame f;
    const int64_t q = setup_.bitTicks;
    f.sender = fromInstrument_ ? Sender::Instrument : Sender::OtherNode;
    f.bitTicks = setup_.bitTicks;
    f.startTick = tickBase_ + static_cast<uint64_t>((start_ - bitBase_) * q);
    f.startBit = start_;
    f.bus = Levels(wired_, start_, endBit + 1);
    for (int64_t b = start_; b <= endBit; ++b) {
        const int64_t j = b - patternBit_;
        // disturbed_ counts from the pattern's first bit, the record from the frame's start. Bits
        // outside the pattern get 0, which keeps f.disturbed as long as f.bus.
        const uint8_t set = fromInstrument_ && j >= 0 && j < disturbed_.count ? static_cast<uint8_t>(GetBit(disturbed_, static_cast<int32_t>(j))) : 0;
        AppendBits(f.disturbed, &set, 1);
    }
    if (fromInstrument_) f.window = window_;
    // The node that kept transmitting: it started the frame as a transmitter and did not lose arbitration.
    for (const net::Event& e : events_) {
        if (e.kind == net::EventKind::ArbitrationLost && f.node == e.node) f.node = -1;
        if (e.kind == net::EventKind::StartOfFrame && e.detail != 0 && f.node < 0) f.node = e.node;
        if (e.kind == net::EventKind::OverloadFlag) f.overload = true;
    }
    if (fromInstrument_) {
        f.pattern = layout_->stuffed;
    } else if (f.node >= 0) {
        for (const net::Event& e : events_) {
            if (e.node == f.node && e.kind == net::EventKind::StartOfFrame && e.detail != 0) {
                FrameBits bits;
                // Another node's intended levels are not traced separately, so they are encoded
                // again from the image its start event carries.
                BuildFrame(bits, e.image.data());
                f.pattern = bits.stuffed;
                break;
            }
        }
    }
    for (uint32_t k = 0; k < setup_.nodes.size(); ++k) f.nodes.push_back(ViewOf(k));
    BitDecoder instrument;
    // Decoded afresh from the levels seen at the instrument's sample tick, not from the listener's
    // events. Stops at the first verdict, so error flags and intermission after it are not fed in.
    for (int64_t b = start_; b <= endBit && !IsFinished(instrument.Frame().state); ++b) {
        const int64_t k = b - traceBase_;
        instrument.Push(k < static_cast<int64_t>(seen_.size()) ? seen_[static_cast<size_t>(k)] : net::kRecessiveLevel);
    }
    f.instrument = instrument.Frame();
    if (fromInstrument_) {
        // Keeps a pointer to the layout, which SendPattern holds until the frame is closed.
        TransmitterMonitor monitor(*layout_);
        for (int64_t b = start_; b <= endBit && !IsFinished(monitor.Verdict().state); ++b) {
            const int64_t k = b - traceBase_;
            monitor.Push(k < static_cast<int64_t>(seen_.size()) ? seen_[static_cast<size_t>(k)] : net::kRecessiveLevel);
        }
        f.transmitter = monitor.Verdict();
    } else if (f.node >= 0) {
        // Another sender is judged by its own events, because it may sample at a different tick
        // than the one traced in seen_.
        f.transmitter = VerdictOf(static_cast<uint32_t>(f.node));
    }
    f.events = events_;
    // Read from the live nodes, so Assemble has to run before the network advances further.
    for (uint32_t k = 0; k < network_->NodeCount(); ++k) f.after.push_back(Counters(k));
    return f;
}

}  // namespace candev::sim
