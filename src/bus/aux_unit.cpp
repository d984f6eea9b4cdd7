// The auxiliary unit (command 17) and the pass-through of the host's raw
// command 20 block.
#include "device/can_device.h"

namespace candev {

// Not built yet: each returns 0 without a port call.
int32_t CCANDevice::EnableAuxUnit() { return 0; }
int32_t CCANDevice::QueryAuxUnit(uint64_t* /*first*/, uint64_t* /*second*/, uint32_t* /*third*/) { return 0; }
int32_t CCANDevice::WriteRawBlock(const uint32_t* /*block*/) { return 0; }

}  // namespace candev
