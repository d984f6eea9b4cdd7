#include "receiver/canonical_image.h"

namespace candev {

namespace {

constexpr uint8_t kInfoKeptBits = kInfoExtended | kInfoRemote | kInfoDlcMask;
constexpr uint32_t kByteBits = 8;
constexpr uint32_t kByteMask = 0xFF;

void PutIdentifier(FrameImage& image, uint32_t identifier, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; ++k) {
        image[1 + k] = static_cast<uint8_t>((identifier >> (kByteBits * k)) & kByteMask);
    }
}

}  // namespace

FrameImage CanonicalImage(const uint8_t* image) {
    constexpr uint32_t kStandardIdBytes = 2;
    constexpr uint32_t kExtendedIdBytes = 4;
    FrameImage canonical{};
    canonical[0] = image[0] & kInfoKeptBits;
    PutIdentifier(canonical, Identifier(image), IsExtended(image) ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t offset = DataOffset(image);
    for (uint32_t k = 0; k < DataBytesSent(image); ++k) canonical[offset + k] = image[offset + k];
    return canonical;
}

}  // namespace candev
