// ISO 16845-1 8.6: the transmit error counter after whole exchanges: + 8 per
// error flag with its two exceptions, + 8 for a bit error in its flag and
// for each eight dominant bits after it, - 1 per frame delivered.
#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitErrorCounter : public testing::TestWithParam<TimingSetting> {};

std::string CountersOf(const Node& node) {
    return "tec " + std::to_string(node.Tec()) + " rec " + std::to_string(node.Rec()) + " " +
           NodeStateName(node.State());
}


// ISO 16845-1 8.6; ISO 11898-1: fault confinement rules for the transmit error counter.
TEST_P(TransmitErrorCounter, Table) {
    // expected: each node's counters and state at the end.
    const std::vector<CaseRow> rows = {
        {"minus one per frame delivered", {SendsWithTec({"123#1122"}, 10), Receives()}, {}, 90,
         {"tec 9 rec 0 error-active", "tec 0 rec 0 error-active"}},
        {"plus eight for a bit error, minus one for the retransmission", {Sends({"123#1122"}), Receives()},
         {{28, 0}}, 120, {"tec 7 rec 0 error-active", "tec 0 rec 0 error-active"}},
        {"no increment: recessive stuff bit in arbitration read dominant", {Sends({"000#"}), Receives()}, {{16, 0}},
         120, {"tec 0 rec 0 error-active", "tec 0 rec 0 error-active"}},
        // The exception ends with the RTR bit: the stuff bit after it (bit 14
        // of 010#55, which the encoder tags IDE; bit 36 of 00100010#55,
        // tagged R1) is a bit error.
        {"plus eight: recessive stuff bit after a standard frame's RTR bit read dominant",
         {Sends({"010#55"}), Receives()}, {{kFirstFrameBit + 14, 0}}, 140,
         {"tec 7 rec 0 error-active", "tec 0 rec 0 error-active"}},
        {"plus eight: recessive stuff bit after an extended frame's RTR bit read dominant",
         {Sends({"00100010#55"}), Receives()}, {{kFirstFrameBit + 36, 0}}, 170,
         {"tec 7 rec 0 error-active", "tec 0 rec 0 error-active"}},
        {"plus eight per ACK error, three attempts", {Sends({"123#1122"})}, {}, 210,
         {"tec 24 rec 0 error-active"}},
        {"no increment: ACK error while passive without a dominant bit in the flag",
         {SendsWithTec({"123#1122"}, 130)}, {}, 210, {"tec 130 rec 0 error-passive"}},
        {"plus eight for a bit error in its active flag", {Sends({"123#1122"}), Receives()}, {{28, 0}, {31, 1}}, 120,
         {"tec 15 rec 0 error-active", "tec 0 rec 8 error-active"}},
        {"plus eight after eight dominant bits following its flag", {Sends({"123#1122"}), Receives()},
         {{28, 0}, {35, 0, 8}}, 130, {"tec 15 rec 0 error-active", "tec 0 rec 16 error-active"}},
        {"error passive at 128", {SendsWithTec({"123#1122"}, 120), Receives()}, {{28, 0}}, 40,
         {"tec 128 rec 0 error-passive", "tec 0 rec 1 error-active"}},
        {"bus off at 256", {SendsWithTec({"123#1122"}, 248), Receives()}, {{28, 0}}, 40,
         {"tec 256 rec 0 bus-off", "tec 0 rec 1 error-active"}},
    };
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        for (const NodeRow& node : row.nodes) {
            const uint32_t index = bench.Add(node.config);
            for (const char* frame : node.frames) bench.Queue(index, frame);
            bench.At(index).SetCounters(node.tec, node.rec);
        }
        for (const ForceRow& force : row.forces) bench.Force(force.bit, force.level, force.count);
        bench.Run(row.bits);
        std::vector<std::string> counters;
        for (uint32_t k = 0; k < row.nodes.size(); ++k) counters.push_back(CountersOf(bench.At(k)));
        EXPECT_EQ(counters, row.expected);
    }
}

// The rows above force the recessive stuff bit that follows the RTR bit.
TEST(TransmitErrorCounterRows, ForceTheStuffBitAfterTheRtrBit) {
    const struct {
        const char* frame;
        int32_t position;
    } rows[] = {{"010#55", 14}, {"00100010#55", 36}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        FrameBits bits;
        const FrameImage image = Image(row.frame);
        BuildFrame(bits, image.data());
        const auto at = static_cast<size_t>(row.position);
        EXPECT_NE(bits.tags[at].flags & STUFF, 0u);
        EXPECT_EQ(bits.tags[at - 1].flags, uint32_t{RTR});
        EXPECT_EQ(GetBit(bits.stuffed, row.position), kRecessiveLevel);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitErrorCounter, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
