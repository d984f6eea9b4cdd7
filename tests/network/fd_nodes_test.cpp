// FD frames on the network (ISO 11898-1:2015): classical, FD-tolerant and
// FD-enabled nodes meeting one FD frame; an FD frame sent and received with
// the classical rules of errors, flags, counters and retransmission; ESI
// from the transmitter's state. Every row runs on every stepping path: the
// whole-frame path carries FD frames whole where every node is FD-enabled,
// and must give the bit path's events.
#include <algorithm>
#include <string>
#include <vector>

#include "network/scenario.h"
#include "network_case.h"
#include "synth/fd_encoder.h"
#include "synth/fd_frame.h"

namespace candev::net::test {
namespace {

class FdNodes : public testing::TestWithParam<TimingSetting> {};

NodeConfig Kind(FdMode mode) {
    NodeConfig c;
    c.fd = mode;
    return c;
}

FdFrame Fd(uint32_t identifier, std::vector<uint8_t> data, bool extended = false) {
    FdFrame f;
    f.identifier = identifier;
    f.extended = extended;
    f.brs = true;
    f.dlc = static_cast<uint8_t>(FdDlcFor(static_cast<uint32_t>(data.size())));
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

FdFrameBits BitsOf(const FdFrame& frame) {
    FdFrameBits bits;
    BuildFdFrame(frame, bits);
    return bits;
}

// A bench of FD nodes with its own event log (the events' tags name FD fields).
struct FdBench {
    explicit FdBench(const TimingSetting& setting) : network(&log, setting.timing.QuantaPerBit()) {
        network.SetStepping(setting.stepping);
        timing = setting.timing;
    }
    uint32_t Add(FdMode mode) {
        NodeConfig c = Kind(mode);
        c.timing = timing;
        return network.AddNode(c);
    }
    std::vector<Event> Of(uint32_t node, EventKind kind) const {
        std::vector<Event> out;
        for (const Event& e : log.events) {
            if (e.node == node && e.kind == kind) out.push_back(e);
        }
        return out;
    }
    EventLog log;
    Network network;
    BitTiming timing;
};

const FdFrame kFrames[] = {
    Fd(0x123, {0xAA, 0xBB}),
    Fd(0x7FF, std::vector<uint8_t>(12, 0xFF)),
    Fd(0x000, std::vector<uint8_t>(20, 0x00)),  // CRC-21
    Fd(0x048C0001, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}, true),
};

// ISO 11898-1:2015 FD frame format: an FD-enabled receiver takes the frame,
// acknowledges it, and has the transmitter's frame bit for bit.
TEST_P(FdNodes, EnabledNodesSendAndReceive) {
    for (const FdFrame& frame : kFrames) {
        SCOPED_TRACE(frame.identifier);
        FdBench bench(GetParam());
        const uint32_t tx = bench.Add(FdMode::Enabled);
        const uint32_t rx = bench.Add(FdMode::Enabled);
        ASSERT_TRUE(bench.network.At(tx).QueueFd(frame));
        const int64_t length = BitsOf(frame).bits.stuffed.count;
        bench.network.Run(kFirstFrameBit + length + 20);
        const auto received = bench.Of(rx, EventKind::FrameReceived);
        const auto transmitted = bench.Of(tx, EventKind::FrameTransmitted);
        ASSERT_EQ(received.size(), 1u);
        ASSERT_EQ(transmitted.size(), 1u);
        EXPECT_EQ(received[0].bit, kFirstFrameBit + length - 2);
        EXPECT_EQ(received[0].detail, 1);
        EXPECT_EQ(transmitted[0].bit, kFirstFrameBit + length - 1);
        EXPECT_EQ(bench.network.At(rx).ReceivedFd(), CanonicalFdFrame(frame));
        EXPECT_TRUE(bench.Of(tx, EventKind::ErrorDetected).empty());
        EXPECT_TRUE(bench.Of(rx, EventKind::ErrorDetected).empty());
    }
}

// ISO 11898-1:2015 ESI: dominant from an error-active transmitter, recessive from an error-passive one.
TEST_P(FdNodes, EsiFollowsTheTransmittersState) {
    struct Row {
        uint32_t tec;
        bool esi;
    };
    for (const Row row : {Row{0, false}, Row{127, false}, Row{128, true}, Row{200, true}}) {
        SCOPED_TRACE(row.tec);
        FdBench bench(GetParam());
        const uint32_t tx = bench.Add(FdMode::Enabled);
        const uint32_t rx = bench.Add(FdMode::Enabled);
        bench.network.At(tx).SetCounters(row.tec, 0);
        ASSERT_TRUE(bench.network.At(tx).QueueFd(kFrames[0]));
        bench.network.Run(kFirstFrameBit + 120);
        ASSERT_EQ(bench.Of(rx, EventKind::FrameReceived).size(), 1u);
        EXPECT_EQ(bench.network.At(rx).ReceivedFd().esi, row.esi);
    }
}

// ISO 11898-1:2015 FDF bit and protocol exception; ISO 16845-1:2016 protocol
// exception tests. A third node of each kind meets an FD frame between two
// FD-enabled nodes: the classical one flags a form error at FDF, the
// tolerant one integrates to the next idle bus without an error.
TEST_P(FdNodes, ThirdNodeOfEachKindMeetsAnFdFrame) {
    for (const FdFrame& frame : kFrames) {
        SCOPED_TRACE(frame.identifier);
        const FdFrameBits bits = BitsOf(frame);
        const int64_t length = bits.bits.stuffed.count;
        const int64_t fdf = kFirstFrameBit + FindTag(bits.bits, FDF);
        const uint32_t fdfField = frame.extended ? R1 : R0;
        {
            FdBench bench(GetParam());
            bench.Add(FdMode::Enabled);
            bench.Add(FdMode::Enabled);
            const uint32_t classical = bench.Add(FdMode::Classical);
            ASSERT_TRUE(bench.network.At(0).QueueFd(frame));
            bench.network.Run(kFirstFrameBit + length);
            const auto errors = bench.Of(classical, EventKind::ErrorDetected);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].error, ErrorKind::Form);
            EXPECT_EQ(errors[0].bit, fdf);
            EXPECT_EQ(errors[0].tag, (BitTag{fdfField, 0}));
            const auto flags = bench.Of(classical, EventKind::ErrorFlag);
            ASSERT_FALSE(flags.empty());
            EXPECT_EQ(flags[0].bit, fdf + 1);
            EXPECT_EQ(flags[0].detail, 1);
            // Its flag destroys the frame: the transmitter detects a bit error within the flag.
            const auto txErrors = bench.Of(0, EventKind::ErrorDetected);
            ASSERT_FALSE(txErrors.empty());
            EXPECT_EQ(txErrors[0].error, ErrorKind::Bit);
            EXPECT_GT(txErrors[0].bit, fdf);
            EXPECT_LE(txErrors[0].bit, fdf + 6);
            EXPECT_TRUE(bench.Of(0, EventKind::FrameTransmitted).empty());
        }
        {
            // Unaware: FDF read as the reserved bit, accepted at either level;
            // the frame's FD bits break a classical rule only later.
            FdBench bench(GetParam());
            bench.Add(FdMode::Enabled);
            bench.Add(FdMode::Enabled);
            const uint32_t unaware = bench.Add(FdMode::Unaware);
            ASSERT_TRUE(bench.network.At(0).QueueFd(frame));
            bench.network.Run(kFirstFrameBit + length);
            const auto errors = bench.Of(unaware, EventKind::ErrorDetected);
            ASSERT_FALSE(errors.empty());
            EXPECT_GT(errors[0].bit, fdf);
        }
        {
            FdBench bench(GetParam());
            bench.Add(FdMode::Enabled);
            const uint32_t rx = bench.Add(FdMode::Enabled);
            const uint32_t tolerant = bench.Add(FdMode::Tolerant);
            ASSERT_TRUE(bench.network.At(0).QueueFd(frame));
            bench.network.Run(kFirstFrameBit + length + 20);
            for (uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(bench.Of(n, EventKind::ErrorDetected).empty()) << n;
            EXPECT_TRUE(bench.Of(tolerant, EventKind::FrameReceived).empty());
            ASSERT_EQ(bench.Of(rx, EventKind::FrameReceived).size(), 1u);
            ASSERT_EQ(bench.Of(0, EventKind::FrameTransmitted).size(), 1u);
            // Idle again after eleven recessive bits: ACK delimiter, EOF, intermission.
            const auto idle = bench.Of(tolerant, EventKind::BusIdle);
            ASSERT_EQ(idle.size(), 2u);  // bus integration at the start, then the exception's
            EXPECT_EQ(idle[1].bit, kFirstFrameBit + length + 2);
            EXPECT_EQ(bench.network.At(tolerant).Rec(), 0u);
        }
    }
}

// ISO 11898-1:2015 fault confinement with FD frames: the classical node's
// flags destroy every attempt until its receive counter makes it error
// passive; then the frame goes through and only the classical node still errs.
TEST_P(FdNodes, ClassicalNodeDestroysFdFramesUntilErrorPassive) {
    FdBench bench(GetParam());
    bench.Add(FdMode::Enabled);
    bench.Add(FdMode::Enabled);
    const uint32_t classical = bench.Add(FdMode::Classical);
    ASSERT_TRUE(bench.network.At(0).QueueFd(kFrames[0]));
    bench.network.Run(3000);
    const auto passive = bench.Of(classical, EventKind::StateChange);
    ASSERT_FALSE(passive.empty());
    EXPECT_EQ(passive[0].state, NodeState::ErrorPassive);
    const auto transmitted = bench.Of(0, EventKind::FrameTransmitted);
    ASSERT_EQ(transmitted.size(), 1u);
    EXPECT_GT(transmitted[0].bit, passive[0].bit);
    // Every attempt before cost the transmitter eight; the success one back.
    const auto attempts = bench.Of(0, EventKind::StartOfFrame);
    EXPECT_EQ(bench.network.At(0).Tec(), 8 * (attempts.size() - 1) - 1);
    EXPECT_EQ(bench.network.At(0).State(), NodeState::ErrorActive);
    EXPECT_EQ(bench.Of(1, EventKind::FrameReceived).size(), 1u);
}

// ISO 16845-1:2016 7.2 and 8.2, FD frames: every stuff bit, dynamic or fixed
// (the one at the start of the stuff count too), sent at the wrong level:
// the receiver's stuff error, the transmitter's bit error, both flags in the
// next bit, and the frame sent again without error.
TEST_P(FdNodes, StuffErrorAtEveryStuffBit) {
    for (const FdFrame& frame : {kFrames[0], kFrames[2]}) {
        const FdFrameBits bits = BitsOf(frame);
        const int64_t length = bits.bits.stuffed.count;
        bool fixedAtStuffCount = false;
        for (int32_t k = 0; k < length; ++k) {
            const BitTag tag = bits.bits.tags[static_cast<size_t>(k)];
            if ((tag.flags & STUFF) == 0) continue;
            fixedAtStuffCount = fixedAtStuffCount || tag == BitTag{STUFF_COUNT | STUFF, 0};
            SCOPED_TRACE(std::to_string(frame.identifier) + " bit " + std::to_string(k));
            const uint32_t level = GetBit(bits.bits.stuffed, k);
            FdBench bench(GetParam());
            bench.Add(FdMode::Enabled);
            bench.Add(FdMode::Enabled);
            ASSERT_TRUE(bench.network.At(0).QueueFd(frame));
            const int64_t at = kFirstFrameBit + k;
            bench.network.ForceBits(at, 1, 1 - level);
            bench.network.Run(at + 30 + length);
            const bool arbitration = level == 1 && (tag.flags & (ID_BASE | SRR | IDE | ID_EXT | RTR)) != 0;
            const auto rxErrors = bench.Of(1, EventKind::ErrorDetected);
            const auto txErrors = bench.Of(0, EventKind::ErrorDetected);
            ASSERT_EQ(rxErrors.size(), 1u);
            ASSERT_EQ(txErrors.size(), 1u);
            EXPECT_EQ(rxErrors[0].error, ErrorKind::Stuff);
            EXPECT_EQ(rxErrors[0].tag, tag);
            EXPECT_EQ(rxErrors[0].bit, at);
            EXPECT_EQ(txErrors[0].error, arbitration ? ErrorKind::Stuff : ErrorKind::Bit);
            EXPECT_EQ(txErrors[0].bit, at);
            for (uint32_t n = 0; n < 2; ++n) {
                const auto flags = bench.Of(n, EventKind::ErrorFlag);
                ASSERT_EQ(flags.size(), 1u);
                EXPECT_EQ(flags[0].bit, at + 1);
            }
            const auto received = bench.Of(1, EventKind::FrameReceived);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].bit, at + 7 + 8 + 3 + length - 2);
            EXPECT_EQ(bench.network.At(1).ReceivedFd(), CanonicalFdFrame(frame));
            EXPECT_EQ(bench.network.At(0).Tec(), arbitration ? 0u : 7u);
        }
        EXPECT_TRUE(fixedAtStuffCount);
    }
}

