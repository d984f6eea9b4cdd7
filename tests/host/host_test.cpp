// Loads the built library at run time exactly as a host does and drives it
// through the operation table, knowing only the public declarations.
#include <cstdint>
#include <vector>

#include "host_library.h"

namespace host {
namespace {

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
}  // namespace host
