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
// An FD frame's: the same (notation as in the candump log, "123##5AABB";
// remote false; dlc 0..15, data its 0..64 bytes), then fd, brs, esi. A
// classical frame (fd false) has a classical frame's fields.
nlohmann::ordered_json FdFrameJson(const FdFrame& frame);

// One event as its JSON object (the object of one line).
nlohmann::ordered_json TrafficEventJson(const TrafficEvent& event);

// Writes to file (not owned).
std::unique_ptr<TrafficSink> MakeJsonlWriter(std::FILE* file);

}  // namespace candev::traffic
