#include "simulator/virtual_instrument.h"

#include <algorithm>
#include <cstring>

#include "bus/timing.h"
#include "device/commands.h"
#include "receiver/sampled_decoder.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev::sim {

namespace {

// Command 0 block.
constexpr size_t kTimingWordAt = 1;
constexpr uint32_t kTimingWordMask = 0xFFFF;
// Command 1 read block.
constexpr size_t kQueueBytesAt = 1;
// Command 2 block.
constexpr size_t kLayoutLengthAt = 1;
constexpr size_t kLayoutStartAt = 2;
constexpr size_t kLayoutEndAt = 3;
constexpr size_t kLayoutDividerAt = 4;
// Command 5 block.
constexpr size_t kRunEnableAt = 0;
constexpr uint32_t kRunEnableBit = 0x80000000;
// Command 17 block.
constexpr size_t kAuxStateAt = 0;
constexpr uint32_t kAuxStateBit = 1;
constexpr size_t kAuxTransmittedAt = 1;  // words 1-2, low word first
constexpr size_t kAuxReceivedAt = 3;     // words 3-4
constexpr size_t kAuxErrorsAt = 5;
// Command 10 word.
constexpr uint32_t kReadingValidBit = 0x80000000;
constexpr uint32_t kReadingMask = 0xFFFFFF;

constexpr uint32_t kStatusConnected = 1u << 0;
constexpr uint32_t kStatusConfigured = 1u << 1;
constexpr uint32_t kStatusRunning = 1u << 2;

constexpr uint16_t kDefaultTimingWord = 0x0014;  // the library's default
constexpr uint32_t kWordBits = 32;
constexpr uint32_t kMaxPatternBits = kBlockBitmapWords * kWordBits;  // 160
constexpr uint32_t kByteBits = 8;
constexpr uint32_t kBytesPerWord = 4;

template <size_t N>
void Keep(std::array<uint32_t, N>& kept, const uint32_t* block) {
    std::copy(block, block + N, kept.begin());
}

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> kWordBits); }

// count bits of the packed block words from first on, as a bit vector.
BitVector BitsOfWords(const uint32_t* first, uint32_t count) {
    uint8_t bytes[kBlockBitmapWords * kBytesPerWord] = {};
    for (uint32_t w = 0; w < kBlockBitmapWords; ++w) {
        for (uint32_t k = 0; k < kBytesPerWord; ++k) {
            bytes[w * kBytesPerWord + k] = static_cast<uint8_t>(first[w] >> (kByteBits * k));
        }
    }
    BitVector v;
    AppendBits(v, bytes, count);
    return v;
}

// splitmix64: small, seedable, the same on every platform.
uint64_t NextRandom(uint64_t& state) {
    constexpr uint64_t kIncrement = 0x9E3779B97F4A7C15ull;
    constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
    constexpr uint64_t kMix2 = 0x94D049BB133111EBull;
    constexpr int kShift1 = 30;
    constexpr int kShift2 = 27;
    constexpr int kShift3 = 31;
    uint64_t z = (state += kIncrement);
    z = (z ^ (z >> kShift1)) * kMix1;
    z = (z ^ (z >> kShift2)) * kMix2;
    return z ^ (z >> kShift3);
}

}  // namespace

VirtualInstrument::VirtualInstrument(uint64_t seed) : rng_(seed) {}

// --- Port calls --------------------------------------------------------------

bool VirtualInstrument::Intercepted(PortOperation op, uint32_t code) {
    ++calls_[{op, code}];
    if (unplugged_) return true;
    const auto fault = failures_.find({op, code});
    if (fault == failures_.end() || fault->second == 0) return false;
    --fault->second;
    return true;
}

int32_t VirtualInstrument::QueryStatus(uint32_t* status) {
    if (Intercepted(PortOperation::QueryStatus, 0)) {
        if (unplugged_ && status != nullptr) *status = 0;
        return 0;
    }
    if (status == nullptr) return 0;
    *status = StatusWord();
    return 1;
}

