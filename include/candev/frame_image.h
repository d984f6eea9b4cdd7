// The 13-byte frame image: the compact form of one classical CAN frame that
// SendFrame takes and that bytes 19-31 of every record from ReadFrames hold.
//
//   byte 0   info: bit 7 extended frame, bit 6 remote frame, bits 5-4 not
//            read, bits 3-0 the DLC (0-15; 9-15 carry 8 data bytes)
//   standard frame (bit 7 clear):
//     bytes 1-2    identifier, little-endian 16-bit; bits 10-0 are sent
//     bytes 3-10   data bytes 0-7
//     bytes 11-12  not read
//   extended frame (bit 7 set):
//     bytes 1-4    identifier, little-endian 32-bit; bits 28-0 are sent
//     bytes 5-12   data bytes 0-7
//   Only the first min(DLC, 8) data bytes are read, none in a remote frame.
//
// The helpers below read and write that layout byte by byte (any alignment);
// they are inline and change nothing of the library's binary interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#  define CANDEV_INLINE_CONSTANT inline constexpr
#else
#  define CANDEV_INLINE_CONSTANT constexpr
#endif

// Byte sizes of the frame image and of one received frame record.
CANDEV_INLINE_CONSTANT size_t kFrameImageSize = 13;
CANDEV_INLINE_CONSTANT size_t kRxRecordSize = 48;

namespace candev {
namespace frame_image {

CANDEV_INLINE_CONSTANT uint8_t kExtended = 0x80;  // info byte: 29-bit identifier
CANDEV_INLINE_CONSTANT uint8_t kRemote = 0x40;    // info byte: remote frame
CANDEV_INLINE_CONSTANT uint8_t kDlcMask = 0x0F;   // info byte: data length code
CANDEV_INLINE_CONSTANT uint32_t kMaxStandardId = 0x7FF;
CANDEV_INLINE_CONSTANT uint32_t kMaxExtendedId = 0x1FFFFFFF;
CANDEV_INLINE_CONSTANT size_t kInfoOffset = 0;
CANDEV_INLINE_CONSTANT size_t kIdentifierOffset = 1;
CANDEV_INLINE_CONSTANT size_t kStandardIdBytes = 2;
CANDEV_INLINE_CONSTANT size_t kExtendedIdBytes = 4;
CANDEV_INLINE_CONSTANT size_t kStandardDataOffset = kIdentifierOffset + kStandardIdBytes;  // 3
CANDEV_INLINE_CONSTANT size_t kExtendedDataOffset = kIdentifierOffset + kExtendedIdBytes;  // 5
CANDEV_INLINE_CONSTANT uint32_t kMaxDataBytes = 8;
static_assert(kExtendedDataOffset + kMaxDataBytes == kFrameImageSize, "an extended frame fills the image");

inline bool IsExtended(const uint8_t* image) { return (image[kInfoOffset] & kExtended) != 0; }
inline bool IsRemote(const uint8_t* image) { return (image[kInfoOffset] & kRemote) != 0; }
inline uint8_t Dlc(const uint8_t* image) { return static_cast<uint8_t>(image[kInfoOffset] & kDlcMask); }

// The identifier as the frame sends it: 11 bits (standard) or 29 bits (extended).
inline uint32_t Identifier(const uint8_t* image) {
    if (IsExtended(image)) {
        return (static_cast<uint32_t>(image[1]) | static_cast<uint32_t>(image[2]) << 8 |
                static_cast<uint32_t>(image[3]) << 16 | static_cast<uint32_t>(image[4]) << 24) &
               kMaxExtendedId;
    }
    return (static_cast<uint32_t>(image[1]) | static_cast<uint32_t>(image[2]) << 8) & kMaxStandardId;
}

// Data bytes on the wire: min(DLC, 8) in a data frame, none in a remote frame.
inline uint32_t DataLength(const uint8_t* image) {
    return IsRemote(image) ? 0u : (Dlc(image) < kMaxDataBytes ? Dlc(image) : kMaxDataBytes);
}
// Position of data byte 0: byte 3 of a standard image, byte 5 of an extended one.
inline size_t DataOffset(const uint8_t* image) { return IsExtended(image) ? kExtendedDataOffset : kStandardDataOffset; }
inline const uint8_t* Data(const uint8_t* image) { return image + DataOffset(image); }

// Writes a whole image: the info byte, the identifier (masked to the format's
// width), DataLength data bytes from data (null: zeros), every other byte 0.
inline void Build(uint8_t* image, uint32_t identifier, bool extended, bool remote, uint8_t dlc,
                  const uint8_t* data) {
    for (size_t k = 0; k < kFrameImageSize; ++k) {
        image[k] = 0;
    }
    image[kInfoOffset] =
        static_cast<uint8_t>((extended ? kExtended : 0) | (remote ? kRemote : 0) | (dlc & kDlcMask));
    const uint32_t id = identifier & (extended ? kMaxExtendedId : kMaxStandardId);
    const size_t idBytes = extended ? kExtendedIdBytes : kStandardIdBytes;
    for (size_t k = 0; k < idBytes; ++k) {
        image[kIdentifierOffset + k] = static_cast<uint8_t>(id >> (8 * k));
    }
    const size_t offset = kIdentifierOffset + idBytes;
    const size_t length = DataLength(image);
    // The bound on offset + k always holds; it lets compilers see that too.
    for (size_t k = 0; data != nullptr && k < length && offset + k < kFrameImageSize; ++k) {
        image[offset + k] = data[k];
    }
}

}  // namespace frame_image
}  // namespace candev
