// The canonical form of a frame image, the form the decoder delivers: only
// what the bus carries survives, so any two images that encode to the same
// bits have the same canonical form.
#pragma once

#include <cstdint>

#include "synth/frame_image.h"

namespace candev {

// Info byte: extended flag, remote flag and DLC kept, bits 5 and 4 cleared.
// Identifier: bits 10..0 (standard, bytes 1-2) or 28..0 (extended, bytes 1-4)
// kept, bits beyond the format cleared. Data: the first DataBytesSent bytes
// kept (none in a remote frame). Every other byte is 0.
FrameImage CanonicalImage(const uint8_t* image);

}  // namespace candev
