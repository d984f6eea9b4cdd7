#include "receiver/disturbance_window.h"

#include <algorithm>

namespace candev {

namespace {

constexpr uint32_t kPercentStartMask = 0xFFFF;
constexpr uint32_t kPercentLengthShift = 16;

}  // namespace

DisturbanceWindow WindowOf(uint32_t percentTicks, uint32_t bitTicks) {
    const uint32_t start = percentTicks & kPercentStartMask;
    const uint32_t length = percentTicks >> kPercentLengthShift;
    if (start == 0 && length == 0) return {0, bitTicks};
    const uint32_t clippedStart = std::min(start, bitTicks);
    const uint32_t end = length == 0 ? bitTicks : std::min(start + length, bitTicks);
    return {clippedStart, end};
}

uint32_t SampleTickOf(double samplePoint, uint32_t bitTicks) {
    const double tick = samplePoint * static_cast<double>(bitTicks);
    return std::min(static_cast<uint32_t>(tick), bitTicks == 0 ? 0 : bitTicks - 1);
}

}  // namespace candev
