// The node's options outside the conformance plan: a listen-only node (the
// instrument's receiver) takes frames and detects errors but never drives
// the bus and keeps its counters.
#include "network_case.h"

namespace candev::net::test {
namespace {

class NodeOptions : public testing::TestWithParam<TimingSetting> {};

NodeConfig ListenOnly() {
    NodeConfig c;
    c.listenOnly = true;
    return c;
}

TEST_P(NodeOptions, ListenOnlyNode) {
    const std::vector<CaseRow> rows = {
        {"receives beside an acknowledging node", {Sends({"123#1122"}), Receives(ListenOnly()), Receives()}, {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "2@11 sof rx", "1@71 received 123#1122", "2@71 received 123#1122",
          "0@72 transmitted 123#1122"}},
        // No ACK from it: the transmitter's ACK error; its own form error in
        // the ACK delimiter is flagged passively, counters untouched.
        {"alone with the transmitter", {Sends({"123#1122"}), Receives(ListenOnly())}, {}, 80,
         {"0@11 sof tx", "1@11 sof rx", "0@64 error ack ACK_SLOT 0", "0@64 tec 8 rec 0", "0@65 active-flag",
          "1@65 error form ACK_DELIM 0", "1@66 passive-flag", "0@71 error-delimiter", "1@77 error-delimiter"}},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, NodeOptions, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test

namespace candev::net::test {
namespace {

// ISO 11898-1 error frame: six bits of active error flag, the first
// recessive bit after it and seven more of error delimiter, three of
// intermission, then idle. What the node takes each bit as, bit by bit, from
// a stuff error at 17 (the pattern then lets go of the bus).
TEST(NodeActivity, FollowsTheErrorFrameBitByBit) {
    constexpr int32_t kStuffBit = 17;
    constexpr int64_t kLead = 11;
    BitVector levels;
    const BitVector frame = Levels("123#1122");
    for (int32_t i = 0; i <= kStuffBit; ++i) {
        const uint8_t level = static_cast<uint8_t>(GetBit(frame, i) ^ (i == kStuffBit ? 1u : 0u));
        AppendBits(levels, &level, 1);
    }
    Network network;
    network.AddNode(NodeConfig{});
    network.Run(kLead);
    network.DrivePattern(levels, kLead);
    using Doing = Node::Doing;
    std::vector<Doing> doing;
    for (int32_t p = 0; p < 36; ++p) {
        if (p > kStuffBit) doing.push_back(network.At(0).Activity());
        network.Run(1);
    }
    std::vector<Doing> expected(6, Doing::ActiveFlag);
    expected.push_back(Doing::AfterFlag);  // sampled recessive: the delimiter's first bit
    expected.insert(expected.end(), 7, Doing::ErrorDelimiter);
    expected.insert(expected.end(), 3, Doing::Intermission);
    expected.push_back(Doing::Idle);
    EXPECT_EQ(doing, expected);
}

}  // namespace
}  // namespace candev::net::test
