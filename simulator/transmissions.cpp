// The virtual instrument's transmissions: command 18 blocks as they are
// written, finished, cancelled or replaced, and the host's node's frames,
// each handed to the bus (instrument_bus.h); what a frame on the bus leaves
// in the records, the counters, the sample memory and the log is in
// instrument_frames.cpp.
#include <algorithm>

#include "candev/port_protocol.h"
#include "simulator/virtual_instrument.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"
#include "synth/injection.h"

namespace candev::sim {

namespace {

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
    const BitVector disturbed = block[kBlockErrorEnable] != 0 ? BitsOfWords(block + kBlockErrorMask, count) : BitVector{};
    const DisturbanceWindow window = WindowOf(block[kBlockPercentTicks], bitTicks);
    ConfigureBus(bitTicks);
    current_ = t;
    receiveOwn_ = (block[kBlockLengthFlags] & kLengthSendFlagBit) != 0;
    for (uint32_t r = 0; r < RepeatCountOf(control); ++r) bus_.SendPattern(layout, disturbed, window);
    current_ = nullptr;
}

const Transmission& VirtualInstrument::PutFrame(const uint8_t* image) {
    Transmission& t = log_.New(Sender::OtherNode);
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

}  // namespace candev::sim
