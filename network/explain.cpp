#include "network/explain.h"

#include <algorithm>

#include "network/network.h"
#include "receiver/disturbance_window.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev {

namespace {

// Bits the play runs past the frame so that a late start of frame or an
// error flag near the end still meets its verdict.
constexpr int32_t kSettleBits = 24;
// Recessive bits before the frame: every node's bus integration.
constexpr int64_t kLeadBits = 11;

int32_t ErrorFlagEnd(int32_t flagStart) { return flagStart == kNoPosition ? 0 : flagStart + kErrorFlagBits; }

// The receiver node's first detected error and where its flag began: it
// monitors its own acknowledgement too, which the bus alone does not show.
class FirstError final : public net::EventSink {
public:
    void OnEvent(const net::Event& event) override {
        if (event.node != 0) return;
        if (event.kind == net::EventKind::ErrorDetected && error.kind == ErrorKind::None) {
            error.kind = event.error;
            error.position = static_cast<int32_t>(event.bit);
            error.tag = event.tag;
        }
        if (event.kind == net::EventKind::ErrorFlag && error.kind != ErrorKind::None && error.flagStart == kNoPosition) {
            error.flagStart = static_cast<int32_t>(event.bit);
        }
    }
    DetectedError error;  // positions in network bits
};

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

// A network plays the bus: the receiver is one of its nodes, the
// transmitter either the instrument's pattern driver or a node sending sent
// as given. The verdicts are the library's receiver and transmitter views of
// what the bus carried, as for the virtual instrument's own pattern.
BusPlay PlayFrame(const FrameBits& sent, const std::vector<uint8_t>& disturbed, bool errorFlags) {
    BusPlay play;
    FirstError nodeError;
    net::Network network(&nodeError, net::BitTiming{}.QuantaPerBit(), 2);
    network.AddNode(net::NodeConfig{});
    int64_t first = kLeadBits;
    if (errorFlags) {
        net::NodeConfig once;
        once.oneShot = true;  // the play shows one attempt
        const uint32_t transmitter = network.AddNode(once);
        network.At(transmitter).QueueLevels(sent);
        network.Run(kLeadBits);
        while (!network.At(transmitter).StartsFrameNextBit() && network.Bit() < 2 * kLeadBits) network.Run(1);
        first = network.Bit();
    } else {
        network.Run(kLeadBits);
        network.DrivePattern(sent.stuffed, first);
    }
    const int32_t disturbedCount = static_cast<int32_t>(disturbed.size());
    for (int32_t p = 0; p < disturbedCount; ++p) {
        if (disturbed[static_cast<size_t>(p)] != 0) network.ForceBits(first + p, 1, net::kInvertedLevel);
    }
    BitDecoder receiver;
    TransmitterMonitor transmitter(sent);
    int32_t receiverFlag = kNoPosition;
    int32_t transmitterFlag = kNoPosition;
    const int32_t count = sent.stuffed.count;
    for (int32_t p = 0; p < count + kSettleBits; ++p) {
        network.Run(1);
        const uint32_t level = network.BusLevel();
        AppendLevel(play.bus, level);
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
    if (nodeError.error.kind != ErrorKind::None) {
        DetectedError& error = play.receiver.error;
        const int32_t at = static_cast<int32_t>(nodeError.error.position - first);
        if (play.receiver.state != DecodeState::Failed || at < error.position) {
            play.receiver.state = DecodeState::Failed;
            error = nodeError.error;
            error.position = at;
            if (error.flagStart != kNoPosition) error.flagStart -= static_cast<int32_t>(first);
        }
    }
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
