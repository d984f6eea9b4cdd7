// Bus timing arithmetic: the SJA1000-layout timing word, its bit rate, and the
// sample-memory layout and dividers the instrument is configured with.
#pragma once

#include <cstdint>

#include "candev/port_protocol.h"

namespace candev {

inline constexpr uint32_t kControllerClockHz = 16000000;  // CAN controller clock
inline constexpr uint32_t kTicksPerSecond = 100000000;    // instrument time base, 10 ns ticks

// Fields of a timing word: BTR0 in the low byte, BTR1 in the high byte.
struct TimingFields {
    uint32_t brp;    // bits 0-5, baud-rate prescaler
    uint32_t sjw;    // bits 6-7, synchronisation jump width
    uint32_t tseg1;  // bits 8-11, time segment 1
    uint32_t tseg2;  // bits 12-14, time segment 2
    uint32_t sam;    // bit 15, sampling mode
};

constexpr TimingFields DecodeTimingWord(uint16_t word) {
    return {word & 0x3Fu, (word >> 6) & 0x3u, (word >> 8) & 0xFu, (word >> 12) & 0x7u, (word >> 15) & 0x1u};
}

// Bit rate in bit/s: 16 MHz / ((TSEG1 + TSEG2 + 3) * (BRP + 1) * 2), one
// truncating division; 5000 to 2666666, never 0.
constexpr uint32_t BitRateOf(uint16_t word) {
    const TimingFields f = DecodeTimingWord(word);
    return kControllerClockHz / ((f.tseg1 + f.tseg2 + 3) * (f.brp + 1) * 2);
}

// The segmented sample area (its start and limit are command 2's).
inline constexpr uint32_t kSampleAreaSpan = kSampleAreaLimit - kSampleAreaStart;  // 0x1CCCCCD0
inline constexpr uint32_t kBitTimesPerSegment = 360;

// The layout written under command 2.
struct SampleLayout {
    uint32_t segmentLength;  // samples in 360 bit times, a multiple of 8
    uint32_t areaStart;
    uint32_t areaEnd;        // start plus the largest whole number of segments
    uint32_t sampleDivider;  // 100 MHz ticks per sample, minus 1
};

// Segment length in samples: floor(sampleRate * 360 / bitRate) with bits 0-2
// cleared. 0 when the sample rate is too low for one 8-sample step.
constexpr uint32_t SegmentLengthOf(uint32_t sampleRate, uint32_t bitRate) {
    const uint64_t quotient = uint64_t{sampleRate} * kBitTimesPerSegment / bitRate;
    return static_cast<uint32_t>(quotient) & ~(kSegmentLengthStep - 1);
}

// Requires SegmentLengthOf(...) != 0 (so sampleRate != 0 too).
constexpr SampleLayout SampleLayoutOf(uint32_t sampleRate, uint32_t bitRate) {
    const uint32_t length = SegmentLengthOf(sampleRate, bitRate);
    return {length, kSampleAreaStart, kSampleAreaLimit - kSampleAreaSpan % length,
            kTicksPerSecond / sampleRate - 1};
}

// Run-control divider: 100 MHz ticks in a sixteenth of a bit time, minus 1.
constexpr uint32_t BitClockDividerOf(uint32_t bitRate) { return (kTicksPerSecond / bitRate >> 4) - 1; }

}  // namespace candev
