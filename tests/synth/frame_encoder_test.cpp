#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_text.h"
#include "synth/crc15.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The bit-serial CRC-15 of ISO 11898-1, written independently of the table form.
uint16_t BitSerialCrc15(const std::vector<uint32_t>& bits) {
    constexpr uint32_t kTopBit = 14;
    constexpr uint32_t kValueMask = 0x7FFF;
    uint32_t crc = 0;
    for (uint32_t bit : bits) {
        const uint32_t next = bit ^ ((crc >> kTopBit) & 1u);
        crc = (crc << 1) & kValueMask;
        if (next != 0) {
            crc ^= 0x4599;
        }
    }
    return static_cast<uint16_t>(crc);
}

void PushMsbFirst(std::vector<uint32_t>& bits, uint32_t value, uint32_t width) {
    for (uint32_t k = width; k-- > 0;) {
        bits.push_back((value >> k) & 1u);
    }
}

// SOF through the last data bit, straight from the image's fields.
std::vector<uint32_t> CrcCoveredBits(const FrameImage& image) {
    const uint8_t* p = image.data();
    std::vector<uint32_t> bits{0};
    const uint32_t id = Identifier(p);
    if (IsExtended(p)) {
        PushMsbFirst(bits, id >> 18, 11);
        PushMsbFirst(bits, 3, 2);
        PushMsbFirst(bits, id & 0x3FFFF, 18);
    } else {
        PushMsbFirst(bits, id, 11);
    }
    PushMsbFirst(bits, IsRemote(p) ? 4 : 0, 3);
    PushMsbFirst(bits, Dlc(p), 4);
    for (uint32_t j = 0; j < DataBytesSent(p); ++j) {
        PushMsbFirst(bits, p[DataOffset(p) + j], 8);
    }
    return bits;
}

uint16_t TableCrc(const FrameImage& image, CrcContext& context) {
    BuildCrcTable(context.table);
    return ComputeCrc(image.data(), context);
}

FrameBits Build(const FrameImage& image) {
    FrameBits f;
    BuildFrame(f, image.data());
    return f;
}

std::vector<int32_t> StuffPositions(const FrameBits& f) {
    std::vector<int32_t> positions;
    for (std::size_t i = 0; i < f.tags.size(); ++i) {
        if ((f.tags[i].flags & STUFF) != 0) {
            positions.push_back(static_cast<int32_t>(i));
        }
    }
    return positions;
}

uint32_t RawCrcField(const FrameBits& f) {
    uint32_t crc = 0;
    for (int32_t i = f.raw.count - 15; i < f.raw.count; ++i) {
        crc = crc << 1 | GetBit(f.raw, i);
    }
    return crc;
}

TEST(Crc15, CheckValueOverTheDigits) {
    std::vector<uint32_t> bits;
    for (char c : std::string("123456789")) {
        PushMsbFirst(bits, static_cast<uint8_t>(c), 8);
    }
    EXPECT_EQ(BitSerialCrc15(bits), 0x059E);
}

TEST(Crc15, TableEntriesFollowFromThePolynomial) {
    uint16_t table[256];
    BuildCrcTable(table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 0x4599);
    for (uint32_t i = 0; i < 256; ++i) {
        std::vector<uint32_t> bits;
        PushMsbFirst(bits, i, 8);
        ASSERT_EQ(table[i], BitSerialCrc15(bits)) << "entry " << i;
    }
}

TEST(Crc15, TableFormMatchesBitSerialFormOnRandomImages) {
    constexpr uint32_t kSeed = 0x15C4C;
    std::mt19937 rng(kSeed);
    CrcContext context{};
    for (int n = 0; n < 20000; ++n) {
        FrameImage image;
        for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
        const uint16_t expected = BitSerialCrc15(CrcCoveredBits(image));
        ASSERT_EQ(TableCrc(image, context), expected) << "seed " << kSeed << " image " << n << " info 0x" << std::hex
                                                     << int{image[0]};
    }
}

