#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

inline constexpr uint32_t kAreaStart = 0x3333330;
inline constexpr uint32_t kSpan = 483183824;  // 0x20000000 - kAreaStart
inline constexpr uint32_t kUntouched = 0xA5A5A5A5;

// The command 2 block with words 1-3 as given and 0 and 5 marked, to show
// that they are not read.
std::vector<uint32_t> Layout(uint32_t length, uint32_t start, uint32_t end) {
    return {0xDEAD0000, length, start, end, 0x12345678, 0xDEAD0005};
}

// End of the area as SetTiming lays it out for a segment length.
constexpr uint32_t EndFor(uint32_t length) { return 0x20000000 - kSpan % length; }

uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

PortCall TransferOf(std::vector<uint32_t> words) { return {PortOp::Transfer, 0, std::move(words)}; }

// --- GetSegmentInfo --------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<uint32_t> block;
    int32_t readResult;
    int32_t expected;
    uint32_t length;  // kUntouched where the output must stay as it was
    uint32_t count;
};

class SegmentInfo : public DeviceTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(SegmentInfo, ReportsLengthAndCountWithBit8Cleared) {
    const InfoCase& c = GetParam();
    port.readBacks[kCmdSampleLayout] = {c.block};
    port.results = {c.readResult};
    uint32_t length = kUntouched;
    uint32_t count = kUntouched;
    EXPECT_EQ(device->GetSegmentInfo(&length, &count), c.expected);
    EXPECT_EQ((std::vector<uint32_t>{length, count}), (std::vector<uint32_t>{c.length, c.count}));
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Read(kCmdSampleLayout, c.block)}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SegmentInfo,
    ::testing::Values(
        InfoCase{"Rate500k", Layout(72000, kAreaStart, 0x1FFF06B0), 1, 1, 72000, 6710},
        InfoCase{"DefaultWord", Layout(283496, kAreaStart, EndFor(283496)), 1, 1, 283496, 1704},
        InfoCase{"Rate250kLosesBit8", Layout(144000, kAreaStart, EndFor(144000)), 1, 1, 144000, 3099},
        InfoCase{"Quotient300Gives44", Layout(72000, kAreaStart, kAreaStart + 300 * 72000), 1, 1, 72000, 44},
        InfoCase{"Quotient255Unchanged", Layout(1, 100, 355), 1, 1, 1, 255},
        InfoCase{"Quotient512Unchanged", Layout(1, 100, 612), 1, 1, 1, 512},
        InfoCase{"ResultHandedBackUnchanged", Layout(72000, kAreaStart, 0x1FFF06B0), 5, 5, 72000, 6710},
        InfoCase{"FailedReadWritesNothing", Layout(72000, kAreaStart, 0x1FFF06B0), 0, 0, kUntouched, kUntouched},
        // Nothing to divide by: refused before either output is written.
        InfoCase{"ZeroLengthWritesNothing", Layout(0, kAreaStart, 0x1FFF06B0), 1, 0, kUntouched, kUntouched}),
    [](const ::testing::TestParamInfo<InfoCase>& p) { return std::string(p.param.name); });

using SegmentInfoPointers = DeviceTest;

TEST_F(SegmentInfoPointers, NullOutputsAreRefusedBeforeAnyPortCall) {
    uint32_t out = kUntouched;
    EXPECT_EQ(device->GetSegmentInfo(nullptr, &out), 0);
    EXPECT_EQ(device->GetSegmentInfo(&out, nullptr), 0);
    EXPECT_EQ(out, kUntouched);
    EXPECT_TRUE(port.calls.empty());
}

// --- ReadSegment -----------------------------------------------------------

class ReadSegmentTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        port.readBacks[kCmdSampleLayout] = {Layout(72000, kAreaStart, 0x1FFF06B0)};
    }
    std::vector<PortCall> ExpectedCalls(uint32_t address, uint32_t param, uint32_t segment) {
        return {Read(kCmdSampleLayout, Layout(72000, kAreaStart, 0x1FFF06B0)),
                TransferOf({1, Low32(buffer), 72000, address, param, segment})};
    }

    uint8_t buffer[16] = {};
};

struct NumberCase {
    const char* name;
    uint32_t address;
    uint32_t segment;
};

