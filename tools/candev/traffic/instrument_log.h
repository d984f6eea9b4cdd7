// The virtual instrument's transmission log as traffic: what its own
// receiver made of each frame on the bus, and what the sender detected.
#pragma once

#include "simulator/virtual_instrument.h"
#include "traffic_event.h"

namespace candev::traffic {

// Puts every logged frame into sink, oldest first, timed by the simulated bus
// (100 MHz ticks): a frame or the receiver's error, then the sender's own
// error when it detected one the receiver did not report the same way.
void WriteInstrumentLog(const sim::VirtualInstrument& instrument, TrafficSink& sink);

// The events of one decoded frame at timeNs: the frame, or the error (an
// overload condition after a complete frame too), or a cut-off frame.
void PutDecodedFrame(const DecodedFrame& frame, uint64_t timeNs, TrafficSink& sink,
                     Detector detector = Detector::Receiver);

}  // namespace candev::traffic
