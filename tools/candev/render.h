// The four renderings of a frame report: the terminal text (summary, bit
// table, injection), one JSON object, an SVG timing diagram and a VCD waveform.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "frame_report.h"

namespace candev::cli {

std::string RenderFrameText(const FrameReport& report);
nlohmann::ordered_json FrameJson(const FrameReport& report);
std::string RenderFrameSvg(const FrameReport& report);
std::string RenderFrameVcd(const FrameReport& report);

}  // namespace candev::cli
