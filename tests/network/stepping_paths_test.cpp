// The network's shortcuts change nothing: stepping whole bits with shared
// receiving and the whole-frame jump gives the same event stream, event for
// event, as stepping every node quantum by quantum.
#include "network_case.h"

namespace candev::net::test {
namespace {

struct Busy {
    const char* what;
    std::vector<ForceRow> forces;
};

std::vector<std::string> RunBusy(const TimingSetting& setting, const Busy& busy) {
    Bench bench(setting);
    for (uint32_t n = 0; n < 6; ++n) {
        NodeConfig config;
        config.acknowledges = n != 5;
        bench.Add(config);
    }
    for (const ForceRow& force : busy.forces) bench.Force(force.bit, force.level, force.count);
    std::vector<std::string> events;
    const char* frames[] = {"123#1122", "124#11", "048C0001#55AA", "123#R2", "7FF#FFFFFFFF", "000#00"};
    for (int round = 0; round < 6; ++round) {
        // Refills at uneven moments, so receivers fall behind the leading one
        // mid-frame and the jump meets them there.
        for (uint32_t n = 0; n < 6; ++n) {
            if (bench.At(n).Pending() < 2) bench.Queue(n, frames[n]);
        }
        const std::vector<std::string> part = bench.Run(97 + round * 13);
        events.insert(events.end(), part.begin(), part.end());
    }
    return events;
}

TEST(SteppingPaths, WholeBitsEqualQuanta) {
    const Busy rows[] = {
        {"contention, no disturbance", {}},
        {"contention with errors and an overload", {{40, 0}, {150, 1}, {300, 0, 3}, {420, 0}}},
    };
    for (const Busy& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> quanta = RunBusy(kTimingSettings[1], row);
        EXPECT_GT(quanta.size(), 40u);
        EXPECT_EQ(RunBusy(kTimingSettings[3], row), quanta);
    }
}

}  // namespace
}  // namespace candev::net::test

namespace candev::net::test {
namespace {

// A network holds the nodes it was made for; one more is refused, not
// written over another or past its storage.
TEST(NetworkNodes, RefusesANodeBeyondItsRoom) {
    Network network(nullptr, 16, 2);
    EXPECT_EQ(network.AddNode({}), 0u);
    EXPECT_EQ(network.AddNode({}), 1u);
    EXPECT_EQ(network.AddNode({}), kNoNode);
    EXPECT_EQ(network.NodeCount(), 2u);
}

}  // namespace
}  // namespace candev::net::test
