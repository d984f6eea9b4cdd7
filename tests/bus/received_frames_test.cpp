#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

using Bytes = std::vector<uint8_t>;

// --- Pending count ---------------------------------------------------------

struct PendingCase {
    const char* name;
    std::vector<uint32_t> block;  // command 1 as the instrument reports it
    int32_t readResult;
    uint32_t expected;
};

class PendingFrameCount : public DeviceTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingFrameCount, CountsWholeRecordsOfAValidReport) {
    const PendingCase& c = GetParam();
    port.readBacks[kCmdReceiveQueue] = {c.block};
    port.results = {c.readResult};
    EXPECT_EQ(device->GetPendingFrameCount(), c.expected);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Read(kCmdReceiveQueue, c.block)}));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, PendingFrameCount,
    ::testing::Values(PendingCase{"Empty", {0, 0, 0}, 1, 0}, PendingCase{"LessThanOneRecord", {0, 47, 0}, 1, 0},
                      PendingCase{"OneRecord", {0, 48, 0}, 1, 1}, PendingCase{"TenRecords", {0, 480, 0}, 1, 10},
                      PendingCase{"Word0IsNotRead", {0xFFFFFFFF, 480, 0}, 1, 10},
                      PendingCase{"LargestCount", {0, 0xFFFFFFFF, 0}, 1, 89478485},
                      PendingCase{"Word2Nonzero", {0, 480, 1}, 1, 0},
                      PendingCase{"FailedReadThatWroteTheBlock", {0, 480, 0}, 0, 0}),
    [](const ::testing::TestParamInfo<PendingCase>& p) { return std::string(p.param.name); });

// --- Records ---------------------------------------------------------------

struct Patch {
    std::size_t offset;
    Bytes bytes;
};

// A record whose every byte differs from its neighbours' and from the other
// records' (seed), with the given stretches laid over it.
Bytes Record(uint8_t seed, const std::vector<Patch>& patches) {
    Bytes record(kRxRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(seed + 3 * i);
    }
    for (const Patch& p : patches) {
        std::memcpy(record.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    return record;
}

// The two records of the worked example, as delivered and after ReadFrames.
const Bytes kStandardDelivered =
    Record(0x10, {{14, {0x44, 0x33, 0x22, 0x11}}, {19, {0x02}}, {20, {0x24, 0x70, 0x11, 0x22}}, {38, {0x05, 0x00}}});
const Bytes kStandardAfter =
    Record(0x10, {{14, {0x22, 0x11, 0x44, 0x33}}, {19, {0x02}}, {20, {0x23, 0x01, 0x11, 0x22}}, {38, {0x05, 0x80}}});
const Bytes kExtendedDelivered = Record(
    0x91, {{14, {0xFE, 0xFF, 0x01, 0x00}}, {19, {0x88}}, {20, {0x91, 0xA2, 0xB3, 0xC4, 1, 2, 3, 4, 5, 6, 7, 8}},
           {38, {0x00, 0x80}}});
const Bytes kExtendedAfter = Record(
    0x91, {{14, {0x01, 0x00, 0xFE, 0xFF}}, {19, {0x88}}, {20, {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}},
           {38, {0x00, 0x80}}});

inline constexpr uint8_t kGuard = 0x5A;

uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

PortCall TransferOf(std::vector<uint32_t> words) { return {PortOp::Transfer, 0, std::move(words)}; }

// Records placed at an odd offset of a guarded buffer, so that no field of
// theirs is aligned and any write outside them shows.
class ReadFramesTest : public DeviceTest {
protected:
    void Place(const std::vector<Bytes>& records) {
        storage.assign(1, kGuard);
        for (const Bytes& r : records) storage.insert(storage.end(), r.begin(), r.end());
        storage.push_back(kGuard);
    }
    uint8_t* Records() { return storage.data() + 1; }

    Bytes storage;
};

TEST_F(ReadFramesTest, WorkedExampleByteForByte) {
    Place({Bytes(kRxRecordSize, 0), Bytes(kRxRecordSize, 0)});
    Bytes delivered = kStandardDelivered;
    delivered.insert(delivered.end(), kExtendedDelivered.begin(), kExtendedDelivered.end());
    port.onTransfer = [&](TransferDescriptor& d) { std::memcpy(d.buffer, delivered.data(), delivered.size()); };

    EXPECT_EQ(device->ReadFrames(Records(), 2), 1);

    Bytes expected{kGuard};
    expected.insert(expected.end(), kStandardAfter.begin(), kStandardAfter.end());
    expected.insert(expected.end(), kExtendedAfter.begin(), kExtendedAfter.end());
    expected.push_back(kGuard);
    EXPECT_EQ(storage, expected);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{TransferOf({0, Low32(Records()), 96, 0, 0, 0})}));
}

