// The work record of one synthesized frame: raw bits (SOF through CRC), the
// stuffed bits with the trailer, and one field tag per stuffed bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The C library's EOF macro would replace the field tag of that name. Taking
// <cstdio> in first and dropping the macro keeps FieldTag::EOF intact in every
// file that includes this one, whatever it includes after.
#undef EOF

#include "synth/bit_vector.h"

namespace candev {

// Field flags of a frame bit. A stuff bit carries STUFF together with the
// flag of the field bit it was copied from. The flags above STUFF name the
// fields only FD frames have (ISO 11898-1:2015): code that walks the flags
// stops at kEveryFieldTag, not at STUFF.
enum FieldTag : uint32_t {
    SOF = 0x0001,
    ID_BASE = 0x0002,
    SRR = 0x0004,
    IDE = 0x0008,
    ID_EXT = 0x0010,
    RTR = 0x0020,
    R1 = 0x0040,
    R0 = 0x0080,
    DLC = 0x0100,
    DATA = 0x0200,
    CRC = 0x0400,
    CRC_DELIM = 0x0800,
    ACK_SLOT = 0x1000,
    ACK_DELIM = 0x2000,
    EOF = 0x4000,
    STUFF = 0x8000,
    FDF = 0x10000,          // recessive: an FD frame (R0's place in base, R1's in extended frames)
    RES = 0x20000,          // reserved bit after FDF, dominant
    BRS = 0x40000,          // bit-rate switch: recessive switches to the data bit rate
    ESI = 0x80000,          // error state indicator: recessive from an error-passive transmitter
    STUFF_COUNT = 0x100000, // dynamic stuff bits modulo 8, Gray-coded, then an even-parity bit
};

// Every field flag, STUFF included: for code that walks them all.
inline constexpr uint32_t kEveryFieldTag = 0x1FFFFF;

// Which field a bit belongs to, and its position in that field counted from
// the field's first transmitted (most significant) bit.
struct BitTag {
    uint32_t flags = 0;
    int32_t index = 0;

    friend bool operator==(const BitTag&, const BitTag&) = default;
};

struct FrameBits {
    std::vector<BitTag> tags;  // one entry per stuffed bit, trailer included
    BitVector raw;             // SOF through the last CRC bit, unstuffed
    BitVector stuffed;         // raw after stuffing, then the ten trailer bits
};

// Appends {flags, 0} ... {flags, count - 1}; nothing for count <= 0.
void AppendTags(FrameBits& f, uint32_t flags, int32_t count);
// Position of the first tag whose flags contain every bit of mask, or -1.
int32_t FindTag(const FrameBits& f, uint32_t mask);

}  // namespace candev
