// Turns a frame image into the complete bit pattern of a classical CAN frame
// (ISO 11898-1): fields, CRC-15, bit stuffing and trailer, one tag per bit.
#pragma once

#include <cstdint>

#include "synth/frame_bits.h"

namespace candev {

// Empties f and fills it from the 13-byte image. Accepts every image.
void BuildFrame(FrameBits& f, const uint8_t* image);
// Appends SOF through the last CRC bit to the empty raw, with their tags.
void EncodeFields(const uint8_t* image, FrameBits& f);
// Builds stuffed from raw, inserting stuff bits and tags, then the trailer.
void StuffFrame(FrameBits& f);

}  // namespace candev
