#include "synth/crc15.h"

#include <cstring>

#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

constexpr uint32_t kHalfBits = 64;
constexpr uint32_t kTableIndexShift = 7;  // crc bits 14..7 meet the next byte
constexpr uint32_t kByteMask = 0xFF;

// Shifts the 128-bit accumulator left by width (1..63) bits and puts value in the freed low bits.
void ShiftIn(CrcContext& c, uint64_t value, uint32_t width) {
    c.accumulator[1] = c.accumulator[1] << width | c.accumulator[0] >> (kHalfBits - width);
    c.accumulator[0] = c.accumulator[0] << width | value;
    c.bitCount += width;
}

uint8_t AccumulatorByte(const CrcContext& c, uint32_t j) {
    const uint64_t half = c.accumulator[j / kBitsPerByte];
    return static_cast<uint8_t>(half >> (j % kBitsPerByte * kBitsPerByte));
}

void ShiftInFrame(const uint8_t* image, CrcContext& c) {
    const uint32_t identifier = Identifier(image);
    ShiftIn(c, kSofValue, kSofBits);
    if (IsExtended(image)) {
        ShiftIn(c, identifier >> kIdBaseShiftExtended & kIdBaseMask, kIdBaseBits);
        ShiftIn(c, kSrrIdeValue, kSrrIdeBits);
        ShiftIn(c, identifier & kIdExtMask, kIdExtBits);
    } else {
        ShiftIn(c, identifier & kIdBaseMask, kIdBaseBits);
    }
    ShiftIn(c, kControlBitTable[FrameKind(image)], kControlBits);
    ShiftIn(c, Dlc(image), kDlcBits);
    const uint8_t* data = image + DataOffset(image);
    for (uint32_t j = 0; j < DataBytesSent(image); ++j) {
        ShiftIn(c, data[j], kDataByteBits);
    }
}

}  // namespace

uint16_t ComputeCrc(const uint8_t* image, CrcContext& context) {
    std::memset(context.accumulator, 0, sizeof context.accumulator);
    std::memset(context.buffer, 0, sizeof context.buffer);
    context.bitCount = 0;
    ShiftInFrame(image, context);

    const uint32_t length = (context.bitCount + kBitsPerByte - 1) / kBitsPerByte;
    for (uint32_t k = 0; k < length; ++k) {
        context.buffer[k] = AccumulatorByte(context, length - 1 - k);
    }
    uint16_t crc = 0;
    for (uint32_t k = 0; k < length; ++k) {
        const uint32_t index = ((uint32_t{crc} >> kTableIndexShift) ^ context.buffer[k]) & kByteMask;
        crc = static_cast<uint16_t>(uint32_t{crc} << kBitsPerByte ^ context.table[index]);
    }
    return static_cast<uint16_t>(crc & kCrcValueMask);
}

}  // namespace candev
