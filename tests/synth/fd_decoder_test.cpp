// The FD receiver's error detection, one fault per row, and its agreement
// with the classical receiver on classical frames.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "fd_text.h"
#include "frame_text.h"
#include "receiver/bit_decoder.h"
#include "receiver/fd_bit_decoder.h"
#include "synth/fd_crc.h"
#include "synth/fd_encoder.h"
#include "synth/frame_encoder.h"

namespace candev::test {
namespace {

// A frame with a stuff bit in its data, 12 bytes: CRC-17.
FdFrame Fd12Bytes() { return MakeFdFrame(0x123, false, true, true, false, 9, {0xAA, 0xBB, 0xCC}); }
// Extended, 20 bytes: CRC-21.
FdFrame FdExtended20Bytes() { return MakeFdFrame(0x1ABCDEF0, true, true, false, true, 11, {0, 0, 0, 0, 0, 0xFF}); }
// Five equal bits end its data field: the fixed stuff bit stands for the dynamic one.
FdFrame FdStuffDueAtTheEndOfTheData() { return MakeFdFrame(0x123, false, true, false, false, 1, {0x1F}); }
FdFrame Classical() { return MakeFdFrame(0x7E0, false, false, false, false, 2, {0x00, 0x01}); }

// The bits of f with the CRC field rebuilt around another stuff count, its
// CRC made to match: only the stuff count is wrong.
BitVector WithStuffCount(const FdFrameBits& f, uint32_t stuffCount) {
    const int32_t fieldStart = FindTag(f.bits, STUFF_COUNT | STUFF);
    BitVector v;
    uint32_t crc = f.crcBits == kCrc17Bits ? kCrc17Initial : kCrc21Initial;
    std::string bits;
    for (int32_t i = 0; i < fieldStart; ++i) {
        const uint32_t bit = GetBit(f.bits.stuffed, i);
        bits += bit != 0 ? '1' : '0';
        crc = FdCrcStep(crc, bit, f.crcBits, f.crcBits == kCrc17Bits ? kCrc17Polynomial : kCrc21Polynomial);
    }
    for (uint32_t k = 0; k < kStuffCountBits; ++k) {
        crc = FdCrcStep(crc, stuffCount >> (3 - k) & 1u, f.crcBits,
                        f.crcBits == kCrc17Bits ? kCrc17Polynomial : kCrc21Polynomial);
    }
    const uint32_t total = kStuffCountBits + f.crcBits;
    const uint64_t field = uint64_t{stuffCount} << f.crcBits | crc;
    for (uint32_t j = 0; j < total; ++j) {
        if (j % 4 == 0) bits += bits.back() == '1' ? '0' : '1';
        bits += (field >> (total - 1 - j) & 1u) != 0 ? '1' : '0';
    }
    bits += std::string(10, '1');
    for (char c : bits) {
        const uint8_t b = c == '1' ? 1 : 0;
        AppendBits(v, &b, 1);
    }
    return v;
}

enum class Rewrite : uint8_t {
    None,
    NextCount,     // the stuff count of one more stuff bit, parity right
    ParityFlipped, // the right count with the wrong parity
};

struct FaultCase {
    const char* name;
    FdFrame (*frame)();
    BitTag flipped;           // the bit inverted; {0, 0}: the stuff count rewritten instead
    ErrorKind kind;           // None: the frame completes
    BitTag detectedAt;        // the receiver's name for the bit where it detects the error; {EOF, 0} for a CRC error
    int32_t after = 0;        // bits from the flipped one to that bit
    Rewrite rewrite = Rewrite::None;  // with the CRC made to match, so only the stuff count is wrong

