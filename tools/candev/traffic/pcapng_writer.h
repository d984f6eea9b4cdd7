// pcapng capture files with one interface per node, for runs whose events
// name their node (scenarios): each interface is named after its node
// (if_name, which tshark shows as frame.interface_name) and carries
// LINKTYPE_CAN_SOCKETCAN packets as the pcap writer makes them (can_frames,
// and canfd_frames for FD frames), with nanosecond timestamps (if_tsresol 9).
// Written by hand: libpcap writes only the older format, which has no
// interface names.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "traffic_event.h"

namespace candev::traffic {

// Writes to file (left open); interfaces are the names events may carry,
// the first one also taking events that name none. startNs (since 1970) is
// the time of an event at time 0. formats sets the interfaces' snap length
// as for the pcap writer.
std::unique_ptr<TrafficSink> MakePcapngWriter(std::FILE* file, uint64_t startNs, std::vector<std::string> interfaces,
                                              FrameFormats formats = FrameFormats::Classical);

}  // namespace candev::traffic
