// The node's options outside the conformance plan: a listen-only node (the
// instrument's receiver, the capture decoder) takes frames and detects
// errors but never drives the bus and keeps its counters.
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
        // the ACK delimiter is flagged inside it (ISO 11898-1 bus monitoring:
        // its dominant bits are routed internally), counters untouched: its
        // flag ends with the transmitter's, and both delimiters follow at once.
        {"alone with the transmitter", {Sends({"123#1122"}), Receives(ListenOnly())}, {}, 80,
         {"0@11 sof tx", "1@11 sof rx", "0@64 error ack ACK_SLOT 0", "0@64 tec 8 rec 0", "0@65 active-flag",
          "1@65 error form ACK_DELIM 0", "1@66 active-flag", "0@71 error-delimiter", "1@72 error-delimiter"}},
        {"a frame queued on it never goes out", {Sends({"123#1122"}), NodeRow{ListenOnly(), {"124#11"}}, Receives()},
         {}, 150,
         {"0@11 sof tx", "1@11 sof rx", "2@11 sof rx", "1@71 received 123#1122", "2@71 received 123#1122",
          "0@72 transmitted 123#1122"}},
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

// A frame queued as levels goes out as given, even a CRC bit inverted by the
// transmitter itself, and the whole-frame jump (which takes the CRC from an
// image) must not carry the receivers past it: ISO 11898-1 CRC check, so no
// acknowledgement and an ACK error for the one-shot transmitter.
TEST(NodeQueueLevels, SendsTheLevelsAsGivenAndTheReceiverChecksThem) {
    FrameBits given;
    const FrameImage image = {0x40, 0x23, 0x03, 0x11, 0x22};
    BuildFrame(given, image.data());
    int32_t crcBit = 0;
    while (given.tags[static_cast<size_t>(crcBit)].flags != CRC) ++crcBit;
    ToggleBit(given.stuffed, crcBit);
    Network network;
    NodeConfig once;
    once.oneShot = true;
    network.AddNode(once);
    network.AddNode(NodeConfig{});
    ASSERT_TRUE(network.At(0).QueueLevels(given));
    EXPECT_FALSE(network.At(0).QueueLevels(given)) << "one frame given as levels at a time";
    std::vector<uint8_t> bus;
    network.TraceBus(&bus);
    network.Run(200);
    ASSERT_GE(bus.size(), 11u + static_cast<size_t>(crcBit) + 1);
    std::vector<uint8_t> sent(bus.begin() + 11, bus.begin() + 11 + crcBit + 1);
    std::vector<uint8_t> expected;
    for (int32_t k = 0; k <= crcBit; ++k) expected.push_back(static_cast<uint8_t>(GetBit(given.stuffed, k)));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(network.At(1).Rec(), 1u);
    EXPECT_EQ(network.At(0).Tec(), 8u);
    EXPECT_EQ(network.At(0).Pending(), 0u);
}

}  // namespace
}  // namespace candev::net::test
