// ISO 16845-1 8.7: the transmitter's bit timing: a late edge inside its own
// dominant bit, which receivers resynchronise on and it does not, and
// transmitters with slightly different clocks arbitrating.
#include <algorithm>

#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitterBitTiming : public testing::TestWithParam<TimingSetting> {};

const std::vector<std::string> kGoodFrame = {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122",
                                             "0@72 transmitted 123#1122"};

// ISO 16845-1 8.7; ISO 11898-1: resynchronisation, at most once per bit; a
// transmitter sending dominant does not resynchronise on a late edge, one
// sending recessive does. Bit 35 (dominant after a recessive bit) is held
// recessive up to just before the sample point: nobody reads it wrong.
TEST_P(TransmitterBitTiming, LateEdgeInsideItsDominantBit) {
    const BitTiming t = GetParam().timing;
    struct Force {
        int64_t bit;
        uint32_t first;
        uint32_t count;
        uint32_t level = 1;
    };
    struct Row {
        const char* what;
        std::vector<Force> forces;
        std::vector<std::string> expected = kGoodFrame;
    };
    const Row rows[] = {
        {"edge on time, then a recessive pulse before the sample point: one synchronisation only",
         {{35, 1, t.tseg1 - 1}}},
        {"the whole edge late by up to the sample point", {{35, 0, t.tseg1}}},
        // The receivers' sample point of bit 36 moved on with the late edge,
        // the transmitter's did not: it alone reads the disturbance there.
        {"the whole edge late: bit 36 disturbed at the transmitter's own sample point",
         {{35, 0, t.tseg1}, {36, t.tseg1, 1}},
         {"0@11 sof tx", "1@11 sof rx", "0@36 error bit DATA 5", "0@36 tec 8 rec 0", "0@37 active-flag",
          "1@40 error stuff DATA|STUFF 9", "1@40 tec 0 rec 1", "1@41 active-flag", "0@47 error-delimiter",
          "1@47 error-delimiter", "0@58 sof tx", "1@58 sof rx"}},
        // Sending recessive, it does resynchronise: the receiver's
        // acknowledgement comes late, and the ACK delimiter is disturbed
        // dominant where it would sample it had it not.
        {"late acknowledgement: the transmitter sending recessive resynchronises",
         {{64, 0, t.tseg1}, {65, t.tseg1, 1, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, "123#1122");
        for (const Force& f : row.forces) bench.ForceQuanta(f.bit, f.first, f.count, f.level);
        EXPECT_EQ(bench.Run(90), row.expected);
    }
}

// Events ordered by bit, then by text.
std::vector<std::string> ByBit(std::vector<std::string> lines) {
    const auto bit = [](const std::string& line) { return std::stol(line.substr(line.find('@') + 1)); };
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return bit(a) != bit(b) ? bit(a) < bit(b) : a < b;
    });
    return lines;
}

// ISO 16845-1 8.7: two transmitters whose clocks differ by 0.2 % arbitrate
// and both frames go through, the loser's after the winner's.
TEST_P(TransmitterBitTiming, ArbitrationBetweenDifferentClocks) {
    Bench bench(GetParam());
    NodeConfig fast;
    fast.timing.clockPpm = 1000;
    NodeConfig slow;
    slow.timing.clockPpm = -1000;
    bench.Add(fast);
    bench.Add(slow);
    bench.Add();
    bench.Run(20);
    bench.Queue(0, "124#11");
    bench.Queue(1, "123#11");
    // Nodes on different clocks sample the same bus bit at different
    // moments: within one bit the order of their events is not fixed.
    EXPECT_EQ(ByBit(bench.Run(140)), ByBit({"0@21 sof tx", "1@21 sof tx", "2@21 sof rx", "0@30 lost ID_BASE 8",
                                            "0@72 received 123#11", "2@72 received 123#11",
                                            "1@73 transmitted 123#11", "0@77 sof tx", "1@77 sof rx", "2@77 sof rx",
                                            "1@128 received 124#11", "2@128 received 124#11",
                                            "0@129 transmitted 124#11"}));
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitterBitTiming, testing::ValuesIn(kQuantumSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