class SegmentNumber : public ReadSegmentTest, public ::testing::WithParamInterface<NumberCase> {};

// The instrument's numbering: the last address of a segment already counts
// as the next one.
TEST_P(SegmentNumber, DescriptorCarriesTheNumberAndTheHostsValues) {
    EXPECT_EQ(device->ReadSegment(buffer, GetParam().address, 9), 72000u);
    EXPECT_EQ(port.calls, ExpectedCalls(GetParam().address, 9, GetParam().segment));
}

INSTANTIATE_TEST_SUITE_P(Addresses, SegmentNumber,
                         ::testing::Values(NumberCase{"AreaStart", 0x3333330, 0},
                                           NumberCase{"SecondToLastOfSegment0", 0x3344C6E, 0},
                                           NumberCase{"LastOfSegment0", 0x3344C6F, 1},
                                           NumberCase{"FirstOfSegment1", 0x3344C70, 1},
                                           NumberCase{"InsideSegment5", 0x338B181, 5},
                                           NumberCase{"JustBelowTheArea", 0x333332F, 0},
                                           NumberCase{"ZeroWrapsAround", 0, 58906}),
                         [](const ::testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

TEST_F(ReadSegmentTest, NegativeParamPassesThroughAsItsBits) {
    device->ReadSegment(buffer, kAreaStart, -2);
    EXPECT_EQ(port.calls, ExpectedCalls(kAreaStart, 0xFFFFFFFE, 0));
}

struct TransferOutcome {
    const char* name;
    int32_t transferResult;
    std::optional<uint32_t> rewrittenCount;
    uint32_t expected;
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const TransferOutcome& c, std::ostream* os) { *os << c.name; }

class ReadSegmentResult : public ReadSegmentTest, public ::testing::WithParamInterface<TransferOutcome> {};

TEST_P(ReadSegmentResult, IsTheByteCountThePortLeftOnSuccess) {
    const TransferOutcome& c = GetParam();
    port.results = {1, c.transferResult};
    port.onTransfer = [&](TransferDescriptor& d) {
        if (c.rewrittenCount) d.byteCount = *c.rewrittenCount;
    };
    EXPECT_EQ(device->ReadSegment(buffer, kAreaStart, 0), c.expected);
    EXPECT_EQ(port.calls, ExpectedCalls(kAreaStart, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Transfers, ReadSegmentResult,
                         ::testing::Values(TransferOutcome{"CountLeftAlone", 1, std::nullopt, 72000},
                                           TransferOutcome{"CountRewritten", 1, 1000, 1000},
                                           TransferOutcome{"CountRewrittenToZero", 1, 0, 0},
                                           TransferOutcome{"CountAboveTheSegmentIsCapped", 1, 72001, 72000},
                                           TransferOutcome{"CountFarAboveIsCapped", 1, 0xFFFFFFFF, 72000},
                                           TransferOutcome{"AnyNonzeroResult", 3, std::nullopt, 72000},
                                           TransferOutcome{"FailedTransferRewritten", 0, 1000, 0},
                                           TransferOutcome{"FailedTransfer", 0, std::nullopt, 0}),
                         [](const ::testing::TestParamInfo<TransferOutcome>& p) { return std::string(p.param.name); });

TEST_F(ReadSegmentTest, FailedLayoutReadOrZeroLengthEndsBeforeTheTransfer) {
    port.results = {0};
    EXPECT_EQ(device->ReadSegment(buffer, kAreaStart, 0), 0u);
    port.readBacks[kCmdSampleLayout] = {Layout(0, kAreaStart, 0x1FFF06B0)};
    EXPECT_EQ(device->ReadSegment(buffer, kAreaStart, 0), 0u);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Read(kCmdSampleLayout, Layout(72000, kAreaStart, 0x1FFF06B0)),
                                                 Read(kCmdSampleLayout, Layout(0, kAreaStart, 0x1FFF06B0))}));
}

TEST_F(ReadSegmentTest, NullBufferIsRefusedBeforeAnyPortCall) {
    EXPECT_EQ(device->ReadSegment(nullptr, kAreaStart, 0), 0u);
    EXPECT_TRUE(port.calls.empty());
}

}  // namespace
}  // namespace candev::test
