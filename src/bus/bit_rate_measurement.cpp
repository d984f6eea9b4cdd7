// Bit-rate measurement of a live bus from the instrument's bit-time readings.
#include "device/can_device.h"

namespace candev {

// Not built yet: returns 0 without a port call.
int32_t CCANDevice::MeasureBitRate(uint32_t* /*bitRate*/, uint32_t /*timeoutMs*/) { return 0; }

}  // namespace candev
