#include "receiver/explain.h"

#include <algorithm>

#include "receiver/disturbance_window.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev {

namespace {

constexpr uint32_t kDominant = 0;
constexpr uint32_t kRecessive = 1;
// Bits the simulation runs past the frame so that a late start of frame or an
// error flag near the end still meets its verdict.
constexpr int32_t kSettleBits = 24;

int32_t ErrorFlagEnd(int32_t flagStart) { return flagStart == kNoPosition ? 0 : flagStart + kErrorFlagBits; }

// The instrument plays its pattern through whatever the nodes detect.
uint32_t PatternLevel(const FrameBits& sent, int32_t position) {
    return position < sent.stuffed.count ? GetBit(sent.stuffed, position) : kRecessive;
}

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

// Whether the window of a disturbed bit covers the nodes' sample point, at the
// bit time the options send at.
bool WindowReachesSamplePoint(const SendOptions& options, double samplePoint) {
    if (options.bitRate == 0) return true;  // no bit time: nothing to narrow the window to
    const uint32_t ticks = BitTimeTicks(options.bitRate);
    const DisturbanceWindow window =
        WindowOf(PercentTicks(ticks, options.percentLowHalf, options.percentHighHalf), ticks);
    return window.Covers(SampleTickOf(samplePoint, ticks));
}

}  // namespace

// Each node drives its level (frame bit, acknowledgement, error flag), the
// disturbance inverts the wired-AND result, and both take what the bus carries.
BusPlay PlayFrame(const FrameBits& sent, const std::vector<uint8_t>& disturbed, bool errorFlags) {
    BusPlay play;
    BitDecoder receiver;
    TransmitterMonitor transmitter(sent);
    int32_t receiverFlag = kNoPosition;
    int32_t transmitterFlag = kNoPosition;
    const int32_t count = sent.stuffed.count;
    const int32_t disturbedCount = static_cast<int32_t>(disturbed.size());
    for (int32_t p = 0; p < count + kSettleBits; ++p) {
        const uint32_t transmitterDrive = InErrorFlag(transmitterFlag, p) ? kDominant
                                          : errorFlags                   ? transmitter.NextDrive()
                                                                         : PatternLevel(sent, p);
        const uint32_t receiverDrive =
            InErrorFlag(receiverFlag, p) || receiver.WillAcknowledge() ? kDominant : kRecessive;
        const uint32_t disturbance = p < disturbedCount && disturbed[static_cast<size_t>(p)] != 0 ? 1 : 0;
        const uint32_t level = (transmitterDrive & receiverDrive) ^ disturbance;
        AppendLevel(play.bus, level);
        // The receiver is a node whichever way the transmitter plays: its
        // error flag is on the bus, and a transmitter driving recessive there
        // reads it as a bit error.
        if (!IsFinished(receiver.Frame().state) && receiver.Push(level) == DecodeState::Failed) {
            receiverFlag = receiver.Frame().error.flagStart;
        }
        if (!IsFinished(transmitter.Verdict().state) && transmitter.Push(level) == DecodeState::Failed && errorFlags) {
            transmitterFlag = transmitter.Verdict().error.flagStart;
        }
        const bool flagsDone = p + 1 >= ErrorFlagEnd(receiverFlag) && p + 1 >= ErrorFlagEnd(transmitterFlag);
        if (IsFinished(receiver.Frame().state) && IsFinished(transmitter.Verdict().state) && flagsDone) break;
    }
    play.receiver = receiver.Frame();
    play.transmitter = transmitter.Verdict();
    return play;
}

Explanation Explain(const uint8_t* image, const SendOptions* options, int32_t randomBit, double samplePoint) {
    Explanation ex;
    BuildFrame(ex.sent, image);
    std::vector<uint8_t> disturbed(static_cast<size_t>(ex.sent.stuffed.count), 0);
    if (options != nullptr) {
        const int32_t toggled = ApplyToggle(ex.sent, options->toggleMask);
        if (toggled >= 0) ex.changes.push_back({toggled, ex.sent.tags[static_cast<size_t>(toggled)], ChangeCause::Toggle});
        disturbed = MarkDisturbances(ex, *options, randomBit);
        if (options->errorEnable != 0 && !WindowReachesSamplePoint(*options, samplePoint)) {
            ex.windowMissesSamplePoint = true;
            std::fill(disturbed.begin(), disturbed.end(), uint8_t{0});
        }
    }
    std::stable_sort(ex.changes.begin(), ex.changes.end(),
                     [](const ChangedBit& a, const ChangedBit& b) { return a.position < b.position; });
    ex.frameOnly = PlayFrame(ex.sent, disturbed, false);
    ex.withErrorFlags = PlayFrame(ex.sent, disturbed, true);
    return ex;
}

}  // namespace candev
