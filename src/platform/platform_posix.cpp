// POSIX: the monotonic clock in milliseconds truncated to 32 bits, nanosleep
// and the C run-time's rand.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace candev::platform {

uint32_t TickCountMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // A signal cuts the sleep short; sleep out the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int32_t Rand() { return std::rand(); }

}  // namespace candev::platform
