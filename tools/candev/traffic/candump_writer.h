// The log format of the Linux CAN utilities (candump -l, canplayer, log2asc):
// one line per frame, "(seconds.microseconds) interface frame", the frame in
// can-utils notation: "123#1122", an extended identifier in 8 hex digits,
// "123#R" or "123#R4" for a remote frame, "_F" after the data for a raw DLC
// 9..15, and errors as SocketCAN error frames ("20000088#0000040B00000000").
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "traffic_event.h"

namespace candev::traffic {

// Writes to file (not owned); interface names the bus ("can0"); startNs
// (since 1970) is the time of an event at time 0.
std::unique_ptr<TrafficSink> MakeCandumpWriter(std::FILE* file, uint64_t startNs, std::string interface = "can0");

// The can-utils notation of one event's frame; empty for a cut-off frame.
std::string CandumpFrameText(const TrafficEvent& event);

}  // namespace candev::traffic
