// The part of a disturbed bit that is driven to the opposite level, as the
// injection block's percentTicks word gives it, and the tick at which a node
// samples: a disturbance changes what a node reads only when its window
// covers the node's sample point.
#pragma once

#include <cstdint>

namespace candev {

// [start, end) in 100 MHz ticks from the bit's start; end at most the bit time.
struct DisturbanceWindow {
    uint32_t start = 0;
    uint32_t end = 0;

    bool Covers(uint32_t tickInBit) const { return tickInBit >= start && tickInBit < end; }
    friend bool operator==(const DisturbanceWindow&, const DisturbanceWindow&) = default;
};

// percentTicks bits 0-15: the start, bits 16-31: the length. Both 0: the
// whole bit; length 0 alone: from the start to the bit's end. Clipped to the bit.
DisturbanceWindow WindowOf(uint32_t percentTicks, uint32_t bitTicks);

// Tick within a bit at which a node with this sample point (fraction of the
// bit time) takes the bus level.
uint32_t SampleTickOf(double samplePoint, uint32_t bitTicks);

}  // namespace candev
