// A compact table-driven CAN frame encoder, the yardstick for BuildFrame: the
// same bits and tags, with a CRC table made once, fields written as whole
// words and every array of a fixed size. Benchmarks only.
#pragma once

#include <cstdint>

#include "synth/frame_bits.h"

namespace candev::bench {

inline constexpr int32_t kReferenceMaxBits = 160;  // 157 bits at most, rounded up to whole words

struct ReferenceFrame {
    uint8_t raw[kReferenceMaxBits / 8] = {};      // packed LSB first, like BitVector
    int32_t rawCount = 0;
    uint8_t stuffed[kReferenceMaxBits / 8] = {};
    int32_t stuffedCount = 0;
    BitTag tags[kReferenceMaxBits] = {};
};

void ReferenceEncode(const uint8_t* image, ReferenceFrame& out);

}  // namespace candev::bench
