// Synthesized transmission with error injection: SendFrame, its submission
// and wait, and the send flag.
#include <algorithm>
#include <cstring>
#include <optional>

#include "bus/timing.h"
#include "device/can_device.h"
#include "device/commands.h"
#include "platform/platform.h"
#include "synth/frame_bits.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev {

namespace {

constexpr uint32_t kDefaultRepeatCount = 1;  // SendFrame without options sends once
constexpr uint32_t kPollsPerPause = 40;
constexpr uint32_t kPauseMs = 1;
constexpr uint32_t kPollsPerRepeat = 80;

// The host's record may sit at any address: copy it before reading a field.
std::optional<SendOptions> CopyOptions(const SendOptions* options) {
    if (options == nullptr) {
        return std::nullopt;
    }
    SendOptions copy;
    std::memcpy(&copy, static_cast<const void*>(options), sizeof copy);
    return copy;
}

// Marks the random bit and the field-mask bits in the stuffed storage, whose
// pattern the block already holds, and copies the result into errorMask.
void BuildErrorMask(FrameBits& f, const SendOptions& options, uint32_t* block) {
    std::fill(f.stuffed.bytes.begin(), f.stuffed.bytes.end(), uint8_t{0});
    if (RandomDrawHits(platform::Rand(), options.randomErrorPercent)) {
        SetBit(f.stuffed, RandomBitPosition(platform::Rand(), f.stuffed.count), 1);
    }
    MarkFieldMaskBits(f.tags, options, f.stuffed);
    PackIntoBlockWords(f.stuffed, block + kBlockErrorMask);
}

}  // namespace

int32_t CCANDevice::SendFrame(const uint8_t* frameImage, const SendOptions* options) {
    const std::optional<SendOptions> opts = CopyOptions(options);
    if (opts && opts->bitRate == 0) {
        return 0;  // no bit time to send at
    }
    uint32_t block[kInjectionWords] = {};
    FrameBits f;
    BuildFrame(f, frameImage);
    const int32_t count = f.stuffed.count;

    if (opts) {
        const uint32_t ticks = BitTimeTicks(opts->bitRate);
        block[kBlockControl] = ControlWord(ticks, opts->repeatCount);
        ApplyToggle(f, opts->toggleMask);
        block[kBlockErrorEnable] = opts->errorEnable;
        block[kBlockPercentTicks] = PercentTicks(ticks, opts->percentLowHalf, opts->percentHighHalf);
    } else {
        block[kBlockControl] = ControlWord(BitTimeTicks(BitRateOf(timingWord_)), kDefaultRepeatCount);
    }
    PackIntoBlockWords(f.stuffed, block + kBlockPattern);
    block[kBlockControl] = WithStuffedCount(block[kBlockControl], count);
    block[kBlockLengthFlags] = LengthFlags(count, sendFlag_);
    if (opts && opts->errorEnable != 0) {
        BuildErrorMask(f, *opts, block);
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

int32_t CCANDevice::SetSendFlag(int32_t enable) {
    uint32_t block[kInjectionWords] = {};
    block[kBlockStatus] = kStatusSendFlag;
    block[kBlockLengthFlags] = enable != 0 ? kLengthSendFlagBit : 0u;
    sendFlag_ = enable;
    return port_->WriteBlock(kCmdInjection, block);
}

}  // namespace candev
