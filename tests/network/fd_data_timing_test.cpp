// An FD receiver's bit timing in the data phase edge by edge: a late or
// early edge within the data jump width moves its sample point as far as
// the edge; beyond it, by the jump width only. And a data phase with a
// prescaler of its own (ISO 11898-1:2015 data bit timing).
#include <functional>
#include <string>
#include <vector>

#include "fd_case.h"

namespace candev::net::test {
namespace {

const FdFrame kTwoBytes = Fd(0x123, {0xAA, 0xBB});

// The minimum, typical and maximum pairs have phase segment 2 no longer than
// the data jump width, so an early edge beyond it would fall on the sample
// point before; the fourth pair's data phase segment 2 leaves room for one.
const TimingPair kEdgePairs[] = {kPairs[0], kPairs[1], kPairs[2], {"phase2wide", {13, 2, 1, 0}, {2, 3, 1, 0}}};

class FdDataEdges : public testing::TestWithParam<TimingPair> {};

struct EdgeRow {
    const char* what;
    std::function<void(FdCase&)> disturb;
    uint32_t ssp;  // the transmitter's secondary sample point in bit k: off every disturbed step
    std::function<std::vector<std::string>(const FdCase&)> expected;
    bool prefix = false;
};

// ISO 16845-1:2016 7.8, receiver bit timing in the data phase, per edge:
// the rising edge (recessive to dominant) of DATA 1 (dominant, after the
// recessive DATA 0), and of ESI (after BRS, whose phase segment 2 is at the
// data rate already), is moved late or early, and the bus is forced recessive
// in the bit at the step where the receiver would sample it without the jump
// it is due: a late edge within the data jump width lengthens phase
// segment 1 by its whole phase error, one beyond it by the jump width only
// (the receiver then samples the recessive step); an early edge within the
// jump width ends phase segment 2 at once, one beyond shortens it by the
// jump width. The transmitter checks its bits at a fixed secondary sample
// point off the disturbed steps and does not resynchronise in the data
// phase, so that only the receiver meets the edges; each row quantum by
// quantum and from sample point to sample point.
TEST_P(FdDataEdges, ResynchronisationPerEdge) {
    const BitTiming d = GetParam().data.InSteps();
    const uint32_t t1 = d.tseg1;
    const uint32_t j = d.sjw;
    for (const BitTag edge : {BitTag{DATA, 1}, BitTag{ESI, 0}}) {
        SCOPED_TRACE(FlagNames(edge.flags));
        auto k = [edge](const FdCase& c) { return BitOf(c.Bits(), edge); };
        // Steps [from, from + count) of bit k forced to level (from < 0: the bit before's last steps).
        auto force = [k](FdCase& c, int64_t from, int64_t count, uint32_t level) {
            c.ForceQuanta(k(c), from, count, level);
        };
        auto good = [](const FdCase& c) {
            const int64_t l = c.Length();
            return std::vector<std::string>{F(0, 0, "sof tx"), F(1, 0, "sof rx"), F(1, l - 2, "received 123#AABB"),
                                            F(0, l - 1, "transmitted 123#AABB")};
        };
        // The receiver reads the bit recessive: its CRC fails, so it gives no
        // ACK (the transmitter's ACK error) and meets the transmitter's flag
        // at the ACK delimiter (its form error).
        auto misread = [](const FdCase& c) {
            const int64_t l = c.Length();
            return std::vector<std::string>{
                F(0, 0, "sof tx"),          F(1, 0, "sof rx"),          F(0, l - 9, "error ack ACK_SLOT 0"),
                F(0, l - 9, "tec 8 rec 0"), F(0, l - 8, "active-flag"), F(1, l - 8, "error form ACK_DELIM 0")};
        };
        std::vector<EdgeRow> rows = {
            {"late edge within the jump width: sampled as far on as the edge came late",
             [=](FdCase& c) {
                 force(c, 0, j, kRecessiveLevel);
                 force(c, t1, 1, kRecessiveLevel);
             },
             t1 + j, good},
            {"late edge beyond the jump width: sampled the jump width on only",
             [=](FdCase& c) {
                 force(c, 0, j + 1, kRecessiveLevel);
                 force(c, t1 + j, 1, kRecessiveLevel);
             },
             j + 1, misread, true},
            {"early edge within the jump width: the bit before ends at the edge",
             [=](FdCase& c) {
                 force(c, -int64_t{j}, j, kDominant);
                 force(c, t1, 1, kRecessiveLevel);
             },
             t1 - 1, good},
        };
        if (d.tseg2 > j) {
            rows.push_back({"early edge beyond the jump width: the bit before shortened by the jump width only",
                            [=](FdCase& c) {
                                force(c, -int64_t{j} - 1, j + 1, kDominant);
                                force(c, t1 - j, 1, kRecessiveLevel);
                            },
                            t1, misread, true});
        }
        for (const Stepping stepping : {Stepping::Quanta, Stepping::SamplePoints}) {
            for (const EdgeRow& row : rows) {
                SCOPED_TRACE(testing::Message()
                             << row.what << (stepping == Stepping::Quanta ? ", quanta" : ", sample points"));
                FdCase c(GetParam(), kTwoBytes);
                c.Net().SetStepping(stepping);
                NodeConfig tx = c.Config();
                tx.tdc.enabled = true;
                tx.tdc.fixed = row.ssp;
                c.Add(tx);
                c.Add();
                ASSERT_TRUE(c.Net().At(0).QueueFd(kTwoBytes));
                ASSERT_EQ(c.Level(k(c) - 1), kRecessiveLevel);
                ASSERT_EQ(c.Level(k(c)), kDominant);
                row.disturb(c);
                std::vector<std::string> got = c.Run(c.Length() + 30);
                const std::vector<std::string> want = row.expected(c);
                if (row.prefix && got.size() > want.size()) got.resize(want.size());
                EXPECT_EQ(got, want);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, FdDataEdges, testing::ValuesIn(kEdgePairs),
                         [](const testing::TestParamInfo<TimingPair>& param) { return std::string(param.param.name); });

// The event stream of one FD frame between two nodes of the pair, the
// frame's bit DATA 0 forced dominant over steps [from, from + count).
std::vector<std::string> Stream(const TimingPair& pair, int64_t from, int64_t count) {
    FdCase c(pair, kTwoBytes);
    c.Add();
    c.Add();
    EXPECT_TRUE(c.Net().At(0).QueueFd(kTwoBytes));
    if (count > 0) c.ForceQuanta(BitOf(c.Bits(), BitTag{DATA, 0}), from, count, kDominant);
    return c.Run(2 * c.Length() + 40);
}

// ISO 11898-1:2015 data bit timing with a prescaler of its own: the network
// steps by the shortest quantum; a timing of prescaler p runs as the timing
// of p times as many one-step quanta (its sample point at the end of its
// phase segment 1's last quantum), whichever phase has the longer quanta.
TEST(FdDataPrescaler, RunsAsItsTimingInSteps) {
    struct Case {
        TimingPair prescaled;
        TimingPair inSteps;
    };
    const Case cases[] = {
        // Nominal quanta of two steps (500 kbit/s at 8 MHz), data quanta of one (2 Mbit/s).
        {{"nominal prescaler 2", {6, 1, 1, 0, 2}, {2, 1, 1, 0, 1}}, {"in steps", {13, 2, 2, 0, 1}, {2, 1, 1, 0, 1}}},
        // Data quanta of two steps: 6 steps a data bit, sampled at step 3.
        {{"data prescaler 2", {13, 2, 1, 0, 1}, {1, 1, 1, 0, 2}}, {"in steps", {13, 2, 1, 0, 1}, {3, 2, 2, 0, 1}}},
        {{"both prescaler 3", {4, 3, 1, 0, 3}, {1, 1, 1, 0, 3}}, {"in steps", {14, 9, 3, 0, 1}, {5, 3, 3, 0, 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.prescaled.name);
        const BitTiming data = k.inSteps.data;
        // Undisturbed; DATA 0 disturbed after its sample point (not read); from its sample point (read).
        for (const auto& [from, count] :
             {std::pair<int64_t, int64_t>{0, 0}, {data.tseg1 + 1, data.tseg2}, {data.tseg1, data.tseg2 + 1}}) {
            SCOPED_TRACE(from);
            const std::vector<std::string> want = Stream(k.inSteps, from, count);
            EXPECT_EQ(Stream(k.prescaled, from, count), want);
            // The frame goes through at its first attempt unless its sample point was met.
            const bool read = from == data.tseg1 && count > 0;
            EXPECT_EQ(want.size() > 3 && want[3].ends_with("transmitted 123#AABB"), !read)
                << testing::PrintToString(want);
        }
    }
}

}  // namespace
}  // namespace candev::net::test
