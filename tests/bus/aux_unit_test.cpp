#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

using AuxUnit = DeviceTest;

TEST_F(AuxUnit, EnableWritesState1AndHandsBackThePortResult) {
    port.results = {6};
    EXPECT_EQ(device->EnableAuxUnit(), 6);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Write(kCmdAuxUnit, {1, 0, 0, 0, 0, 0, 0, 0})}));
}

struct QueryCase {
    const char* name;
    std::vector<uint32_t> block;
    int32_t expected;
    std::vector<uint64_t> outputs;  // first, second, third
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryAuxUnitTest : public DeviceTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryAuxUnitTest, StateBitAndThreeValues) {
    const QueryCase& c = GetParam();
    port.readBacks[kCmdAuxUnit] = {c.block};
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t third = 0;
    EXPECT_EQ(device->QueryAuxUnit(&first, &second, &third), c.expected);
    EXPECT_EQ((std::vector<uint64_t>{first, second, third}), c.outputs);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Read(kCmdAuxUnit, c.block)}));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, QueryAuxUnitTest,
    ::testing::Values(
        QueryCase{"On", {1, 1, 2, 3, 4, 5, 0xEE, 0xFF}, 1, {0x200000001, 0x400000003, 5}},
        QueryCase{"AllBitsOfWord0", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80000000, 0xFFFFFFFF, 0, 0}, 1,
                  {0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFF}},
        QueryCase{"Off", {0, 7, 0, 0, 7, 0, 0, 0}, 0, {7, 0x700000000, 0}},
        QueryCase{"OnlyBit0Counts", {2, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<QueryCase>& p) { return std::string(p.param.name); });

TEST_F(AuxUnit, FailedQueryLeavesTheOutputs) {
    port.readBacks[kCmdAuxUnit] = {{1, 1, 2, 3, 4, 5, 6, 7}};
    port.results = {0};
    uint64_t first = 11;
    uint64_t second = 12;
    uint32_t third = 13;
    EXPECT_EQ(device->QueryAuxUnit(&first, &second, &third), 0);
    EXPECT_EQ((std::vector<uint64_t>{first, second, third}), (std::vector<uint64_t>{11, 12, 13}));
}

TEST_F(AuxUnit, NullOutputsAreRefusedBeforeAnyPortCall) {
    uint64_t wide = 11;
    uint32_t narrow = 13;
    EXPECT_EQ(device->QueryAuxUnit(nullptr, &wide, &narrow), 0);
    EXPECT_EQ(device->QueryAuxUnit(&wide, nullptr, &narrow), 0);
    EXPECT_EQ(device->QueryAuxUnit(&wide, &wide, nullptr), 0);
    EXPECT_EQ(wide, 11u);
    EXPECT_EQ(narrow, 13u);
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(AuxUnit, RawBlockPointerGoesToCommand20Unchanged) {
    const uint32_t block[3] = {0xA, 0xB, 0xC};
    port.results = {4};
    EXPECT_EQ(device->WriteRawBlock(block), 4);
    EXPECT_EQ(port.writePointers, (std::vector<const uint32_t*>{block}));
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Write(kCmdRawBlock, {})}));
}

TEST_F(AuxUnit, NullRawBlockIsRefusedBeforeAnyPortCall) {
    EXPECT_EQ(device->WriteRawBlock(nullptr), 0);
    EXPECT_TRUE(port.calls.empty());
}

}  // namespace
}  // namespace candev::test
