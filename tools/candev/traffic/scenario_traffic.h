// A scenario run on the simulated network as traffic, frame by frame as the
// run closes them: each frame at its time, delivered or not, with every
// error a node saw in it and the overload frame that followed it, each event
// named after the node it is of.
#pragma once

#include <string>
#include <vector>

#include "network/scenario.h"
#include "traffic_event.h"

namespace candev::traffic {

// The interface name of the instrument's own frames.
inline constexpr const char* kInstrumentInterface = "instrument";

// Each node's interface name: its name where that is one (1 to 15 letters,
// digits, '-' or '_'), else "node" and its number in node order.
std::vector<std::string> NodeInterfaces(const net::Scenario& scenario);

// A delivered frame (on its sender's interface), then each node's error (on
// the detecting node's) in the order the run lists them (the sender's as the
// transmitter's), then an overload.
void WriteScenarioFrame(const std::vector<std::string>& interfaces, const net::BusFrameOutcome& frame, TrafficSink& sink);

}  // namespace candev::traffic
