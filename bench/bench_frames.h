// The frames the benchmarks send: the standard frame 0x123 with data 11 22,
// an extended frame 0x12345678 with eight data bytes, and a pool of varied
// frames (standard and extended, DLC 0-8, seeded identifiers and data) that
// no branch predictor learns by heart.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "synth/frame_image.h"

namespace candev::bench {

inline constexpr FrameImage kStandardFrame = {0x02, 0x23, 0x01, 0x11, 0x22};
inline constexpr FrameImage kExtendedFrame = {0x88, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};

inline constexpr uint32_t kPoolFrames = 1024;  // a power of two: the index wraps with a mask
inline constexpr uint32_t kPoolSeed = 26;

// The pool, the same in every run.
inline std::vector<FrameImage> FramePool() {
    std::mt19937 random(kPoolSeed);
    std::vector<FrameImage> pool(kPoolFrames);
    for (FrameImage& image : pool) {
        const bool extended = (random() & 1u) != 0;
        const uint32_t dlc = random() % 9;
        image = {};
        image[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0u) | dlc);
        const uint32_t identifier = random() & (extended ? 0x1FFFFFFFu : 0x7FFu);
        PutIdentifier(image.data(), identifier, extended ? 4 : 2);
        const uint32_t offset = DataOffset(image.data());
        for (uint32_t j = 0; j < dlc; ++j) image[offset + j] = static_cast<uint8_t>(random());
    }
    return pool;
}

// Frame case 0 standard, 1 extended, 2 the pool: the frames it cycles through.
inline std::vector<FrameImage> FramesOfCase(int64_t frameCase) {
    if (frameCase == 2) return FramePool();
    return {frameCase == 0 ? kStandardFrame : kExtendedFrame};
}

inline const char* CaseName(int64_t frameCase) {
    return frameCase == 0 ? "standard" : frameCase == 1 ? "extended" : "pool of 1024";
}

}  // namespace candev::bench
