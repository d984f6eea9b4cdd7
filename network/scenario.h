// A scenario: nodes that send frames periodically on a simulated network,
// and the instrument's actions on it (attacks on a node, frames of its own,
// each optionally with SendFrame's injection options), run over a stretch of
// bus time. Its result streams out: every frame on the bus as it closes, with
// its real sender, its outcome, what the instrument drove over it, who lost
// arbitration to it and every node's counters after it; then a summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "candev/can_device.h"
#include "network/network.h"
#include "synth/frame_image.h"

namespace candev::net {

struct PeriodicFrame {
    FrameImage image{};        // an FD frame's: identifier, DLC and its first eight bytes, for the reports
    uint64_t periodUs = 1000;  // a new copy is queued every period (dropped when the queue is full)
    uint64_t offsetUs = 0;     // first one at this time
    bool fd = false;           // an FD frame, fdFrame (its node must be FD-enabled)
    FdFrame fdFrame{};
};

struct ScenarioNode {
    std::string name;
    NodeConfig config;
    std::vector<PeriodicFrame> frames;
};

// SendFrame's injection options as an action carries them: the toggle
// inverts the first bit of the action's frame whose tag carries every flag of
// toggleMask (the instrument drives it so); with errorEnable, the bits the
// field masks select (and the random bit, drawn from the scenario's seed) are
// inverted on the bus over the window that percentLowHalf/percentHighHalf
// give within each bit, after the wired AND. repeatCount, bitRate and
// reserved are not read: the scenario's bit rate holds.
using Injection = SendOptions;

enum class ActionKind : uint8_t {
    // From each of the victim's starts of frame in [fromUs, untilUs) (with
    // periodUs, only the first one in each period from fromUs), the
    // instrument drives image (when hasFrame) up to the first bit where it
    // differs from the victim's first periodic frame, and then lets go; its
    // injection disturbs the victim's frame (no frame) or its own (a frame).
    Attack,
    // The instrument drives image at the first start-of-frame opportunity
    // from atUs on (again every periodUs until untilUs when periodUs > 0),
    // whatever happens; its injection applies to that frame. A send waits
    // for an idle bus and does not end an attack in progress: each action
    // keeps its own pattern and queue.
    Send,
};

struct InstrumentAction {
    ActionKind kind = ActionKind::Send;
    uint32_t victim = 0;          // Attack: node index
    bool hasFrame = true;         // Attack: false for a disturbance-only attack
    FrameImage image{};
    uint64_t fromUs = 0;          // Attack: window start; Send: at
    uint64_t untilUs = UINT64_MAX;  // Attack: window end; Send: last repetition before it
    uint64_t periodUs = 0;        // 0: Attack every victim frame / Send once
    bool injects = false;         // injection below is in force
    Injection injection{};
};

struct Scenario {
    std::string name;
    uint32_t bitRate = 500000;
    uint64_t durationUs = 0;
    uint32_t seed = 1;  // the random error bits' draws
    std::vector<ScenarioNode> nodes;
    std::vector<InstrumentAction> actions;
};

// The largest scenario RunScenario takes: events name a node in one byte.
inline constexpr uint32_t kMostScenarioNodes = kMostNodes;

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

inline constexpr int32_t kNoSender = -1;    // nothing held the bus through arbitration
inline constexpr int32_t kInstrument = -2;  // the instrument's own frame
inline constexpr int32_t kNoAction = -1;

enum class FrameOutcome : uint8_t {
    Delivered,    // the sender transmitted it without error (the instrument's: a node received it, no error)
    Failed,       // an error was detected in it (errors holds each node's first)
    NotFinished,  // the run ended before it did
};

// One frame on the bus, from its start of frame to the next one.
struct BusFrameOutcome {
    uint64_t index = 0;           // 1 for the first frame of the run
    int64_t startBit = 0;         // nominal bus bit since the scenario's start
    double timeMs = 0;            // start of frame, from the scenario's start
    int32_t sender = kNoSender;   // node index, kInstrument, or kNoSender
    FrameImage image{};           // the sender's frame (of an FD frame: identifier, DLC, first eight bytes)
    bool fd = false;              // the sender's frame is an FD frame, fdFrame (ESI as the sender began it)
    FdFrame fdFrame{};
    FrameOutcome outcome = FrameOutcome::NotFinished;
    int32_t drivenBy = kNoAction;  // index into Scenario::actions of the action that drove levels over it
    std::vector<uint32_t> lostArbitration;  // nodes that lost arbitration to it, in node order
    bool overload = false;        // an overload frame followed
    std::vector<SeenError> errors;
    std::vector<NodeSnapshot> after;  // every node, once the frame and its error frames are over

    bool Delivered() const { return outcome == FrameOutcome::Delivered; }
};

// What each node did over the whole run.
struct NodeSummary {
    uint64_t framesSent = 0;      // its own frames transmitted without error
    uint64_t framesReceived = 0;  // frames it accepted
    std::array<uint64_t, 6> errors{};  // errors it detected, indexed by ErrorKind
    std::array<uint64_t, 3> usInState{};  // bus time in each NodeState, microseconds
    uint64_t longestPassiveOrBusOffUs = 0;  // longest stretch error passive or bus off
    NodeSnapshot end;
};

struct ScenarioSummary {
    uint64_t frames = 0;       // frames on the bus
    uint64_t busTimeUs = 0;    // bus time run
    double busLoad = 0;        // fraction of bits in which the bus was not idle (0..1)
    std::vector<NodeSummary> nodes;
};

// A reader of a run: frames as they close, oldest first, and how far it got.
// Called from inside RunScenario; must not throw.
class ScenarioSink {
public:
    virtual void OnFrame(const BusFrameOutcome& frame) = 0;
    // Bus time done of the total, in microseconds; called every few
    // milliseconds of bus time, and once at the end.
    virtual void OnProgress(uint64_t doneUs, uint64_t totalUs) {
        (void)doneUs;
        (void)totalUs;
    }

protected:
    ~ScenarioSink() = default;
};

// "delivered", "failed", "not-finished".
const char* FrameOutcomeName(FrameOutcome outcome);

// The first reason the scenario cannot run ("nodes[3]: ..."), empty when it can:
// no nodes, more than kMostScenarioNodes, a zero bit rate or period, an
// action naming no node, a node timing off the network's grid.
std::string CheckScenario(const Scenario& scenario);

// Runs a scenario that CheckScenario accepts (anything else runs nothing and
// gives an empty summary). Memory stays bounded whatever the bus time: frames
// go to sink as they close and are not kept.
ScenarioSummary RunScenario(const Scenario& scenario, ScenarioSink& sink);

// The same, every frame kept: for tests and short runs.
struct ScenarioResult {
    std::vector<BusFrameOutcome> frames;
    ScenarioSummary summary;
};
ScenarioResult RunScenario(const Scenario& scenario);

}  // namespace candev::net
