// pcap capture files of link type LINKTYPE_CAN_SOCKETCAN (227), written with
// libpcap, for Wireshark's CAN dissector: one 16-byte packet per frame or
// error frame (identifier with its flags in network byte order, payload
// length, padding, reserved, raw DLC, 8 data bytes), nanosecond timestamps.
// Without libpcap in the build, opening one says so.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "traffic_event.h"

namespace candev::traffic {

inline constexpr const char* kPcapNotBuilt = "pcap output is not built into this candev";

// True when this build writes pcap files.
bool PcapAvailable();

// Creates path, which replaces the old file at Finish; nullptr with error set
// when it cannot (or pcap is not built in). startNs (since 1970) is the time
// of an event at time 0.
std::unique_ptr<TrafficSink> OpenPcapWriter(const std::string& path, uint64_t startNs, std::string& error);
// Writes to file (not owned, left open); flushEach flushes every packet as it
// is written, for a reader at the other end of a pipe.
std::unique_ptr<TrafficSink> OpenPcapWriter(std::FILE* file, uint64_t startNs, bool flushEach, std::string& error);

}  // namespace candev::traffic
