// Field widths of a classical CAN frame and the control bits after the
// identifier, shared by the field encoder and the CRC so both send the same bits.
#pragma once

#include <cstdint>

namespace candev {

inline constexpr uint32_t kSofBits = 1;
inline constexpr uint32_t kIdBaseBits = 11;
inline constexpr uint32_t kSrrIdeBits = 2;
inline constexpr uint32_t kIdExtBits = 18;
inline constexpr uint32_t kControlBits = 3;  // RTR, then IDE (standard) or R1 (extended), then R0
inline constexpr uint32_t kDlcBits = 4;
inline constexpr uint32_t kDataByteBits = 8;
inline constexpr uint32_t kCrcBits = 15;
inline constexpr uint32_t kEofBits = 7;

inline constexpr uint32_t kSofValue = 0;     // dominant
inline constexpr uint32_t kSrrIdeValue = 3;  // both recessive in an extended frame
inline constexpr uint32_t kRecessive = 1;
inline constexpr uint32_t kEofValue = 0x7F;  // seven recessive bits

inline constexpr uint32_t kIdBaseMask = 0x7FF;
inline constexpr uint32_t kIdExtMask = 0x3FFFF;
inline constexpr uint32_t kIdBaseShiftExtended = 18;  // identifier bits 28..18 form ID_BASE

// The three control bits by frame kind: data frames send 000, remote frames 100.
inline constexpr uint32_t kControlBitTable[4] = {0, 4, 0, 4};

}  // namespace candev
