// What the bus carries from the start of `candev frame`'s injected frame
// until it is idle again: a network holding the instrument's pattern driver
// (it drives its whole pattern whatever happens) and one receiver node. Past
// the receiver's first flag the bus carries its error or overload flags,
// delimiters and intermission, and the rest of the pattern; every label comes
// from the node, none from rules re-derived here.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network/node.h"
#include "network/explain.h"

namespace candev::cli {

// A run of bits the receiver node takes as one thing (a flag, a delimiter, ...).
struct BusSegment {
    int32_t first = 0;  // bus bits from the start of frame
    int32_t last = 0;   // inclusive
    net::Node::Doing what = net::Node::Doing::Idle;
    ErrorKind cause = ErrorKind::None;  // an error flag: the error the node detected before it
};

struct FrameBus {
    std::vector<uint8_t> levels;    // the bus, one level per bit from the start of frame
    int32_t patternBits = 0;        // the instrument drives its pattern over bits 0 .. patternBits - 1
    int32_t firstFlag = -1;         // bit at which the receiver's first flag begins, -1: it sends none
    std::vector<BusSegment> after;  // from firstFlag to the end of levels
};

// Plays sent with the bits disturbed (inverted whatever the nodes drive).
// Without a flag the levels end with the pattern; with one they go on until
// the receiver is idle again after the pattern.
FrameBus PlayFrameBus(const FrameBits& sent, const std::vector<ChangedBit>& changes, bool disturbancesReachNodes);

// "active error flag", "error delimiter", "intermission", ...
inline const char* DoingName(net::Node::Doing what) {
    using Doing = net::Node::Doing;
    switch (what) {
        case Doing::Integrating: return "bus integration";
        case Doing::Idle: return "idle";
        case Doing::Frame: return "frame";
        case Doing::ActiveFlag: return "active error flag";
        case Doing::PassiveFlag: return "passive error flag";
        case Doing::OverloadFlag: return "overload flag";
        case Doing::AfterFlag: return "dominant after its flag";
        case Doing::ErrorDelimiter: return "error delimiter";
        case Doing::OverloadDelimiter: return "overload delimiter";
        case Doing::Intermission: return "intermission";
        case Doing::Suspend: return "suspend transmission";
        case Doing::BusOff: return "bus off";
    }
    return "?";
}

// The segment as a line: "receiver: active error flag (form error)".
inline std::string SegmentText(const BusSegment& segment) {
    std::string text = fmt::format("receiver: {}", DoingName(segment.what));
    if (segment.what == net::Node::Doing::Frame) text += " (it reads the rest of the pattern as one)";
    if (segment.cause != ErrorKind::None) text += fmt::format(" ({} error)", ErrorKindName(segment.cause));
    return text;
}

}  // namespace candev::cli
