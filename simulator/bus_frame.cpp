#include "simulator/bus_frame.h"

#include <algorithm>

namespace candev::sim {

namespace {

constexpr uint32_t kDominant = 0;
constexpr uint32_t kRecessive = 1;
// Bits played past the sender's pattern, so that error flags near the end of
// the frame, and the flags other nodes raise on meeting them, run their course.
constexpr int32_t kSettleBits = 24;
constexpr uint32_t kNeutralFlags = 0;

bool FlagOver(int32_t flagStart, int32_t position) {
    return flagStart == kNoPosition || position >= flagStart + kErrorFlagBits;
}

uint32_t PatternLevel(const BitVector& pattern, int32_t position) {
    return position < pattern.count ? GetBit(pattern, position) : kRecessive;
}

void AppendLevel(BitVector& v, uint32_t level) {
    const uint8_t bit = static_cast<uint8_t>(level);
    AppendBits(v, &bit, 1);
}

// A receiving node: its decoder, where in the bit it samples, and its error flag.
struct Node {
    BitDecoder decoder;
    uint32_t sampleTick = 0;
    int32_t flagStart = kNoPosition;

    uint32_t Drive(int32_t position) const {
        const bool acknowledging = !IsFinished(decoder.Frame().state) && decoder.WillAcknowledge();
        return InErrorFlag(flagStart, position) || acknowledging ? kDominant : kRecessive;
    }
    void Take(uint32_t level) {
        if (IsFinished(decoder.Frame().state)) return;
        if (decoder.Push(level) == DecodeState::Failed) flagStart = decoder.Frame().error.flagStart;
    }
    bool Done(int32_t position) const { return IsFinished(decoder.Frame().state) && FlagOver(flagStart, position); }
};

}  // namespace

uint32_t BusFrame::SeenLevel(int32_t bit, uint32_t tickInBit) const {
    if (bit < 0 || bit >= bus.count) return kRecessive;
    const bool inverted = GetBit(disturbed, bit) != 0 && window.Covers(tickInBit);
    return GetBit(bus, bit) ^ (inverted ? 1u : 0u);
}

bool BusFrame::AnyError() const {
    const bool nodeError = std::any_of(nodes.begin(), nodes.end(),
                                       [](const DecodedFrame& f) { return f.state == DecodeState::Failed; });
    const bool networkError = std::any_of(events.begin(), events.end(), [](const net::Event& e) {
        return e.kind == net::EventKind::ErrorDetected;
    });
    return nodeError || networkError || instrument.state == DecodeState::Failed ||
           transmitter.state == DecodeState::Failed;
}

BusFrame PlayOnBus(const FramePlaySetup& setup) {
    BusFrame frame;
    frame.sender = setup.sender;
    frame.bitTicks = setup.bitTicks;
    frame.pattern = setup.sent->stuffed;
    frame.window = setup.window;

    std::vector<Node> nodes(setup.nodeSamplePoints.size());
    for (size_t k = 0; k < nodes.size(); ++k) nodes[k].sampleTick = SampleTickOf(setup.nodeSamplePoints[k], setup.bitTicks);
    BitDecoder instrument;
    const uint32_t instrumentTick = SampleTickOf(setup.instrumentSamplePoint, setup.bitTicks);
    TransmitterMonitor transmitter(*setup.sent);
    int32_t senderFlag = kNoPosition;
    const bool instrumentSends = setup.sender == Sender::Instrument;
    const int32_t count = setup.sent->stuffed.count;

    for (int32_t p = 0; p < count + kSettleBits; ++p) {
        uint32_t level = InErrorFlag(senderFlag, p) ? kDominant
                         : instrumentSends          ? PatternLevel(setup.sent->stuffed, p)
                                                    : transmitter.NextDrive();
        for (const Node& node : nodes) level &= node.Drive(p);
        AppendLevel(frame.bus, level);
        AppendLevel(frame.disturbed, GetBit(setup.disturbed, p));

        for (Node& node : nodes) node.Take(frame.SeenLevel(p, node.sampleTick));
        if (!IsFinished(instrument.Frame().state)) instrument.Push(frame.SeenLevel(p, instrumentTick));
        if (!IsFinished(transmitter.Verdict().state) &&
            transmitter.Push(frame.SeenLevel(p, instrumentTick)) == DecodeState::Failed && !instrumentSends) {
            senderFlag = transmitter.Verdict().error.flagStart;
        }

        const bool nodesDone = std::all_of(nodes.begin(), nodes.end(), [p](const Node& n) { return n.Done(p + 1); });
        const bool patternDone = p + 1 >= count;
        if (patternDone && nodesDone && FlagOver(senderFlag, p + 1) && IsFinished(instrument.Frame().state) &&
            IsFinished(transmitter.Verdict().state)) {
            break;
        }
    }
    for (const Node& node : nodes) frame.nodes.push_back(node.decoder.Frame());
    frame.instrument = instrument.Frame();
    frame.transmitter = transmitter.Verdict();
    return frame;
}

FrameBits LayoutOfPattern(const BitVector& pattern) {
    FrameBits layout;
    layout.stuffed = pattern;
    layout.tags.assign(static_cast<size_t>(pattern.count), BitTag{kNeutralFlags, 0});
    BitDecoder decoder;
    for (int32_t i = 0; i < pattern.count; ++i) {
        if (IsFinished(decoder.Push(GetBit(pattern, i)))) break;
    }
    const DecodedFrame& decoded = decoder.Frame();
    if (decoded.start == kNoPosition) return layout;
    for (size_t k = 0; k < decoded.tags.size(); ++k) {
        const size_t position = static_cast<size_t>(decoded.start) + k;
        if (position < layout.tags.size()) layout.tags[position] = decoded.tags[k];
    }
    return layout;
}

}  // namespace candev::sim