// ISO 16845-1:2016 7.2, FD frames: a stuff count or CRC bit sent inverted
// where no stuff rule breaks is the receivers' CRC error, signalled after the
// ACK delimiter (the transmitter sends the levels as given; the ACK slot is
// forced dominant, as by a node whose CRC matched).
TEST_P(FdNodes, CrcErrorInStuffCountAndCrc) {
    const FdFrame& frame = kFrames[1];
    const FdFrameBits bits = BitsOf(frame);
    const int64_t length = bits.bits.stuffed.count;
    int32_t rows = 0;
    for (int32_t k = 0; k + 1 < length; ++k) {
        const BitTag tag = bits.bits.tags[static_cast<size_t>(k)];
        if ((tag.flags & (STUFF_COUNT | CRC)) == 0 || (tag.flags & STUFF) != 0) continue;
        // Inverting the bit before a fixed stuff bit breaks the stuff rule instead.
        if ((bits.bits.tags[static_cast<size_t>(k) + 1].flags & STUFF) != 0) continue;
        SCOPED_TRACE(k);
        ++rows;
        FrameBits given = bits.bits;
        given.stuffed.bytes[static_cast<size_t>(k) >> 3] ^= static_cast<uint8_t>(1u << (k & 7));
        FdBench bench(GetParam());
        bench.Add(FdMode::Enabled);
        const uint32_t rx = bench.Add(FdMode::Enabled);
        bench.Add(FdMode::Enabled);
        ASSERT_TRUE(bench.network.At(0).QueueLevels(given));
        bench.network.ForceBits(kFirstFrameBit + length - 9, 1, kDominant);
        bench.network.Run(kFirstFrameBit + length);
        const auto errors = bench.Of(rx, EventKind::ErrorDetected);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].error, ErrorKind::Crc);
        EXPECT_EQ(errors[0].bit, kFirstFrameBit + length - 7);  // the bit after the ACK delimiter
        EXPECT_EQ(errors[0].tag, (BitTag{EOF, 0}));
    }
    EXPECT_GT(rows, 10);
}

