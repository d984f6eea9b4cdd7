// The 13-byte compact frame the encoder reads and received records carry, as
// the synthesis and the receiver handle it. Its layout, constants and readers
// are the public header's (candev/frame_image.h); these are the same readers
// with the widths the bit-level code counts in.
#pragma once

#include <array>
#include <cstdint>

#include "candev/can_device.h"
#include "candev/frame_image.h"

namespace candev {

using FrameImage = std::array<uint8_t, kFrameImageSize>;

inline constexpr uint8_t kInfoExtended = frame_image::kExtended;
inline constexpr uint8_t kInfoRemote = frame_image::kRemote;
inline constexpr uint8_t kInfoDlcMask = frame_image::kDlcMask;
inline constexpr uint32_t kMaxDataBytes = frame_image::kMaxDataBytes;
inline constexpr uint32_t kStandardIdBytes = frame_image::kStandardIdBytes;
inline constexpr uint32_t kExtendedIdBytes = frame_image::kExtendedIdBytes;

inline bool IsExtended(const uint8_t* image) { return frame_image::IsExtended(image); }
inline bool IsRemote(const uint8_t* image) { return frame_image::IsRemote(image); }
inline uint32_t Dlc(const uint8_t* image) { return frame_image::Dlc(image); }
// Frame kind: 0 standard data, 1 standard remote, 2 extended data, 3 extended remote.
inline uint32_t FrameKind(const uint8_t* image) { return (IsExtended(image) ? 2u : 0u) | (IsRemote(image) ? 1u : 0u); }
// Data bytes on the wire: min(DLC, 8) in a data frame, none in a remote frame.
inline uint32_t DataBytesSent(const uint8_t* image) { return frame_image::DataLength(image); }
// The identifier as sent: 11 bits (standard) or 29 bits (extended).
inline uint32_t Identifier(const uint8_t* image) { return frame_image::Identifier(image); }

// Writes the identifier little-endian into the byteCount identifier bytes.
inline void PutIdentifier(uint8_t* image, uint32_t identifier, uint32_t byteCount) {
    for (uint32_t k = 0; k < byteCount; ++k) {
        image[frame_image::kIdentifierOffset + k] = static_cast<uint8_t>(identifier >> (8 * k));
    }
}

// Offset of data byte 0 within the image.
inline uint32_t DataOffset(const uint8_t* image) { return static_cast<uint32_t>(frame_image::DataOffset(image)); }

}  // namespace candev