TEST(FrameEncoder, StandardWorkedExample) {
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    CrcContext context{};
    EXPECT_EQ(TableCrc(image, context), 0x04B7);
    EXPECT_EQ(context.bitCount, 35u);
    EXPECT_EQ(Bytes(context.buffer, context.buffer + 16),
              (Bytes{0x00, 0x91, 0x82, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    const FrameBits f = Build(image);
    EXPECT_EQ(BitString(f.raw), Bits("0 00100100011 000 0010 0001000100100010 000010010110111"));
    EXPECT_EQ(BitString(f.stuffed),
              Bits("0001 0010 0011 0000 0110 0001 0001 0010 0010 0000 1100 1011 0111 1111 1111 11"));
    std::vector<BitTag> tags;
    AddTags(tags, SOF, 0, 0);
    AddTags(tags, ID_BASE, 0, 10);
    AddTags(tags, RTR, 0, 0);
    AddTags(tags, IDE, 0, 0);
    AddTags(tags, R0, 0, 0);
    AddTags(tags, DLC, 0, 1);
    AddTags(tags, DLC | STUFF, 2, 2);
    AddTags(tags, DLC, 2, 3);
    AddTags(tags, DATA, 0, 15);
    AddTags(tags, CRC, 0, 3);
    AddTags(tags, CRC | STUFF, 4, 4);
    AddTags(tags, CRC, 4, 14);
    TrailerTags(tags);
    EXPECT_EQ(f.tags, tags);
    EXPECT_EQ(StuffPositions(f), (std::vector<int32_t>{17, 40}));
    EXPECT_EQ(f.stuffed.bytes, (Bytes{0x48, 0x0C, 0x86, 0x48, 0x04, 0xD3, 0xFE, 0x3F, 0x00}));
    EXPECT_EQ(f.raw.count, 50);
    EXPECT_EQ(f.raw.bytes.size(), 8u);
    EXPECT_EQ(f.stuffed.count, 62);
}

TEST(FrameEncoder, ExtendedWorkedExample) {
    const FrameImage image = {0x81, 0x2D, 0x1E, 0x0F, 0x00, 0xAA};
    CrcContext context{};
    EXPECT_EQ(TableCrc(image, context), 0x6957);
    EXPECT_EQ(context.bitCount, 47u);

    const FrameBits f = Build(image);
    EXPECT_EQ(BitString(f.raw),
              Bits("0 00000000011 1 1 110001111000101101 0 0 0 0001 10101010 110100101010111"));
    // Stuff bits in brackets: [1] after SOF and four ID_BASE bits, [1] after
    // five more 0s, [0] after five 1s ending with IDE, [1] after R0 and two DLC bits.
    EXPECT_EQ(BitString(f.stuffed),
              Bits("0 0000 1 00000 1 11 1 1 0 110001111000101101 0 0 0 00 1 01 10101010 110100101010111 "
                   "1 1 1 1111111"));
    std::vector<BitTag> tags;
    AddTags(tags, SOF, 0, 0);
    AddTags(tags, ID_BASE, 0, 3);
    AddTags(tags, ID_BASE | STUFF, 4, 4);
    AddTags(tags, ID_BASE, 4, 8);
    AddTags(tags, ID_BASE | STUFF, 9, 9);
    AddTags(tags, ID_BASE, 9, 10);
    AddTags(tags, SRR, 0, 0);
    AddTags(tags, IDE, 0, 0);
    AddTags(tags, ID_EXT | STUFF, 0, 0);
    AddTags(tags, ID_EXT, 0, 17);
    AddTags(tags, RTR, 0, 0);
    AddTags(tags, R1, 0, 0);
    AddTags(tags, R0, 0, 0);
    AddTags(tags, DLC, 0, 1);
    AddTags(tags, DLC | STUFF, 2, 2);
    AddTags(tags, DLC, 2, 3);
    AddTags(tags, DATA, 0, 7);
    AddTags(tags, CRC, 0, 14);
    TrailerTags(tags);
    EXPECT_EQ(f.tags, tags);
    EXPECT_EQ(StuffPositions(f), (std::vector<int32_t>{5, 11, 16, 40}));
    EXPECT_EQ(f.raw.count, 62);
    EXPECT_EQ(f.stuffed.count, 76);
    EXPECT_EQ(f.stuffed.bytes.size(), 11u);
}

TEST(FrameEncoder, BuildingTwiceIntoOneRecordGivesTheSameContent) {
    const FrameImage first = {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const FrameImage second = {0x02, 0x23, 0x01, 0x11, 0x22};
    FrameBits f;
    BuildFrame(f, first.data());
    BuildFrame(f, second.data());
    const FrameBits fresh = Build(second);
    EXPECT_EQ(BitString(f.raw), BitString(fresh.raw));
    EXPECT_EQ(f.stuffed.bytes, fresh.stuffed.bytes);
    EXPECT_EQ(f.tags, fresh.tags);
}

// Identifier bits beyond the frame format are neither sent nor covered by the CRC.
TEST(FrameEncoder, IdentifierBitsBeyondTheFormatAreIgnored) {
    const FrameBits standard = Build({0x00, 0xFF, 0x07});
    const FrameBits standardDirty = Build({0x00, 0xFF, 0xFF});
    EXPECT_EQ(standard.stuffed.bytes, standardDirty.stuffed.bytes);
    const FrameBits extended = Build({0x80, 0xFF, 0xFF, 0xFF, 0x1F});
    const FrameBits extendedDirty = Build({0x80, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(extended.stuffed.bytes, extendedDirty.stuffed.bytes);
}

struct EdgeFrame {
    const char* name;
    FrameImage image;
    uint32_t crc;
    int32_t rawCount;
    std::vector<int32_t> stuffPositions;
    BitTag lastStuffTag;
    int32_t stuffedCount;
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const EdgeFrame& c, std::ostream* os) { *os << c.name; }

class EdgeFrames : public ::testing::TestWithParam<EdgeFrame> {};

TEST_P(EdgeFrames, CrcStuffingAndCounts) {
    const EdgeFrame& c = GetParam();
    const FrameBits f = Build(c.image);
    EXPECT_EQ(RawCrcField(f), c.crc);
    EXPECT_EQ(f.raw.count, c.rawCount);
    EXPECT_EQ(StuffPositions(f), c.stuffPositions);
    EXPECT_EQ(f.tags[static_cast<std::size_t>(c.stuffPositions.back())], c.lastStuffTag);
    EXPECT_EQ(f.stuffed.count, c.stuffedCount);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EdgeFrames,
    ::testing::Values(
        // An all-zero frame has CRC 0: a 1 after every five 0 bits.
        EdgeFrame{"AllZero", {}, 0x0000, 34, {5, 11, 17, 23, 29, 35}, {CRC | STUFF, 11}, 50},
        EdgeFrame{"StandardRemote", {0x40}, 0x73C5, 34, {5, 11, 20}, {DLC | STUFF, 3}, 47},
        // The CRC ends in four 1 bits, which the trailer extends unstuffed.
        EdgeFrame{"Id7FF", {0x00, 0xFF, 0x07}, 0x272F, 34, {6, 12, 19}, {DLC | STUFF, 2}, 47},
        EdgeFrame{"IdFFFF", {0x00, 0xFF, 0xFF}, 0x272F, 34, {6, 12, 19}, {DLC | STUFF, 2}, 47},
        // ISO 11898-1 stuffs through the last CRC bit: CRC 0x7C20 ends in five 0s.
        EdgeFrame{"StuffAfterLastCrcBit", {0x00, 0x09, 0x00}, 0x7C20, 34, {5, 18, 26, 31, 38}, {CRC | STUFF, 14}, 49},
        EdgeFrame{"Dlc12SendsEightBytes",
                  {0x0C, 0x55, 0x05, 0xA5, 0x0F, 0xF0, 0x33, 0xCC, 0x00, 0xFF, 0x5A},
                  0x7AD9, 98, {36, 45, 64, 70, 75}, {DATA | STUFF, 52}, 113},
        // Runs of four after every stuff bit: 20 stuff bits in 98 raw bits,
        // more than a fifth of them.
        EdgeFrame{"StuffBitEveryFifthBit",
                  {0x08, 0x78, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C},
                  0x1921, 98, {5, 10, 15, 24, 29, 34, 39, 44, 49, 54, 59, 64, 69, 74, 79, 84, 89, 94, 99, 104},
                  {CRC | STUFF, 2}, 128},
        // The same in an extended frame, 000C3C3C#3C3C3C3C3C3C3C3C: 25 stuff
        // bits in 118 raw bits, sent as 153 levels.
        EdgeFrame{"ExtendedStuffBitEveryFifthBit",
                  {0x88, 0x3C, 0x3C, 0x0C, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C},
                  0x1798, 118,
                  {5, 11, 16, 21, 26, 31, 36, 41, 49, 54, 59, 64, 69, 74, 79, 84, 89, 94, 99, 104, 109, 114, 119, 124, 129},
                  {CRC | STUFF, 2}, 153},
        EdgeFrame{"ExtendedZero", {0x80}, 0x4610, 54, {5, 11, 21, 27, 33, 39, 45}, {CRC | STUFF, 0}, 71},
        EdgeFrame{"ExtendedRemoteDlc8", {0xC8, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1B4A, 54, {6, 12, 18, 24, 30, 36, 47},
                  {CRC | STUFF, 2}, 71}),
    [](const ::testing::TestParamInfo<EdgeFrame>& p) { return std::string(p.param.name); });

TEST(FrameEncoder, Dlc12SendsItsCodeAndSixtyFourDataBits) {
    const FrameBits f = Build({0x0C, 0x55, 0x05, 0xA5, 0x0F, 0xF0, 0x33, 0xCC, 0x00, 0xFF, 0x5A});
    // SOF, 11 identifier bits and 3 control bits precede the DLC.
    EXPECT_EQ(BitString(f.raw).substr(15, 4), "1100");
    std::vector<BitTag> dataTags;
    for (const BitTag& t : f.tags) {
        if (t.flags == DATA) dataTags.push_back(t);
    }
    std::vector<BitTag> expected;
    EXPECT_EQ(dataTags, AddTags(expected, DATA, 0, 63));
}

}  // namespace
}  // namespace candev::test
