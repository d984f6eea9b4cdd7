// Windows: GetTickCount, Sleep and the C run-time's rand.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace candev::platform {

uint32_t TickCountMs() { return GetTickCount(); }
void SleepMs(uint32_t ms) { Sleep(ms); }
int32_t Rand() { return std::rand(); }

}  // namespace candev::platform
