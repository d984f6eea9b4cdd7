// ISO 16845-1 7.7: a receiver's bit timing to the time quantum: where it
// samples, hard synchronisation on a start of frame at any phase, glitches
// on an idle bus, and resynchronisation keeping a node with a slow or fast
// clock in step as long as the jump width covers its drift.
#include <algorithm>

#include "network_case.h"

namespace candev::net::test {
namespace {

class ReceiverBitTiming : public testing::TestWithParam<TimingSetting> {};

const std::vector<std::string> kGoodFrame = {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122",
                                             "0@72 transmitted 123#1122"};

// ISO 16845-1 7.7; ISO 11898-1: sample point. Bit 31 (dominant, data bit 0)
// is disturbed recessive after every node's sample point, then up to it.
TEST_P(ReceiverBitTiming, SamplePoint) {
    const BitTiming t = GetParam().timing;
    {
        SCOPED_TRACE("disturbed in phase segment 2 only: nobody reads it");
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, "123#1122");
        bench.ForceQuanta(31, t.SampleQuanta(), t.tseg2, 1);
        EXPECT_EQ(bench.Run(90), kGoodFrame);
    }
    {
        SCOPED_TRACE("disturbed from the sample point on: a bit error");
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, "123#1122");
        bench.ForceQuanta(31, t.SampleQuanta() - 1, t.tseg2 + 1, 1);
        const std::vector<std::string> events = bench.Run(40);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[2], "0@31 error bit DATA 0");
    }
}

// ISO 16845-1 7.7; ISO 11898-1: hard synchronisation. The instrument's
// pattern begins off the receiver's bit grid, up to its sample point and
// just after it; the receiver takes the edge as the start of its bit.
TEST_P(ReceiverBitTiming, HardSynchronisationAtAnyPhase) {
    const BitTiming t = GetParam().timing;
    struct Row {
        const char* what;
        uint32_t phase;  // quanta after the receiver's bit 20 began
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"edge in the sample quantum", t.tseg1, {"0@20 sof rx", "0@80 received 123#1122"}},
        {"edge just after the sample point", t.tseg1 + 1, {"0@21 sof rx", "0@81 received 123#1122"}},
        {"edge one quantum into the bit", 1, {"0@20 sof rx", "0@80 received 123#1122"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        bench.Add();
        bench.Net().DrivePatternAt(Levels("123#1122"), 20 * int64_t{t.QuantaPerBit()} + row.phase);
        EXPECT_EQ(bench.Run(100), row.expected);
    }
}

// ISO 16845-1 7.7; ISO 11898-1: hard synchronisation restarts the bit at
// the start-of-frame edge, wherever it falls, on an idle bus, in the third
// intermission bit and during suspend transmission. The edge comes in the
// sample quantum, too late for a resynchronisation to catch up: the
// identifier's first bit is disturbed recessive up to the jump width after
// its edge, which a node that only resynchronised would sample there and one
// that hard synchronised does not.
TEST_P(ReceiverBitTiming, HardSynchronisationAtAStartOfFrame) {
    const BitTiming t = GetParam().timing;
    const int64_t q = t.QuantaPerBit();
    {
        SCOPED_TRACE("on an idle bus");
        Bench bench(GetParam());
        bench.Add();
        const int64_t start = 20 * q + t.tseg1;
        bench.Net().DrivePatternAt(Levels("123#1122"), start);
        bench.Net().ForceQuanta(start + q, t.sjw + 1, 1);
        EXPECT_EQ(bench.Run(100), (std::vector<std::string>{"0@20 sof rx", "0@80 received 123#1122"}));
    }
    {
        SCOPED_TRACE("in the third intermission bit");
        Bench bench(GetParam());
        bench.Add();
        bench.Net().DrivePattern(Levels("123#1122"), 20);
        EXPECT_EQ(bench.Run(84), (std::vector<std::string>{"0@20 sof rx", "0@80 received 123#1122"}));
        const int64_t start = 84 * q + t.tseg1;
        bench.Net().DrivePatternAt(Levels("123#1122"), start);
        bench.Net().ForceQuanta(start + q, t.sjw + 1, 1);
        EXPECT_EQ(bench.Run(80), (std::vector<std::string>{"0@84 sof rx", "0@144 received 123#1122"}));
    }
    {
        // Node 0, error passive after its own frame's error, suspends from bit 46.
        SCOPED_TRACE("during suspend transmission");
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, "123#1122");
        bench.At(0).SetCounters(130, 0);
        bench.Force(28, 0);
        bench.Run(48);
        const int64_t start = 48 * q + t.tseg1;
        bench.Net().DrivePatternAt(Levels("124#11"), start);
        bench.Net().ForceQuanta(start + q, t.sjw + 1, 1);
        EXPECT_EQ(bench.Run(60), (std::vector<std::string>{"0@48 sof rx", "1@48 sof rx", "1@92 tec 0 rec 0",
                                                            "0@99 received 124#11", "1@99 received 124#11",
                                                            "0@104 sof tx", "1@104 sof rx"}));
    }
    {
        // A node that took the second edge as well would sample the
        // identifier's first bit two quanta late, where it is disturbed.
        SCOPED_TRACE("a second edge in the start-of-frame bit: no second synchronisation");
        Bench bench(GetParam());
        bench.Add();
        bench.Net().DrivePattern(Levels("123#1122"), 20);
        bench.ForceQuanta(20, 1, 1, 1);
        bench.ForceQuanta(21, t.tseg1 + 2, t.tseg2 - 1, 1);
        EXPECT_EQ(bench.Run(100), (std::vector<std::string>{"0@20 sof rx", "0@80 received 123#1122"}));
    }
}

