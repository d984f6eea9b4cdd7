/*
 * Answers the host's port calls: each passes the fault plan first, is then dispatched on its
 * command code or transfer kind, and returns 1 for success or 0 for failure. Most written blocks
 * are kept as they came, and the small getters work out running state, timing and segment count
 * from those words on demand. Transfers drain the record queue or render the sample memory, which
 * frames coming off the bus fill. Bus time moves within host calls, for instance when a read of
 * the injection block finishes a pending transmission.
 */
#include "simulator/virtual_instrument.h"

#include <algorithm>
#include <cstring>

#include "candev/port_protocol.h"
#include "receiver/sampled_decoder.h"

namespace candev::sim {

namespace {

constexpr uint32_t kWordBits = 32;

template <size_t N>
void Keep(std::array<uint32_t, N>& kept, const uint32_t* block) {
    std::copy(block, block + N, kept.begin());
}

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> kWordBits); }

// splitmix64: small, seedable, the same on every platform.
uint64_t NextRandom(uint64_t& state) {
    constexpr uint64_t kIncrement = 0x9E3779B97F4A7C15ull;
    constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
    constexpr uint64_t kMix2 = 0x94D049BB133111EBull;
    constexpr int kShift1 = 30;
    constexpr int kShift2 = 27;
    constexpr int kShift3 = 31;
    // The state only steps by the increment; the mixing works on a copy, so a given seed repeats
    // the same sequence of jitter.
    uint64_t z = (state += kIncrement);
    z = (z ^ (z >> kShift1)) * kMix1;
    z = (z ^ (z >> kShift2)) * kMix2;
    return z ^ (z >> kShift3);
}

}  // namespace

VirtualInstrument::VirtualInstrument(uint64_t seed) : rng_(seed) {}

int32_t VirtualInstrument::QueryStatus(uint32_t* status) {
    if (faults_.Intercept(PortOperation::QueryStatus, 0)) {
        // An unplugged instrument still overwrites the host's status word, although the call
        // itself fails.
        if (faults_.Unplugged() && status != nullptr) *status = 0;
        return 0;
    }
    if (status == nullptr) return 0;
    *status = StatusWord();
    return 1;
}

int32_t VirtualInstrument::WriteBlock(uint32_t code, const uint32_t* block) {
    // The fault plan is consulted before the null test, so a call with a null block reaches it
    // too.
    if (faults_.Intercept(PortOperation::WriteBlock, code) || block == nullptr) return 0;
    switch (code) {
        case kCmdBusTiming:
            Keep(timingBlock_, block);
            // From here on the getters use the written timing word instead of the defaults, and
            // the status word reports the port as configured.
            configured_ = true;
            return 1;
        case kCmdReceiveQueue: Keep(queueBlock_, block); return 1;
        case kCmdSampleLayout:
            Keep(layoutBlock_, block);
            // Kept segments were numbered under the old layout; clearing also restarts the
            // numbering at 0.
            memory_.Clear();
            return 1;
        case kCmdRunControl: Keep(runBlock_, block); return 1;
        case kCmdAuxUnit:
            // Counters restart only when the unit goes from off to on, so this test must come
            // before Keep overwrites the state it reads. Writing "on" again, or switching off,
            // leaves the counts readable.
            if ((block[kAuxStateWord] & kAuxUnitOn) != 0 && !AuxUnitOn()) {
                framesTransmitted_ = framesReceived_ = errorsSeen_ = 0;
            }
            Keep(auxBlock_, block);
            return 1;
        case kCmdInjection: WriteInjection(block); return 1;
        case kCmdRawBlock:
            Keep(rawBlock_, block);
            ++rawBlockWrites_;
            return 1;
        default: return 0;
    }
}

