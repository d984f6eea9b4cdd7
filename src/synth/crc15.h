// CRC-15 of ISO 11898-1 (polynomial 0x4599, initial 0, no reflection, no
// final XOR) over a frame's unstuffed bits from SOF through the last data bit.
#pragma once

#include <cstdint>

namespace candev {

inline constexpr uint16_t kCrc15Polynomial = 0x4599;  // without the x^15 term

struct CrcContext {
    uint16_t table[256];
    uint64_t accumulator[2];  // 128-bit shift register, low half first
    uint8_t buffer[16];       // accumulator's significant bytes, transmission order
    uint32_t bitCount;        // bits shifted into the accumulator
};

// Fills entry i with (i * x^15) mod the generator polynomial.
void BuildCrcTable(uint16_t* table);
// CRC-15 of the frame image (13 bytes); the context's table must be built.
uint16_t ComputeCrc(const uint8_t* image, CrcContext& context);

}  // namespace candev
