// pcap capture files of link type LINKTYPE_CAN_SOCKETCAN (227), written with
// libpcap, for Wireshark's CAN dissector: one 16-byte can_frame per frame or
// error frame (identifier with its flags in network byte order, payload
// length, padding, reserved, raw DLC, 8 data bytes), a 72-byte canfd_frame
// per FD frame (with CANFD_FDF, BRS and ESI in its flags), nanosecond
// timestamps. Without libpcap in the build, opening one says so.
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
// of an event at time 0. A file for FrameFormats::WithFd has the snap length
// of a canfd_frame; one for classical frames that meets an FD frame still
// holds it whole, but readers that keep to the snap length (libpcap) cut it.
std::unique_ptr<TrafficSink> OpenPcapWriter(const std::string& path, uint64_t startNs, std::string& error,
                                            FrameFormats formats = FrameFormats::Classical);
// Writes to file (not owned, left open); flushEach flushes every packet as it
// is written, for a reader at the other end of a pipe.
std::unique_ptr<TrafficSink> OpenPcapWriter(std::FILE* file, uint64_t startNs, bool flushEach, std::string& error,
                                            FrameFormats formats = FrameFormats::Classical);

}  // namespace candev::traffic
