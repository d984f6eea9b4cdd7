// `candev frame` for an FD frame: the frame's bits as the terminal text and
// as an SVG timing diagram in which the nominal and the data phase each have
// their own bit width, the bit-rate switch at the sample point of BRS and back
// at that of the CRC delimiter.
#pragma once

#include <cstdint>
#include <string>

#include "synth/fd_encoder.h"
#include "synth/fd_frame.h"

namespace candev::cli {

// The sample point the diagram and the durations switch the bit rate at, in
// percent of the bit time, in both phases.
inline constexpr uint32_t kFdSwitchSamplePoint = 80;

struct FdFrameReport {
    FdFrame frame;            // canonical
    FdFrameBits bits;
    uint32_t nominalRate = 0;  // bit/s
    uint32_t dataRate = 0;     // bit/s; the nominal rate without BRS
};

FdFrameReport BuildFdFrameReport(const FdFrame& frame, uint32_t nominalRate, uint32_t dataRate);
// Microseconds bit i of the report lasts, and the frame in all.
double FdBitMicroseconds(const FdFrameReport& report, int32_t i);
double FdFrameMicroseconds(const FdFrameReport& report);

std::string RenderFdFrameText(const FdFrameReport& report);
std::string RenderFdFrameSvg(const FdFrameReport& report);

}  // namespace candev::cli