// A nominal and a data timing, in quanta of one length, and how far the network may step.
struct TimingPair {
    const char* name;
    BitTiming nominal;
    BitTiming data;
    Stepping stepping;
};

void PrintTo(const TimingPair& pair, std::ostream* os) { *os << pair.name; }

// Minimum: 8 and 4 quanta; typical: 16 and 8 (2 Mbit/s on a 500 kbit/s bus
// at 8 MHz quanta); maximum: 25 and 6, the data bit shorter than the
// nominal jump width; each on both quantum paths, and the typical pair asking
// for whole bits and whole frames, where the network must fall back to quanta.
const TimingPair kTimingPairs[] = {
    {"min", {4, 3, 1, 0}, {2, 1, 1, 0}, Stepping::Quanta},
    {"typical", {13, 2, 1, 0}, {5, 2, 1, 0}, Stepping::Quanta},
    {"max", {16, 8, 4, 0}, {3, 2, 2, 0}, Stepping::Quanta},
    {"minSamplePoints", {4, 3, 1, 0}, {2, 1, 1, 0}, Stepping::SamplePoints},
    {"typicalSamplePoints", {13, 2, 1, 0}, {5, 2, 1, 0}, Stepping::SamplePoints},
    {"maxSamplePoints", {16, 8, 4, 0}, {3, 2, 2, 0}, Stepping::SamplePoints},
    {"typicalWholeBits", {13, 2, 1, 0}, {5, 2, 1, 0}, Stepping::Bits},
    {"typicalWholeFrames", {13, 2, 1, 0}, {5, 2, 1, 0}, Stepping::Frames},
};

