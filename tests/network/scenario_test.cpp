// Scenarios: what each frame row says about the bus (its real sender, its
// outcome, the instrument's action that drove levels over it, who lost
// arbitration to it), the instrument's attacks and frames side by side, the
// injection options on its actions, the run's summary and the engine's own
// guard.
#include "network/scenario.h"

#include <string>
#include <vector>

#include "network_case.h"

namespace candev::net::test {
namespace {

constexpr uint64_t kNever = UINT64_MAX;

struct FrameRow {
    const char* frame;
    uint64_t periodUs = 10000;
    uint64_t offsetUs = 100;
};

ScenarioNode NodeOf(std::vector<FrameRow> frames = {}, NodeConfig config = {}) {
    ScenarioNode node;
    node.config = config;
    for (const FrameRow& f : frames) node.frames.push_back({Image(f.frame), f.periodUs, f.offsetUs});
    return node;
}

ScenarioNode Listener() { return NodeOf(); }

InstrumentAction AttackOn(uint32_t victim, const char* frame, uint64_t fromUs = 0, uint64_t untilUs = kNever,
                          uint64_t periodUs = 0) {
    InstrumentAction a;
    a.kind = ActionKind::Attack;
    a.victim = victim;
    a.hasFrame = frame != nullptr;
    if (frame != nullptr) a.image = Image(frame);
    a.fromUs = fromUs;
    a.untilUs = untilUs;
    a.periodUs = periodUs;
    return a;
}

InstrumentAction SendOf(const char* frame, uint64_t atUs, uint64_t periodUs = 0, uint64_t untilUs = kNever) {
    InstrumentAction a;
    a.kind = ActionKind::Send;
    a.image = Image(frame);
    a.fromUs = atUs;
    a.periodUs = periodUs;
    a.untilUs = untilUs;
    return a;
}

// SendFrame's error options: the masks' bits disturbed from startPercent of
// each bit for lengthPercent of it.
InstrumentAction Injecting(InstrumentAction a, Injection options) {
    a.injects = true;
    a.injection = options;
    return a;
}
Injection CrcBitDisturbed(uint32_t crcBit, uint32_t startPercent, uint32_t lengthPercent) {
    Injection o{};
    o.errorEnable = 1;
    o.crcErrorMask = uint64_t{1} << crcBit;
    o.percentLowHalf = startPercent;
    o.percentHighHalf = lengthPercent;
    return o;
}

Scenario Of(std::vector<ScenarioNode> nodes, std::vector<InstrumentAction> actions, uint64_t durationUs) {
    Scenario s;
    s.durationUs = durationUs;
    s.nodes = std::move(nodes);
    s.actions = std::move(actions);
    return s;
}

const char* OutcomeName(FrameOutcome o) {
    switch (o) {
        case FrameOutcome::Delivered: return "delivered";
        case FrameOutcome::Failed: return "failed";
        case FrameOutcome::NotFinished: return "not-finished";
    }
    return "?";
}

// "n1 100#01 failed lost n0 driven 0 error ack ACK_SLOT 0 by n1": sender,
// frame, outcome, the losers, the driving action, the first error.
std::string Line(const BusFrameOutcome& f) {
    std::string out = f.sender >= 0                ? "n" + std::to_string(f.sender)
                      : f.sender == kInstrument ? std::string("instrument")
                                                : std::string("none");
    out += " " + (f.sender == kNoSender ? std::string("-") : FrameText(f.image)) + " " + OutcomeName(f.outcome);
    if (!f.lostArbitration.empty()) {
        out += " lost";
        for (uint32_t n : f.lostArbitration) out += " n" + std::to_string(n);
    }
    if (f.drivenBy != kNoAction) out += " driven " + std::to_string(f.drivenBy);
    if (!f.errors.empty()) {
        const SeenError& e = f.errors.front();
        out += std::string(" error ") + ErrorKindName(e.kind) + " " + FlagNames(e.tag.flags) + " " +
               std::to_string(e.tag.index) + " by n" + std::to_string(e.node);
    }
    if (f.overload) out += " overload";
    return out;
}

std::vector<std::string> Lines(const Scenario& s) {
    std::vector<std::string> out;
    for (const BusFrameOutcome& f : RunScenario(s).frames) out.push_back(Line(f));
    return out;
}

struct ScenarioRow {
    const char* what;
    Scenario scenario;
    std::vector<std::string> expected;  // the first frames of the run
    bool all = false;                   // and no more
};

void ExpectFirstFrames(const std::vector<ScenarioRow>& rows) {
    for (const ScenarioRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> lines = Lines(row.scenario);
        ASSERT_GE(lines.size(), row.expected.size());
        if (!row.all) lines.resize(row.expected.size());
        EXPECT_EQ(lines, row.expected);
    }
}

NodeConfig NoAckConfig() {
    NodeConfig c;
    c.acknowledges = false;
    return c;
}
NodeConfig OneShotConfig() {
    NodeConfig c;
    c.oneShot = true;
    return c;
}

// The frame rows: who really sent each frame, and what the instrument did to it.
TEST(ScenarioFrames, SayWhoSentWhatAndWhatDroveIt) {
    const std::vector<ScenarioRow> rows = {
        // Node 0 loses arbitration first in node order; the winner's frame
        // then fails (nobody acknowledges it), and it is still the sender.
        {"the winner's failed frame keeps its sender",
         Of({NodeOf({{"200#01"}}, NoAckConfig()), NodeOf({{"100#01"}})}, {}, 200),
         {"n1 100#01 failed lost n0 error ack ACK_SLOT 0 by n1"}},
        {"an instrument frame a node lost arbitration to is the instrument's row",
         Of({NodeOf({{"100#01"}}), Listener()}, {SendOf("050#02", 100)}, 500),
         {"instrument 050#02 delivered lost n0 driven 0", "n0 100#01 delivered"}},
        // The node wins arbitration (its identifier's dominant bits cover the
        // instrument's) and the instrument drives on over its data.
        {"a send that collides with a node's frame drove it",
         Of({NodeOf({{"100#01"}}), Listener()}, {SendOf("300#02", 100)}, 500),
         {"n0 100#01 failed driven 0 error bit DATA 7 by n0", "n0 100#01 delivered"}},
        // The victim 300#11 loses arbitration to 100#11; the attack's levels
        // (300#01 up to its data bit 3) go on and destroy the winner's frame.
        {"the victim lost arbitration and the attack damaged the winner",
         Of({NodeOf({{"300#11"}}), NodeOf({{"100#11"}}), Listener()}, {AttackOn(0, "300#01")}, 300),
         {"n1 100#11 failed lost n0 driven 0 error bit DATA 3 by n1"}},
        // 0x100 and the victim's 0x2A0 start together under the attack's
        // 0x2A0: the victim loses at ID9 (the other's dominant bit), 0x100 at
        // ID8 (the attack's): the instrument holds the bus with its frame.
        {"every node lost arbitration to the attack's levels",
         Of({NodeOf({{"2A0#01"}}), NodeOf({{"100#01"}}), Listener()}, {AttackOn(0, "2A0#00")}, 300),
         {"instrument 2A0#00 failed lost n0 n1 driven 0 error stuff CRC|STUFF 5 by n0"}},
        // With a period, only the first start of frame in each is attacked:
        // the retransmission and the later frames see nothing driven.
        {"nothing driven over the frames the attack let pass",
         Of({NodeOf({{"123#11", 200, 0}}), Listener()}, {AttackOn(0, "123#01", 0, kNever, 1000)}, 750),
         {"n0 123#11 failed driven 0 error bit DATA 3 by n0", "n0 123#11 delivered", "n0 123#11 delivered",
          "n0 123#11 delivered", "n0 123#11 delivered"}},
    };
    ExpectFirstFrames(rows);
}

// Attacks and sends each have a driver of their own.
TEST(ScenarioFrames, SendsAndAttacksTogether) {
    const std::vector<ScenarioRow> rows = {
        // The victim gives up each attacked frame (one shot), so the send,
        // due while the frame at 200 us is attacked, finds an idle bus after
        // its error frame; the attack goes on after it.
        {"a send inside an attack window waits for an idle bus and leaves the attack on",
         Of({NodeOf({{"123#11", 200, 0}}, OneShotConfig()), Listener()},
            {AttackOn(0, "123#01", 0, 1000), SendOf("050#02", 210)}, 900),
         {"n0 123#11 failed driven 0 error bit DATA 3 by n0", "n0 123#11 failed driven 0 error bit DATA 3 by n0",
          "instrument 050#02 delivered driven 1", "n0 123#11 failed driven 0 error bit DATA 3 by n0",
          "n0 123#11 failed driven 0 error bit DATA 3 by n0"}},
        {"an attack window that opens while a send waits leaves the send's levels alone",
         Of({NodeOf({{"123#11", 10000, 400}}, OneShotConfig()), NodeOf({{"200#1122334455667788"}})},
            {SendOf("050#02", 110), AttackOn(0, "123#01", 120)}, 600),
         {"n1 200#1122334455667788 delivered", "instrument 050#02 delivered driven 0",
          "n0 123#11 failed driven 1 error bit DATA 3 by n0"}},
        // The second send waits for the first; it and the node's frame both
        // start in the first idle bit after it, and the send's identifier wins.
        {"a send waiting behind another takes the first idle bit",
         Of({NodeOf({{"100#01", 10000, 110}}), Listener()}, {SendOf("050#02", 100), SendOf("051#02", 110)}, 700),
         {"instrument 050#02 delivered driven 0", "instrument 051#02 delivered lost n0 driven 1", "n0 100#01 delivered"}},
        {"a periodic send repeats until its end",
         Of({Listener()}, {SendOf("050#02", 100, 100, 400)}, 600),
         {"instrument 050#02 delivered driven 0", "instrument 050#02 delivered driven 0",
          "instrument 050#02 delivered driven 0"},
         true},
    };
    ExpectFirstFrames(rows);
}

// The attack driver frees itself before it looks for the victim's next
// start of frame: one that comes in the first bit after its levels is
// attacked again.
TEST(ScenarioDrivers, AttackBeginsAgainInTheBitAfterItsLevels) {
    Network network(nullptr, BitTiming{}.QuantaPerBit(), 2);
    network.AddNode({});
    network.AddNode({});
    const FrameImage image = Image("123#11");
    network.At(0).Queue(image.data());
    network.At(0).Queue(image.data());
    // Recessive over the whole frame and its intermission: the victim's next
    // start of frame is the bit after.
    BitVector levels;
    const int64_t length = LengthOf("123#11") + 3;
    for (int64_t k = 0; k < length; ++k) {
        const uint8_t recessive = 1;
        AppendBits(levels, &recessive, 1);
    }
    network.AttackNode(0, levels);
    network.Run(kFirstFrameBit + 1);
    EXPECT_EQ(network.AttackSpan().starts, 1u);
    EXPECT_EQ(network.AttackSpan().first, kFirstFrameBit);
    network.Run(length + 2);
    EXPECT_EQ(network.AttackSpan().starts, 2u);
    EXPECT_EQ(network.AttackSpan().first, kFirstFrameBit + length);
}

// SendFrame's injection options on the instrument's actions.
TEST(ScenarioFrames, InjectionOptions) {
    Injection toggleCrcDelimiter{};
    toggleCrcDelimiter.toggleMask = CRC_DELIM;
    const std::vector<ScenarioRow> rows = {
        {"an instrument frame that fails after a node lost arbitration to it",
         Of({NodeOf({{"100#01"}})}, {Injecting(SendOf("050#02", 100), toggleCrcDelimiter)}, 300),
         {"instrument 050#02 failed lost n0 driven 0 error form CRC_DELIM 0 by n0"}},
        {"a send's toggle drives its CRC delimiter dominant",
         Of({Listener()}, {Injecting(SendOf("050#02", 100), toggleCrcDelimiter)}, 300),
         {"instrument 050#02 failed driven 0 error form CRC_DELIM 0 by n0"}},
        // The victim's sample point is at 87.5 % of the bit.
        {"a disturbance of the victim's CRC over the sample point",
         Of({NodeOf({{"123#11"}}), Listener()}, {Injecting(AttackOn(0, nullptr), CrcBitDisturbed(0, 80, 20))}, 300),
         {"n0 123#11 failed driven 0 error bit CRC 0 by n0"}},
        {"a disturbance of the victim's CRC before the sample point reaches no node",
         Of({NodeOf({{"123#11"}}), Listener()}, {Injecting(AttackOn(0, nullptr), CrcBitDisturbed(0, 0, 20))}, 300),
         {"n0 123#11 delivered driven 0"}},
        {"an attack without frame or injection drives nothing",
         Of({NodeOf({{"123#11"}}), Listener()}, {AttackOn(0, nullptr)}, 300), {"n0 123#11 delivered"}},
    };
    ExpectFirstFrames(rows);
}

// Every 10 ms, the victim's CRC disturbed for 20 % of the bit: the first of
// its frames in each period fails, every other one goes through.
TEST(ScenarioFrames, PeriodicDisturbanceHitsTheFirstFrameOfEachPeriod) {
    const Scenario s = Of({NodeOf({{"123#11", 1000, 0}}), Listener()},
                          {Injecting(AttackOn(0, nullptr, 0, kNever, 10000), CrcBitDisturbed(3, 80, 20))}, 30000);
    const ScenarioResult r = RunScenario(s);
    std::vector<double> failedAtMs;
    uint32_t delivered = 0;
    for (const BusFrameOutcome& f : r.frames) {
        if (f.outcome == FrameOutcome::Failed) failedAtMs.push_back(f.timeMs);
        if (f.Delivered()) ++delivered;
        EXPECT_EQ(f.drivenBy != kNoAction, f.outcome == FrameOutcome::Failed) << f.timeMs;
    }
    ASSERT_EQ(failedAtMs.size(), 3u);
    for (size_t k = 0; k < failedAtMs.size(); ++k) EXPECT_NEAR(failedAtMs[k], 10.0 * static_cast<double>(k), 0.1);
    EXPECT_EQ(delivered, 30u);  // every period's frame, three of them on the second attempt
    EXPECT_EQ(r.summary.nodes[0].framesSent, 30u);
    EXPECT_EQ(r.summary.nodes[0].errors[static_cast<size_t>(ErrorKind::Bit)], 3u);
}

// The random error bit is drawn from the scenario's seed: a run repeats
// exactly, and every frame it reaches is driven.
TEST(ScenarioFrames, RandomErrorBitRepeatsForASeed) {
    Injection random{};
    random.errorEnable = 1;
    random.randomErrorPercent = 100;
    Scenario s = Of({NodeOf({{"123#11", 1000, 0}}), Listener()}, {Injecting(AttackOn(0, nullptr), random)}, 5000);
    s.seed = 7;
    const std::vector<std::string> first = Lines(s);
    EXPECT_EQ(Lines(s), first);
    uint32_t failed = 0;
    for (const BusFrameOutcome& f : RunScenario(s).frames) {
        EXPECT_NE(f.drivenBy, kNoAction);
        if (f.outcome == FrameOutcome::Failed) ++failed;
    }
    EXPECT_GT(failed, 0u);
    random.randomErrorPercent = 0;
    s.actions[0].injection = random;
    for (const BusFrameOutcome& f : RunScenario(s).frames) EXPECT_EQ(f.drivenBy, kNoAction);
}

// The bus-off run: the victim's frames are destroyed one bit each until it
// is bus off, then it recovers.
TEST(ScenarioSummary, CountsWhatEachNodeDid) {
    const Scenario s = Of({NodeOf({{"123#11", 1000, 0}}), NodeOf({{"200#0102", 5000, 500}}), Listener()},
                          {AttackOn(0, "123#01", 0, 4000)}, 12000);
    const ScenarioResult r = RunScenario(s);
    ASSERT_EQ(r.summary.nodes.size(), 3u);
    EXPECT_EQ(r.summary.frames, r.frames.size());
    EXPECT_EQ(r.summary.busTimeUs, 12000u);
    uint64_t sentBy[3] = {};
    for (const BusFrameOutcome& f : r.frames) {
        if (f.Delivered() && f.sender >= 0) ++sentBy[f.sender];
    }
    const NodeSummary& victim = r.summary.nodes[0];
    EXPECT_EQ(victim.framesSent, sentBy[0]);
    EXPECT_EQ(r.summary.nodes[1].framesSent, sentBy[1]);
    EXPECT_EQ(r.summary.nodes[2].framesReceived, sentBy[0] + sentBy[1]);
    EXPECT_EQ(victim.errors[static_cast<size_t>(ErrorKind::Bit)], 32u);  // 256 / 8
    EXPECT_EQ(victim.end, (NodeSnapshot{0, 0, NodeState::ErrorActive}));
    for (const NodeSummary& n : r.summary.nodes) {
        EXPECT_NEAR(static_cast<double>(n.usInState[0] + n.usInState[1] + n.usInState[2]), 12000.0, 2.0);
    }
    // Passive from the 16th attack, bus off from the 32nd, then 128 x 11 recessive bits.
    EXPECT_GT(victim.usInState[1], 1000u);
    EXPECT_GT(victim.usInState[2], 2800u);
    EXPECT_EQ(victim.longestPassiveOrBusOffUs, victim.usInState[1] + victim.usInState[2]);
    EXPECT_EQ(r.summary.nodes[1].longestPassiveOrBusOffUs, 0u);
    EXPECT_GT(r.summary.busLoad, 0.0);
    EXPECT_LT(r.summary.busLoad, 1.0);
}

// Bus load: one frame a millisecond keeps the bus for its bits and its intermission.
TEST(ScenarioSummary, BusLoadIsTheShareOfBusyBits) {
    const Scenario s = Of({NodeOf({{"123#11", 1000, 0}}), Listener()}, {}, 10000);
    const ScenarioResult r = RunScenario(s);
    ASSERT_EQ(r.frames.size(), 10u);
    const double busy = static_cast<double>(10 * (LengthOf("123#11") + 3));
    EXPECT_DOUBLE_EQ(r.summary.busLoad, busy / 5000.0);
}

// Frames reach the sink as they close, numbered from 1, with the progress in between.
TEST(ScenarioStream, FramesAndProgressReachTheSink) {
    class Recorder final : public ScenarioSink {
    public:
        void OnFrame(const BusFrameOutcome& frame) override { indices.push_back(frame.index); }
        void OnProgress(uint64_t doneUs, uint64_t totalUs) override { progress.emplace_back(doneUs, totalUs); }
        std::vector<uint64_t> indices;
        std::vector<std::pair<uint64_t, uint64_t>> progress;
    } recorder;
    const Scenario s = Of({NodeOf({{"123#11", 1000, 0}}), Listener()}, {}, 50000);
    const ScenarioSummary summary = RunScenario(s, recorder);
    ASSERT_EQ(recorder.indices.size(), 50u);
    for (size_t k = 0; k < recorder.indices.size(); ++k) EXPECT_EQ(recorder.indices[k], k + 1);
    EXPECT_EQ(summary.frames, 50u);
    ASSERT_GE(recorder.progress.size(), 2u);
    for (size_t k = 1; k < recorder.progress.size(); ++k) {
        EXPECT_GE(recorder.progress[k].first, recorder.progress[k - 1].first);
    }
    EXPECT_EQ(recorder.progress.back(), std::make_pair(uint64_t{50000}, uint64_t{50000}));
}

// The engine's own guard: the position and what is wrong.
TEST(ScenarioCheck, NamesThePosition) {
    const auto with = [](auto change) {
        Scenario s = Of({NodeOf({{"123#11"}}), Listener()}, {AttackOn(0, "123#01")}, 1000);
        change(s);
        return CheckScenario(s);
    };
    EXPECT_EQ(with([](Scenario&) {}), "");
    const struct {
        const char* what;
        std::string message;
        std::string expected;
    } rows[] = {
        {"no nodes", with([](Scenario& s) { s.nodes.clear(); }), "nodes: a scenario needs at least one node"},
        {"too many nodes", with([](Scenario& s) { s.nodes.resize(256); }), "nodes: 256 nodes, at most 255"},
        {"no bit rate", with([](Scenario& s) { s.bitRate = 0; }), "bitrate: must be above 0 bit/s"},
        {"an endless run", with([](Scenario& s) { s.durationUs = kNever; }),
         "duration_ms: at most 1000000000 ms of bus time"},
        {"a zero period", with([](Scenario& s) { s.nodes[0].frames[0].periodUs = 0; }),
         "nodes[0].frames[0].period_ms: must be above 0"},
        {"a victim that is no node", with([](Scenario& s) { s.actions[0].victim = 2; }),
         "instrument[0].attack: node 2 is not one of the 2 nodes"},
        {"a node off the grid", with([](Scenario& s) { s.nodes[1].config.timing.tseg1 = 5; }),
         "nodes[1]: a bit of 8 time quanta, the network's is 16 (nodes[0]'s)"},
        {"a jump width past phase segment 2", with([](Scenario& s) { s.nodes[1].config.timing.sjw = 3; }),
         "nodes[1].sjw: 3, must be 1 to 2"},
        {"a clock off by a million", with([](Scenario& s) { s.nodes[0].config.timing.clockPpm = -1000000; }),
         "nodes[0].clock_ppm: -1000000, must lie within +-999999"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.message, row.expected) << row.what;
    Scenario bad = Of({}, {}, 1000);
    EXPECT_EQ(RunScenario(bad).frames.size(), 0u);
}

}  // namespace
}  // namespace candev::net::test
