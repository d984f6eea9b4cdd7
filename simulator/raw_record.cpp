#include "simulator/raw_record.h"

namespace candev::sim {

namespace {

constexpr size_t kSequenceAt = 0;
constexpr size_t kTimestampAt = 14;
constexpr size_t kSourceAt = 18;
constexpr size_t kInfoAt = 19;
constexpr size_t kIdentifierAt = 20;
constexpr size_t kStandardDataAt = 22;
constexpr size_t kExtendedDataAt = 24;
constexpr size_t kBusBitsAt = 38;
constexpr uint32_t kStandardIdShift = 5;  // left-aligned in a 16-bit word
constexpr uint32_t kExtendedIdShift = 3;  // left-aligned in a 32-bit word
constexpr uint32_t kHalfShift = 16;
constexpr uint32_t kBusBitsMask = 0x7FFF;
constexpr uint32_t kByteBits = 8;
constexpr uint32_t kByteMask = 0xFF;

void PutLittleEndian(RawRecord& r, size_t at, uint32_t value, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; ++k) r[at + k] = static_cast<uint8_t>(value >> (kByteBits * k) & kByteMask);
}

void PutBigEndian(RawRecord& r, size_t at, uint32_t value, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; ++k) {
        r[at + k] = static_cast<uint8_t>(value >> (kByteBits * (bytes - 1 - k)) & kByteMask);
    }
}

}  // namespace

RawRecord EncodeRawRecord(const FrameImage& image, const RecordStamp& stamp) {
    RawRecord r{};
    PutLittleEndian(r, kSequenceAt, stamp.sequence, sizeof(uint32_t));
    const uint32_t t = stamp.timestampUs;
    PutLittleEndian(r, kTimestampAt, t << kHalfShift | t >> kHalfShift, sizeof(uint32_t));
    r[kSourceAt] = stamp.ownFrame ? 1 : 0;
    r[kInfoAt] = image[0];
    const uint8_t* img = image.data();
    const uint32_t dataAt = IsExtended(img) ? kExtendedDataAt : kStandardDataAt;
    if (IsExtended(img)) {
        PutBigEndian(r, kIdentifierAt, Identifier(img) << kExtendedIdShift, sizeof(uint32_t));
    } else {
        PutBigEndian(r, kIdentifierAt, Identifier(img) << kStandardIdShift, sizeof(uint16_t));
    }
    for (uint32_t k = 0; k < DataBytesSent(img); ++k) r[dataAt + k] = img[DataOffset(img) + k];
    PutLittleEndian(r, kBusBitsAt, stamp.busBits & kBusBitsMask, sizeof(uint16_t));
    return r;
}

}  // namespace candev::sim