// Events with the network's quantum at each.
class QuantumLog final : public EventSink {
public:
    void OnEvent(const Event& event) override { events.push_back({event, network->Quantum()}); }
    struct Entry {
        Event event;
        int64_t quantum;
    };
    std::vector<Entry> events;
    const Network* network = nullptr;
};

struct DataBench {
    explicit DataBench(const TimingPair& setting) : pair(setting), network(&log, setting.nominal.QuantaPerBit()) {
        log.network = &network;
        network.SetStepping(pair.stepping);
    }
    uint32_t Add(FdMode mode) {
        NodeConfig c;
        c.fd = mode;
        c.timing = pair.nominal;
        if (mode == FdMode::Enabled) c.dataTiming = pair.data;
        return network.AddNode(c);
    }
    std::vector<QuantumLog::Entry> Of(uint32_t node, EventKind kind) const {
        std::vector<QuantumLog::Entry> out;
        for (const auto& e : log.events) {
            if (e.event.node == node && e.event.kind == kind) out.push_back(e);
        }
        return out;
    }
    // The quantum at which frame bit i of a frame starting at kFirstFrameBit
    // begins: nominal bits to BRS, whose phase segment 2 is at the data
    // rate, data bits to the CRC delimiter, whose phase segment 2 is nominal.
    int64_t BitStart(const FdFrameBits& bits, int32_t i) const {
        const int64_t n = pair.nominal.QuantaPerBit();
        const int64_t d = pair.data.QuantaPerBit();
        const int64_t sof = kFirstFrameBit * n;
        const int32_t b = bits.switchBit;
        const int32_t c = bits.switchBackBit;
        if (i <= b) return sof + i * n;
        const int64_t afterBrs = sof + b * n + pair.nominal.SampleQuanta() + pair.data.tseg2;
        if (i <= c) return afterBrs + (i - b - 1) * d;
        const int64_t afterDelimiter = afterBrs + (c - b - 1) * d + pair.data.SampleQuanta() + pair.nominal.tseg2;
        return afterDelimiter + (i - c - 1) * n;
    }
    TimingPair pair;
    QuantumLog log;
    Network network;
};

