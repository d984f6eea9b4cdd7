// Turns a frame image into the complete bit pattern of a classical CAN frame
// (ISO 11898-1): fields, CRC-15, bit stuffing and trailer, one tag per bit.
#pragma once

#include <cstdint>

#include "synth/frame_bits.h"

namespace candev {

// Empties f and fills it from the 13-byte image. Accepts every image. The
// frame is encoded packed (synth/packed_frame.h) and expanded into tags.
void BuildFrame(FrameBits& f, const uint8_t* image);
// The same frame field by field, a bit vector append per field, as a second
// derivation of the bits and tags: EncodeFields on an empty f, then StuffFrame.
// Appends SOF through the last CRC bit to the empty raw, with their tags.
void EncodeFields(const uint8_t* image, FrameBits& f);
// Builds stuffed from raw, inserting stuff bits and tags, then the trailer.
void StuffFrame(FrameBits& f);

}  // namespace candev
