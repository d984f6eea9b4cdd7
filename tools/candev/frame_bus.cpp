#include "frame_bus.h"

#include <fmt/format.h>

#include "network/network.h"

namespace candev::cli {

namespace {

using Doing = net::Node::Doing;

constexpr int64_t kLeadBits = 11;       // the node's bus integration before the start of frame
constexpr int32_t kMostBitsAfter = 512;  // a bound on the play past the pattern (it ends long before)

// The receiver's detections, so that each error flag names its cause.
class Detections final : public net::EventSink {
public:
    void OnEvent(const net::Event& event) override {
        if (event.kind == net::EventKind::ErrorDetected) last = event.error;
        if (event.kind == net::EventKind::ErrorFlag || event.kind == net::EventKind::OverloadFlag) {
            flagStarts.push_back(event.bit);
            causes.push_back(event.kind == net::EventKind::ErrorFlag ? last : ErrorKind::None);
        }
    }
    ErrorKind last = ErrorKind::None;
    std::vector<int64_t> flagStarts;
    std::vector<ErrorKind> causes;
};

bool IsFlag(Doing what) { return what == Doing::ActiveFlag || what == Doing::PassiveFlag || what == Doing::OverloadFlag; }

}  // namespace

FrameBus PlayFrameBus(const FrameBits& sent, const std::vector<ChangedBit>& changes, bool disturbancesReachNodes) {
    FrameBus bus;
    bus.patternBits = sent.stuffed.count;
    std::vector<uint8_t> disturbed(static_cast<size_t>(sent.stuffed.count), 0);
    if (disturbancesReachNodes) {
        for (const ChangedBit& change : changes) {
            if (change.cause != ChangeCause::Toggle) disturbed[static_cast<size_t>(change.position)] = 1;
        }
    }
    Detections detections;
    net::Network network(&detections, net::BitTiming{}.QuantaPerBit(), 1);
    const uint32_t receiver = network.AddNode(net::NodeConfig{});
    net::Node& node = network.At(receiver);
    network.Run(kLeadBits);
    network.DrivePattern(sent.stuffed, kLeadBits);
    std::vector<Doing> doing;
    for (int32_t p = 0; p < bus.patternBits + kMostBitsAfter; ++p) {
        const Doing before = node.Activity();
        if (p < bus.patternBits && disturbed[static_cast<size_t>(p)] != 0) {
            // Inverted on the bus, whatever the pattern and the node drive.
            const uint32_t driven = GetBit(sent.stuffed, p) & node.Drive();
            network.ForceBits(kLeadBits + p, 1, driven ^ 1u);
        }
        network.Run(1);
        const uint32_t level = network.BusLevel();
        const Doing now = node.Activity();
        // The bit that ends waiting after a flag is the delimiter's first; a
        // dominant bit taken as a start of frame belongs to the frame.
        Doing what = before;
        if ((before == Doing::AfterFlag && level != net::kDominant) || (now == Doing::Frame && before != Doing::Frame)) {
            what = now;
        }
        bus.levels.push_back(static_cast<uint8_t>(level));
        doing.push_back(what);
        if (bus.firstFlag < 0 && IsFlag(what)) bus.firstFlag = p;
        if (p + 1 >= bus.patternBits && (bus.firstFlag < 0 || now == Doing::Idle)) break;
    }
    if (bus.firstFlag < 0) return bus;
    size_t nextFlag = 0;
    for (int32_t p = bus.firstFlag; p < static_cast<int32_t>(doing.size()); ++p) {
        const int64_t at = kLeadBits + p;
        while (nextFlag < detections.flagStarts.size() && detections.flagStarts[nextFlag] < at) ++nextFlag;
        const bool flagStarts = nextFlag < detections.flagStarts.size() && detections.flagStarts[nextFlag] == at;
        const Doing what = doing[static_cast<size_t>(p)];
        if (bus.after.empty() || bus.after.back().what != what || flagStarts) {
            BusSegment segment{p, p, what, ErrorKind::None};
            if (flagStarts) segment.cause = detections.causes[nextFlag];
            bus.after.push_back(segment);
        } else {
            bus.after.back().last = p;
        }
    }
    return bus;
}

}  // namespace candev::cli