int32_t VirtualInstrument::ReadBlock(uint32_t code, uint32_t* block) {
    if (faults_.Intercept(PortOperation::ReadBlock, code) || block == nullptr) return 0;
    switch (code) {
        case kCmdReceiveQueue: {
            uint32_t answer[kReceiveQueueWords] = {};
            // Three waiting records read as 144 bytes.
            answer[kPendingBytesWord] = static_cast<uint32_t>(records_.size() * kRxRecordSize);
            std::copy(std::begin(answer), std::end(answer), block);
            return 1;
        }
        case kCmdSampleLayout: std::copy(layoutBlock_.begin(), layoutBlock_.end(), block); return 1;
        case kCmdBitTime: block[0] = BitTimeReading(); return 1;
        case kCmdAuxUnit: {
            uint32_t answer[kAuxUnitWords] = {};
            // first: frames transmitted, second: frames received, third: errors seen.
            answer[kAuxStateWord] = auxBlock_[kAuxStateWord] & kAuxUnitOn;
            answer[kAuxFirstLowWord] = Low(framesTransmitted_);
            answer[kAuxFirstHighWord] = High(framesTransmitted_);
            answer[kAuxSecondLowWord] = Low(framesReceived_);
            answer[kAuxSecondHighWord] = High(framesReceived_);
            answer[kAuxThirdWord] = Low(errorsSeen_);
            std::copy(std::begin(answer), std::end(answer), block);
            return 1;
        }
        case kCmdInjection:
            // Each read counts down, and the read that reaches zero plays the transmission before
            // the copy below, so it already returns the finished status. With a count of 2, the
            // first read shows the block as submitted and the second shows it finished. Testing
            // readsLeft_ > 0 first keeps the unsigned count from wrapping.
            if (pending_ && !neverFinish_ && readsLeft_ > 0 && --readsLeft_ == 0) FinishTransmission();
            std::copy(injectionBlock_.begin(), injectionBlock_.end(), block);
            return 1;
        default: return 0;
    }
}

int32_t VirtualInstrument::Transfer(TransferDescriptor* descriptor) {
    // A null descriptor is presented to the fault plan as kind 0.
    const uint32_t kind = descriptor == nullptr ? 0 : descriptor->kind;
    if (faults_.Intercept(PortOperation::Transfer, kind) || descriptor == nullptr || descriptor->buffer == nullptr) return 0;
    switch (kind) {
        case kTransferRecords: return TransferRecords(*descriptor);
        case kTransferSegment: return TransferSegment(*descriptor);
        default: return 0;
    }
}

int32_t VirtualInstrument::TransferRecords(TransferDescriptor& d) {
    // Rounds down to whole records: a request of 100 bytes takes at most two and reports 96.
    // Delivered records leave the queue, and an empty queue still succeeds with a byte count of 0.
    const size_t wanted = d.byteCount / kRxRecordSize;
    const size_t delivered = std::min(wanted, records_.size());
    auto* out = static_cast<uint8_t*>(d.buffer);
    for (size_t i = 0; i < delivered; ++i) {
        std::memcpy(out + i * kRxRecordSize, records_.front().data(), kRxRecordSize);
        records_.pop_front();
    }
    d.byteCount = static_cast<uint32_t>(delivered * kRxRecordSize);
    return 1;
}

int32_t VirtualInstrument::TransferSegment(TransferDescriptor& d) {
    const uint32_t length = layoutBlock_[kSegmentLengthWord];
    // Without a segment length there is nothing to render, so the transfer fails and leaves the
    // descriptor unchanged.
    if (length == 0) return 0;
    const uint32_t count = std::min(d.byteCount, length);
    // The divider counts from zero: 0 gives one sample per tick, 9 one every 10 ticks. Widening
    // first keeps the largest divider from wrapping to 0.
    const uint64_t ticksPerSample = uint64_t{layoutBlock_[kSampleDividerWord]} + 1;
    memory_.Render(d.segment, ticksPerSample, static_cast<uint8_t*>(d.buffer), count);
    d.byteCount = count;
    return 1;
}

