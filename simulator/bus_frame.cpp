/*
 * Answers questions about a recorded frame and gives an untagged bit pattern its tags by running
 * it through a BitDecoder.
 */
#include "simulator/bus_frame.h"

#include <algorithm>

#include "synth/frame_layout.h"

namespace candev::sim {

namespace {

constexpr uint32_t kNeutralFlags = 0;

}  // namespace

uint32_t BusFrame::SeenLevel(int32_t bit, uint32_t tickInBit) const {
    if (bit < 0 || bit >= bus.count) return kRecessive;
    // The inversion applies only to ticks inside the window, so two nodes sampling the same
    // disturbed bit at different ticks can read different levels.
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

FrameBits LayoutOfPattern(const BitVector& pattern) {
    FrameBits layout;
    layout.stuffed = pattern;
    layout.tags.assign(static_cast<size_t>(pattern.count), BitTag{kNeutralFlags, 0});
    BitDecoder decoder;
    for (int32_t i = 0; i < pattern.count; ++i) {
        if (IsFinished(decoder.Push(GetBit(pattern, i)))) break;
    }
    const DecodedFrame& decoded = decoder.Frame();
    // Without a start of frame the decoded tags have no position, so the layout stays neutral.
    if (decoded.start == kNoPosition) return layout;
    for (size_t k = 0; k < decoded.tags.size(); ++k) {
        // Decoded tags count from the start of frame: with start 2, tag 0 belongs to pattern bit
        // 2.
        const size_t position = static_cast<size_t>(decoded.start) + k;
        if (position < layout.tags.size()) layout.tags[position] = decoded.tags[k];
    }
    return layout;
}

}  // namespace candev::sim
