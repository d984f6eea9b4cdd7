// The FD groups of the ISO 16845-1:2016 test plan as tables of whole event
// streams: FD frames between FD-enabled nodes that switch the bit rate, each
// row at a minimum, a typical and a maximum pair of nominal and data timings.
// Bits in the streams count from the frame's start of frame ("1@F+37": node 1
// at frame bit 37; data-phase bits count as bits).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fd_case.h"

namespace candev::net::test {
namespace {

class FdGroups : public testing::TestWithParam<TimingPair> {};

// 2 bytes (CRC-17), 16 (the longest with CRC-17), 20 (CRC-21), 64, an
// extended frame, one without the bit-rate switch.
const FdFrame kFrames[] = {
    Fd(0x123, {0xAA, 0xBB}),
    Fd(0x555, std::vector<uint8_t>(16, 0x3C)),
    Fd(0x000, std::vector<uint8_t>(20, 0x00)),
    Fd(0x7FF, std::vector<uint8_t>(64, 0xA5)),
    Fd(0x048C0001, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}, true),
    Fd(0x321, {0x01, 0x02, 0x03}, false, false),
};

// Frame bit k closes a run of five equal bits, the last of them: a stuff
// bit is due after it.
bool ClosesRun(const FdFrameBits& bits, int32_t k) {
    for (int32_t j = k - 4; j < k; ++j) {
        if (GetBit(bits.bits.stuffed, j) != GetBit(bits.bits.stuffed, k)) return false;
    }
    return true;
}

// One row: the frame node 0 sends, the kinds of the other nodes, what
// disturbs the bus, how many bits to run, and the whole event stream.
struct Row {
    const char* what;
    FdFrame frame;
    std::vector<FdMode> others;
    std::function<void(FdCase&)> disturb;
    int64_t bits;  // frame bits to run; 0: the frame (twice for a prefix row) and 30 more; -1: to its third EOF bit
    std::function<std::vector<std::string>(const FdCase&)> expected;
    // When the nodes' bit counts part (a receiver still in the data phase
    // reads the transmitter's nominal-rate flag at the data rate), the
    // stream's first events only, then the frame sent again without error.
    bool prefix = false;
    // A node off the frame's bit grid (an FD-tolerant one counts nominal
    // bits through the data phase, hard synchronised at its edges): its idle
    // event's place in the stream counts, not its bit number.
    bool idleAnyBit = false;
    // When set, node 0 sends the frame's levels with this bit inverted.
    std::function<int32_t(const FdFrameBits&)> sendInverted = nullptr;
    // bits counts nominal bits: the frame is destroyed before its data phase.
    bool nominal = false;
};

std::vector<std::string> IdleAnyBit(std::vector<std::string> events) {
    for (std::string& e : events) {
        if (e.ends_with(" idle")) e = e.substr(0, e.find('+') + 1) + "? idle";
    }
    return events;
}

void ExpectRows(const TimingPair& pair, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FdCase c(pair, row.frame);
        c.Add();
        for (FdMode mode : row.others) c.Add(mode);
        if (row.sendInverted) {
            FrameBits given = c.Bits().bits;
            const int32_t k = row.sendInverted(c.Bits());
            given.stuffed.bytes[static_cast<size_t>(k) >> 3] ^= static_cast<uint8_t>(1u << (k & 7));
            ASSERT_TRUE(c.Net().At(0).QueueLevels(given));
        } else {
            ASSERT_TRUE(c.Net().At(0).QueueFd(row.frame));
        }
        if (row.disturb) row.disturb(c);
        const int64_t whole = row.prefix ? 2 * c.Length() + 40 : c.Length() + 30;  // the frame sent again, or once
        std::vector<std::string> got = row.nominal ? c.RunNominal(row.bits)
                                                   : c.Run(row.bits > 0   ? row.bits
                                                           : row.bits < 0 ? c.Length() - 5
                                                                          : whole);
        std::vector<std::string> want = row.expected(c);
        if (row.idleAnyBit) {
            got = IdleAnyBit(got);
            want = IdleAnyBit(want);
        }
        if (row.prefix) {
            EXPECT_EQ(std::vector<std::string>(
                          got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size()))),
                      want);
            const std::string text = TextOf(row.frame);
            EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                    [&](const std::string& e) {
                                        return e.starts_with("1@") && e.ends_with(" received " + text);
                                    }),
                      1);
            EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                    [&](const std::string& e) {
                                        return e.starts_with("0@") && e.ends_with(" transmitted " + text);
                                    }),
                      1);
            continue;
        }
        EXPECT_EQ(got, want);
    }
}

