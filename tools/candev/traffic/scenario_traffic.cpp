#include "scenario_traffic.h"

#include <cmath>

namespace candev::traffic {

namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;
// The frame's fields are all known: the sender's frame is the scenario's.
constexpr uint32_t kEveryField = 0xFFFF;

}  // namespace

void WriteScenarioTraffic(const net::Scenario& scenario, const net::ScenarioResult& result, TrafficSink& sink) {
    (void)scenario;  // names and bit rate are the text's and the JSON's; the events need none
    for (const net::BusFrameOutcome& f : result.frames) {
        TrafficEvent e;
        e.timeNs = static_cast<uint64_t>(std::llround(f.timeMs * kNanosecondsPerMillisecond));
        e.image = f.image;
        e.decodedFields = kEveryField;
        if (f.Delivered()) {
            e.kind = EventKind::Frame;
            e.acknowledged = true;
            e.overload = f.overload;
            sink.Put(e);
        }
        for (const net::SeenError& seen : f.errors) {
            TrafficEvent error = e;
            error.kind = EventKind::Error;
            error.error.kind = seen.kind;
            error.error.tag = seen.tag;
            error.error.position = static_cast<int32_t>(seen.bit);
            error.detector = static_cast<int32_t>(seen.node) == f.sender ? Detector::Transmitter : Detector::Receiver;
            sink.Put(error);
        }
        if (f.overload) {
            e.kind = EventKind::Overload;
            sink.Put(e);
        }
    }
}

}  // namespace candev::traffic
