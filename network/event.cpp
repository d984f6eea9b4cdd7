/*
 * Maps event kinds and node states to fixed text labels; the two lookups share no state.
 */
#include "network/event.h"

namespace candev::net {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* EventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::StartOfFrame: return "start-of-frame";
        case EventKind::ArbitrationLost: return "arbitration-lost";
        case EventKind::ErrorDetected: return "error";
        // Active and passive flags share this label; only Event::detail tells them apart.
        case EventKind::ErrorFlag: return "error-flag";
        case EventKind::ErrorDelimiter: return "error-delimiter";
        case EventKind::OverloadFlag: return "overload-flag";
        case EventKind::OverloadDelimiter: return "overload-delimiter";
        case EventKind::FrameTransmitted: return "transmitted";
        case EventKind::FrameReceived: return "received";
        case EventKind::FrameDropped: return "dropped";
        case EventKind::SuspendTransmission: return "suspend";
        case EventKind::Counters: return "counters";
        case EventKind::StateChange: return "state";
        case EventKind::BusIdle: return "bus-idle";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is never
    // null.
    return "?";
}

const char* NodeStateName(NodeState state) {
    switch (state) {
        case NodeState::ErrorActive: return "error-active";
        case NodeState::ErrorPassive: return "error-passive";
        case NodeState::BusOff: return "bus-off";
    }
    // Same fallback for a state without a case above.
    return "?";
}

}  // namespace candev::net
