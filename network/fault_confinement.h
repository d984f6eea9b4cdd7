// Fault confinement of ISO 11898-1: the two error counters in, the node's
// state out, in one function every node uses.
#pragma once

#include <cstdint>

namespace candev::net {

enum class NodeState : uint8_t { ErrorActive, ErrorPassive, BusOff };

inline constexpr uint32_t kPassiveLimit = 128;  // either counter at or above: error passive
inline constexpr uint32_t kBusOffLimit = 256;   // transmit counter at or above: bus off
inline constexpr uint32_t kCounterStep = 8;     // the large increments
inline constexpr uint32_t kRecoveryRuns = 128;  // occurrences of 11 recessive bits before bus off ends
inline constexpr uint32_t kRecessiveRunBits = 11;
// Receive counter after a successful reception while above 127 (the rule allows 119..127).
inline constexpr uint32_t kRecAfterPassiveReception = 127;

// State for the counters. Bus off is left only by recovery, never by counters:
// a node already bus off stays so (wasBusOff).
inline NodeState StateOf(uint32_t tec, uint32_t rec, bool wasBusOff) {
    if (wasBusOff || tec >= kBusOffLimit) return NodeState::BusOff;
    if (tec >= kPassiveLimit || rec >= kPassiveLimit) return NodeState::ErrorPassive;
    return NodeState::ErrorActive;
}

// "error-active", "error-passive", "bus-off".
const char* NodeStateName(NodeState state);

}  // namespace candev::net
