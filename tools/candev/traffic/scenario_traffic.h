// A scenario run on the simulated network as traffic: each frame on the bus
// at its time, delivered or not, with every error a node saw in it and the
// overload frame that followed it.
#pragma once

#include "network/scenario.h"
#include "traffic_event.h"

namespace candev::traffic {

// Frames oldest first: a delivered frame, then each node's error in the order
// the run lists them (the sender's as the transmitter's), then an overload.
void WriteScenarioTraffic(const net::Scenario& scenario, const net::ScenarioResult& result, TrafficSink& sink);

}  // namespace candev::traffic
