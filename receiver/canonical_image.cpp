#include "receiver/canonical_image.h"

namespace candev {

namespace {

constexpr uint8_t kInfoKeptBits = kInfoExtended | kInfoRemote | kInfoDlcMask;

}  // namespace

FrameImage CanonicalImage(const uint8_t* image) {
    FrameImage canonical{};
    canonical[0] = image[0] & kInfoKeptBits;
    PutIdentifier(canonical.data(), Identifier(image), IsExtended(image) ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t offset = DataOffset(image);
    for (uint32_t k = 0; k < DataBytesSent(image); ++k) canonical[offset + k] = image[offset + k];
    return canonical;
}

}  // namespace candev
