// One received frame record: 48 bytes as ReadFrames leaves them, records back
// to back in the host's buffer (record i at byte 48 * i, no alignment).
//
//   bytes 0-13   the instrument's; not interpreted by the library
//   bytes 14-17  timestamp, little-endian 32-bit (the library restores the
//                order of its 16-bit halves, which arrive exchanged)
//   byte 18      the instrument's flag byte; not interpreted by the library
//   bytes 19-31  the frame as a frame image (candev/frame_image.h): the
//                library converts the identifier from the instrument's
//                left-aligned big-endian form
//   bytes 32-37  the instrument's
//   bytes 38-39  status word, little-endian 16-bit: the library sets bit 15
//                in every record it normalises; bits 14-0 are the instrument's
//   bytes 40-47  the instrument's
//
// As the instrument delivers it (before ReadFrames normalises it), the
// timestamp's 16-bit halves come exchanged, the identifier is big-endian and
// left-aligned (bits 15-5 of bytes 20-21 for a standard frame, bits 31-3 of
// bytes 20-23 for an extended one), and status bit 15 is clear.
//
// The timestamp's unit and the meaning of the instrument's bytes are the
// instrument's. The virtual instrument (simulator/virtual_instrument.h) fills
// bytes 0-3 with a sequence number (little-endian), the timestamp with the
// simulated bus time of the start of frame in microseconds, byte 18 with 1
// for a frame it sent itself (0 for another node's), and status bits 14-0
// with the bits the frame took on the bus, stuff bits included.
//
// Only a record of a ReadFrames call that returned nonzero holds a frame.
#pragma once

#include <stdint.h>

#include "candev/frame_image.h"

namespace candev {
namespace rx_record {

CANDEV_INLINE_CONSTANT size_t kTimestampOffset = 14;
CANDEV_INLINE_CONSTANT size_t kFlagsOffset = 18;
CANDEV_INLINE_CONSTANT size_t kImageOffset = 19;
CANDEV_INLINE_CONSTANT size_t kStatusOffset = 38;
CANDEV_INLINE_CONSTANT uint16_t kNormalised = 0x8000;  // status word bit the library sets
CANDEV_INLINE_CONSTANT size_t kIdentifierOffset = kImageOffset + frame_image::kIdentifierOffset;
// As delivered: low bits of the left-aligned identifier that carry none of it.
CANDEV_INLINE_CONSTANT unsigned kStandardIdPadBits = 5;  // 11-bit identifier in 16 bits
CANDEV_INLINE_CONSTANT unsigned kExtendedIdPadBits = 3;  // 29-bit identifier in 32 bits

// Record number index of a batch.
inline const uint8_t* At(const void* records, size_t index) {
    return static_cast<const uint8_t*>(records) + index * kRxRecordSize;
}
inline uint32_t Timestamp(const uint8_t* record) {
    const uint8_t* p = record + kTimestampOffset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint8_t Flags(const uint8_t* record) { return record[kFlagsOffset]; }
inline uint16_t Status(const uint8_t* record) {
    return static_cast<uint16_t>(record[kStatusOffset] | record[kStatusOffset + 1] << 8);
}
// The frame image inside the record; read it with candev::frame_image.
inline const uint8_t* Image(const uint8_t* record) { return record + kImageOffset; }

}  // namespace rx_record
}  // namespace candev