uint32_t VirtualInstrument::BitTimeReading() {
    const uint32_t rate = BusBitRate();
    // A reading of 0 lacks the valid flag, which tells the host that no bit time was measured.
    if (!Running() || rate == 0) return 0;
    const int64_t ticks = kTicksPerSecond / rate;
    // A jitter of 3 gives a span of 7, so the offset runs from -3 to 3; with no jitter the span is
    // 1 and the offset 0.
    const uint64_t span = uint64_t{jitterTicks_} * 2 + 1;
    const int64_t jitter = static_cast<int64_t>(NextRandom(rng_) % span) - int64_t{jitterTicks_};
    // Jitter larger than the bit time would otherwise go negative and turn into a huge value in
    // the unsigned cast.
    const int64_t reading = std::max<int64_t>(ticks + jitter, 0);
    return kReadingValid | (static_cast<uint32_t>(reading) & kReadingTicks);
}

// A rate set by the host overrides the timing word; 0 means that the bus follows a timing not yet
// written.
uint32_t VirtualInstrument::BusBitRate() const {
    if (busBitRate_ != kBusFollowsTiming) return busBitRate_;
    return configured_ ? BitRateOf(TimingWord()) : 0;
}

uint16_t VirtualInstrument::TimingWord() const {
    return configured_ ? static_cast<uint16_t>(timingBlock_[kBusTimingValueWord] & kBusTimingValueMask) : kDefaultTimingWord;
}

double VirtualInstrument::InstrumentSamplePoint() const {
    return configured_ ? SamplePointOfTimingWord(TimingWord()) : kDefaultSamplePoint;
}

// Unlike BusBitRate, this falls back to the default timing word, so the bus can be built and run
// before the host has configured anything.
uint32_t VirtualInstrument::BusBitTicks() const {
    const uint32_t rate = BusBitRate();
    return kTicksPerSecond / (rate != 0 ? rate : BitRateOf(kDefaultTimingWord));
}

bool VirtualInstrument::Running() const { return (runBlock_[kRunEnableWord] & kRunEnable) != 0; }

// Counts whole segments: an area of 4096 with length 1000 holds 4. An area shorter than one
// segment gives 0, which Capture treats as 1.
uint32_t VirtualInstrument::SegmentsInArea() const {
    const uint32_t length = layoutBlock_[kSegmentLengthWord];
    if (length == 0) return 1;
    return (layoutBlock_[kAreaEndWord] - layoutBlock_[kAreaStartWord]) / length;
}

// Only stores the rate; the nodes are rebuilt for it when the bus is next configured from
// BusBitTicks. An injected pattern takes its bit time from its own block instead.
void VirtualInstrument::SetBusBitRate(uint32_t bitRate) { busBitRate_ = bitRate; }
void VirtualInstrument::SetBitTimeJitter(uint32_t ticks) { jitterTicks_ = ticks; }
// Copied when a block is submitted, so a transmission already pending keeps its old count.
void VirtualInstrument::SetReadsUntilFinished(uint32_t reads) { readsUntilFinished_ = reads; }
void VirtualInstrument::SetNeverFinish(bool never) { neverFinish_ = never; }

uint32_t VirtualInstrument::StatusWord() const {
    if (faults_.Unplugged()) return 0;
    return kPortStatusConnected | (configured_ ? kPortStatusConfigured : 0) | (Running() ? kPortStatusRunning : 0);
}

bool VirtualInstrument::AuxUnitOn() const { return (auxBlock_[kAuxStateWord] & kAuxUnitOn) != 0; }

// Segments lie back to back: with start 1000 and length 500, segment 3 begins at 2500.
uint32_t VirtualInstrument::SegmentAddress(uint32_t segment) const {
    return layoutBlock_[kAreaStartWord] + segment * layoutBlock_[kSegmentLengthWord];
}

}  // namespace candev::sim
