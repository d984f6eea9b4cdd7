#include "receiver/explain.h"

#include <algorithm>

#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev {

namespace {

constexpr uint32_t kDominant = 0;
constexpr uint32_t kRecessive = 1;
constexpr int32_t kErrorFlagBits = 6;  // active error flag: six dominant bits
// Bits the simulation runs past the frame so that a late start of frame or an
// error flag near the end still meets its verdict.
constexpr int32_t kSettleBits = 24;

bool Finished(DecodeState state) { return state == DecodeState::Complete || state == DecodeState::Failed; }

bool InErrorFlag(int32_t flagStart, int32_t position) {
    return flagStart != kNoPosition && position >= flagStart && position < flagStart + kErrorFlagBits;
}

int32_t ErrorFlagEnd(int32_t flagStart) { return flagStart == kNoPosition ? 0 : flagStart + kErrorFlagBits; }

void AppendLevel(BitVector& v, uint32_t level) {
    const uint8_t bit = static_cast<uint8_t>(level);
    AppendBits(v, &bit, 1);
}

// Bus disturbances of the error masks and the stand-in random bit, one flag per stuffed bit.
std::vector<uint8_t> MarkDisturbances(Explanation& ex, const SendOptions& options, int32_t randomBit) {
    const int32_t count = ex.sent.stuffed.count;
    std::vector<uint8_t> disturbed(static_cast<size_t>(count), 0);
    if (options.errorEnable == 0) return disturbed;
    if (options.randomErrorPercent != 0) {
        if (randomBit == kNoRandomBit) {
            ex.randomBitLeftOut = true;
        } else if (randomBit >= 0 && randomBit < count) {
            disturbed[static_cast<size_t>(randomBit)] = 1;
            ex.changes.push_back({randomBit, ex.sent.tags[static_cast<size_t>(randomBit)], ChangeCause::RandomBit});
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const BitTag& tag = ex.sent.tags[static_cast<size_t>(i)];
        if (!FieldMasksSelect(tag, options)) continue;
        disturbed[static_cast<size_t>(i)] = 1;
        ex.changes.push_back({i, tag, ChangeCause::FieldMask});
    }
    return disturbed;
}

// Transmitter and receiver on one wired-AND bus, bit by bit: each drives its
// level (frame bit, acknowledgement, error flag), the disturbance inverts the
// result, and both take what the bus carries.
void PlayBus(Explanation& ex, const std::vector<uint8_t>& disturbed) {
    BitDecoder receiver;
    TransmitterMonitor transmitter(ex.sent);
    int32_t receiverFlag = kNoPosition;
    int32_t transmitterFlag = kNoPosition;
    const int32_t count = ex.sent.stuffed.count;
    for (int32_t p = 0; p < count + kSettleBits; ++p) {
        const uint32_t transmitterDrive = InErrorFlag(transmitterFlag, p) ? kDominant : transmitter.NextDrive();
        const uint32_t receiverDrive =
            InErrorFlag(receiverFlag, p) || receiver.WillAcknowledge() ? kDominant : kRecessive;
        const uint32_t disturbance = p < count ? disturbed[static_cast<size_t>(p)] : 0;
        const uint32_t level = (transmitterDrive & receiverDrive) ^ disturbance;
        AppendLevel(ex.bus, level);
        if (!Finished(receiver.Frame().state) && receiver.Push(level) == DecodeState::Failed) {
            receiverFlag = receiver.Frame().error.flagStart;
        }
        if (!Finished(transmitter.Verdict().state) && transmitter.Push(level) == DecodeState::Failed) {
            transmitterFlag = transmitter.Verdict().error.flagStart;
        }
        const bool flagsDone = p + 1 >= ErrorFlagEnd(receiverFlag) && p + 1 >= ErrorFlagEnd(transmitterFlag);
        if (Finished(receiver.Frame().state) && Finished(transmitter.Verdict().state) && flagsDone) break;
    }
    ex.receiver = receiver.Frame();
    ex.transmitter = transmitter.Verdict();
}

}  // namespace

Explanation Explain(const uint8_t* image, const SendOptions* options, int32_t randomBit) {
    Explanation ex;
    BuildFrame(ex.sent, image);
    std::vector<uint8_t> disturbed(static_cast<size_t>(ex.sent.stuffed.count), 0);
    if (options != nullptr) {
        const int32_t toggled = ApplyToggle(ex.sent, options->toggleMask);
        if (toggled >= 0) ex.changes.push_back({toggled, ex.sent.tags[static_cast<size_t>(toggled)], ChangeCause::Toggle});
        disturbed = MarkDisturbances(ex, *options, randomBit);
    }
    std::stable_sort(ex.changes.begin(), ex.changes.end(),
                     [](const ChangedBit& a, const ChangedBit& b) { return a.position < b.position; });
    PlayBus(ex, disturbed);
    return ex;
}

}  // namespace candev
