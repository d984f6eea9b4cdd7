#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus/timing.h"
#include "candev/port_protocol.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

// A timing word and sample rate with every block SetTiming and Start write.
struct TimingCase {
    uint16_t timingWord;
    uint32_t sampleRate;
    uint32_t bitRate;
    std::vector<uint32_t> command0;
    std::vector<uint32_t> command2;
    std::vector<uint32_t> command5;
};

// Printed by its inputs: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << "timing word 0x" << std::hex << c.timingWord << std::dec << " at " << c.sampleRate << " samples/s";
}

class TimingBlocks : public DeviceTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingBlocks, SetTimingThenStartWriteExactly) {
    const TimingCase& c = GetParam();
    EXPECT_EQ(BitRateOf(c.timingWord), c.bitRate);
    EXPECT_EQ(device->SetTiming(c.timingWord, c.sampleRate), 1);
    EXPECT_EQ(device->Start(), 1);
    const std::vector<PortCall> expected = {Write(kCmdBusTiming, c.command0),
                                            Write(kCmdReceiveQueue, {0x3333330, 0, 0}),
                                            Write(kCmdSampleLayout, c.command2), Write(kCmdRunControl, c.command5)};
    EXPECT_EQ(port.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TimingBlocks,
    ::testing::Values(
        // BRP 0, TSEG1 12, TSEG2 1: 500 kbit/s, 72000-sample segments, 6710 of them.
        TimingCase{0x1C00, 100000000, 500000, {1, 0x11C00, 0, 0, 0, 0, 0}, {0, 72000, 0x3333330, 0x1FFF06B0, 0, 0},
                   {0x80000000, 11}},
        // The default word: BRP 20, 126984 bit/s.
        TimingCase{0x0014, 100000000, 126984, {1, 0x10014, 0, 0, 0, 0, 0}, {0, 283496, 0x3333330, 0x1FFE5F70, 0, 0},
                   {0x80000000, 48}},
        // Slowest and fastest words.
        TimingCase{0xFFFF, 100000000, 5000, {1, 0x1FFFF, 0, 0, 0, 0, 0},
                   {0, 7200000, 0x3333330, 0x20000000 - 483183824u % 7200000, 0, 0}, {0x80000000, 1249}},
        TimingCase{0x0000, 100000000, 2666666, {1, 0x10000, 0, 0, 0, 0, 0},
                   {0, 13496, 0x3333330, 0x20000000 - 483183824u % 13496, 0, 0}, {0x80000000, 1}},
        // A sample rate above the time base wraps the divider.
        TimingCase{0x1C00, 150000000, 500000, {1, 0x11C00, 0, 0, 0, 0, 0},
                   {0, 108000, 0x3333330, 0x20000000 - 483183824u % 108000, 0xFFFFFFFF, 0}, {0x80000000, 11}},
        // SJW and SAM reach command 0 only.
        TimingCase{0x9CC0, 100000000, 500000, {1, 0x19CC0, 0, 0, 0, 0, 0}, {0, 72000, 0x3333330, 0x1FFF06B0, 0, 0},
                   {0x80000000, 11}}),
    [](const ::testing::TestParamInfo<TimingCase>& p) {
        char name[40];
        std::snprintf(name, sizeof name, "Word%04X_Rate%u", unsigned{p.param.timingWord}, p.param.sampleRate);
        return std::string(name);
    });

using SetTiming = DeviceTest;

TEST_F(SetTiming, StartUsesTheDefaultWordBeforeAnySetTiming) {
    EXPECT_EQ(device->Start(), 1);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Write(kCmdRunControl, {0x80000000, 48})}));
}

TEST_F(SetTiming, FailedTimingWriteStopsAtOnceAndKeepsTheValues) {
    port.results = {0};
    EXPECT_EQ(device->SetTiming(0x1C00, 50000000), 0);
    EXPECT_EQ(port.calls.size(), 1u);
    EXPECT_EQ(device->StoredTimingWord(), 0x1C00);
    EXPECT_EQ(device->StoredSampleRate(), 50000000u);
    device->Start();
    EXPECT_EQ(port.calls.back(), Write(kCmdRunControl, {0x80000000, 11}));
}

TEST_F(SetTiming, FailedFixedBlockWriteSkipsTheLayout) {
    port.results = {1, 0};
    EXPECT_EQ(device->SetTiming(0x1C00, 100000000), 0);
    EXPECT_EQ(port.calls.size(), 2u);
    EXPECT_EQ(port.CountOf(PortOp::WriteBlock, kCmdSampleLayout), 0u);
}

TEST_F(SetTiming, LayoutWriteResultIsHandedBackUnchanged) {
    port.results = {1, 1, 9};
    EXPECT_EQ(device->SetTiming(0x1C00, 100000000), 9);
}

// The layout divides by the segment length and the sample rate: without a
// segment length there is no layout to write.
TEST_F(SetTiming, SampleRateTooLowForALayoutReturns0WithoutCommand2) {
    for (const uint32_t sampleRate : {0u, 59259u}) {
        port.calls.clear();
        EXPECT_EQ(device->SetTiming(0x0000, sampleRate), 0);
        EXPECT_EQ(port.calls.size(), 2u);
        EXPECT_EQ(device->StoredSampleRate(), sampleRate);
    }
    EXPECT_EQ(device->SetTiming(0x0000, 59260), 1);
    EXPECT_EQ(port.calls.back().words[1], 8u);
}

using StopTest = DeviceTest;

TEST_F(StopTest, WritesAuxOffCancelAndStopWhateverTheResults) {
    port.results = {0, 0, 6};
    EXPECT_EQ(device->Stop(), 6);
    const std::vector<PortCall> expected = {Write(kCmdAuxUnit, std::vector<uint32_t>(8, 0)),
                                            Write(kCmdInjection, std::vector<uint32_t>(15, 0)),
                                            Write(kCmdRunControl, {0, 0})};
    EXPECT_EQ(port.calls, expected);
}

TEST_F(StopTest, DisableAuxUnitAndCancelSendAreOneWriteEach) {
    port.results = {4, 5};
    EXPECT_EQ(device->DisableAuxUnit(), 4);
    EXPECT_EQ(device->CancelSend(), 5);
    EXPECT_EQ(port.calls.size(), 2u);
}

}  // namespace
}  // namespace candev::test
