// The library's only contact with the operating system: a 32-bit millisecond
// tick count, a sleep, and the C run-time's random numbers. One implementation
// per OS, and a fake for tests, chosen at link time.
#pragma once

#include <cstdint>

namespace candev::platform {

// Milliseconds on a monotonic counter, wrapping modulo 2^32.
uint32_t TickCountMs();
// Blocks the calling thread for about ms milliseconds.
void SleepMs(uint32_t ms);
// The C run-time's rand(); the library never seeds it. Its state is per
// thread in the Microsoft C run-time (msvcrt) and process-wide in glibc.
int32_t Rand();

}  // namespace candev::platform
