/*
 * Builds a record in a zeroed buffer by writing each field at its offset, so bytes that no step
 * writes stay zero; mixed byte orders are why there are two put helpers.
 */
#include "simulator/raw_record.h"

#include "candev/received_record.h"
#include "synth/frame_layout.h"

namespace candev::sim {

namespace {

using namespace rx_record;

constexpr size_t kSequenceAt = 0;  // the instrument's bytes 0-3
constexpr uint32_t kHalfShift = 16;
// A count above the mask would lose its high bits rather than set the kNormalised flag in the same
// word.
constexpr uint32_t kBusBitsMask = ~uint32_t{kNormalised} & 0xFFFF;  // status bits 14-0
constexpr uint32_t kByteMask = 0xFF;

void PutLittleEndian(RawRecord& r, size_t at, uint32_t value, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; ++k) r[at + k] = static_cast<uint8_t>(value >> (kBitsPerByte * k) & kByteMask);
}

void PutBigEndian(RawRecord& r, size_t at, uint32_t value, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; ++k) {
        r[at + k] = static_cast<uint8_t>(value >> (kBitsPerByte * (bytes - 1 - k)) & kByteMask);
    }
}

}  // namespace

RawRecord EncodeRawRecord(const FrameImage& image, const RecordStamp& stamp) {
    RawRecord r{};
    PutLittleEndian(r, kSequenceAt, stamp.sequence, sizeof(uint32_t));
    const uint32_t t = stamp.timestampUs;
    // For t = 0x00012345 the exchanged word is 0x23450001, stored as bytes 01 00 45 23.
    PutLittleEndian(r, kTimestampOffset, t << kHalfShift | t >> kHalfShift, sizeof(uint32_t));
    r[kFlagsOffset] = stamp.ownFrame ? 1 : 0;
    const uint8_t* img = image.data();
    r[kImageOffset + frame_image::kInfoOffset] = img[frame_image::kInfoOffset];
    if (IsExtended(img)) {
        PutBigEndian(r, kIdentifierOffset, Identifier(img) << kExtendedIdPadBits, sizeof(uint32_t));
    } else {
        // Identifier 0x123 becomes 0x2460, stored as 24 60; only two bytes are written because
        // standard data starts right behind them.
        PutBigEndian(r, kIdentifierOffset, Identifier(img) << kStandardIdPadBits, sizeof(uint16_t));
    }
    // The data bytes sit where the image has them: the delivered form moves only the identifier.
    const size_t dataAt = kImageOffset + DataOffset(img);
    for (uint32_t k = 0; k < DataBytesSent(img); ++k) r[dataAt + k] = img[DataOffset(img) + k];
    PutLittleEndian(r, kStatusOffset, stamp.busBits & kBusBitsMask, sizeof(uint16_t));
    return r;
}

}  // namespace candev::sim
