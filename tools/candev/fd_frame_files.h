// `candev frame`'s files of an FD frame: the JSON document with every bit,
// and the bus as a logic analyser samples it on a real time axis (the
// sigrok session's samples, the VCD waveform): the nominal bits at the
// nominal rate, the data phase at the data rate, the rate switching at the
// sample point of BRS and back at that of the CRC delimiter.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bus_samples.h"
#include "fd_frame_render.h"

namespace candev::cli {

// The document of `candev frame FD-FRAME --json` (candev.fd-frame/1).
nlohmann::ordered_json FdFrameReportJson(const FdFrameReport& report);

// Samples the bus needs at sampleRate: kIdleBitsAround nominal bits of idle
// bus, the frame, kIdleBitsAround idle bits again.
uint64_t FdBusSampleCount(const FdFrameReport& report, uint32_t sampleRate);
// The samples, one byte each, 0 dominant, 1 recessive, the ACK slot dominant
// as the receivers acknowledge an undisturbed frame; FdBusSampleCount must
// not exceed kMaxWaveformSamples.
std::vector<uint8_t> FdBusSamples(const FdFrameReport& report, uint32_t sampleRate);
// The same bus as a VCD waveform whose wires change at those samples: bus
// and tx (the sender's level, its ACK slot recessive), stuff and
// fixed_stuff, data_phase (high from BRS's sample point to the CRC
// delimiter's) and one wire per field.
std::string RenderFdFrameVcd(const FdFrameReport& report, uint32_t sampleRate);

}  // namespace candev::cli
