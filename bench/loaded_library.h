// The shipped shared library, loaded as a host loads it: dlopen, then
// CreateCANDevice found with dlsym, and every operation called through the
// device's table. Its random bit comes from the C run-time's rand(), as in
// the field. Benchmarks only.
#pragma once

#include "candev/can_device.h"

namespace candev::bench {

// CreateCANDevice of the loaded library; null when it cannot be loaded
// (LoadError() says why).
CreateCANDeviceFunction LoadedCreate();
const char* LoadError();

}  // namespace candev::bench