class FdDataPhase : public testing::TestWithParam<TimingPair> {};

// ISO 11898-1:2015 bit-rate switch; ISO 16845-1:2016 7.8 and 8.8 (data
// phase bit timing, receiver and transmitter): the data bit rate from BRS's
// sample point to the CRC delimiter's, on every bit of the frame in time,
// received without error by an FD-enabled node; a classical node on the bus
// flags the FDF bit at the nominal rate.
TEST_P(FdDataPhase, FrameRunsAtBothRates) {
    for (const FdFrame& frame : kFrames) {
        SCOPED_TRACE(frame.identifier);
        const FdFrameBits bits = BitsOf(frame);
        ASSERT_NE(bits.switchBit, kNoSwitch);
        DataBench bench(GetParam());
        const uint32_t tx = bench.Add(FdMode::Enabled);
        const uint32_t rx = bench.Add(FdMode::Enabled);
        ASSERT_TRUE(bench.network.At(tx).QueueFd(frame));
        const int32_t length = bits.bits.stuffed.count;
        bench.network.Run(kFirstFrameBit + length + 5);
        const auto received = bench.Of(rx, EventKind::FrameReceived);
        const auto transmitted = bench.Of(tx, EventKind::FrameTransmitted);
        ASSERT_EQ(received.size(), 1u);
        ASSERT_EQ(transmitted.size(), 1u);
        EXPECT_EQ(bench.network.At(rx).ReceivedFd(), CanonicalFdFrame(frame));
        EXPECT_TRUE(bench.Of(rx, EventKind::ErrorDetected).empty());
        // Both at the sample point of their bit (the last but one and the last EOF bit).
        EXPECT_EQ(received[0].quantum, bench.BitStart(bits, length - 2) + GetParam().nominal.tseg1);
        EXPECT_EQ(transmitted[0].quantum, bench.BitStart(bits, length - 1) + GetParam().nominal.tseg1);
        EXPECT_EQ(received[0].event.bit, kFirstFrameBit + length - 2);
    }
}

