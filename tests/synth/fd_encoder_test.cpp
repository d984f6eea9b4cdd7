// The FD encoder against frames worked out by hand and by a separate model:
// CRC-17 and CRC-21, the stuff count, fixed stuff bits, field order per format.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "fd_text.h"
#include "frame_text.h"
#include "synth/fd_crc.h"
#include "synth/fd_encoder.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev::test {
namespace {

// ISO 11898-1:2015 10.4.2.6, 10.5: CRC-17 up to 16 bytes, CRC-21 above, over
// the dynamic stuff bits and the stuff count; the Gray-coded stuff count with
// even parity; a fixed stuff bit before the stuff count and every fourth bit
// after. The expected values were worked out with a bit-string model of the
// standard written apart from the encoder, as Model below is.
struct KnownFrame {
    const char* name;
    FdFrame frame;
    uint32_t crc;
    uint32_t crcBits;
    uint32_t dynamicStuffBits;
    uint32_t stuffCount;  // Gray code and parity, as sent
    int32_t bits;         // SOF through EOF
    const char* stuffed;  // the whole frame where given

    // By name: the bytes of the record hold padding.
    friend void PrintTo(const KnownFrame& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint8_t> Counting(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t j = 0; j < n; ++j) v[j] = static_cast<uint8_t>(j);
    return v;
}

FdFrame WithData(FdFrame f, const std::vector<uint8_t>& data) {
    for (size_t j = 0; j < data.size(); ++j) f.data[j] = data[j];
    return f;
}

const KnownFrame kKnownFrames[] = {
    {"Base12BytesWithBrs", MakeFdFrame(0x123, false, true, true, false, 9, {0xAA, 0xBB, 0xCC}), 0x1569, 17, 14,
     0b1010, 169,
     "0001001000110010101001101010101011101111001100000100000100000100000100000100000100000100000100000100000100000"
     "100000100000100000100001101010000110101101100100111111111111"},
    {"BaseEmpty", MakeFdFrame(0x000, false, true, false, false, 0), 0x72BF, 17, 3, 0b0101, 62,
     "00000100000100001000001001010100011010010010101111011111111111"},
    // Five equal bits end the data field: the fixed stuff bit alone follows, uncounted.
    {"StuffBitDueOnTheLastDataBit", MakeFdFrame(0x123, false, true, false, false, 1, {0x1F}), 0x1008D, 17, 1,
     0b0011, 68, "00010010001100100000101000111110001101000100001010010110111111111111"},
    {"Base64BytesOfOnesWithBrsAndEsi",
     WithData(MakeFdFrame(0x7FF, false, true, true, true, 15), std::vector<uint8_t>(64, 0xFF)), 0x1D95F4, 21, 105,
     0b0011, 681, nullptr},
    {"Extended32BytesCounting", WithData(MakeFdFrame(0x1ABCDEF0, true, true, true, false, 13), Counting(32)),
     0xD4285, 21, 20, 0b1100, 359, nullptr},
    {"Extended8ZerosWithEsi", MakeFdFrame(0, true, true, false, true, 8, {0, 0, 0, 0, 0, 0, 0, 0}), 0x15E41, 17, 18,
     0b0110, 160, nullptr},
    {"Base16BytesNoStuffBits", WithData(MakeFdFrame(0x555, false, true, false, false, 10), std::vector<uint8_t>(16, 0x55)),
     0x0D15, 17, 0, 0b0000, 187, nullptr},
    {"Base20ZerosTheFirstCrc21Length",
     WithData(MakeFdFrame(0x7E0, false, true, false, false, 11), std::vector<uint8_t>(20, 0)), 0x9661A, 21, 33,
     0b0011, 257, nullptr},
};

// The standard's FD frame as bit strings, sharing nothing with the encoder:
// fields written out, the five-bit rule applied to the string, the CRC as the
// remainder of a long division by the generator, the stuff count from a table.
struct ModelFrame {
    std::string bits;
    uint32_t crc = 0;
    uint32_t dynamicStuffBits = 0;
    uint32_t stuffCount = 0;
};

std::string Field(uint32_t value, int width) {
    std::string s;
    for (int k = width - 1; k >= 0; --k) s += (value >> k & 1u) != 0 ? '1' : '0';
    return s;
}

// The CRC as the remainder of a long division by the generator (width + 1
// bits): the message followed by width zeros, with the register's initial top
// bit added at the dividend's head, which is (x^(width-1) * x^len + message *
// x^width) mod the generator.
uint32_t LongDivision(const std::string& message, const std::string& generator) {
    const size_t width = generator.size() - 1;
    std::string dividend = message + std::string(width, '0');
    dividend[0] = dividend[0] == '1' ? '0' : '1';
    for (size_t i = 0; i < message.size(); ++i) {
        if (dividend[i] != '1') continue;
        for (size_t k = 0; k <= width; ++k) dividend[i + k] = dividend[i + k] == generator[k] ? '0' : '1';
    }
    return static_cast<uint32_t>(std::stoul(dividend.substr(message.size()), nullptr, 2));
}

ModelFrame Model(const FdFrame& f) {
    const uint32_t length = FdDataLength(f.dlc);
    std::string raw = "0";
    if (f.extended) {
        raw += Field(f.identifier >> 18, 11) + "11" + Field(f.identifier & 0x3FFFF, 18) + "0";
    } else {
        raw += Field(f.identifier, 11) + "00";
    }
    raw += std::string("10") + (f.brs ? "1" : "0") + (f.esi ? "1" : "0") + Field(f.dlc, 4);
    for (uint32_t j = 0; j < length; ++j) raw += Field(f.data[j], 8);
    ModelFrame m;
    int run = 0;
    char last = ' ';
    for (const char c : raw) {
        if (run == 5) {
            last = last == '1' ? '0' : '1';
            m.bits += last;
            ++m.dynamicStuffBits;
            run = 1;
        }
        m.bits += c;
        run = c == last ? run + 1 : 1;
        last = c;
    }
    const char* const kGrayWithParity[8] = {"0000", "0011", "0110", "0101", "1100", "1111", "1010", "1001"};
    const std::string count = kGrayWithParity[m.dynamicStuffBits % 8];
    m.stuffCount = static_cast<uint32_t>(std::stoul(count, nullptr, 2));
    const bool crc17 = length <= 16;
    const std::string generator = crc17 ? "110110100001011011" : "1100000010100010011001";
    m.crc = LongDivision(m.bits + count, generator);
    const std::string field = count + Field(m.crc, crc17 ? 17 : 21);
    for (size_t j = 0; j < field.size(); ++j) {
        if (j % 4 == 0) m.bits += m.bits.back() == '1' ? '0' : '1';
        m.bits += field[j];
    }
    m.bits += std::string(10, '1');
    return m;
}

class FdKnownFrames : public testing::TestWithParam<KnownFrame> {};

TEST_P(FdKnownFrames, CrcStuffCountAndBitsMatchTheModel) {
    const KnownFrame& k = GetParam();
    FdFrameBits out;
    BuildFdFrame(k.frame, out);
    EXPECT_EQ(out.crc, k.crc);
    EXPECT_EQ(out.crcBits, k.crcBits);
    EXPECT_EQ(out.dynamicStuffBits, k.dynamicStuffBits);
    EXPECT_EQ(out.stuffCount, k.stuffCount);
    EXPECT_EQ(out.stuffCount, StuffCountField(k.dynamicStuffBits));
    EXPECT_EQ(out.bits.stuffed.count, k.bits);
    const ModelFrame m = Model(k.frame);
    EXPECT_EQ(m.crc, k.crc);
    EXPECT_EQ(m.stuffCount, k.stuffCount);
    EXPECT_EQ(m.bits, BitString(out.bits.stuffed));
    if (k.stuffed != nullptr) {
        EXPECT_EQ(BitString(out.bits.stuffed), k.stuffed);
    }
}

INSTANTIATE_TEST_SUITE_P(Iso11898, FdKnownFrames, testing::ValuesIn(kKnownFrames),
                         [](const testing::TestParamInfo<KnownFrame>& param) { return std::string(param.param.name); });

// The same model against the encoder over random FD frames of every length,
// with long runs where stuffing and the stuff count matter most.
TEST(FdEncoderModel, SendsWhatTheBitStringModelSends) {
    std::mt19937 rng(0xFDu);
    FdFrameBits out;
    for (int n = 0; n < 3000; ++n) {
        FdFrame f = MakeFdFrame(rng() & 0x1FFFFFFF, n % 2 == 1, true, n % 3 == 0, n % 5 == 0,
                                static_cast<uint8_t>(n % 16));
        if (!f.extended) f.identifier &= 0x7FF;
        for (uint32_t j = 0; j < f.Length(); ++j) {
            const uint32_t v = rng();
            f.data[j] = static_cast<uint8_t>(n % 4 == 0 ? v & v >> 8 & v >> 16 : n % 4 == 1 ? v | v >> 8 : v);
        }
        BuildFdFrame(f, out);
        const ModelFrame m = Model(f);
        ASSERT_EQ(BitString(out.bits.stuffed), m.bits) << FdFrameText(f);
        ASSERT_EQ(out.crc, m.crc) << FdFrameText(f);
        ASSERT_EQ(out.stuffCount, m.stuffCount) << FdFrameText(f);
        ASSERT_EQ(out.dynamicStuffBits, m.dynamicStuffBits) << FdFrameText(f);
    }
}

// ISO 11898-1:2015 10.4.2.6: the stuff count's Gray code, each step one bit, and its even parity.
TEST(FdStuffCount, GrayCodeWithEvenParityForEveryCountModuloEight) {
    const uint32_t expected[8] = {0b0000, 0b0011, 0b0110, 0b0101, 0b1100, 0b1111, 0b1010, 0b1001};
    for (uint32_t n = 0; n < 16; ++n) EXPECT_EQ(StuffCountField(n), expected[n % 8]) << n;
}

// The CRC registers by themselves, from their initial value: a single 1 bit
// shifted in of a register holding only its top bit gives the polynomial
// (feedback 0), a 0 gives it too (feedback 1 from the top bit).
TEST(FdCrc, RegistersStartWithTheirTopBitSetAndFeedThePolynomial) {
    EXPECT_EQ(Crc17Step(kCrc17Initial, 0), kCrc17Polynomial);
    EXPECT_EQ(Crc17Step(kCrc17Initial, 1), 0u);
    EXPECT_EQ(Crc21Step(kCrc21Initial, 0), kCrc21Polynomial);
    EXPECT_EQ(Crc21Step(kCrc21Initial, 1), 0u);
    EXPECT_EQ(FdCrcBits(16), kCrc17Bits);
    EXPECT_EQ(FdCrcBits(20), kCrc21Bits);
}

struct FieldOrder {
    const char* name;
    FdFrame frame;
    std::vector<uint32_t> fields;  // the field of each bit SOF..DLC, stuff bits left out