// The frame sent and received without error.
std::vector<std::string> Good(const FdCase& c, const FdFrame& frame) {
    const int64_t l = c.Length();
    return {F(0, 0, "sof tx"), F(1, 0, "sof rx"), F(1, l - 2, "received " + TextOf(frame)),
            F(0, l - 1, "transmitted " + TextOf(frame))};
}

// Both nodes detect an error at frame bit k, flag it from k + 1, and node 0
// sends the frame again after delimiter and intermission, without error.
std::vector<std::string> FlagsThenResend(const FdCase& c, const FdFrame& frame, int32_t k, const std::string& txError,
                                         const std::string& rxError) {
    const int64_t l = c.Length();
    const int64_t again = k + 7 + 8 + 3;
    const std::string text = TextOf(frame);
    return {F(0, 0, "sof tx"),
            F(1, 0, "sof rx"),
            F(0, k, "error " + txError),
            F(0, k, "tec 8 rec 0"),
            F(0, k + 1, "active-flag"),
            F(1, k, "error " + rxError),
            F(1, k, "tec 0 rec 1"),
            F(1, k + 1, "active-flag"),
            F(0, k + 7, "error-delimiter"),
            F(1, k + 7, "error-delimiter"),
            F(0, again, "sof tx"),
            F(1, again, "sof rx"),
            F(1, again + l - 9, "tec 0 rec 0"),
            F(1, again + l - 2, "received " + text),
            F(0, again + l - 1, "transmitted " + text),
            F(0, again + l - 1, "tec 7 rec 0")};
}

// The n-th frame bit tagged with exactly flags (any index).
int32_t NthWith(const FdFrameBits& bits, uint32_t flags, int n = 0) {
    for (int32_t k = 0; k < bits.bits.stuffed.count; ++k) {
        if (bits.bits.tags[static_cast<size_t>(k)].flags == flags && n-- == 0) return k;
    }
    ADD_FAILURE() << "no bit tagged " << FlagNames(flags);
    return 0;
}

// Its dynamic stuff bit would follow the last data bit: the fixed stuff bit
// at the start of the stuff count stands in for it.
const FdFrame kStuffBeforeStuffCount = Fd(0x000, {0x0F, 0x0F});

