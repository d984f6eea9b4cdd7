// JSON lines: one object per line for each frame, error, overload condition
// or cut-off frame, in time order; the fields are listed in docs/test-engineers.md.
#pragma once

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "traffic_event.h"

namespace candev::traffic {

// A frame's fields: notation, identifier, extended, remote, dlc, data.
nlohmann::ordered_json FrameImageJson(const FrameImage& image);

// One event as its JSON object (the object of one line).
nlohmann::ordered_json TrafficEventJson(const TrafficEvent& event);

// Writes to file (not owned).
std::unique_ptr<TrafficSink> MakeJsonlWriter(std::FILE* file);

}  // namespace candev::traffic
