// JSON lines: one object per line for each frame, error, overload condition
// or cut-off frame, in time order; the fields are listed in the README.
#pragma once

#include <cstdio>
#include <memory>

#include "traffic_event.h"

namespace candev::traffic {

// Writes to file (not owned).
std::unique_ptr<TrafficSink> MakeJsonlWriter(std::FILE* file);

}  // namespace candev::traffic
