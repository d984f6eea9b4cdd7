// Acquisition through the loaded library: received records normalised in a
// host's buffer, and a bit-rate measurement paced by the real clock.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_library.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

struct Patch {
    std::size_t offset;
    Bytes bytes;
};

// Starts from 0xEE filler, so that a byte changed outside the expected fields shows up in the
// comparison. Patches are not bounds-checked: offset plus length must stay within kRxRecordSize.
Bytes Record(const std::vector<Patch>& patches) {
    Bytes record(kRxRecordSize, 0xEE);
    for (const Patch& p : patches) std::memcpy(record.data() + p.offset, p.bytes.data(), p.bytes.size());
    return record;
}

Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

TEST_F(HostTest, ReceivedRecordsWorkedExample) {
    // Record 0 is standard: 0x2470 >> 5 is 0x123, stored low byte first as 23 01. Record 1 is
    // extended: 0x91A2B3C4 >> 3 is 0x12345678. The timestamp halves at offset 14 change places,
    // and bit 15 of the status at 38 ends up set; record 1 arrives with that bit already set and
    // is converted all the same.
    const Bytes delivered =
        Join(Record({{14, {0x44, 0x33, 0x22, 0x11}}, {19, {0x02}}, {20, {0x24, 0x70, 0x11, 0x22}}, {38, {0x05, 0x00}}}),
             Record({{14, {0xFE, 0xFF, 0x01, 0x00}},
                     {19, {0x88}},
                     {20, {0x91, 0xA2, 0xB3, 0xC4, 1, 2, 3, 4, 5, 6, 7, 8}},
                     {38, {0x00, 0x80}}}));
    const Bytes expected =
        Join(Record({{14, {0x22, 0x11, 0x44, 0x33}}, {19, {0x02}}, {20, {0x23, 0x01, 0x11, 0x22}}, {38, {0x05, 0x80}}}),
             Record({{14, {0x01, 0x00, 0xFE, 0xFF}},
                     {19, {0x88}},
                     {20, {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}},
                     {38, {0x00, 0x80}}}));

    // One byte in, so that no record field is aligned.
    Bytes storage(1 + delivered.size(), 0);
    uint8_t* records = storage.data() + 1;
    uint32_t requested = 0;
    port.onTransfer = [&](TransferDescriptor& d) {
        requested = d.byteCount;
        std::memcpy(d.buffer, delivered.data(), delivered.size());
        return 1;
    };
    EXPECT_EQ(device->ReadFrames(records, 2), 1);
    // Two records of 48 bytes each.
    EXPECT_EQ(requested, 96u);
    EXPECT_EQ(Bytes(records, records + expected.size()), expected);
}

TEST_F(HostTest, MeasureBitRateOnTheRealClock) {
    // Each read gets the same word, so the readings agree; 200 counts for 2 us make one count 10
    // ns.
    port.onRead[10] = [](uint32_t* word) {
        *word = 0x80000000 | 200;  // 2 us bit times: 500 kbit/s
        return 1;
    };
    uint32_t bitRate = 0;
    EXPECT_EQ(device->MeasureBitRate(&bitRate, 5000), 1);
    EXPECT_EQ(bitRate, 500000u);
    // Count and value: ten reads, each of code 10.
    EXPECT_EQ(port.reads, std::vector<uint32_t>(10, 10));
}

}  // namespace
}  // namespace host
