// The 13-byte compact frame the encoder reads and received records carry:
// info byte (bit 7 extended, bit 6 remote, bits 3..0 DLC), the identifier as a
// little-endian integer (2 bytes standard, 4 bytes extended), then data bytes.
#pragma once

#include <array>
#include <cstdint>

#include "candev/can_device.h"

namespace candev {

using FrameImage = std::array<uint8_t, kFrameImageSize>;

inline constexpr uint8_t kInfoExtended = 0x80;
inline constexpr uint8_t kInfoRemote = 0x40;
inline constexpr uint8_t kInfoDlcMask = 0x0F;
inline constexpr uint32_t kMaxDataBytes = 8;

inline bool IsExtended(const uint8_t* image) { return (image[0] & kInfoExtended) != 0; }
inline bool IsRemote(const uint8_t* image) { return (image[0] & kInfoRemote) != 0; }
inline uint32_t Dlc(const uint8_t* image) { return image[0] & kInfoDlcMask; }
// Frame kind: 0 standard data, 1 standard remote, 2 extended data, 3 extended remote.
inline uint32_t FrameKind(const uint8_t* image) { return image[0] >> 6; }
// Data bytes on the wire: min(DLC, 8) in a data frame, none in a remote frame.
inline uint32_t DataBytesSent(const uint8_t* image) {
    return IsRemote(image) ? 0 : (Dlc(image) < kMaxDataBytes ? Dlc(image) : kMaxDataBytes);
}
// The identifier as sent: 11 bits (standard) or 29 bits (extended).
inline uint32_t Identifier(const uint8_t* image) {
    if (IsExtended(image)) {
        const uint32_t v = uint32_t{image[1]} | uint32_t{image[2]} << 8 | uint32_t{image[3]} << 16 |
                           uint32_t{image[4]} << 24;
        return v & 0x1FFFFFFF;
    }
    return (uint32_t{image[1]} | uint32_t{image[2]} << 8) & 0x7FF;
}
inline constexpr uint32_t kStandardIdBytes = 2;
inline constexpr uint32_t kExtendedIdBytes = 4;

// Writes the identifier little-endian into the byteCount identifier bytes (1..).
inline void PutIdentifier(uint8_t* image, uint32_t identifier, uint32_t byteCount) {
    for (uint32_t k = 0; k < byteCount; ++k) {
        image[1 + k] = static_cast<uint8_t>(identifier >> (8 * k));
    }
}

// Offset of data byte 0 within the image.
inline uint32_t DataOffset(const uint8_t* image) { return IsExtended(image) ? 5 : 3; }

}  // namespace candev
