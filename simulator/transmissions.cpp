// The virtual instrument's transmissions: command 18 blocks as they are
// written, finished, cancelled or replaced, other nodes' frames, and every
// frame's play on the bus with what it leaves in the records, the counters,
// the sample memory and the log.
#include <algorithm>

#include "candev/port_protocol.h"
#include "simulator/virtual_instrument.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"
#include "synth/injection.h"

namespace candev::sim {

namespace {

constexpr uint32_t kInterframeBits = 11;  // error delimiter or end, then intermission
constexpr uint64_t kTicksPerMicrosecond = 100;
constexpr uint32_t kBytesPerWord = 4;

// count bits of the packed block words from first on, as a bit vector.
BitVector BitsOfWords(const uint32_t* first, uint32_t count) {
    uint8_t bytes[kBlockBitmapWords * kBytesPerWord] = {};
    for (uint32_t w = 0; w < kBlockBitmapWords; ++w) {
        for (uint32_t k = 0; k < kBytesPerWord; ++k) {
            bytes[w * kBytesPerWord + k] = static_cast<uint8_t>(first[w] >> (kBitsPerByte * k));
        }
    }
    BitVector v;
    AppendBits(v, bytes, count);
    return v;
}

}  // namespace

void VirtualInstrument::WriteInjection(const uint32_t* block) {
    const uint32_t status = block[kBlockStatus];
    if (status == kStatusSendFlag) {
        sendFlag_ = (block[kBlockLengthFlags] & kLengthSendFlagBit) != 0 ? 1 : 0;
        return;
    }
    if (status != kStatusSubmit && status != kStatusFinished) return;
    if (pending_) {
        const TransmissionState end = status == kStatusSubmit ? TransmissionState::Replaced : TransmissionState::Cancelled;
        if (Transmission* t = log_.Find(pendingId_)) t->state = end;
        pending_ = false;
    }
    std::copy(block, block + kInjectionWords, injectionBlock_.begin());
    if (status == kStatusFinished) return;
    Transmission& t = log_.New(Sender::Instrument);
    std::copy(block, block + kInjectionWords, t.block.begin());
    pending_ = true;
    pendingId_ = t.id;
    readsLeft_ = readsUntilFinished_;
    if (readsLeft_ == 0 && !neverFinish_) FinishTransmission();
}

void VirtualInstrument::FinishTransmission() {
    pending_ = false;
    injectionBlock_[kBlockStatus] = kStatusFinished;
    Transmission scratch;  // stands in when the log no longer holds the entry
    Transmission* t = log_.Find(pendingId_);
    if (t == nullptr) t = &scratch;
    t->state = TransmissionState::Finished;

    const uint32_t* block = t->block.data();
    const uint32_t control = block[kBlockControl];
    const uint32_t bitTicks = (control & kControlBitTimeMask) + 1;
    const uint32_t count = std::min(control >> kControlCountShift & kControlByteMask, kBlockBitmapBits);
    const FrameBits layout = LayoutOfPattern(BitsOfWords(block + kBlockPattern, count));
    FramePlaySetup setup;
    setup.sender = Sender::Instrument;
    setup.sent = &layout;
    setup.bitTicks = bitTicks;
    if (block[kBlockErrorEnable] != 0) setup.disturbed = BitsOfWords(block + kBlockErrorMask, count);
    setup.window = WindowOf(block[kBlockPercentTicks], bitTicks);
    setup.instrumentSamplePoint = InstrumentSamplePoint();
    setup.nodeSamplePoints = NodeSamplePoints();
    const bool receiveOwn = (block[kBlockLengthFlags] & kLengthSendFlagBit) != 0;
    for (uint32_t r = 0; r < RepeatCountOf(control); ++r) PutOnBus(*t, setup, receiveOwn);
}

const Transmission& VirtualInstrument::PutFrame(const uint8_t* image) {
    const uint32_t busRate = BusBitRate();
    const uint32_t rate = busRate != 0 ? busRate : BitRateOf(kDefaultTimingWord);
    FrameBits sent;
    BuildFrame(sent, image);
    FramePlaySetup setup;
    setup.sender = Sender::OtherNode;
    setup.sent = &sent;
    setup.bitTicks = kTicksPerSecond / rate;
    setup.instrumentSamplePoint = InstrumentSamplePoint();
    setup.nodeSamplePoints = NodeSamplePoints();
    Transmission& t = log_.New(Sender::OtherNode);
    std::copy(image, image + kFrameImageSize, t.image.begin());
    t.state = TransmissionState::Finished;
    PutOnBus(t, setup, true);
    return t;
}

void VirtualInstrument::PutOnBus(Transmission& t, const FramePlaySetup& setup, bool receive) {
    BusFrame frame = PlayOnBus(setup);
    frame.startTick = busTick_;
    busTick_ += uint64_t{static_cast<uint32_t>(frame.bus.count) + kInterframeBits} * setup.bitTicks;
    if (setup.sender == Sender::Instrument) Count(framesTransmitted_);
    if (frame.AnyError()) Count(errorsSeen_);
    if (Running() && receive && frame.instrument.state == DecodeState::Complete) {
        frame.recorded = true;
        if (records_.size() == kMaxWaitingRecords) {
            ++dropped_;
        } else {
            RecordStamp stamp;
            stamp.sequence = recordSequence_++;
            stamp.timestampUs = static_cast<uint32_t>(frame.startTick / kTicksPerMicrosecond);
            stamp.ownFrame = setup.sender == Sender::Instrument;
            stamp.busBits = static_cast<uint32_t>(frame.instrument.tags.size());
            records_.push_back(EncodeRawRecord(frame.instrument.image, stamp));
            Count(framesReceived_);
        }
    }
    if (Running()) memory_.Capture(frame, SegmentsInArea());
    ++t.framesOnBus;
    if (t.frames.size() < kLoggedFramesPerTransmission) t.frames.push_back(std::move(frame));
}

void VirtualInstrument::Count(uint64_t& counter) {
    if (AuxUnitOn()) ++counter;
}

}  // namespace candev::sim
