// Fault injection wrapped around another driver port, as a host wraps its
// own: a failed call gives the library's 0 result and never reaches the port
// behind; the calls that pass reach it unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "candev/can_device.h"
#include "candev/port_protocol.h"
#include "recording_port.h"
#include "simulator/fault_injection.h"

namespace candev::test {
namespace {

using sim::PortOperation;

struct WrappedFault {
    const char* name;
    PortOperation op;
    uint32_t code;  // command code, or the Transfer kind
    std::function<int64_t(ICANDevice&)> call;
    std::vector<PortCall> reachedWhenFailing;  // what the port behind sees of the failing call
    std::vector<PortCall> reachedWhenPassing;  // and of the same call once the fault is spent
};

std::ostream& operator<<(std::ostream& out, const WrappedFault& c) { return out << c.name; }

uint8_t gBuffer[64];

const std::vector<WrappedFault>& WrappedFaults() {
    const uint32_t bufferWord = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gBuffer));
    static const std::vector<WrappedFault> cases = {
        {"QueryStatus", PortOperation::QueryStatus, 0, [](ICANDevice& d) { return d.IsStatusMask7(); },
         {}, {{PortOp::QueryStatus, 0, {0x7}}}},
        {"WriteBlock", PortOperation::WriteBlock, kCmdRunControl, [](ICANDevice& d) { return d.Start(); },
         {}, {Write(kCmdRunControl, {kRunEnable, 48})}},
        {"ReadBlock", PortOperation::ReadBlock, kCmdReceiveQueue,
         [](ICANDevice& d) { return d.GetPendingFrameCount(); }, {}, {Read(kCmdReceiveQueue, {0, 96, 0})}},
        // The layout read passes; only the segment's bulk read fails.
        {"Transfer", PortOperation::Transfer, kTransferSegment,
         [](ICANDevice& d) { return d.ReadSegment(gBuffer, 0, 0); },
         {Read(kCmdSampleLayout, {0, 64, 0, 640, 0, 0})},
         {Read(kCmdSampleLayout, {0, 64, 0, 640, 0, 0}),
          {PortOp::Transfer, 0, {kTransferSegment, bufferWord, 64, 0, 0, 0}}}},
    };
    return cases;
}

class WrappedPort : public ::testing::TestWithParam<WrappedFault> {
protected:
    void SetUp() override {
        inner.statusWords = {0x7, 0x7};
        inner.readBacks[kCmdReceiveQueue] = {{0, 96, 0}, {0, 96, 0}};
        inner.readBacks[kCmdSampleLayout] = {{0, 64, 0, 640, 0, 0}, {0, 64, 0, 640, 0, 0}};
        device = CreateCANDevice(&port);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) device->Release();
    }

    RecordingPort inner;
    sim::FaultInjectingPort port{inner};
    ICANDevice* device = nullptr;
};

TEST_P(WrappedPort, AFailedCallStopsAtTheWrapperAndTheNextOnePasses) {
    const WrappedFault& c = GetParam();
    port.Faults().FailNextCalls(c.op, c.code, 1);
    EXPECT_EQ(c.call(*device), 0);
    EXPECT_EQ(inner.calls, c.reachedWhenFailing);
    inner.calls.clear();
    EXPECT_NE(c.call(*device), 0);
    EXPECT_EQ(inner.calls, c.reachedWhenPassing);
    EXPECT_EQ(port.Faults().Calls(c.op, c.code), 2u);
}

TEST_P(WrappedPort, UnpluggedNothingReachesThePortBehind) {
    const WrappedFault& c = GetParam();
    port.Faults().Unplug();
    EXPECT_EQ(c.call(*device), 0);
    EXPECT_EQ(inner.calls, std::vector<PortCall>{});
    port.Faults().Plug();
    EXPECT_NE(c.call(*device), 0);
    EXPECT_EQ(inner.calls, c.reachedWhenPassing);
}

INSTANTIATE_TEST_SUITE_P(FaultInjectingPort, WrappedPort, ::testing::ValuesIn(WrappedFaults()),
                         [](const ::testing::TestParamInfo<WrappedFault>& param) { return std::string(param.param.name); });

// Unplugged, the status word reads 0 even where the port behind would say 7.
TEST(FaultInjectingPort, UnpluggedStatusReadsZero) {
    RecordingPort inner;
    inner.statusWords = {0x7};
    sim::FaultInjectingPort port(inner);
    port.Faults().Unplug();
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(port.QueryStatus(&status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(inner.calls.empty());
}

}  // namespace
}  // namespace candev::test
