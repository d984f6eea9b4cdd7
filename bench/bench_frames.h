// The frames every benchmark sends: the standard frame 0x123 with data 11 22,
// and an extended frame 0x12345678 with eight data bytes.
#pragma once

#include "synth/frame_image.h"

namespace candev::bench {

inline constexpr FrameImage kStandardFrame = {0x02, 0x23, 0x01, 0x11, 0x22};
inline constexpr FrameImage kExtendedFrame = {0x88, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace candev::bench