    // By name: the bytes of the record hold padding.
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

// ISO 11898-1:2015 10.11 (error detection) and ISO 16845-1:2016's FD groups:
// the fixed stuff bit at the start of the FD CRC field, and a stuff bit due on
// the last bit before the stuff count, as rows of their own.
const FaultCase kFaultCases[] = {
    {"FixedStuffBitAtTheStartOfTheCrcField", Fd12Bytes, {STUFF_COUNT | STUFF, 0}, ErrorKind::Stuff, {STUFF_COUNT | STUFF, 0}},
    {"FixedStuffBitWithinTheCrc", Fd12Bytes, {CRC | STUFF, 4}, ErrorKind::Stuff, {CRC | STUFF, 4}},
    {"FixedStuffBitBeforeTheLastCrc17Bit", Fd12Bytes, {CRC | STUFF, 16}, ErrorKind::Stuff, {CRC | STUFF, 16}},
    {"FixedStuffBitBeforeTheLastCrc21Bit", FdExtended20Bytes, {CRC | STUFF, 20}, ErrorKind::Stuff, {CRC | STUFF, 20}},
    {"FixedStuffBitWhereADynamicOneWasDue", FdStuffDueAtTheEndOfTheData, {STUFF_COUNT | STUFF, 0}, ErrorKind::Stuff,
     {STUFF_COUNT | STUFF, 0}},
    // The fixed stuff bit is checked against the last data bit: a sixth equal bit.
    {"LastDataBitBeforeTheFixedStuffBit", FdStuffDueAtTheEndOfTheData, {DATA, 7}, ErrorKind::Stuff,
     {STUFF_COUNT | STUFF, 0}, 1},
    // The parity bit is followed by a fixed stuff bit: flipped, the two are equal.
    {"StuffCountParityBit", Fd12Bytes, {STUFF_COUNT, 3}, ErrorKind::Stuff, {CRC | STUFF, 0}, 1},
    {"DynamicStuffBitInTheData", Fd12Bytes, {DATA | STUFF, 27}, ErrorKind::Stuff, {DATA | STUFF, 27}},
    // Until FDF is read the stuff bit before it carries the classical name.
    {"DynamicStuffBitBeforeFdf", FdExtended20Bytes, {FDF | STUFF, 0}, ErrorKind::Stuff, {R1 | STUFF, 0}},
    {"DynamicStuffBitInTheClassicalCrc", Classical, {CRC | STUFF, 8}, ErrorKind::Stuff, {CRC | STUFF, 8}},
    {"StuffCountGrayBit", FdExtended20Bytes, {STUFF_COUNT, 1}, ErrorKind::Crc, {EOF, 0}},
    {"StuffCountAloneWrongWithAMatchingCrc", Fd12Bytes, {0, 0}, ErrorKind::Crc, {EOF, 0}, 0, Rewrite::NextCount},
    {"StuffCountParityAloneWrongWithAMatchingCrc", FdExtended20Bytes, {0, 0}, ErrorKind::Crc, {EOF, 0}, 0,
     Rewrite::ParityFlipped},
    {"Crc17Bit", Fd12Bytes, {CRC, 1}, ErrorKind::Crc, {EOF, 0}},
    {"Crc21Bit", FdExtended20Bytes, {CRC, 10}, ErrorKind::Crc, {EOF, 0}},
    {"ResRecessive", Fd12Bytes, {RES, 0}, ErrorKind::Form, {RES, 0}},
    {"CrcDelimiterDominant", Fd12Bytes, {CRC_DELIM, 0}, ErrorKind::Form, {CRC_DELIM, 0}},
    {"AckDelimiterDominant", FdExtended20Bytes, {ACK_DELIM, 0}, ErrorKind::Form, {ACK_DELIM, 0}},
    {"EofBitDominant", Fd12Bytes, {EOF, 3}, ErrorKind::Form, {EOF, 3}},
    {"LastEofBitDominantIsAnOverload", Fd12Bytes, {EOF, 6}, ErrorKind::None, {}},
    {"AckSlotDominantIsAnAcknowledgement", FdExtended20Bytes, {ACK_SLOT, 0}, ErrorKind::None, {}},
};

class FdReceiverFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(FdReceiverFaults, DetectsTheFaultWhereTheStandardSays) {
    const FaultCase& c = GetParam();
    FdFrameBits sent;
    BuildFdFrame(c.frame(), sent);
    BitVector bus = sent.bits.stuffed;
    int32_t at = -1;
    if (c.rewrite != Rewrite::None) {
        const uint32_t count = c.rewrite == Rewrite::NextCount ? StuffCountField(sent.dynamicStuffBits + 1)
                                                                : sent.stuffCount ^ 1u;
        bus = WithStuffCount(sent, count);
        FdDecodedFrame d;
        DecodeFdBits(bus, d);
        ASSERT_EQ(d.state, DecodeState::Failed);
        EXPECT_EQ(d.error.kind, ErrorKind::Crc);
        EXPECT_EQ(d.receivedCrc, d.computedCrc);
        EXPECT_EQ(d.receivedStuffCount, count);
        EXPECT_EQ(d.computedStuffCount, sent.stuffCount);
        EXPECT_EQ(d.error.position, FindTag(sent.bits, ACK_DELIM) + 1);
        return;
    }
    {
        for (size_t i = 0; i < sent.bits.tags.size() && at < 0; ++i) {
            if (sent.bits.tags[i] == c.flipped) at = static_cast<int32_t>(i);
        }
        ASSERT_GE(at, 0) << "no such bit in " << FdFrameText(c.frame());
        ToggleBit(bus, at);
    }
    FdDecodedFrame d;
    DecodeFdBits(bus, d);
    if (c.kind == ErrorKind::None) {
        EXPECT_EQ(d.state, DecodeState::Complete);
        EXPECT_EQ(d.frame, CanonicalFdFrame(c.frame()));
        EXPECT_EQ(d.overload, c.flipped.flags == EOF);
        EXPECT_EQ(d.acknowledged, c.flipped.flags == ACK_SLOT);
        return;
    }
    ASSERT_EQ(d.state, DecodeState::Failed);
    EXPECT_EQ(d.error.kind, c.kind);
    EXPECT_EQ(d.error.tag, c.detectedAt);
    if (c.kind == ErrorKind::Crc) {
        // Signalled from the bit after the ACK delimiter, where the flag begins.
        const int32_t afterAckDelimiter = FindTag(sent.bits, ACK_DELIM) + 1;
        EXPECT_EQ(d.error.position, afterAckDelimiter);
        EXPECT_EQ(d.error.flagStart, afterAckDelimiter);
    } else {
        EXPECT_EQ(d.error.position, at + c.after);
        EXPECT_EQ(d.error.flagStart, at + c.after + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Iso11898, FdReceiverFaults, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// The receiver drives the ACK slot only for a frame whose checks matched.
TEST(FdReceiver, AcknowledgesOnlyAFrameWhoseCrcAndStuffCountMatch) {
    FdFrameBits sent;
    BuildFdFrame(Fd12Bytes(), sent);
    const int32_t slot = FindTag(sent.bits, ACK_SLOT);
    for (const bool spoil : {false, true}) {
        BitVector bus = sent.bits.stuffed;
        if (spoil) ToggleBit(bus, FindTag(sent.bits, CRC) + 1);
        FdBitDecoder decoder;
        for (int32_t i = 0; i < slot; ++i) decoder.Push(GetBit(bus, i));
        EXPECT_EQ(decoder.NextTag(), (BitTag{ACK_SLOT, 0}));
        EXPECT_EQ(decoder.WillAcknowledge(), !spoil);
    }
}

// The data phase as the receiver sees it: from a recessive BRS to the CRC delimiter.
TEST(FdReceiver, IsInTheDataPhaseFromBrsToTheCrcDelimiter) {
    for (const bool brs : {false, true}) {
        FdFrameBits sent;
        BuildFdFrame(MakeFdFrame(0x55, false, true, brs, false, 3, {1, 2, 3}), sent);
        FdBitDecoder decoder;
        for (int32_t i = 0; i < sent.bits.stuffed.count; ++i) {
            decoder.Push(GetBit(sent.bits.stuffed, i));
            const BitRate rate = RateOf(sent, i);
            const bool dataAfterSamplePoint = rate == BitRate::NominalThenData || rate == BitRate::Data;
            ASSERT_EQ(decoder.InDataPhase(), dataAfterSamplePoint) << "brs " << brs << ", bit " << i;
        }
        EXPECT_EQ(decoder.Frame().switchPosition, sent.switchBit);
        EXPECT_EQ(decoder.Frame().switchBackPosition, sent.switchBackBit);
    }
}

// ISO 11898-1:2015 10.4.2.3: an error in the data phase ends it; the error flag goes at the nominal rate.
TEST(FdReceiver, LeavesTheDataPhaseAtAnError) {
    FdFrameBits sent;
    BuildFdFrame(MakeFdFrame(0x55, false, true, true, false, 9, {0xAA}), sent);
    BitVector bus = sent.bits.stuffed;
    const int32_t fixed = FindTag(sent.bits, CRC | STUFF);
    ToggleBit(bus, fixed);
    FdBitDecoder decoder;
    for (int32_t i = 0; i < fixed; ++i) decoder.Push(GetBit(bus, i));
    EXPECT_TRUE(decoder.InDataPhase());
    EXPECT_EQ(decoder.Push(GetBit(bus, fixed)), DecodeState::Failed);
    EXPECT_FALSE(decoder.InDataPhase());
}

// Before the level is read, the bit where FDF may stand carries the classical name.
TEST(FdReceiver, NamesTheFdfBitByTheClassicalReadingUntilItIsRead) {
    FdFrameBits sent;
    BuildFdFrame(MakeFdFrame(0x7FF, true, true, false, false, 0), sent);
    const int32_t fdf = FindTag(sent.bits, FDF);
    FdBitDecoder decoder;
    for (int32_t i = 0; i < fdf; ++i) decoder.Push(GetBit(sent.bits.stuffed, i));
    EXPECT_EQ(decoder.NextTag().flags & ~uint32_t{STUFF}, uint32_t{R1});
    decoder.Push(GetBit(sent.bits.stuffed, fdf));
    EXPECT_EQ(decoder.Frame().tags.back(), (BitTag{FDF, 0}));
    EXPECT_EQ(decoder.Frame().decodedFields & (R0 | R1 | FDF), uint32_t{FDF});
}

// On a classical frame, disturbed or not, the FD receiver finds what the
// classical receiver finds, as long as no recessive bit lands where FDF stands.
TEST(FdReceiverClassical, AgreesWithTheClassicalReceiverOnEveryDisturbedFrame) {
    std::mt19937 rng(0xC1A551Cu);
    FdFrameBits sent;
    for (int n = 0; n < 20000; ++n) {
        FdFrame f = MakeFdFrame(rng(), n % 2 == 1, false, false, false, static_cast<uint8_t>(n / 2 % 16), {},
                                n % 7 == 0);
        for (uint32_t j = 0; j < 8; ++j) f.data[j] = static_cast<uint8_t>(n % 3 == 0 ? rng() & rng() : rng() | rng());
        BuildFdFrame(f, sent);
        BitVector bus = sent.bits.stuffed;
        const int32_t flip = static_cast<int32_t>(rng() % static_cast<uint32_t>(bus.count + 1));
        if (flip < bus.count) ToggleBit(bus, flip);
        DecodedFrame classical;
        DecodeBits(bus, classical);
        FdDecodedFrame fd;
        DecodeFdBits(bus, fd);
        if (fd.frame.fd) continue;
        ASSERT_EQ(fd.state, classical.state) << n;
        ASSERT_EQ(fd.error, classical.error) << n << ": " << FdFrameText(f) << ", bit " << flip;
        ASSERT_EQ(fd.tags, classical.tags) << n << ": bit " << flip;
        ASSERT_EQ(fd.decodedFields, classical.decodedFields) << n << ": bit " << flip;
        ASSERT_EQ(fd.receivedCrc, classical.receivedCrc) << n;
        ASSERT_EQ(fd.computedCrc, classical.computedCrc) << n;
        ASSERT_EQ(fd.acknowledged, classical.acknowledged) << n;
        ASSERT_EQ(fd.overload, classical.overload) << n;
        if (classical.state == DecodeState::Complete) {
            ASSERT_EQ(ClassicalImage(fd.frame), classical.image) << n;
        }
    }
}

}  // namespace
}  // namespace candev::test
