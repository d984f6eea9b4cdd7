// Bus timing arithmetic: the sample-memory layout and the dividers the
// instrument is configured with for a bit rate. The timing word's field
// table and its bit rate are the port protocol's (candev/port_protocol.h).
#pragma once

#include <cstdint>

#include "candev/port_protocol.h"

namespace candev {

// The segmented sample area (its start and limit are command 2's).
inline constexpr uint32_t kSampleAreaSpan = kSampleAreaLimit - kSampleAreaStart;  // 0x1CCCCCD0

// The layout written under command 2.
struct SampleLayout {
    uint32_t segmentLength;  // samples in 360 bit times, a multiple of 8
    uint32_t areaStart;
    uint32_t areaEnd;        // start plus the largest whole number of segments
    uint32_t sampleDivider;  // 100 MHz ticks per sample, minus 1
};

// Requires SegmentLengthOf(...) != 0 (so sampleRate != 0 too).
constexpr SampleLayout SampleLayoutOf(uint32_t sampleRate, uint32_t bitRate) {
    const uint32_t length = SegmentLengthOf(sampleRate, bitRate);
    return {length, kSampleAreaStart, kSampleAreaLimit - kSampleAreaSpan % length,
            kTicksPerSecond / sampleRate - 1};
}

// Run-control divider: 100 MHz ticks in a sixteenth of a bit time, minus 1.
constexpr uint32_t BitClockDividerOf(uint32_t bitRate) { return (kTicksPerSecond / bitRate >> 4) - 1; }

}  // namespace candev
