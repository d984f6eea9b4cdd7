// A frame as a logic analyser would sample the bus: idle bus, the frame's
// levels as the bus carries them (acknowledgement, error flags and the
// disturbance windows of disturbed bits included), idle bus again; one byte
// per sample, 0 dominant, 1 recessive.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_report.h"

namespace candev::cli {

inline constexpr int32_t kIdleBitsAround = 11;  // before and after the frame
inline constexpr uint64_t kMaxWaveformSamples = uint64_t{1} << 26;

// The part of a disturbed bit driven to the other level, as fractions of
// the bit time from its start: [start, end), the whole bit [0, 1) without a
// window.
struct DisturbedPart {
    double start = 0;
    double end = 1;
};
DisturbedPart DisturbedPartOf(const FrameReport& report);

// Samples the bus needs for the report at sampleRate.
uint64_t BusSampleCount(const FrameReport& report, uint32_t sampleRate);
// The samples; BusSampleCount must not exceed kMaxWaveformSamples.
std::vector<uint8_t> BusSamples(const FrameReport& report, uint32_t sampleRate);

}  // namespace candev::cli
