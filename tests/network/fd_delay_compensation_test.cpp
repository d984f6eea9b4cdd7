// A transmitter whose transceiver gives its own bits back late: without
// delay compensation a loop delay past the data sample point is a bit error
// in the data phase; with it (ISO 11898-1:2015, the secondary sample point)
// the frames go through. Each row at the minimum, typical and maximum pair
// of nominal and data timings.
#include <functional>
#include <string>
#include <vector>

#include "fd_case.h"

namespace candev::net::test {
namespace {

class FdDelayCompensation : public testing::TestWithParam<TimingPair> {};

const FdFrame kTwoBytes = Fd(0x123, {0xAA, 0xBB});
const FdFrame kLong = Fd(0x7FF, std::vector<uint8_t>(64, 0xA5));

// The loop delay of every row: one time step past the data sample point,
// so that without compensation the transmitter reads its bits one bit late.
uint32_t DelayOf(const TimingPair& pair) { return pair.data.InSteps().tseg1 + 1; }

// The first data-phase bit unlike the bit before it.
int32_t FirstChange(const FdCase& c) {
    for (int32_t k = c.Bits().switchBit + 1; k < c.Bits().switchBackBit; ++k) {
        if (c.Level(k) != c.Level(k - 1)) return k;
    }
    ADD_FAILURE() << "no change of level in the data phase";
    return 0;
}

struct Row {
    const char* what;
    FdFrame frame;
    std::function<void(NodeConfig&)> transmitter;  // sets its delay compensation
    uint32_t receiverDelay = 0;
    std::function<void(FdCase&)> disturb;
    // The whole event stream of the frame and 30 bits more, or (prefix) its first events.
    std::function<std::vector<std::string>(const FdCase&)> expected;
    bool prefix = false;
};

// The receiver, nearer the bus, takes the start of frame first.
std::vector<std::string> Good(const FdCase& c, const FdFrame& frame) {
    const int64_t l = c.Length();
    return {F(1, 0, "sof rx"), F(0, 0, "sof tx"), F(1, l - 2, "received " + TextOf(frame)),
            F(0, l - 1, "transmitted " + TextOf(frame))};
}

// The transmitter's bit error at frame bit at, for the bit tagged as frame bit k.
std::vector<std::string> BitErrorAt(const FdCase& c, int32_t k, int32_t at) {
    return {F(1, 0, "sof rx"), F(0, 0, "sof tx"), F(0, at, "error bit " + Tag(c.Bits(), k))};
}

void ExpectRows(const TimingPair& pair, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FdCase c(pair, row.frame);
        NodeConfig tx = c.Config();
        tx.busDelay = DelayOf(pair);
        if (row.transmitter) row.transmitter(tx);
        c.Add(tx);
        NodeConfig rx = c.Config();
        rx.busDelay = row.receiverDelay;
        c.Add(rx);
        ASSERT_TRUE(c.Net().At(0).QueueFd(row.frame));
        if (row.disturb) row.disturb(c);
        std::vector<std::string> got = c.Run(c.Length() + 30);
        const std::vector<std::string> want = row.expected(c);
        if (row.prefix && got.size() > want.size()) got.resize(want.size());
        EXPECT_EQ(got, want);
    }
}

// ISO 16845-1:2016 8.8, transmitter bit timing in the data phase, with the
// secondary sample point: a loop delay past the data sample point without
// compensation, compensation measured and fixed, and a bit disturbed at
// the secondary sample point only (the bit error at the next sample point)
// or before it (none).
TEST_P(FdDelayCompensation, SecondarySamplePoint) {
    const TimingPair pair = GetParam();
    const uint32_t d = DelayOf(pair);
    const uint32_t samplePoint = pair.data.InSteps().tseg1;
    const auto measured = [](uint32_t offset) {
        return [offset](NodeConfig& c) {
            c.tdc.enabled = true;
            c.tdc.offset = offset;
        };
    };
    const auto fixed = [](uint32_t ssp) {
        return [ssp](NodeConfig& c) {
            c.tdc.enabled = true;
            c.tdc.fixed = ssp;
        };
    };
    const auto changeFails = [](const FdCase& c) { return BitErrorAt(c, FirstChange(c), FirstChange(c)); };
    auto data0 = [](const FdCase& c) { return BitOf(c.Bits(), BitTag{DATA, 0}); };  // recessive, after a dominant bit
    // Bus step s of the transmitter's frame bit i, which starts d steps after
    // the bit's place (its own start of frame came back d steps late and
    // hard-synchronised it); with SSP d + 1 it checks step 1 of its bit.
    const auto forceStep = [=](int32_t s) {
        return [=](FdCase& c) {
            const int32_t i = data0(c);
            c.ForceQuanta(i, d + s, 1, kDominant);
        };
    };
    const std::vector<Row> rows = {
        {"no compensation: the first data-phase bit unlike the one before is a bit error", kTwoBytes, nullptr, 0,
         nullptr, changeFails, true},
        {"no compensation, a longer frame", kLong, nullptr, 0, nullptr, changeFails, true},
        {"measured delay plus the data sample point: the frame goes through", kLong, measured(samplePoint), 0,
         nullptr, [](const FdCase& c) { return Good(c, kLong); }},
        {"the same with the receiver one step late as well", kLong, measured(samplePoint), 1, nullptr,
         [](const FdCase& c) { return Good(c, kLong); }},
        {"a fixed SSP at the delay plus the data sample point", kTwoBytes, fixed(d + samplePoint), 0, nullptr,
         [](const FdCase& c) { return Good(c, kTwoBytes); }},
        {"a fixed SSP short of the delay: the bit before is checked", kTwoBytes, fixed(0), 0, nullptr, changeFails,
         true},
        {"a data bit disturbed at its SSP only: the bit error at the next sample point", kTwoBytes, measured(1), 0,
         forceStep(1),
         [=](const FdCase& c) { return BitErrorAt(c, data0(c), data0(c) + 1); }, true},
        {"a data bit disturbed before its SSP: no error", kTwoBytes, measured(1), 0, forceStep(0),
         [](const FdCase& c) { return Good(c, kTwoBytes); }},
        // Checked after its sample point, the last bit timed at the data rate
        // fails at the ACK slot's; dominant, it is a form error.
        {"the CRC delimiter disturbed at its SSP only: the form error at the next sample point", kTwoBytes,
         measured(1), 0,
         [=](FdCase& c) { c.ForceQuanta(c.Bits().switchBackBit, d + 1, 1, kDominant); },
         [](const FdCase& c) {
             return std::vector<std::string>{F(1, 0, "sof rx"), F(0, 0, "sof tx"),
                                             F(0, c.Length() - 9, "error form CRC_DELIM 0")};
         },
         true},
    };
    ExpectRows(pair, rows);
}

// ISO 11898-1:2015 transmitter delay compensation: the secondary sample
// point is the loop delay measured at the edge from FDF to res plus the
// offset, or the fixed value, whatever the delay.
TEST_P(FdDelayCompensation, SecondarySamplePointOfTheFrame) {
    struct Case {
        uint32_t delay;
        DelayCompensation tdc;
        uint32_t ssp;
    };
    const uint32_t d = DelayOf(GetParam());
    for (const Case& k : {Case{0, {true, 2, {}}, 2}, Case{d, {true, 0, {}}, d}, Case{d, {true, 3, {}}, d + 3},
                          Case{d, {true, 3, 5}, 5}}) {
        SCOPED_TRACE(testing::Message() << "delay " << k.delay << " ssp " << k.ssp);
        FdCase c(GetParam(), kTwoBytes);
        NodeConfig tx = c.Config();
        tx.busDelay = k.delay;
        tx.tdc = k.tdc;
        c.Add(tx);
        c.Add();
        ASSERT_TRUE(c.Net().At(0).QueueFd(kTwoBytes));
        c.Run(BitOf(c.Bits(), BitTag{BRS, 0}));
        EXPECT_EQ(c.Net().At(0).SecondarySamplePoint(), k.ssp);
    }
}

// ISO 11898-1:2015 transmitter delay compensation over every loop delay the
// nominal phase leaves room for (its own bits back by its nominal sample
// point): without compensation the frame goes through exactly while the
// delay is within the data phase segment 1; with the SSP at the measured
// delay plus the data sample point, at every delay, with several data bits
// on their way back at once where the delay is longer than a data bit.
// The transmitter's own start of frame came back late and hard-synchronised
// it: its bits come the delay late for the receiver, which catches up a
// nominal jump width per edge (one step at the typical pair), so the frame
// has an extended identifier of alternating bits, an edge every other bit.
TEST_P(FdDelayCompensation, EveryDelay) {
    const TimingPair pair = GetParam();
    const FdFrame frame = Fd(0x15555555, std::vector<uint8_t>(64, 0xA5), true);
    for (uint32_t d = 0; d <= pair.nominal.InSteps().tseg1; ++d) {
        for (const bool compensated : {false, true}) {
            SCOPED_TRACE(testing::Message() << "delay " << d << (compensated ? ", compensated" : ""));
            FdCase c(pair, frame);
            NodeConfig tx = c.Config();
            tx.busDelay = d;
            tx.tdc.enabled = compensated;
            tx.tdc.offset = pair.data.InSteps().tseg1;
            c.Add(tx);
            c.Add();
            ASSERT_TRUE(c.Net().At(0).QueueFd(frame));
            const std::vector<std::string> got = c.Run(c.Length() + 30);
            const bool passes = compensated || d <= pair.data.InSteps().tseg1;
            EXPECT_EQ(got.size() == 4 && got[3] == F(0, c.Length() - 1, "transmitted " + TextOf(frame)), passes)
                << testing::PrintToString(got);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, FdDelayCompensation, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<TimingPair>& param) { return std::string(param.param.name); });

class BusDelay : public testing::TestWithParam<Stepping> {};

// ISO 11898-1 bit timing with a loop delay (classical frames): within phase
// segment 1 the frame goes through; past the sample point the transmitter
// reads each bit as the one before it. Whatever stepping is asked for, the
// network goes by quanta.
TEST_P(BusDelay, LoopDelayAgainstTheSamplePoint) {
    const BitTiming timing{13, 2, 1, 0};
    struct Case {
        uint32_t delay;
        bool passes;
    };
    for (const Case k : {Case{0, true}, Case{timing.tseg1, true}, Case{timing.tseg1 + 1, false}}) {
        SCOPED_TRACE(k.delay);
        EventLog log;
        Network network(&log, timing.QuantaPerBit());
        network.SetStepping(GetParam());
        NodeConfig c;
        c.timing = timing;
        c.busDelay = k.delay;
        network.AddNode(c);
        c.busDelay = 0;
        network.AddNode(c);
        const FrameImage image = Image("123#1122");
        ASSERT_TRUE(network.At(0).Queue(image.data()));
        network.Run(kFirstFrameBit + 80);
        std::vector<std::string> after;  // node 0's events after its start of frame
        bool sent = false;
        for (const Event& e : log.events) {
            if (e.node == 0 && e.kind != EventKind::StartOfFrame && e.kind != EventKind::BusIdle) {
                after.push_back(EventText(e));
            }
            sent = sent || (e.node == 0 && e.kind == EventKind::FrameTransmitted);
        }
        EXPECT_EQ(sent, k.passes);
        ASSERT_FALSE(after.empty());
        if (k.passes) {
            EXPECT_EQ(after[0], "0@" + std::to_string(kFirstFrameBit + LengthOf("123#1122") - 1) +
                                    " transmitted 123#1122");
        } else {
            // 0x123: ID bits 0 0 1 ...: the first change of level, recessive at
            // ID bit 2, reads dominant, as another node's would: it loses
            // arbitration to its own bit. (Its own start of frame came back
            // after its sample point: it counted one more idle bit first.)
            EXPECT_EQ(after[0], "0@" + std::to_string(kFirstFrameBit + 4) + " lost ID_BASE 2");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steppings, BusDelay,
                         testing::Values(Stepping::Quanta, Stepping::SamplePoints, Stepping::Bits, Stepping::Frames));

}  // namespace
}  // namespace candev::net::test
