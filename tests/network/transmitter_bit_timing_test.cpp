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
// transmitter sending dominant does not resynchronise on a late edge. Bit 35
// (dominant after a recessive bit) is held recessive up to just before the
// sample point: nobody reads it wrong.
TEST_P(TransmitterBitTiming, LateEdgeInsideItsDominantBit) {
    const BitTiming t = GetParam().timing;
    struct Row {
        const char* what;
        uint32_t first;
        uint32_t count;
    };
    const Row rows[] = {
        {"edge on time, then a recessive pulse before the sample point: one synchronisation only", 1, t.tseg1 - 1},
        {"the whole edge late by up to the sample point", 0, t.tseg1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, "123#1122");
        bench.ForceQuanta(35, row.first, row.count, 1);
        EXPECT_EQ(bench.Run(90), kGoodFrame);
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