// ISO 16845-1 7.7; ISO 11898-1: resynchronisation, at most once between two
// sample points, by the phase error up to the jump width. A bit comes with
// its edge moved or with extra edges (bit 35 is dominant after a recessive
// bit, as are bits 36 and 37), and the next one is disturbed only where a
// node that synchronised wrongly would sample it: the receiver reads every
// bit right.
TEST_P(ReceiverBitTiming, ResynchronisationOnEdgesInABit) {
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
        bool played = false;  // the frame played as a pattern, which keeps its own bit grid, to one receiver
    };
    const Row rows[] = {
        // A positive phase error: phase segment 1 grows by the jump width and
        // the bit ends that much later; a node that took the edge as early
        // would end it the jump width sooner and sample bit 36 there.
        {"edge in the sample quantum: late", {{35, 0, t.tseg1}, {36, t.tseg1 - t.sjw, 1}}},
        // Edges at quanta 1 and 3: only the first one counts, one quantum late.
        {"several edges before the sample point: one resynchronisation",
         {{35, 0, 1}, {35, 2, 1}, {36, t.tseg1 + 2, t.tseg2 - 1}}},
        // Only an edge after a recessive sample synchronises: the one after a
        // recessive pulse in phase segment 2 of bit 35 would shorten that bit.
        {"edge after a dominant sample: no resynchronisation", {{35, t.tseg1 + 1, 1}, {36, t.tseg1 - t.sjw, t.sjw}}},
        // A negative phase error: bit 35 begins a quantum early, in the last
        // quantum of bit 34, and every node restarts its bit there. The edge
        // after a recessive pulse at its next quantum counts no more: taken,
        // it would move the sample point of bit 36 later, where it is disturbed.
        {"early edge, then another before the sample point: one resynchronisation",
         {{34, t.tseg1 + t.tseg2, 1, 0}, {35, 0, 1}, {36, t.tseg1, std::min(2u, t.sjw)}}},
        // A dominant pulse at quantum 2 of bit 29 (recessive after a recessive
        // bit, and followed by a dominant one) moves the receiver's sample
        // point later; bit 30's edge, on time, is then early for the lengthened
        // bit, which ends there: bit 30 is sampled where it should.
        {"late edge, then an early one: the restarted bit samples in place",
         {{29, 2, 1, 0}, {30, t.tseg1 + 1, std::min(2u, t.sjw)}},
         true},
        // A late edge moves the sample point itself: bit 35's edge comes a
        // quantum late, and the nominal sample quantum is disturbed.
        {"late edge: the sample point moves with it", {{35, 0, 1}, {35, t.tseg1, 1}}, true},
        // An edge earlier than the jump width covers: phase segment 2 shrinks
        // by the whole jump width. Bit 30 begins a quantum more than that
        // early and is disturbed where a node that shrank it less would sample.
        {"early edge beyond the jump width: phase segment 2 shrinks by all of it",
         {{29, t.tseg1 + t.tseg2 - t.sjw, t.sjw + 1, 0}, {30, t.tseg1 - t.sjw + 1, t.sjw}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        bench.Add();
        if (row.played) {
            bench.Net().DrivePattern(Levels("123#1122"), kFirstFrameBit);
        } else {
            bench.Add();
            bench.Queue(0, "123#1122");
        }
        for (const Force& f : row.forces) bench.ForceQuanta(f.bit, f.first, f.count, f.level);
        const std::vector<std::string> played = {"0@11 sof rx", "0@71 received 123#1122"};
        EXPECT_EQ(bench.Run(90), row.played ? played : kGoodFrame);
    }
}

// ISO 16845-1 7.7: glitches on an idle bus. A dominant glitch that ends
// before the sample point is no start of frame (the node synchronises on it
// and reads recessive); the next real frame is taken at its own edge. A
// glitch across the sample point is a start of frame, then six recessive bits.
TEST_P(ReceiverBitTiming, GlitchOnIdleBus) {
    const BitTiming t = GetParam().timing;
    {
        SCOPED_TRACE("one quantum");
        Bench bench(GetParam());
        bench.Add();
        bench.ForceQuanta(15, 1, 1, 0);
        bench.Net().DrivePattern(Levels("123#1122"), 20);
        EXPECT_EQ(bench.Run(100), (std::vector<std::string>{"0@20 sof rx", "0@80 received 123#1122"}));
    }
    {
        SCOPED_TRACE("up to the sample point");
        Bench bench(GetParam());
        bench.Add();
        bench.ForceQuanta(15, 0, t.SampleQuanta(), 0);
        EXPECT_EQ(bench.Run(60), (std::vector<std::string>{"0@15 sof rx", "0@21 error stuff ID_BASE|STUFF 5",
                                                            "0@21 tec 0 rec 1", "0@22 active-flag",
                                                            "0@28 error-delimiter"}));
    }
}

// ISO 16845-1 7.7; ISO 11898-1: resynchronisation within the jump width. A
// receiver whose clock is off by 0.1 % (well inside the tolerance the jump
// width gives, SJW / (20 x quanta per bit)) takes four frames in a row as
// if it were exact; one off by 5 % cannot follow and detects errors.
TEST_P(ReceiverBitTiming, ClockToleranceAndResynchronisation) {
    for (int32_t ppm : {1000, -1000}) {
        SCOPED_TRACE(ppm);
        Bench bench(GetParam());
        bench.Add();
        NodeConfig off;
        off.timing.clockPpm = ppm;
        bench.Add(off);
        for (int k = 0; k < 4; ++k) bench.Queue(0, "123#1122");
        EXPECT_EQ(bench.Run(280), (std::vector<std::string>{
                                      "0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122",
                                      "0@72 transmitted 123#1122", "0@76 sof tx", "1@76 sof rx",
                                      "1@136 received 123#1122", "0@137 transmitted 123#1122", "0@141 sof tx",
                                      "1@141 sof rx", "1@201 received 123#1122", "0@202 transmitted 123#1122",
                                      "0@206 sof tx", "1@206 sof rx", "1@266 received 123#1122",
                                      "0@267 transmitted 123#1122"}));
    }
    for (int32_t ppm : {50000, -50000}) {
        SCOPED_TRACE(ppm);
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        NodeConfig off;
        off.timing.clockPpm = ppm;
        bench.Add(off);
        bench.Run(20);  // every node through bus integration first: a slow one needs more than eleven bits
        for (int k = 0; k < 4; ++k) bench.Queue(0, "123#0000");
        bench.Run(400);
        EXPECT_GT(bench.At(2).Rec(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, ReceiverBitTiming, testing::ValuesIn(kQuantumSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
