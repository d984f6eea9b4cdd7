#include "scenario_traffic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace candev::traffic {

namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;
constexpr size_t kInterfaceChars = 15;  // IFNAMSIZ less its terminator
// The frame's fields are all known, FD ones too: the sender's frame is the scenario's.
constexpr uint32_t kEveryField = kEveryFieldTag;

bool IsInterfaceName(const std::string& name) {
    return !name.empty() && name.size() <= kInterfaceChars && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::vector<std::string> NodeInterfaces(const net::Scenario& scenario) {
    std::vector<std::string> names;
    for (size_t k = 0; k < scenario.nodes.size(); ++k) {
        const std::string& name = scenario.nodes[k].name;
        names.push_back(IsInterfaceName(name) ? name : fmt::format("node{}", k));
    }
    return names;
}

void WriteScenarioFrame(const std::vector<std::string>& interfaces, const net::BusFrameOutcome& f, TrafficSink& sink) {
    const auto nameOf = [&](int32_t node) -> std::string_view {
        if (node == net::kInstrument) return kInstrumentInterface;
        if (node >= 0 && static_cast<size_t>(node) < interfaces.size()) return interfaces[static_cast<size_t>(node)];
        return {};
    };
    TrafficEvent e;
    e.timeNs = static_cast<uint64_t>(std::llround(f.timeMs * kNanosecondsPerMillisecond));
    e.image = f.image;
    if (f.fd) e.fdFrame = f.fdFrame;
    e.decodedFields = kEveryField;
    e.node = nameOf(f.sender);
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
        error.node = nameOf(static_cast<int32_t>(seen.node));
        sink.Put(error);
    }
    if (f.overload) {
        e.kind = EventKind::Overload;
        sink.Put(e);
    }
}

}  // namespace candev::traffic
