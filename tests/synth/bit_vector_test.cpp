#include <gtest/gtest.h>

#include <cstdint>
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

// Every CAN field is sent most significant bit first; bits above n are ignored.
TEST(BitVector, AppendValueMsbFirstSendsTheLowNBitsHighestFirst) {
    const uint8_t plain[] = {0x23, 0x01};   // 0x123
    const uint8_t dirty[] = {0x23, 0xF9};   // 0x123 with bits 15..11 set
    for (const uint8_t* source : {plain, dirty}) {
        BitVector v;
        EXPECT_EQ(AppendValueMsbFirst(v, source, 11), 11);
        EXPECT_EQ(BitString(v), "00100100011");
        EXPECT_EQ(v.bytes, (Bytes{0x24, 0x06, 0x00}));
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
