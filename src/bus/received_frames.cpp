// Received frames: the pending count and the batch read with normalisation.
#include "device/can_device.h"

namespace candev {

// Not built yet: each returns 0 without a port call.
uint32_t CCANDevice::GetPendingFrameCount() { return 0; }
int32_t CCANDevice::ReadFrames(void* /*records*/, uint32_t /*count*/) { return 0; }

}  // namespace candev
