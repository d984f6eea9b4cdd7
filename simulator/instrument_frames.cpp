// The virtual instrument's side of its network: how frames on the bus become
// records, sample-memory segments, counts of the auxiliary unit and log
// entries, and the host's calls on the nodes.
#include <algorithm>

#include "network/bit_timing.h"
#include "receiver/sampled_decoder.h"
#include "simulator/virtual_instrument.h"

namespace candev::sim {

namespace {

constexpr uint64_t kTicksPerMicrosecond = 100;

// The frame node accepted, or null.
const net::Event* Accepted(const BusFrame& frame, uint32_t node) {
    for (const net::Event& e : frame.events) {
        if (e.node == node && e.kind == net::EventKind::FrameReceived) return &e;
    }
    return nullptr;
}

}  // namespace

void VirtualInstrument::ConfigureBus(uint32_t bitTicks) {
    BusSetup setup;
    setup.bitTicks = bitTicks;
    setup.instrumentSampleTick = SampleTickOf(InstrumentSamplePoint(), bitTicks);
    // The timing word's jump width, in the same share of the bit.
    const net::BitTiming word = net::TimingOfWord(TimingWord());
    setup.jumpWidthTicks = std::max<uint32_t>(1, word.sjw * bitTicks / word.QuantaPerBit());
    setup.nodes = nodes_;
    bus_.Configure(setup);
}

void VirtualInstrument::OnBusFrame(BusFrame&& frame) {
    const bool own = frame.sender == Sender::Instrument;
    if (own) Count(framesTransmitted_);
    if (frame.AnyError()) Count(errorsSeen_);
    const net::Event* accepted = Accepted(frame, InstrumentNode());
    if (Running() && accepted != nullptr && (!own || receiveOwn_)) {
        frame.recorded = true;
        if (records_.size() == kMaxWaitingRecords) {
            ++dropped_;
        } else {
            RecordStamp stamp;
            stamp.sequence = recordSequence_++;
            stamp.timestampUs = static_cast<uint32_t>(frame.startTick / kTicksPerMicrosecond);
            stamp.ownFrame = own;
            stamp.busBits = static_cast<uint32_t>(frame.instrument.tags.size());
            records_.push_back(EncodeRawRecord(accepted->image, stamp));
            Count(framesReceived_);
        }
    }
    if (Running()) memory_.Capture(frame, SegmentsInArea());
    // The transmission being played owns the frames it sent itself (the
    // instrument's repeats, or the host's node's frame).
    const bool ours = current_ != nullptr && frame.sender == current_->sender &&
                      (own || frame.node == static_cast<int32_t>(HostNode()));
    if (ours) {
        ++current_->framesOnBus;
        if (current_->frames.size() < kLoggedFramesPerTransmission) current_->frames.push_back(frame);
    }
    if (busLog_.size() == kLoggedBusFrames) busLog_.pop_front();
    busLog_.push_back(std::move(frame));
}

void VirtualInstrument::SetOtherNodes(std::vector<double> samplePoints) {
    std::vector<NodeDescription> nodes(samplePoints.size());
    for (size_t k = 0; k < nodes.size(); ++k) nodes[k].samplePoint = samplePoints[k];
    SetNodes(std::move(nodes));
}

void VirtualInstrument::SetNodes(std::vector<NodeDescription> nodes) {
    nodes_ = std::move(nodes);
    if (nodes_.size() > kMostOtherNodes) nodes_.resize(kMostOtherNodes);
    ConfigureBus(BusBitTicks());  // the counters the host reads next are the new nodes'
}

void VirtualInstrument::RunBus(uint64_t microseconds) {
    const uint32_t bitTicks = BusBitTicks();
    ConfigureBus(bitTicks);
    bus_.Run(static_cast<int64_t>(microseconds * kTicksPerMicrosecond / bitTicks));
}

uint64_t VirtualInstrument::BusTimeUs() const { return bus_.Tick() / kTicksPerMicrosecond; }

}  // namespace candev::sim
