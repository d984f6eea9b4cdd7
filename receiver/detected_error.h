// The error a CAN node detects in a frame, as ISO 11898-1 classifies it, and
// where: the bus bit at which it is detected and the bit at which the node's
// error flag begins.
#pragma once

#include <cstdint>

#include "synth/frame_bits.h"

namespace candev {

enum class ErrorKind : uint8_t {
    None,
    Stuff,  // a sixth equal level where a stuff bit was due (every node)
    Crc,    // received CRC differs from the computed one (receivers only)
    Form,   // a dominant level in a fixed-form bit: CRC delimiter, ACK delimiter, EOF
    Bit,    // the bus differs from the level the transmitter drove
    Ack,    // recessive ACK slot (transmitter only)
};

inline constexpr int32_t kNoPosition = -1;
inline constexpr int32_t kErrorFlagBits = 6;  // active error flag: six dominant bits

// True when bus bit position lies within an error flag beginning at flagStart.
inline bool InErrorFlag(int32_t flagStart, int32_t position) {
    return flagStart != kNoPosition && position >= flagStart && position < flagStart + kErrorFlagBits;
}

struct DetectedError {
    ErrorKind kind = ErrorKind::None;
    // Bus bit at which the node detects the error, counted from the first bit
    // handed to the decoder. A CRC error counts as detected at the bit after
    // the ACK delimiter, where it is signalled.
    int32_t position = kNoPosition;
    // Bus bit at which the node's error flag begins: the bit after position,
    // except for a CRC error, whose flag begins at position itself.
    int32_t flagStart = kNoPosition;
    BitTag tag;  // the field and index the detecting node gives that bit

    friend bool operator==(const DetectedError&, const DetectedError&) = default;
};

// Short name of a kind ("none", "stuff", "crc", "form", "bit", "ack").
const char* ErrorKindName(ErrorKind kind);

}  // namespace candev
