#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_text.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BitVector, OneBitInANewVectorKeepsTwoStorageBytes) {
    BitVector v;
    const uint8_t one = 1;
    EXPECT_EQ(AppendBits(v, &one, 1), 1u);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.bytes, (Bytes{0x01, 0x00}));
}

TEST(BitVector, AppendingNoBitsStillCreatesTheSpareBytes) {
    BitVector v;
    EXPECT_EQ(AppendBits(v, nullptr, 0), 0u);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.bytes, (Bytes{0x00, 0x00}));
}

TEST(BitVector, AppendTakesOnlyNBitsAndMergesAtAnUnalignedEnd) {
    BitVector v;
    const uint8_t three = 0x07;
    AppendBits(v, &three, 3);
    const uint8_t source[] = {0xFF, 0xFF};  // bits beyond n = 10 must stay out
    EXPECT_EQ(AppendBits(v, source, 10), 13u);
    EXPECT_EQ(v.bytes, (Bytes{0xFF, 0x1F, 0x00}));
}

TEST(BitVector, RefilledVectorHoldsExactlyCountOver8Plus2Bytes) {
    BitVector v;
    const std::vector<uint8_t> ones(16, 0xFF);
    AppendBits(v, ones.data(), 100);
    Clear(v);
    EXPECT_EQ(v.count, 0);
    EXPECT_TRUE(v.bytes.empty());
    AppendBits(v, ones.data(), 62);
    EXPECT_EQ(v.bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x00}));
}

TEST(BitVector, StorageNeverShrinksOnAppend) {
    BitVector v;
    v.bytes.assign(12, 0);  // more room than count / 8 + 2 needs
    const uint8_t one = 1;
    AppendBits(v, &one, 1);
    EXPECT_EQ(v.bytes.size(), 12u);
}

// Every CAN field is sent most significant bit first; bits above n are
// ignored. Values wider than a 64-bit word go in a word at a time, from
// the top, onto an aligned or an unaligned end.
TEST(BitVector, AppendValueMsbFirstSendsTheLowNBitsHighestFirst) {
    struct Row {
        const char* what;
        Bytes source;
        uint32_t n;
        uint32_t before;  // 1 bits already in the vector
        std::string expected;
    };
    const Row rows[] = {
        {"eleven bits", {0x23, 0x01}, 11, 0, "001 00100011"},
        {"eleven bits, bits 15..11 set in the source", {0x23, 0xF9}, 11, 0, "001 00100011"},
        {"72 bits: a word and a byte", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x89}, 72, 0,
         "10001001 00001000 00000111 00000110 00000101 00000100 00000011 00000010 00000001"},
        {"130 bits onto three bits: two words and two bits",
         {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21},
         130, 3,
         "111 01 00100000 00011111 00011110 00011101 00011100 00011011 00011010 00011001"
         "00011000 00010111 00010110 00010101 00010100 00010011 00010010 00010001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BitVector v;
        const uint8_t ones = 0xFF;
        AppendBits(v, &ones, row.before);
        const int32_t count = static_cast<int32_t>(row.before + row.n);
        EXPECT_EQ(AppendValueMsbFirst(v, row.source.data(), row.n), count);
        EXPECT_EQ(BitString(v), Bits(row.expected));
        EXPECT_EQ(v.bytes.size(), static_cast<size_t>(count / 8 + 2));
    }
    for (const Row& row : {rows[0], rows[1]}) {
        BitVector v;
        AppendValueMsbFirst(v, row.source.data(), row.n);
        EXPECT_EQ(v.bytes, (Bytes{0x24, 0x06, 0x00})) << row.what;
    }
}

TEST(BitVector, PositionsOutsideTheCountAreIgnored) {
    BitVector v;
    const uint8_t pattern = 0x05;
    AppendBits(v, &pattern, 3);
    const Bytes before = v.bytes;
    SetBit(v, 3, 1);
    SetBit(v, -1, 1);
    EXPECT_EQ(v.bytes, before);
    EXPECT_EQ(GetBit(v, 3), 0u);
    EXPECT_EQ(GetBit(v, -1), 0u);
    EXPECT_EQ(ToggleBit(v, -1), 0);
    EXPECT_EQ(ToggleBit(v, 3), 0);
    EXPECT_EQ(v.bytes, before);
}

TEST(BitVector, ToggleReturnsTheNewValue) {
    BitVector v;
    const uint8_t pattern = 0x05;  // 1 0 1
    AppendBits(v, &pattern, 3);
    EXPECT_EQ(ToggleBit(v, 0), 0);
    EXPECT_EQ(ToggleBit(v, 1), 1);
    SetBit(v, 2, 7);  // any nonzero value sets
    EXPECT_EQ(v.bytes, (Bytes{0x06, 0x00}));
}

TEST(FrameBits, AppendTagsNumbersFromZeroAndIgnoresNonPositiveCounts) {
    FrameBits f;
    AppendTags(f, CRC, 0);
    AppendTags(f, CRC, -3);
    EXPECT_TRUE(f.tags.empty());
    AppendTags(f, DLC, 4);
    EXPECT_EQ(f.tags, (std::vector<BitTag>{{DLC, 0}, {DLC, 1}, {DLC, 2}, {DLC, 3}}));
}

TEST(FrameBits, FindTagWantsEveryBitOfTheMask) {
    FrameBits f;
    EXPECT_EQ(FindTag(f, 0), -1);
    f.tags = {{SOF, 0}, {CRC, 0}, {DLC | STUFF, 2}, {CRC | STUFF, 4}, {CRC | STUFF, 5}};
    EXPECT_EQ(FindTag(f, 0), 0);
    EXPECT_EQ(FindTag(f, STUFF), 2);
    EXPECT_EQ(FindTag(f, CRC | STUFF), 3);
    EXPECT_EQ(FindTag(f, CRC | DLC), -1);
    f.tags = {{SOF, 0}, {CRC, 0}, {DLC | STUFF, 2}};
    EXPECT_EQ(FindTag(f, CRC | STUFF), -1);
}

}  // namespace
}  // namespace candev::test
