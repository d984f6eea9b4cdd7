// The auxiliary unit (command 17) and the pass-through of the host's raw
// command 20 block.
#include <cstddef>
#include <cstdint>

#include "device/can_device.h"
#include "candev/port_protocol.h"

namespace candev {

namespace {

inline constexpr unsigned kWordBits = 32;

constexpr uint64_t JoinWords(uint32_t low, uint32_t high) { return uint64_t{high} << kWordBits | low; }

}  // namespace

int32_t CCANDevice::EnableAuxUnit() {
    uint32_t auxUnit[kAuxUnitWords] = {};
    auxUnit[kAuxStateWord] = kAuxUnitOn;
    return port_->WriteBlock(kCmdAuxUnit, auxUnit);
}

// Eight zero words: word 0 bit 0 clear switches the unit off. Stop calls it.
int32_t CCANDevice::DisableAuxUnit() {
    const uint32_t auxUnit[kAuxUnitWords] = {};
    return port_->WriteBlock(kCmdAuxUnit, auxUnit);
}

int32_t CCANDevice::QueryAuxUnit(uint64_t* first, uint64_t* second, uint32_t* third) {
    if (first == nullptr || second == nullptr || third == nullptr) {
        return 0;
    }
    uint32_t auxUnit[kAuxUnitWords] = {};
    if (port_->ReadBlock(kCmdAuxUnit, auxUnit) == 0) {
        return 0;
    }
    *first = JoinWords(auxUnit[kAuxFirstLowWord], auxUnit[kAuxFirstHighWord]);
    *second = JoinWords(auxUnit[kAuxSecondLowWord], auxUnit[kAuxSecondHighWord]);
    *third = auxUnit[kAuxThirdWord];
    return static_cast<int32_t>(auxUnit[kAuxStateWord] & kAuxUnitOn);
}

int32_t CCANDevice::WriteRawBlock(const uint32_t* block) {
    // The block's length is the port's business, so the library never reads
    // it; a null block is refused rather than handed to a port that would.
    if (block == nullptr) {
        return 0;
    }
    return port_->WriteBlock(kCmdRawBlock, block);
}

}  // namespace candev
