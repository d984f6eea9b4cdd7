// A device object bound to a recording port, created through the export as
// a host would, with the fake platform reset.
#pragma once

#include <gtest/gtest.h>

#include "device/can_device.h"
#include "fake_platform.h"
#include "recording_port.h"

namespace candev::test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform::Reset();
        device = static_cast<CCANDevice*>(CreateCANDevice(&port));
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { device->Release(); }

    RecordingPort port;
    CCANDevice* device = nullptr;
};

}  // namespace candev::test
