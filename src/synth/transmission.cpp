// Synthesized transmission with error injection: SendFrame, its submission
// and wait, its cancellation, and the send flag.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "candev/port_protocol.h"
#include "device/can_device.h"
#include "platform/platform.h"
#include "synth/injection.h"
#include "synth/packed_frame.h"

namespace candev {

namespace {

constexpr uint32_t kDefaultRepeatCount = 1;  // SendFrame without options sends once
constexpr uint32_t kPollsPerPause = 40;
constexpr uint32_t kPauseMs = 1;
constexpr uint32_t kPollsPerRepeat = 80;
constexpr uint32_t kWordBits = 64;

// The host's record may sit at any address: copy it before reading a field.
std::optional<SendOptions> CopyOptions(const SendOptions* options) {
    if (options == nullptr) {
        return std::nullopt;
    }
    SendOptions copy;
    std::memcpy(&copy, static_cast<const void*>(options), sizeof copy);
    return copy;
}

// Marks the random bit and the field-mask bits over the stuffed positions
// and writes them into errorMask. The draws are the only rand() calls.
void BuildErrorMask(const PackedFrame& p, const SendOptions& options, uint32_t* block) {
    uint64_t mask[kPackedWords] = {};
    if (RandomDrawHits(platform::Rand(), options.randomErrorPercent)) {
        const auto bit = static_cast<uint32_t>(RandomBitPosition(platform::Rand(), static_cast<int32_t>(p.stuffedCount)));
        mask[bit / kWordBits] |= uint64_t{1} << (bit % kWordBits);
    }
    MarkPackedFieldMasks(p, options, mask);
    PutBitmapWords(mask, block + kBlockErrorMask);
}

}  // namespace

// The frame is encoded into packed words on the stack and goes into the block
// as words: no heap allocation, so nothing here can throw.
int32_t CCANDevice::SendFrame(const uint8_t* frameImage, const SendOptions* options) {
    if (frameImage == nullptr) {
        return 0;  // no frame to send
    }
    const std::optional<SendOptions> opts = CopyOptions(options);
    if (opts && opts->bitRate == 0) {
        return 0;  // no bit time to send at
    }
    uint32_t block[kInjectionWords] = {};
    PackedFrame p;
    EncodePacked(frameImage, p);
    const auto count = static_cast<int32_t>(p.stuffedCount);
    // The toggle goes into p's own bits (no later step reads them): a copy
    // would read back words just written one by one, which the processor
    // cannot forward to one wide load.
    uint64_t* const pattern = p.bits;

    if (opts) {
        if (optionsBitRate_ != opts->bitRate) {
            optionsTicks_ = BitTimeTicks(opts->bitRate);
            optionsBitRate_ = opts->bitRate;
        }
        const uint32_t ticks = optionsTicks_;
        block[kBlockControl] = ControlWord(ticks, opts->repeatCount);
        const int32_t toggled = PackedToggleTarget(p, opts->toggleMask);
        if (toggled >= 0) {
            const auto bit = static_cast<uint32_t>(toggled);
            pattern[bit / kWordBits] ^= uint64_t{1} << (bit % kWordBits);
        }
        block[kBlockErrorEnable] = opts->errorEnable;
        block[kBlockPercentTicks] = PercentTicks(ticks, opts->percentLowHalf, opts->percentHighHalf);
    } else {
        if (defaultControlTiming_ != timingWord_) {
            defaultControl_ = ControlWord(BitTimeTicks(BitRateOf(timingWord_)), kDefaultRepeatCount);
            defaultControlTiming_ = timingWord_;
        }
        block[kBlockControl] = defaultControl_;
    }
    PutBitmapWords(pattern, block + kBlockPattern);
    block[kBlockControl] = WithStuffedCount(block[kBlockControl], count);
    block[kBlockLengthFlags] = LengthFlags(count, sendFlag_);
    if (opts && opts->errorEnable != 0) {
        BuildErrorMask(p, *opts, block);
    }
    return SubmitInjection(block);
}

int32_t CCANDevice::SubmitInjection(uint32_t* block) {
    block[kBlockStatus] = kStatusSubmit;
    if (port_->WriteBlock(kCmdInjection, block) == 0) {
        return 0;
    }
    if (port_->ReadBlock(kCmdInjection, block) == 0) {
        return 0;
    }
    // The budget follows the repeat count as the instrument hands it back.
    for (uint32_t polls = 0;; ++polls) {
        if (block[kBlockStatus] == kStatusFinished) {
            return 1;
        }
        if (polls % kPollsPerPause == kPollsPerPause - 1) {
            platform::SleepMs(kPauseMs);
        }
        if (polls > kPollsPerRepeat * RepeatCountOf(block[kBlockControl])) {
            return 0;
        }
        if (port_->ReadBlock(kCmdInjection, block) == 0) {
            return 0;
        }
    }
}

// An all-zero block: status 0 cancels whatever the instrument has pending.
// No read-back and no wait. Stop calls it.
int32_t CCANDevice::CancelSend() {
    const uint32_t block[kInjectionWords] = {};
    static_assert(kStatusFinished == 0, "a zero status word cancels");
    return port_->WriteBlock(kCmdInjection, block);
}

int32_t CCANDevice::SetSendFlag(int32_t enable) {
    uint32_t block[kInjectionWords] = {};
    block[kBlockStatus] = kStatusSendFlag;
    block[kBlockLengthFlags] = enable != 0 ? kLengthSendFlagBit : 0u;
    sendFlag_ = enable;
    return port_->WriteBlock(kCmdInjection, block);
}

}  // namespace candev