// ISO 16845-1:2016 7.1 and 8.1, FD formats: valid FD frames received and
// transmitted, base and extended, CRC-17 and CRC-21, with and without the
// bit-rate switch, and the frame whose last data bit is followed by no
// dynamic stuff bit.
TEST_P(FdGroups, ValidFrames) {
    std::vector<Row> rows;
    for (const FdFrame& f : kFrames) {
        rows.push_back({"FD frame", f, {FdMode::Enabled}, nullptr, 0, [f](const FdCase& c) { return Good(c, f); }});
    }
    rows.push_back({"a stuff bit on the last bit before the stuff count",
                    kStuffBeforeStuffCount,
                    {FdMode::Enabled},
                    nullptr,
                    0,
                    [](const FdCase& c) {
                        EXPECT_TRUE(ClosesRun(c.Bits(), BitOf(c.Bits(), BitTag{STUFF_COUNT | STUFF, 0}) - 1));
                        return Good(c, kStuffBeforeStuffCount);
                    }});
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1:2016 7.2, 8.2 and 7.3, FD fields: stuff errors at dynamic and
// fixed stuff bits, the res bit's form error, with both nodes' flags at the
// nominal rate from the next bit and the frame sent again.
TEST_P(FdGroups, ErrorDetectionInFdFields) {
    const FdFrame zeros = kFrames[2];
    const FdFrame two = kFrames[0];
    auto invertAt = [](std::function<int32_t(const FdFrameBits&)> where) {
        return [where](FdCase& c) { c.Invert(where(c.Bits())); };
    };
    auto flags = [](FdFrame f, std::function<int32_t(const FdFrameBits&)> where, const char* tx, const char* rx) {
        return [=](const FdCase& c) {
            const int32_t k = where(c.Bits());
            return FlagsThenResend(c, f, k, std::string(tx) + " " + Tag(c.Bits(), k),
                                   std::string(rx) + " " + Tag(c.Bits(), k));
        };
    };
    auto fixedAtCrcStart = [](const FdFrameBits& b) { return BitOf(b, BitTag{STUFF_COUNT | STUFF, 0}); };
    auto fixedInCrc = [](const FdFrameBits& b) { return NthWith(b, CRC | STUFF, 1); };
    auto dataStuff = [](const FdFrameBits& b) { return NthWith(b, DATA | STUFF, 2); };
    auto res = [](const FdFrameBits& b) { return BitOf(b, BitTag{RES, 0}); };
    auto resRecessive = [res](FdCase& c) { c.ForceQuanta(res(c.Bits()), 0, c.TimingOf(0).QuantaPerBit(), 1); };
    const int64_t kResent = 600;  // frame bits: past the frame sent again
    const std::vector<Row> rows = {
        {"the fixed stuff bit at the start of the FD CRC field",
         two,
         {FdMode::Enabled},
         invertAt(fixedAtCrcStart),
         200,
         flags(two, fixedAtCrcStart, "bit", "stuff")},
        {"the fixed stuff bit standing in for a stuff bit on the last bit before the stuff count",
         kStuffBeforeStuffCount,
         {FdMode::Enabled},
         invertAt(fixedAtCrcStart),
         kResent,
         flags(kStuffBeforeStuffCount, fixedAtCrcStart, "bit", "stuff")},
        {"a fixed stuff bit in the CRC sequence (CRC-21)",
         zeros,
         {FdMode::Enabled},
         invertAt(fixedInCrc),
         kResent,
         flags(zeros, fixedInCrc, "bit", "stuff")},
        {"a dynamic stuff bit in the data phase",
         zeros,
         {FdMode::Enabled},
         invertAt(dataStuff),
         kResent,
         flags(zeros, dataStuff, "bit", "stuff")},
        {"res recessive: the receiver's form error",
         two,
         {FdMode::Enabled},
         resRecessive,
         kResent,
         flags(two, res, "bit", "form")},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1:2016 7.8, receiver bit timing in the data phase: a data bit
// disturbed in its phase segment 2 only is not read; disturbed from its
// sample point it is (the transmitter's bit error at once); BRS disturbed
// after its sample point, where phase segment 2 is already at the data
// rate, and the CRC delimiter after its sample point, where it is nominal
// again, are not read. Bit 0 of the first data byte (0xAA: recessive,
// after a dominant DLC bit) carries the disturbance.
TEST_P(FdGroups, ReceiverDataPhaseBitTiming) {
    const FdFrame f = kFrames[0];
    const BitTiming d = GetParam().data;
    const BitTiming n = GetParam().nominal;
    auto data0 = [](const FdFrameBits& b) { return BitOf(b, BitTag{DATA, 0}); };
    auto good = [f](const FdCase& c) { return Good(c, f); };
    const std::vector<Row> rows = {
        {"data bit disturbed in phase segment 2 only",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) { c.ForceQuanta(data0(c.Bits()), d.SampleQuanta(), d.tseg2, 0); },
         0,
         good},
        {"data bit disturbed from its sample point",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) { c.ForceQuanta(data0(c.Bits()), d.SampleQuanta() - 1, d.tseg2 + 1, 0); },
         0,
         [=](const FdCase& c) {
             // The transmitter's bit error at the data sample point; the
             // receiver, still at the data rate, takes the bit and the
             // transmitter's flag as six dominant bits: a stuff error.
             const int32_t k = data0(c.Bits());
             return std::vector<std::string>{F(0, 0, "sof tx"),           F(1, 0, "sof rx"),
                                             F(0, k, "error bit DATA 0"), F(0, k, "tec 8 rec 0"),
                                             F(0, k + 1, "active-flag"),  F(1, k + 4, "error stuff DATA|STUFF 4"),
                                             F(1, k + 4, "tec 0 rec 1"),  F(1, k + 5, "active-flag")};
         },
         true},
        {"BRS disturbed after its sample point (phase segment 2 at the data rate)",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) {
             c.ForceQuanta(BitOf(c.Bits(), BitTag{BRS, 0}), n.SampleQuanta(), d.tseg2, 0);
         },
         0,
         good},
        {"CRC delimiter disturbed after its sample point (phase segment 2 nominal)",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) {
             c.ForceQuanta(BitOf(c.Bits(), BitTag{CRC_DELIM, 0}), d.SampleQuanta(), n.tseg2, 0);
         },
         0,
         good},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1:2016 8.8, transmitter bit timing in the data phase: the
// transmitter reads its own data bits at the data sample point (no loop
// delay; the secondary sample point is in fd_delay_compensation_test.cpp).
TEST_P(FdGroups, TransmitterDataPhaseBitTiming) {
    const FdFrame f = kFrames[3];  // 64 bytes: the longest data phase
    const BitTiming d = GetParam().data;
    auto last = [](const FdFrameBits& b) { return b.switchBackBit - 1; };  // the last CRC bit
    auto esi = [](const FdFrameBits& b) { return BitOf(b, BitTag{ESI, 0}); };
    const std::vector<Row> rows = {
        {"last data-phase bit disturbed in phase segment 2 only",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) { c.ForceQuanta(last(c.Bits()), d.SampleQuanta(), d.tseg2, 1 - c.Level(last(c.Bits()))); },
         0,
         [f](const FdCase& c) { return Good(c, f); }},
        {"ESI, the first data-phase bit, disturbed from its sample point: bit error",
         f,
         {FdMode::Enabled},
         [=](FdCase& c) { c.ForceQuanta(esi(c.Bits()), d.SampleQuanta() - 1, d.tseg2 + 1, 1); },
         0,
         [=](const FdCase& c) {
             // The receiver reads ESI recessive and the transmitter's flag at
             // the data rate: DLC 0, so the fixed stuff bit at the start of
             // the stuff count is due four bits on, and is dominant.
             const int32_t k = esi(c.Bits());
             return std::vector<std::string>{F(0, 0, "sof tx"),          F(1, 0, "sof rx"),
                                             F(0, k, "error bit ESI 0"), F(0, k, "tec 8 rec 0"),
                                             F(0, k + 1, "active-flag"), F(1, k + 5, "error stuff STUFF|STUFF_COUNT 0"),
                                             F(1, k + 5, "tec 0 rec 1"), F(1, k + 6, "active-flag")};
         },
         true},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1:2016 protocol exception tests (ISO 11898-1:2015 FDF): a third
// node meets the FD frame; the classical node's form error at FDF and its
// flag destroying the frame, the FD-tolerant node's silent wait for an idle
// bus while the FD nodes finish the frame.
TEST_P(FdGroups, ProtocolException) {
    const FdFrame f = kFrames[0];
    auto fdf = [](const FdCase& c) { return BitOf(c.Bits(), BitTag{FDF, 0}); };
    const std::vector<Row> rows = {
        // Its flag meets BRS (the transmitter's bit error) and makes six
        // dominant bits for the FD receiver; the first dominant bit after
        // its own flag costs it eight more.
        {"classical node: form error at FDF",
         f,
         {FdMode::Enabled, FdMode::Classical},
         nullptr,
         30,
         [=](const FdCase& c) {
             const int32_t k = fdf(c);
             return std::vector<std::string>{F(0, 0, "sof tx"),
                                             F(1, 0, "sof rx"),
                                             F(2, 0, "sof rx"),
                                             F(2, k, "error form R0 0"),
                                             F(2, k, "tec 0 rec 1"),
                                             F(2, k + 1, "active-flag"),
                                             F(0, k + 2, "error bit BRS 0"),
                                             F(0, k + 2, "tec 8 rec 0"),
                                             F(0, k + 3, "active-flag"),
                                             F(1, k + 6, "error stuff DLC|STUFF 2"),
                                             F(1, k + 6, "tec 0 rec 1"),
                                             F(1, k + 7, "active-flag"),
                                             F(2, k + 7, "tec 0 rec 9"),
                                             F(0, k + 13, "error-delimiter"),
                                             F(1, k + 13, "error-delimiter"),
                                             F(2, k + 13, "error-delimiter")};
         },
         false,
         false,
         nullptr,
         true},
        {"FD-tolerant node: idle after the frame, no error",
         f,
         {FdMode::Enabled, FdMode::Tolerant},
         nullptr,
         0,
         [=](const FdCase& c) {
             const int64_t l = c.Length();
             return std::vector<std::string>{F(0, 0, "sof tx"),
                                             F(1, 0, "sof rx"),
                                             F(2, 0, "sof rx"),
                                             F(1, l - 2, "received " + TextOf(f)),
                                             F(0, l - 1, "transmitted " + TextOf(f)),
                                             F(2, 0, "idle")};
         },
         false,
         true},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1:2016 7.2 and 7.3, FD CRC field: a stuff count or CRC bit sent
// inverted where no stuff rule breaks is the receiver's CRC error, its flag
// after the ACK delimiter (the ACK slot is forced dominant, as by a node
// whose check matched), and the transmitter's form error at the flag's first
// bit; for CRC-17 (up to 16 bytes) and CRC-21 (above).
TEST_P(FdGroups, CrcErrorsInTheFdCrcField) {
    auto ackForced = [](FdCase& c) { c.ForceQuanta(c.Length() - 9, 0, GetParam().nominal.QuantaPerBit(), kDominant); };
    auto crcError = [](const FdCase& c) {
        const int64_t l = c.Length();
        // The receiver counts the error at the ACK delimiter and shows it
        // with its flag, at the first EOF bit, as in the classical table.
        return std::vector<std::string>{
            F(0, 0, "sof tx"),          F(1, 0, "sof rx"),          F(1, l - 7, "error crc EOF 0"),
            F(1, l - 8, "tec 0 rec 1"), F(1, l - 7, "active-flag"), F(0, l - 7, "error form EOF 0"),
            F(0, l - 7, "tec 8 rec 0"), F(0, l - 6, "active-flag")};
    };
    auto nth = [](uint32_t flags, int n) { return [=](const FdFrameBits& b) { return NthWith(b, flags, n); }; };
    const FdFrame crc17 = kFrames[1];
    const FdFrame crc21 = kFrames[2];
    const int64_t kToFlags = -1;  // to both flags' first bit
    const std::vector<Row> rows = {
        {"stuff count bit 0 (Gray code)",
         crc17,
         {FdMode::Enabled},
         ackForced,
         kToFlags,
         crcError,
         false,
         false,
         nth(STUFF_COUNT, 0)},
        {"stuff count bit 1",
         crc21,
         {FdMode::Enabled},
         ackForced,
         kToFlags,
         crcError,
         false,
         false,
         nth(STUFF_COUNT, 1)},
        {"CRC-17, first bit", crc17, {FdMode::Enabled}, ackForced, kToFlags, crcError, false, false, nth(CRC, 0)},
        {"CRC-17, a middle bit", crc17, {FdMode::Enabled}, ackForced, kToFlags, crcError, false, false, nth(CRC, 9)},
        {"CRC-21, first bit", crc21, {FdMode::Enabled}, ackForced, kToFlags, crcError, false, false, nth(CRC, 0)},
        {"CRC-21, a middle bit", crc21, {FdMode::Enabled}, ackForced, kToFlags, crcError, false, false, nth(CRC, 13)},
    };
    for (const Row& row : rows) {
        const FdFrameBits bits = BitsOf(row.frame);
        const int32_t k = row.sendInverted(bits);
        ASSERT_EQ(bits.bits.tags[static_cast<size_t>(k) + 1].flags & STUFF, 0u) << row.what;
    }
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timings, FdGroups, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<TimingPair>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace candev::net::test
