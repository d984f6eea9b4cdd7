// What a host has: the library loaded at run time, its own port, and the
// public declarations. Shared by the host-level test files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "candev/can_device.h"

namespace host {

using CreateFn = CreateCANDeviceFunction;  // the public header's pointer type

// CreateCANDevice of the built library, loaded once for the whole program.
CreateFn LoadCreate();

// A host's own port: keeps every call, answers reads through handlers.
class HostPort final : public IDevicePort {
public:
    struct Written {
        uint32_t code;
        std::vector<uint32_t> words;
        bool operator==(const Written&) const = default;
    };

    int32_t QueryStatus(uint32_t* status) override;
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override;
    int32_t ReadBlock(uint32_t code, uint32_t* block) override;
    int32_t Transfer(TransferDescriptor* descriptor) override;

    uint32_t statusWord = 0;
    // Fills the block of a ReadBlock and returns the call's result; 1 when unset.
    std::map<uint32_t, std::function<int32_t(uint32_t* block)>> onRead;
    // Delivers a Transfer and returns its result; 1 when unset.
    std::function<int32_t(TransferDescriptor&)> onTransfer;

    std::vector<Written> writes;
    std::vector<uint32_t> reads;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        create = LoadCreate();
        ASSERT_NE(create, nullptr) << "library or CreateCANDevice not found";
        device = create(&port);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) device->Release();
    }

    CreateFn create = nullptr;
    HostPort port;
    ICANDevice* device = nullptr;
};

}  // namespace host