// ISO 11898-1:2015: an error in the data phase ends it; the error flag and
// delimiter go at the nominal rate. A data bit forced to the level before
// it at its sixth equal bit: the stuff error at that bit's sample point,
// phase segment 2 nominal, six nominal flag bits, the delimiter after them.
TEST_P(FdDataPhase, ErrorFlagAtNominalRateAfterDataPhaseError) {
    const FdFrame frame = kFrames[2];  // zeros: a stuff bit every five data bits
    const FdFrameBits bits = BitsOf(frame);
    int32_t rows = 0;
    for (int32_t k = bits.switchBit + 1; k < bits.switchBackBit; ++k) {
        const BitTag tag = bits.bits.tags[static_cast<size_t>(k)];
        if (tag.flags != (DATA | STUFF)) continue;
        SCOPED_TRACE(k);
        ++rows;
        DataBench bench(GetParam());
        bench.Add(FdMode::Enabled);
        const uint32_t rx = bench.Add(FdMode::Enabled);
        ASSERT_TRUE(bench.network.At(0).QueueFd(frame));
        const int64_t start = bench.BitStart(bits, k);
        const uint32_t level = GetBit(bits.bits.stuffed, k);
        bench.network.ForceQuanta(start, GetParam().data.QuantaPerBit(), 1 - level);
        bench.network.Run(kFirstFrameBit + 2 * bits.bits.stuffed.count);
        const auto errors = bench.Of(rx, EventKind::ErrorDetected);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].event.error, ErrorKind::Stuff);
        EXPECT_EQ(errors[0].quantum, start + GetParam().data.tseg1);
        const int64_t flagStart = start + GetParam().data.SampleQuanta() + GetParam().nominal.tseg2;
        const auto delimiter = bench.Of(rx, EventKind::ErrorDelimiter);
        ASSERT_EQ(delimiter.size(), 1u);
        EXPECT_EQ(delimiter[0].quantum, flagStart + 6 * int64_t{GetParam().nominal.QuantaPerBit()} +
                                            GetParam().nominal.tseg1);
        // And the frame again, received whole.
        ASSERT_EQ(bench.Of(rx, EventKind::FrameReceived).size(), 1u);
        EXPECT_EQ(bench.network.At(rx).ReceivedFd(), CanonicalFdFrame(frame));
    }
    EXPECT_GT(rows, 10);
}

// ISO 11898-1:2015 fault confinement and protocol exception over a run: one
// classical node on an FD bus destroys every FD frame until it is error
// passive; the same node FD-tolerant leaves the bus quiet.
TEST(FdScenario, ClassicalNodeOnAnFdBusAndItsTolerantVariant) {
    for (const FdMode mode : {FdMode::Classical, FdMode::Tolerant}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Scenario s;
        s.durationUs = 3000;
        for (const char* name : {"fd-sender", "fd-receiver", "classical"}) {
            ScenarioNode node;
            node.name = name;
            node.config.fd = FdMode::Enabled;
            node.config.dataTiming = BitTiming{2, 1, 1, 0};  // 2 Mbit/s on the 500 kbit/s bus's 16 quanta
            s.nodes.push_back(node);
        }
        s.nodes[2].config.fd = mode;
        s.nodes[2].config.dataTiming.reset();
        PeriodicFrame frame;
        frame.fd = true;
        frame.fdFrame = Fd(0x123, {0x11, 0x22, 0x33, 0x44});
        s.nodes[0].frames.push_back(frame);
        ASSERT_EQ(CheckScenario(s), "");
        const ScenarioResult result = RunScenario(s);
        ASSERT_FALSE(result.frames.empty());
        const NodeSummary& classical = result.summary.nodes[2];
        if (mode == FdMode::Classical) {
            // Fifteen attempts at nine each take its receive counter past 127.
            for (size_t k = 0; k < 15; ++k) {
                ASSERT_LT(k, result.frames.size());
                EXPECT_FALSE(result.frames[k].Delivered()) << k;
                EXPECT_EQ(result.frames[k].errors.front().kind, ErrorKind::Form) << k;
            }
            EXPECT_EQ(result.frames[14].after[2].state, NodeState::ErrorPassive);
            EXPECT_EQ(result.frames[13].after[2].state, NodeState::ErrorActive);
            ASSERT_GT(result.frames.size(), 15u);
            EXPECT_TRUE(result.frames[15].Delivered());
            EXPECT_TRUE(result.frames[15].fd);
            EXPECT_EQ(result.frames[15].fdFrame, CanonicalFdFrame(frame.fdFrame));
            EXPECT_EQ(classical.end.state, NodeState::ErrorPassive);
        } else {
            for (const BusFrameOutcome& f : result.frames) {
                EXPECT_TRUE(f.Delivered() || f.outcome == FrameOutcome::NotFinished) << f.index;
                EXPECT_TRUE(f.errors.empty()) << f.index;
            }
            EXPECT_EQ(result.summary.nodes[0].framesSent, 3u);
            EXPECT_EQ(classical.end, (NodeSnapshot{0, 0, NodeState::ErrorActive}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, FdDataPhase, testing::ValuesIn(kTimingPairs),
                         [](const testing::TestParamInfo<TimingPair>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Timings, FdNodes, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
