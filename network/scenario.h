// A scenario: nodes that send frames periodically on a simulated network,
// and the instrument attacking one of them for a while, run over a stretch
// of bus time; its result is every frame on the bus with its outcome and
// every node's counters and state after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/network.h"
#include "synth/frame_image.h"

namespace candev::net {

struct PeriodicFrame {
    FrameImage image{};
    uint64_t periodUs = 1000;  // a new copy is queued every period (dropped when the queue is full)
    uint64_t offsetUs = 0;     // first one at this time
};

struct ScenarioNode {
    std::string name;
    NodeConfig config;
    std::vector<PeriodicFrame> frames;
};

// The instrument sends image from the victim's start of frame on, each time
// the victim begins a frame in [fromUs, untilUs), up to the first bit where
// it differs from the victim's first periodic frame, and then lets go: with
// that bit after arbitration dominant where the victim's is recessive, it
// destroys each of the victim's transmissions with one bit.
struct Attack {
    uint32_t victim = 0;
    FrameImage image{};
    uint64_t fromUs = 0;
    uint64_t untilUs = 0;
};

// The instrument sends image once, at the first start-of-frame opportunity
// from atUs on, driving it whatever happens.
struct InstrumentFrame {
    FrameImage image{};
    uint64_t atUs = 0;
};

struct Scenario {
    std::string name;
    uint32_t bitRate = 500000;
    uint64_t durationUs = 0;
    std::vector<ScenarioNode> nodes;
    std::vector<Attack> attacks;
    std::vector<InstrumentFrame> sends;
};

struct NodeSnapshot {
    uint32_t tec = 0;
    uint32_t rec = 0;
    NodeState state = NodeState::ErrorActive;
    friend bool operator==(const NodeSnapshot&, const NodeSnapshot&) = default;
};

struct SeenError {
    uint32_t node = 0;
    ErrorKind kind = ErrorKind::None;
    BitTag tag;
    int64_t bit = 0;  // nominal bus bits from the frame's start of frame
};

inline constexpr int32_t kNoSender = -1;

// One frame on the bus, from its start of frame to the next one.
struct BusFrameOutcome {
    int64_t startBit = 0;         // nominal bus bit since the scenario's start
    double timeMs = 0;            // start of frame, from the scenario's start
    int32_t sender = kNoSender;   // the node that kept transmitting after arbitration
    FrameImage image{};           // its frame
    bool attacked = false;        // the instrument drove its attack frame over it
    bool fromInstrument = false;  // the instrument's own frame (sender kNoSender)
    bool delivered = false;       // the sender transmitted it without error (the instrument's: received by a node, no error)
    bool overload = false;        // an overload frame followed
    std::vector<SeenError> errors;
    std::vector<NodeSnapshot> after;  // every node, once the frame and its error frames are over
};

struct ScenarioResult {
    std::vector<BusFrameOutcome> frames;
    std::vector<NodeSnapshot> end;  // every node at the end of the run
};

ScenarioResult RunScenario(const Scenario& scenario);

}  // namespace candev::net
