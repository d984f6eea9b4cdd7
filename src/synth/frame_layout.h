// The frame vocabulary of a classical CAN frame: bus levels, field widths,
// the control bits after the identifier, the stuff rule's run and the
// trailer. One set of names for the encoders, the CRC, the receiver, the
// virtual instrument and the tools, so all of them send and read the same bits.
#pragma once

#include <cstdint>

namespace candev {

// Bus levels: a dominant bit overwrites a recessive one.
inline constexpr uint32_t kDominant = 0;
inline constexpr uint32_t kRecessive = 1;

inline constexpr uint32_t kBitsPerByte = 8;  // packed bits and data bytes alike
// ISO 11898-1: after five equal bits a stuff bit of the other level follows.
inline constexpr uint32_t kStuffRun = 5;

inline constexpr uint32_t kSofBits = 1;
inline constexpr uint32_t kIdBaseBits = 11;
inline constexpr uint32_t kSrrIdeBits = 2;
inline constexpr uint32_t kIdExtBits = 18;
inline constexpr uint32_t kControlBits = 3;  // RTR, then IDE (standard) or R1 (extended), then R0
inline constexpr uint32_t kDlcBits = 4;
inline constexpr uint32_t kDataByteBits = kBitsPerByte;
inline constexpr uint32_t kCrcBits = 15;
inline constexpr uint32_t kEofBits = 7;
inline constexpr uint32_t kTrailerBits = 3 + kEofBits;  // CRC delimiter, ACK slot, ACK delimiter, EOF

inline constexpr uint32_t kSofValue = kDominant;
inline constexpr uint32_t kSrrIdeValue = 3;  // both recessive in an extended frame
inline constexpr uint32_t kEofValue = 0x7F;  // seven recessive bits

inline constexpr uint32_t kIdBaseMask = (1u << kIdBaseBits) - 1;
inline constexpr uint32_t kIdExtMask = (1u << kIdExtBits) - 1;
inline constexpr uint32_t kIdBaseShiftExtended = kIdExtBits;  // identifier bits 28..18 form ID_BASE

// The three control bits by frame kind: data frames send 000, remote frames 100.
inline constexpr uint32_t kControlBitTable[4] = {0, 4, 0, 4};

}  // namespace candev
