// Synthesized transmission with error injection: SendFrame, its submission
// and wait, and the send flag.
#include "device/can_device.h"

namespace candev {

// Not built yet: each returns 0 without a port call.
int32_t CCANDevice::SendFrame(const uint8_t* /*frameImage*/, const SendOptions* /*options*/) { return 0; }
int32_t CCANDevice::SubmitInjection(uint32_t* /*block*/) { return 0; }
int32_t CCANDevice::SetSendFlag(int32_t /*enable*/) { return 0; }

}  // namespace candev