int32_t VirtualInstrument::WriteBlock(uint32_t code, const uint32_t* block) {
    if (Intercepted(PortOperation::WriteBlock, code) || block == nullptr) return 0;
    switch (code) {
        case kCmdBusTiming:
            Keep(timingBlock_, block);
            configured_ = true;
            return 1;
        case kCmdReceiveQueue: Keep(queueBlock_, block); return 1;
        case kCmdSampleLayout:
            Keep(layoutBlock_, block);
            memory_.Clear();
            return 1;
        case kCmdRunControl: Keep(runBlock_, block); return 1;
        case kCmdAuxUnit:
            if ((block[kAuxStateAt] & kAuxStateBit) != 0 && !AuxUnitOn()) {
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
    if (Intercepted(PortOperation::ReadBlock, code) || block == nullptr) return 0;
    switch (code) {
        case kCmdReceiveQueue: {
            uint32_t answer[kReceiveQueueWords] = {};
            answer[kQueueBytesAt] = static_cast<uint32_t>(records_.size() * kRxRecordSize);
            std::copy(std::begin(answer), std::end(answer), block);
            return 1;
        }
        case kCmdSampleLayout: std::copy(layoutBlock_.begin(), layoutBlock_.end(), block); return 1;
        case kCmdBitTime: block[0] = BitTimeReading(); return 1;
        case kCmdAuxUnit: {
            uint32_t answer[kAuxUnitWords] = {};
            answer[kAuxStateAt] = auxBlock_[kAuxStateAt] & kAuxStateBit;
            answer[kAuxTransmittedAt] = Low(framesTransmitted_);
            answer[kAuxTransmittedAt + 1] = High(framesTransmitted_);
            answer[kAuxReceivedAt] = Low(framesReceived_);
            answer[kAuxReceivedAt + 1] = High(framesReceived_);
            answer[kAuxErrorsAt] = Low(errorsSeen_);
            std::copy(std::begin(answer), std::end(answer), block);
            return 1;
        }
        case kCmdInjection:
            if (pending_ && !neverFinish_ && readsLeft_ > 0 && --readsLeft_ == 0) FinishTransmission();
            std::copy(injectionBlock_.begin(), injectionBlock_.end(), block);
            return 1;
        default: return 0;
    }
}

int32_t VirtualInstrument::Transfer(TransferDescriptor* descriptor) {
    const uint32_t kind = descriptor == nullptr ? 0 : descriptor->kind;
    if (Intercepted(PortOperation::Transfer, kind) || descriptor == nullptr || descriptor->buffer == nullptr) return 0;
    switch (kind) {
        case kTransferRecords: return TransferRecords(*descriptor);
        case kTransferSegment: return TransferSegment(*descriptor);
        default: return 0;
    }
}

int32_t VirtualInstrument::TransferRecords(TransferDescriptor& d) {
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
    const uint32_t length = layoutBlock_[kLayoutLengthAt];
    if (length == 0) return 0;
    const uint32_t count = std::min(d.byteCount, length);
    const uint64_t ticksPerSample = uint64_t{layoutBlock_[kLayoutDividerAt]} + 1;
    memory_.Render(d.segment, ticksPerSample, static_cast<uint8_t*>(d.buffer), count);
    d.byteCount = count;
    return 1;
}

// --- Transmissions -----------------------------------------------------------

Transmission& VirtualInstrument::NewTransmission(Sender sender) {
    if (log_.size() == kLoggedTransmissions) log_.pop_front();
    Transmission& t = log_.emplace_back();
    t.id = nextTransmission_++;
    t.sender = sender;
    return t;
}

void VirtualInstrument::WriteInjection(const uint32_t* block) {
    const uint32_t status = block[kBlockStatus];
    if (status == kStatusSendFlag) {
        sendFlag_ = (block[kBlockLengthFlags] & kLengthSendFlagBit) != 0 ? 1 : 0;
        return;
    }
    if (status != kStatusSubmit && status != kStatusFinished) return;
    if (pending_) {
        const TransmissionState end = status == kStatusSubmit ? TransmissionState::Replaced : TransmissionState::Cancelled;
        for (Transmission& t : log_) {
            if (t.id == pendingId_) t.state = end;
        }
        pending_ = false;
    }
    Keep(injectionBlock_, block);
    if (status == kStatusFinished) return;
    Transmission& t = NewTransmission(Sender::Instrument);
    Keep(t.block, block);
    pending_ = true;
    pendingId_ = t.id;
    readsLeft_ = readsUntilFinished_;
    if (readsLeft_ == 0 && !neverFinish_) FinishTransmission();
}

void VirtualInstrument::FinishTransmission() {
    pending_ = false;
    injectionBlock_[kBlockStatus] = kStatusFinished;
    Transmission scratch;  // stands in when the log no longer holds the entry
    Transmission* t = &scratch;
    for (Transmission& entry : log_) {
        if (entry.id == pendingId_) t = &entry;
    }
    t->state = TransmissionState::Finished;

    const uint32_t* block = t->block.data();
    const uint32_t control = block[kBlockControl];
    const uint32_t bitTicks = (control & kControlBitTimeMask) + 1;
    const uint32_t count = std::min(control >> kControlCountShift & kControlByteMask, kMaxPatternBits);
    const FrameBits layout = LayoutOfPattern(BitsOfWords(block + kBlockPattern, count));
    const BitVector disturbed = block[kBlockErrorEnable] != 0 ? BitsOfWords(block + kBlockErrorMask, count) : BitVector{};
    const DisturbanceWindow window = WindowOf(block[kBlockPercentTicks], bitTicks);
    ConfigureBus(bitTicks);
    current_ = t;
    receiveOwn_ = (block[kBlockLengthFlags] & kLengthSendFlagBit) != 0;
    for (uint32_t r = 0; r < RepeatCountOf(control); ++r) bus_.SendPattern(layout, disturbed, window);
    current_ = nullptr;
}

const Transmission& VirtualInstrument::PutFrame(const uint8_t* image) {
    Transmission& t = NewTransmission(Sender::OtherNode);
    std::copy(image, image + kFrameImageSize, t.image.begin());
    t.state = TransmissionState::Finished;
    ConfigureBus(BusBitTicks());
    current_ = &t;
    bus_.SendFromHostNode(image);
    current_ = nullptr;
    return t;
}

void VirtualInstrument::Count(uint64_t& counter) {
    if (AuxUnitOn()) ++counter;
}

// --- Bus and configuration ---------------------------------------------------

uint32_t VirtualInstrument::BitTimeReading() {
    const uint32_t rate = BusBitRate();
    if (!Running() || rate == 0) return 0;
    const int64_t ticks = kTicksPerSecond / rate;
    const uint64_t span = uint64_t{jitterTicks_} * 2 + 1;
    const int64_t jitter = static_cast<int64_t>(NextRandom(rng_) % span) - int64_t{jitterTicks_};
    const int64_t reading = std::max<int64_t>(ticks + jitter, 0);
    return kReadingValidBit | (static_cast<uint32_t>(reading) & kReadingMask);
}

uint32_t VirtualInstrument::BusBitRate() const {
    if (busBitRate_ != kBusFollowsTiming) return busBitRate_;
    return configured_ ? BitRateOf(TimingWord()) : 0;
}

uint16_t VirtualInstrument::TimingWord() const {
    return configured_ ? static_cast<uint16_t>(timingBlock_[kTimingWordAt] & kTimingWordMask) : kDefaultTimingWord;
}

double VirtualInstrument::InstrumentSamplePoint() const {
    return configured_ ? SamplePointOfTimingWord(TimingWord()) : kDefaultSamplePoint;
}

uint32_t VirtualInstrument::BusBitTicks() const {
    const uint32_t rate = BusBitRate();
    return kTicksPerSecond / (rate != 0 ? rate : BitRateOf(kDefaultTimingWord));
}

bool VirtualInstrument::Running() const { return (runBlock_[kRunEnableAt] & kRunEnableBit) != 0; }

uint32_t VirtualInstrument::SegmentsInArea() const {
    const uint32_t length = layoutBlock_[kLayoutLengthAt];
    if (length == 0) return 1;
    return (layoutBlock_[kLayoutEndAt] - layoutBlock_[kLayoutStartAt]) / length;
}

// --- Host side ---------------------------------------------------------------

void VirtualInstrument::SetBusBitRate(uint32_t bitRate) { busBitRate_ = bitRate; }
void VirtualInstrument::SetBitTimeJitter(uint32_t ticks) { jitterTicks_ = ticks; }
void VirtualInstrument::SetReadsUntilFinished(uint32_t reads) { readsUntilFinished_ = reads; }
void VirtualInstrument::SetNeverFinish(bool never) { neverFinish_ = never; }

void VirtualInstrument::FailNextCalls(PortOperation op, uint32_t code, uint32_t count) {
    failures_[{op, op == PortOperation::QueryStatus ? 0 : code}] = count;
}

void VirtualInstrument::Unplug() { unplugged_ = true; }
void VirtualInstrument::Plug() { unplugged_ = false; }

uint32_t VirtualInstrument::StatusWord() const {
    if (unplugged_) return 0;
    return kStatusConnected | (configured_ ? kStatusConfigured : 0) | (Running() ? kStatusRunning : 0);
}

bool VirtualInstrument::AuxUnitOn() const { return (auxBlock_[kAuxStateAt] & kAuxStateBit) != 0; }

uint32_t VirtualInstrument::Calls(PortOperation op, uint32_t code) const {
    const auto found = calls_.find({op, code});
    return found == calls_.end() ? 0 : found->second;
}

uint32_t VirtualInstrument::SegmentAddress(uint32_t segment) const {
    return layoutBlock_[kLayoutStartAt] + segment * layoutBlock_[kLayoutLengthAt];
}

}  // namespace candev::sim