    // By name: the bytes of the record hold padding.
    friend void PrintTo(const FieldOrder& c, std::ostream* os) { *os << c.name; }
};

// ISO 11898-1:2015 10.4: the four formats' fields up to the DLC. In FD frames
// RRS stands where RTR does, FDF where r0 (base) or r1 (extended) does.
const FieldOrder kFieldOrders[] = {
    {"ClassicalBase", MakeFdFrame(0x2AA, false, false, false, false, 0), {SOF, ID_BASE, RTR, IDE, R0, DLC}},
    {"ClassicalExtended", MakeFdFrame(0x2AA, true, false, false, false, 0), {SOF, ID_BASE, SRR, IDE, ID_EXT, RTR, R1, R0, DLC}},
    {"FdBase", MakeFdFrame(0x2AA, false, true, false, false, 0), {SOF, ID_BASE, RTR, IDE, FDF, RES, BRS, ESI, DLC}},
    {"FdExtended", MakeFdFrame(0x2AA, true, true, false, false, 0),
     {SOF, ID_BASE, SRR, IDE, ID_EXT, RTR, FDF, RES, BRS, ESI, DLC}},
};

class FdFieldOrder : public testing::TestWithParam<FieldOrder> {};

TEST_P(FdFieldOrder, FieldsFollowEachOtherAsTheFormatSays) {
    FdFrameBits out;
    BuildFdFrame(GetParam().frame, out);
    std::vector<uint32_t> fields;
    for (const BitTag& t : out.bits.tags) {
        if ((t.flags & STUFF) != 0 || t.index != 0) continue;
        if (t.flags == STUFF_COUNT) break;
        if (t.flags == CRC) break;
        fields.push_back(t.flags);
    }
    EXPECT_EQ(fields, GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(Iso11898, FdFieldOrder, testing::ValuesIn(kFieldOrders),
                         [](const testing::TestParamInfo<FieldOrder>& param) { return std::string(param.param.name); });

// ISO 11898-1:2015 10.5: in the FD CRC field a fixed stuff bit, the inverse of
// the bit before it, comes before stuff count bit 0 and before every fourth
// field bit after it: 6 with CRC-17, 7 with CRC-21; none after the last CRC bit.
TEST(FdFixedStuffBits, BeforeEveryFourthBitOfTheCrcField) {
    for (const uint8_t dlc : {uint8_t{0}, uint8_t{10}, uint8_t{11}, uint8_t{15}}) {
        FdFrameBits out;
        BuildFdFrame(MakeFdFrame(0x100, false, true, true, false, dlc), out);
        const int32_t first = FindTag(out.bits, STUFF_COUNT | STUFF);
        ASSERT_GE(first, 0);
        std::vector<BitTag> expected;
        const int32_t fieldBits = static_cast<int32_t>(kStuffCountBits + out.crcBits);
        for (int32_t j = 0; j < fieldBits; ++j) {
            const BitTag t = j < 4 ? BitTag{STUFF_COUNT, j} : BitTag{CRC, j - 4};
            if (j % 4 == 0) expected.push_back({t.flags | STUFF, t.index});
            expected.push_back(t);
        }
        const std::vector<BitTag> got(out.bits.tags.begin() + first, out.bits.tags.begin() + first + static_cast<int32_t>(expected.size()));
        EXPECT_EQ(got, expected) << "dlc " << int{dlc};
        EXPECT_EQ(out.bits.tags[static_cast<size_t>(first) + expected.size()], (BitTag{CRC_DELIM, 0}));
        int32_t fixed = 0;
        for (int32_t i = 0; i < out.bits.stuffed.count; ++i) fixed += IsFixedStuffBit(out, i) ? 1 : 0;
        EXPECT_EQ(fixed, (fieldBits + 3) / 4) << "dlc " << int{dlc};
        for (size_t k = 0; k < expected.size(); ++k) {
            if ((expected[k].flags & STUFF) == 0) continue;
            const int32_t at = first + static_cast<int32_t>(k);
            EXPECT_TRUE(IsFixedStuffBit(out, at));
            EXPECT_NE(GetBit(out.bits.stuffed, at), GetBit(out.bits.stuffed, at - 1)) << "dlc " << int{dlc} << " bit " << at;
        }
    }
}

// ISO 11898-1:2015 10.4.2.3: the data bit rate from BRS's sample point to the CRC delimiter's.
TEST(FdBitRateSwitch, FromBrsToTheCrcDelimiterOnlyWithBrsRecessive) {
    FdFrameBits out;
    BuildFdFrame(MakeFdFrame(0x7FF, false, true, true, false, 2, {0xFF, 0xFF}), out);
    const int32_t brs = FindTag(out.bits, BRS);
    const int32_t delimiter = FindTag(out.bits, CRC_DELIM);
    EXPECT_EQ(out.switchBit, brs);
    EXPECT_EQ(out.switchBackBit, delimiter);
    EXPECT_EQ(RateOf(out, brs - 1), BitRate::Nominal);
    EXPECT_EQ(RateOf(out, brs), BitRate::NominalThenData);
    EXPECT_EQ(RateOf(out, brs + 1), BitRate::Data);
    EXPECT_EQ(RateOf(out, delimiter - 1), BitRate::Data);
    EXPECT_EQ(RateOf(out, delimiter), BitRate::DataThenNominal);
    EXPECT_EQ(RateOf(out, delimiter + 1), BitRate::Nominal);

    BuildFdFrame(MakeFdFrame(0x7FF, false, true, false, false, 2, {0xFF, 0xFF}), out);
    EXPECT_EQ(out.switchBit, kNoSwitch);
    EXPECT_EQ(out.switchBackBit, kNoSwitch);
    EXPECT_EQ(RateOf(out, FindTag(out.bits, DATA)), BitRate::Nominal);
}

struct CanonicalCase {
    const char* name;
    FdFrame given;
    FdFrame canonical;

    // By name: the bytes of the record hold padding.
    friend void PrintTo(const CanonicalCase& c, std::ostream* os) { *os << c.name; }
};

const CanonicalCase kCanonicalCases[] = {
    {"FdDropsRemoteAndHighIdentifierBits", MakeFdFrame(0xFFFF, false, true, true, true, 1, {7, 8}, true),
     MakeFdFrame(0x7FF, false, true, true, true, 1, {7})},
    {"ClassicalDropsBrsAndEsi", MakeFdFrame(0x123, false, false, true, true, 2, {1, 2, 3}),
     MakeFdFrame(0x123, false, false, false, false, 2, {1, 2})},
    {"ClassicalDlcAboveEightCarriesEight", MakeFdFrame(0x123, false, false, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
     MakeFdFrame(0x123, false, false, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"ClassicalRemoteCarriesNoData", MakeFdFrame(0x123, false, false, false, false, 3, {1, 2, 3}, true),
     MakeFdFrame(0x123, false, false, false, false, 3, {}, true)},
    {"DlcKeepsFourBits", MakeFdFrame(0xFFFFFFFF, true, true, false, false, 0x19, {1}),
     MakeFdFrame(0x1FFFFFFF, true, true, false, false, 9, {1})},
};

class FdCanonical : public testing::TestWithParam<CanonicalCase> {};

TEST_P(FdCanonical, KeepsWhatTheBusCarries) { EXPECT_EQ(CanonicalFdFrame(GetParam().given), GetParam().canonical); }

INSTANTIATE_TEST_SUITE_P(Frames, FdCanonical, testing::ValuesIn(kCanonicalCases),
                         [](const testing::TestParamInfo<CanonicalCase>& param) { return std::string(param.param.name); });

// A classical frame through the FD encoder is the classical encoder's frame, bit and tag alike.
TEST(FdEncoderClassical, SendsWhatTheClassicalEncoderSends) {
    std::mt19937 rng(20261226);
    FdFrameBits out;
    FrameBits classical;
    for (int n = 0; n < 20000; ++n) {
        FdFrame f = MakeFdFrame(static_cast<uint32_t>(rng()), n % 2 == 1, false, false, false,
                                static_cast<uint8_t>(n / 2 % 16), {}, n / 32 % 2 == 1);
        for (uint32_t j = 0; j < 8; ++j) f.data[j] = static_cast<uint8_t>(n % 3 == 0 ? rng() & rng() : rng() | rng());
        f = CanonicalFdFrame(f);
        BuildFdFrame(f, out);
        BuildFrame(classical, ClassicalImage(f).data());
        ASSERT_EQ(BitString(out.bits.stuffed), BitString(classical.stuffed)) << FdFrameText(f);
        ASSERT_EQ(BitString(out.bits.raw), BitString(classical.raw)) << FdFrameText(f);
        ASSERT_EQ(out.bits.tags, classical.tags) << FdFrameText(f);
        ASSERT_EQ(out.crcBits, kCrcBits);
        ASSERT_FALSE(IsFixedStuffBit(out, FindTag(out.bits, CRC | STUFF))) << FdFrameText(f);
    }
}

}  // namespace
}  // namespace candev::test
