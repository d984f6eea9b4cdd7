// Every form of the record normalisation against a byte-by-byte model, on
// batches of every length up to a few groups, at every alignment, with info
// bytes of every value.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bus/record_normaliser.h"
#include "candev/can_device.h"

namespace candev::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The normalisation as the record layout states it, one byte at a time.
void Model(uint8_t* r) {
    const uint8_t exchanged[4] = {r[16], r[17], r[14], r[15]};
    for (int k = 0; k < 4; ++k) r[14 + k] = exchanged[k];
    if ((r[19] & 0x80) != 0) {
        const uint32_t id = (uint32_t{r[20]} << 24 | uint32_t{r[21]} << 16 | uint32_t{r[22]} << 8 | r[23]) >> 3;
        for (int k = 0; k < 4; ++k) r[20 + k] = static_cast<uint8_t>(id >> (8 * k));
    } else {
        const uint32_t id = (uint32_t{r[20]} << 8 | r[21]) >> 5;
        r[20] = static_cast<uint8_t>(id);
        r[21] = static_cast<uint8_t>(id >> 8);
    }
    r[39] = static_cast<uint8_t>(r[39] | 0x80);
}

// count records after offset guard bytes, random content, info bytes taken in turn.
Bytes Batch(std::size_t offset, std::size_t count, std::mt19937& random, uint32_t& info) {
    Bytes b(offset + count * kRxRecordSize + 8);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    for (std::size_t r = 0; r < count; ++r) b[offset + r * kRxRecordSize + 19] = static_cast<uint8_t>(info++);
    return b;
}

TEST(RecordNormaliser, EveryFormMatchesTheByteModel) {
    std::mt19937 random(7);
    uint32_t info = 0;
    for (std::size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 256}) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const Bytes delivered = Batch(offset, count, random, info);
            Bytes expected = delivered;
            for (std::size_t r = 0; r < count; ++r) Model(expected.data() + offset + r * kRxRecordSize);

            Bytes portable = delivered;
            NormaliseRecordsPortable(portable.data() + offset, count);
            EXPECT_EQ(portable, expected) << count << " records at offset " << offset;
            Bytes wide = delivered;
            if (NormaliseRecordsWide(wide.data() + offset, count)) {
                EXPECT_EQ(wide, expected) << count << " records at offset " << offset;
            }
            Bytes widest = delivered;
            if (NormaliseRecordsWidest(widest.data() + offset, count)) {
                EXPECT_EQ(widest, expected) << count << " records at offset " << offset;
            }
            Bytes chosen = delivered;
            NormaliseRecords(chosen.data() + offset, count);
            EXPECT_EQ(chosen, expected) << count << " records at offset " << offset;
        }
    }
    EXPECT_GE(info, 256u);  // every info byte was met
}

}  // namespace
}  // namespace candev::test
