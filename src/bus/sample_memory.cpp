// Sample memory: the segment layout as the instrument reports it, and the
// bulk read of one segment.
#include "device/can_device.h"

namespace candev {

// Not built yet: each returns 0 without a port call.
int32_t CCANDevice::GetSegmentInfo(uint32_t* /*segmentLength*/, uint32_t* /*segmentCount*/) { return 0; }
uint32_t CCANDevice::ReadSegment(void* /*buffer*/, uint32_t /*address*/, int32_t /*param*/) { return 0; }

}  // namespace candev