// A failed transfer's buffer is not records: it stays exactly as the port
// left it, here one record delivered of three and the rest as before.
TEST_F(ReadFramesTest, FailedTransferLeavesTheBufferAsThePortLeftItAndReturns0) {
    Place({kExtendedDelivered, kStandardAfter, kStandardAfter});
    port.onTransfer = [&](TransferDescriptor& d) {
        std::memcpy(d.buffer, kStandardDelivered.data(), kStandardDelivered.size());
    };
    port.results = {0};
    EXPECT_EQ(device->ReadFrames(Records(), 3), 0);
    Bytes expected{kGuard};
    for (const Bytes* r : {&kStandardDelivered, &kStandardAfter, &kStandardAfter}) {
        expected.insert(expected.end(), r->begin(), r->end());
    }
    expected.push_back(kGuard);
    EXPECT_EQ(storage, expected);
}

TEST_F(ReadFramesTest, ThreeRecordsAreOneTransferOf144BytesAndItsResultComesBackUnchanged) {
    Place({kStandardDelivered, kStandardDelivered, kStandardDelivered});
    port.results = {7};
    EXPECT_EQ(device->ReadFrames(Records(), 3), 7);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{TransferOf({0, Low32(Records()), 144, 0, 0, 0})}));
}

struct RefusedRead {
    const char* name;
    bool nullBuffer;
    uint32_t count;
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const RefusedRead& c, std::ostream* os) { *os << c.name; }

class ReadFramesRefused : public ReadFramesTest, public ::testing::WithParamInterface<RefusedRead> {};

// Nothing could be described or written safely: no port call, buffer as it was.
TEST_P(ReadFramesRefused, Returns0WithoutAPortCallAndLeavesTheBuffer) {
    Place({kStandardDelivered});
    const Bytes before = storage;
    EXPECT_EQ(device->ReadFrames(GetParam().nullBuffer ? nullptr : Records(), GetParam().count), 0);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(storage, before);
}

INSTANTIATE_TEST_SUITE_P(Requests, ReadFramesRefused,
                         ::testing::Values(RefusedRead{"CountZero", false, 0}, RefusedRead{"NullBuffer", true, 1},
                                           RefusedRead{"ByteCountWouldWrap", false, 89478486},
                                           RefusedRead{"LargestCount", false, 0xFFFFFFFF}),
                         [](const ::testing::TestParamInfo<RefusedRead>& p) { return std::string(p.param.name); });

// The frame image at bytes 19-23: only info bit 7 chooses the identifier's
// width; the remote bit and the DLC play no part.
struct IdentifierCase {
    const char* name;
    Bytes delivered;  // bytes 19-23
    Bytes after;
};

class IdentifierConversion : public ReadFramesTest, public ::testing::WithParamInterface<IdentifierCase> {};

TEST_P(IdentifierConversion, FrameImageBytes) {
    Place({Record(0x33, {{19, GetParam().delivered}})});
    ASSERT_EQ(device->ReadFrames(Records(), 1), 1);
    EXPECT_EQ(Bytes(Records() + 19, Records() + 24), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    InfoBytes, IdentifierConversion,
    ::testing::Values(
        IdentifierCase{"StandardData", {0x02, 0x24, 0x70, 0x11, 0x22}, {0x02, 0x23, 0x01, 0x11, 0x22}},
        IdentifierCase{"StandardRemoteDlc15", {0x7F, 0x24, 0x70, 0x11, 0x22}, {0x7F, 0x23, 0x01, 0x11, 0x22}},
        // Logical shifts: the top identifier bit does not spread.
        IdentifierCase{"StandardAllOnes", {0x08, 0xFF, 0xFF, 0xAB, 0xCD}, {0x08, 0xFF, 0x07, 0xAB, 0xCD}},
        IdentifierCase{"ExtendedDlc0", {0x80, 0x91, 0xA2, 0xB3, 0xC4}, {0x80, 0x78, 0x56, 0x34, 0x12}},
        IdentifierCase{"ExtendedRemote", {0xC8, 0x91, 0xA2, 0xB3, 0xC4}, {0xC8, 0x78, 0x56, 0x34, 0x12}},
        IdentifierCase{"ExtendedAllOnes", {0x8F, 0xFF, 0xFF, 0xFF, 0xFF}, {0x8F, 0xFF, 0xFF, 0xFF, 0x1F}}),
    [](const ::testing::TestParamInfo<IdentifierCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace candev::test
