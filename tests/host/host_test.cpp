// Loads the built library at run time exactly as a host does and drives it
// through the operation table, knowing only the public declarations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "candev/can_device.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CreateFn = ICANDevice* (*)(IDevicePort*);

// The library, loaded once for the whole program.
CreateFn LoadCreate() {
#if defined(_WIN32)
    static HMODULE module = LoadLibraryA("candev.dll");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "CreateCANDevice")));
#else
    static void* module = dlopen(CANDEV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateFn>(dlsym(module, "CreateCANDevice"));
#endif
}

// A host's own port: keeps every write, answers reads from a table.
class HostPort final : public IDevicePort {
public:
    struct Written {
        uint32_t code;
        std::vector<uint32_t> words;
        bool operator==(const Written&) const = default;
    };

    int32_t QueryStatus(uint32_t* status) override {
        *status = statusWord;
        return 1;
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        const uint32_t words = code == 0 ? 7 : code == 1 ? 3 : code == 2 ? 6 : code == 5 ? 2 : code == 17 ? 8 : 15;
        writes.push_back({code, std::vector<uint32_t>(block, block + words)});
        return 1;
    }
    int32_t ReadBlock(uint32_t code, uint32_t*) override {
        reads.push_back(code);
        return 1;
    }
    int32_t Transfer(TransferDescriptor*) override { return 1; }

    uint32_t statusWord = 0;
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

TEST_F(HostTest, NullPortGivesNull) { EXPECT_EQ(create(nullptr), nullptr); }

TEST_F(HostTest, TimingWorkedExamples) {
    ASSERT_EQ(device->SetTiming(0x1C00, 100000000), 1);
    ASSERT_EQ(device->Start(), 1);
    ASSERT_EQ(device->SetTiming(0x0014, 100000000), 1);
    ASSERT_EQ(device->Start(), 1);
    ASSERT_EQ(device->Stop(), 1);
    const std::vector<HostPort::Written> expected = {
        {0, {1, 0x11C00, 0, 0, 0, 0, 0}},
        {1, {0x3333330, 0, 0}},
        {2, {0, 72000, 0x3333330, 0x1FFF06B0, 0, 0}},
        {5, {0x80000000, 11}},
        {0, {1, 0x10014, 0, 0, 0, 0, 0}},
        {1, {0x3333330, 0, 0}},
        {2, {0, 283496, 0x3333330, 0x1FFE5F70, 0, 0}},
        {5, {0x80000000, 48}},
        {17, std::vector<uint32_t>(8, 0)},
        {18, std::vector<uint32_t>(15, 0)},
        {5, {0, 0}},
    };
    EXPECT_EQ(port.writes, expected);
}

TEST_F(HostTest, StatusTests) {
    port.statusWord = 0x3;
    EXPECT_EQ(device->IsStatusMask3(), 1);
    EXPECT_EQ(device->IsStatusMask7(), 0);
    port.statusWord = 0x7;
    EXPECT_EQ(device->IsStatusMask7(), 1);
}

#if defined(_WIN32) && defined(__i386__)
// Calls entry 19 of the operation table the way a host built with the
// Microsoft compiler runs `delete`: __thiscall, this in ECX, one flags word
// on the stack that the callee pops. Reports how far ESP moved across the call.
void* CallScalarDeletingDestructor(void* object, uint32_t flags, int32_t* espDelta) {
    void** table = *static_cast<void***>(object);
    void* entry = table[18];
    void* result = nullptr;
    int32_t delta = 0;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[flags]\n\t"
        "call *%[entry]\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=d"(delta), "+c"(object)
        : [flags] "r"(flags), [entry] "D"(entry)
        : "esi", "memory", "cc");
    *espDelta = delta;
    return result;
}

TEST_F(HostTest, Entry19BehavesAsTheMicrosoftScalarDeletingDestructor) {
    ICANDevice* object = device;
    device = nullptr;  // entry 19 frees it
    int32_t espDelta = -1;
    void* returned = CallScalarDeletingDestructor(object, 1, &espDelta);
    EXPECT_EQ(returned, static_cast<void*>(object));
    EXPECT_EQ(espDelta, 0) << "the stack pointer is off after the call";
    EXPECT_TRUE(port.writes.empty());
}
#endif

}  // namespace
