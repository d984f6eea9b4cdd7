// CRC-15 of ISO 11898-1 (polynomial 0x4599, initial 0, no reflection, no
// final XOR) over a frame's unstuffed bits from SOF through the last data bit.
#pragma once

#include <array>
#include <cstdint>

namespace candev {

inline constexpr uint16_t kCrc15Polynomial = 0x4599;  // without the x^15 term
inline constexpr uint32_t kCrcTopBit = 14;
inline constexpr uint16_t kCrcValueMask = 0x7FFF;

// One step of the bit-serial division: the register after one more frame
// bit (0 or 1) has entered it. The table below is made of these steps.
constexpr uint16_t Crc15Step(uint16_t crc, uint32_t bit) {
    const uint32_t feedback = (bit ^ uint32_t{crc} >> kCrcTopBit) & 1u;
    return static_cast<uint16_t>((uint32_t{crc} << 1 & kCrcValueMask) ^ (feedback != 0 ? kCrc15Polynomial : 0u));
}

struct CrcContext {
    uint16_t table[256];
    uint64_t accumulator[2];  // 128-bit shift register, low half first
    uint8_t buffer[16];       // accumulator's significant bytes, transmission order
    uint32_t bitCount;        // bits shifted into the accumulator
};

// Fills entry i with (i * x^15) mod the generator polynomial.
//
// The entry is linear in i: entry 1 is x^15 mod P, each entry of a single bit
// is the one before it times x, and every other entry is the XOR of the
// entries of its bits. 8 steps and 247 XORs instead of 23 shift steps for
// each of 256 entries, with the same table.
constexpr void BuildCrcTable(uint16_t* table) {
    constexpr uint32_t kTableSize = 256;
    table[0] = 0;
    uint16_t singleBitEntry = kCrc15Polynomial;  // x^15 mod P
    for (uint32_t bit = 1; bit < kTableSize; bit <<= 1) {
        table[bit] = singleBitEntry;
        for (uint32_t lower = 1; lower < bit; ++lower) {
            table[bit | lower] = static_cast<uint16_t>(table[bit] ^ table[lower]);
        }
        singleBitEntry = Crc15Step(singleBitEntry, 0);  // times x mod P
    }
}

// The table made once, at compile time, for encoders that keep no context.
inline constexpr std::array<uint16_t, 256> kCrc15Table = [] {
    std::array<uint16_t, 256> table{};
    BuildCrcTable(table.data());
    return table;
}();

// CRC-15 of the frame image (13 bytes); the context's table must be built.
uint16_t ComputeCrc(const uint8_t* image, CrcContext& context);

}  // namespace candev
