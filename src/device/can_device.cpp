// Creation, lifetime and the status tests of the device object.
#include "device/can_device.h"

#include <new>

#include "candev/port_protocol.h"

namespace candev {

void CCANDevice::Release() { delete this; }

#if defined(_WIN32) && !defined(_MSC_VER)
void* CCANDevice::DestroySelf(uint32_t flags) {
    this->~CCANDevice();
    if ((flags & 1) != 0) {
        ::operator delete(this);
    }
    return this;
}
#endif

int32_t CCANDevice::StatusMatches(uint32_t mask) {
    // Zeroed first: a port that fails without writing the word reads as no bits set.
    uint32_t status = 0;
    (void)port_->QueryStatus(&status);
    return (status & mask) == mask ? 1 : 0;
}

int32_t CCANDevice::IsStatusMask3() { return StatusMatches(kPortStatusMask3); }
int32_t CCANDevice::IsStatusMask7() { return StatusMatches(kPortStatusMask7); }

}  // namespace candev

extern "C" ICANDevice* CANDEV_CALL CreateCANDevice(IDevicePort* port) {
    if (port == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) candev::CCANDevice(port);
}
