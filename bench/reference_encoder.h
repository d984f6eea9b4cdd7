// The yardstick for SendFrame: a compact CAN frame encoder of the kind bus
// tools carry. One pass over the bits with stuffing on the fly, a CRC-15
// table made at compile time and used a byte at a time, one output byte per
// bit, no tags. Benchmarks only.
#pragma once

#include <cstdint>

namespace candev::bench {

inline constexpr int32_t kCompactMaxBits = 160;  // 157 bits at most

struct CompactFrame {
    uint8_t bits[kCompactMaxBits];  // bus levels in transmission order, trailer included
    int32_t count = 0;
};

void CompactEncode(const uint8_t* image, CompactFrame& out);

}  // namespace candev::bench
