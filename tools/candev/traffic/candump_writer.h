// The log format of the Linux CAN utilities (candump -l, canplayer, log2asc):
// one line per frame, "(seconds.microseconds) interface frame", the frame in
// can-utils notation: "123#1122", an extended identifier in 8 hex digits,
// "123#R" or "123#R4" for a remote frame, "_F" after the data for a raw DLC
// 9..15, errors as SocketCAN error frames ("20000088#0000040B00000000"), and
// FD frames as candump prints a canfd_frame: "123##5" then the data, the hex
// digit after "##" the frame's flags (CANFD_BRS 1, CANFD_ESI 2, and
// CANFD_FDF 4, which Linux 6.0 and later set on every FD frame).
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
