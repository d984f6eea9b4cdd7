/*
 * Checks device creation and the two status tests against a port that records its calls and
 * replays scripted answers. The creation tests make and release their own devices. The status
 * tests take device and port from the fixture and must script the port before asking the device,
 * because each question queries the port.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/can_device.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

TEST(CreateCANDevice, NullPortGivesNull) { EXPECT_EQ(CreateCANDevice(nullptr), nullptr); }

TEST(CreateCANDevice, NeitherCreationNorReleaseTouchesThePort) {
    RecordingPort port;
    ICANDevice* device = CreateCANDevice(&port);
    ASSERT_NE(device, nullptr);
    device->Release();
    EXPECT_TRUE(port.calls.empty());
}

TEST(CreateCANDevice, DefaultsAndIndependentObjects) {
    RecordingPort port;
    // The Stored accessors are reached through the concrete class, hence the cast down from the
    // interface. Both devices share one port, so only their own state can differ.
    auto* a = static_cast<CCANDevice*>(CreateCANDevice(&port));
    auto* b = static_cast<CCANDevice*>(CreateCANDevice(&port));
    ASSERT_NE(a, b);
    EXPECT_EQ(a->StoredTimingWord(), 0x0014);
    EXPECT_EQ(a->StoredSampleRate(), 100000000u);
    EXPECT_EQ(a->StoredSendFlag(), 0);
    a->SetTiming(0x1C00, 5);
    EXPECT_EQ(b->StoredTimingWord(), 0x0014);
    a->Release();
    b->Release();
}

// One status word with the results expected for masks 3 and 7. Every bit of the mask must be set:
// 0x5 lacks bit 1 and gives 0 for both, while 0xF gives 1 for both despite its extra bit.
struct StatusCase {
    uint32_t word;
    int32_t mask3;
    int32_t mask7;
};

class StatusMasks : public DeviceTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusMasks, TestAllBitsOfTheMask) {
    port.statusWords = {GetParam().word, GetParam().word};
    EXPECT_EQ(device->IsStatusMask3(), GetParam().mask3);
    EXPECT_EQ(device->IsStatusMask7(), GetParam().mask7);
    // Two questions, two queries: the first status word is not reused for the second.
    ASSERT_EQ(port.calls.size(), 2u);
    EXPECT_EQ(port.CountOf(PortOp::QueryStatus, 0), 2u);
}

INSTANTIATE_TEST_SUITE_P(Words, StatusMasks,
                         ::testing::Values(StatusCase{0x3, 1, 0}, StatusCase{0x7, 1, 1}, StatusCase{0xFFFFFFFF, 1, 1},
                                           StatusCase{0xF, 1, 1}, StatusCase{0x0, 0, 0}, StatusCase{0x1, 0, 0},
                                           StatusCase{0x2, 0, 0}, StatusCase{0x5, 0, 0}, StatusCase{0x6, 0, 0}),
                         [](const ::testing::TestParamInfo<StatusCase>& p) {
                             char name[16];
                             // The longest name, WordFFFFFFFF, needs 13 bytes with its terminator.
                             std::snprintf(name, sizeof name, "Word%X", p.param.word);
                             return std::string(name);
                         });

using StatusResult = DeviceTest;

TEST_F(StatusResult, FailedQueryWithoutWordReadsAsClear) {
    port.results = {0, 0};
    EXPECT_EQ(device->IsStatusMask3(), 0);
    EXPECT_EQ(device->IsStatusMask7(), 0);
}

// The word alone decides: the same zero results as above, now with 0x7 delivered, give 1.
TEST_F(StatusResult, QueryResultIsIgnoredWhenTheWordIsWritten) {
    port.results = {0, 0};
    port.statusWords = {0x7, 0x7};
    EXPECT_EQ(device->IsStatusMask3(), 1);
    EXPECT_EQ(device->IsStatusMask7(), 1);
}

}  // namespace
}  // namespace candev::test
