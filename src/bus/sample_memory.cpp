// Sample memory: the segment layout as the instrument reports it, and the
// bulk read of one segment. Nothing is kept: each call asks the instrument.
#include <cstddef>
#include <cstdint>

#include "device/can_device.h"
#include "candev/port_protocol.h"

namespace candev {

namespace {

// The segment count is reported with bit 8 cleared.
inline constexpr uint32_t kSegmentCountMask = 0xFFFFFEFF;

// Requires segmentLength != 0.
constexpr uint32_t SegmentCountOf(uint32_t areaStart, uint32_t areaEnd, uint32_t segmentLength) {
    return (areaEnd - areaStart) / segmentLength & kSegmentCountMask;
}

// The instrument numbers segments one address early: the last address of a
// segment already carries the next segment's number. Wraps below the area start.
// Requires segmentLength != 0.
constexpr uint32_t SegmentNumberOf(uint32_t address, uint32_t areaStart, uint32_t segmentLength) {
    return (address - areaStart + 1) / segmentLength;
}

}  // namespace

int32_t CCANDevice::GetSegmentInfo(uint32_t* segmentLength, uint32_t* segmentCount) {
    if (segmentLength == nullptr || segmentCount == nullptr) {
        return 0;
    }
    // Zeroed, so that a port answering success without filling the block
    // yields a zero length (refused below) rather than indeterminate words.
    uint32_t layout[kSampleLayoutWords] = {};
    const int32_t result = port_->ReadBlock(kCmdSampleLayout, layout);
    if (result == 0) {
        return 0;
    }
    const uint32_t length = layout[kSegmentLengthWord];
    // No layout has zero-length segments; nothing to count them by.
    if (length == 0) {
        return 0;
    }
    *segmentLength = length;
    *segmentCount = SegmentCountOf(layout[kAreaStartWord], layout[kAreaEndWord], length);
    return result;
}

uint32_t CCANDevice::ReadSegment(void* buffer, uint32_t address, int32_t param) {
    if (buffer == nullptr) {
        return 0;
    }
    uint32_t layout[kSampleLayoutWords] = {};
    if (port_->ReadBlock(kCmdSampleLayout, layout) == 0) {
        return 0;
    }
    const uint32_t length = layout[kSegmentLengthWord];
    if (length == 0) {
        return 0;
    }

    TransferDescriptor descriptor{};
    descriptor.kind = kTransferSegment;
    descriptor.buffer = buffer;
    descriptor.byteCount = length;
    descriptor.address = address;
    descriptor.param = static_cast<uint32_t>(param);
    descriptor.segment = SegmentNumberOf(address, layout[kAreaStartWord], length);
    if (port_->Transfer(&descriptor) == 0) {
        return 0;
    }
    // The port may have rewritten the count with the bytes it delivered. The
    // host sized its buffer by the segment length, so a larger count is never
    // handed on: the host would read past what it owns.
    return descriptor.byteCount < length ? descriptor.byteCount : length;
}

}  // namespace candev
