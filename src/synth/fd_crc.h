// CRC-17 and CRC-21 of ISO 11898-1:2015 FD frames, bit-serial: unreflected,
// no final XOR, the register starting with a 1 in its top bit. FD frames put
// the dynamic stuff bits and the stuff count through them, the fixed stuff
// bits not.
#pragma once

#include <cstdint>

namespace candev {

inline constexpr uint32_t kCrc17Bits = 17;
inline constexpr uint32_t kCrc21Bits = 21;
inline constexpr uint32_t kCrc17Polynomial = 0x1685B;   // x^17 + x^16 + x^14 + x^13 + x^11 + x^6 + x^4 + x^3 + x + 1
inline constexpr uint32_t kCrc21Polynomial = 0x102899;  // x^21 + x^20 + x^13 + x^11 + x^7 + x^4 + x^3 + 1
inline constexpr uint32_t kCrc17Initial = 1u << (kCrc17Bits - 1);
inline constexpr uint32_t kCrc21Initial = 1u << (kCrc21Bits - 1);
// FD frames of up to this many data bytes carry CRC-17, longer ones CRC-21.
inline constexpr uint32_t kCrc17MaxDataBytes = 16;

// The register of a width-bit CRC with the given polynomial after one more bit.
constexpr uint32_t FdCrcStep(uint32_t crc, uint32_t bit, uint32_t width, uint32_t polynomial) {
    const uint32_t feedback = (bit ^ crc >> (width - 1)) & 1u;
    const uint32_t mask = (1u << width) - 1;
    return ((crc << 1) & mask) ^ (feedback != 0 ? polynomial : 0u);
}

constexpr uint32_t Crc17Step(uint32_t crc, uint32_t bit) { return FdCrcStep(crc, bit, kCrc17Bits, kCrc17Polynomial); }
constexpr uint32_t Crc21Step(uint32_t crc, uint32_t bit) { return FdCrcStep(crc, bit, kCrc21Bits, kCrc21Polynomial); }

// Bits of the CRC an FD frame of dataBytes bytes carries.
constexpr uint32_t FdCrcBits(uint32_t dataBytes) { return dataBytes <= kCrc17MaxDataBytes ? kCrc17Bits : kCrc21Bits; }

// The stuff count as sent: count modulo 8 Gray-coded in three bits, then
// the parity bit that makes the four bits' ones even.
inline constexpr uint32_t kStuffCountBits = 4;
constexpr uint32_t StuffCountField(uint32_t dynamicStuffBits) {
    const uint32_t count = dynamicStuffBits & 7u;
    const uint32_t gray = count ^ (count >> 1);
    const uint32_t parity = (gray ^ gray >> 1 ^ gray >> 2) & 1u;
    return gray << 1 | parity;
}

// The count modulo 8 a stuff count field (Gray code and parity) stands for.
constexpr uint32_t StuffCountOfField(uint32_t field) {
    const uint32_t gray = field >> 1 & 7u;
    return gray ^ gray >> 1 ^ gray >> 2;
}

}  // namespace candev
