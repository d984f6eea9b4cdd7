// A short scenario built from the input: up to eight nodes with their own
// bit timing, clocks and options sending periodic frames, and up to four of
// the instrument's attacks and sends with arbitrary injection options, run
// for at most a few thousand bits. Checks: no crash or hang, counters within
// their ranges and states that follow from them, frames numbered in order,
// every delivered frame one that its sender queued, a sender for every frame
// the instrument did not drive, and a summary that adds up.
//
// Input, bytes taken in order (zero once used up): the header (node count,
// bit rate, time quanta per bit, bus time, seed), then per node its options,
// timing and frames (13-byte images, period, offset), then the actions (kind,
// victim, frame, window, period, and a 64-byte SendOptions when injecting).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "network/scenario.h"

namespace {

using namespace candev;
using namespace candev::net;

constexpr uint32_t kMostNodes = 8;
constexpr uint32_t kMostFrames = 3;
constexpr uint32_t kMostActions = 4;
constexpr uint32_t kBitRates[] = {125000, 250000, 500000, 1000000};
constexpr uint32_t kGrids[] = {8, 16, 25};
constexpr uint32_t kMostBits = 4000;      // bus time, so that every run is short
constexpr uint32_t kMostPpm = 20000;      // clocks off by up to 2 %, far outside the tolerance
constexpr uint32_t kTolerablePpm = 500;   // within it at every timing the input can give
constexpr uint32_t kMostTec = kBusOffLimit + kCounterStep - 1;
constexpr uint32_t kMostRec = 255;

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word16() { return uint32_t{Byte()} | uint32_t{Byte()} << 8; }
    uint32_t Word32() { return Word16() | Word16() << 16; }
    void Take(void* out, std::size_t n) {
        auto* bytes = static_cast<uint8_t*>(out);
        for (std::size_t k = 0; k < n; ++k) bytes[k] = Byte();
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class Checker final : public ScenarioSink {
public:
    // withinTolerance: every clock close enough for the nodes to agree on each bit.
    Checker(const Scenario& s, bool withinTolerance) : s_(s), withinTolerance_(withinTolerance) {}

    void OnFrame(const BusFrameOutcome& f) override {
        FUZZ_CHECK(f.index == ++frames_);
        FUZZ_CHECK(f.after.size() == s_.nodes.size());
        for (const NodeSnapshot& n : f.after) {
            FUZZ_CHECK(n.tec <= kMostTec);
            FUZZ_CHECK(n.rec <= kMostRec);
            // Bus off is left only by recovery, which clears both counters.
            if (n.state == NodeState::BusOff) {
                FUZZ_CHECK(n.tec >= kBusOffLimit);
            } else {
                FUZZ_CHECK(n.state == StateOf(n.tec, n.rec, false));
            }
        }
        FUZZ_CHECK(f.sender == kInstrument || f.sender == kNoSender ||
                   (f.sender >= 0 && static_cast<size_t>(f.sender) < s_.nodes.size()));
        FUZZ_CHECK(f.drivenBy == kNoAction || (f.drivenBy >= 0 && static_cast<size_t>(f.drivenBy) < s_.actions.size()));
        // A frame that nobody sent comes from the instrument's levels, from
        // clocks too far apart to agree on a bit, or from an overload flag
        // over a frame's start (a node still in its error or overload frame
        // when another begins, an error-passive transmitter's after an ACK
        // error nobody else saw, say); either may leave the nodes out of
        // step for one more frame.
        const bool outOfStep = f.drivenBy != kNoAction || f.overload;
        const bool cutShort = f.outcome == FrameOutcome::NotFinished;  // the sender may not have sampled its start yet
        if (!outOfStep && !lastOutOfStep_ && withinTolerance_ && !cutShort) FUZZ_CHECK(f.sender != kNoSender);
        // A frame nobody sent leaves the nodes out of step in turn: after a
        // disturbance the nodes may take each other's flags for starts of
        // frame for a few frames, but such a chain begins at a frame the
        // instrument drove or an overload flag.
        lastOutOfStep_ = outOfStep || f.sender == kNoSender;
        if (f.sender == kInstrument) FUZZ_CHECK(f.drivenBy != kNoAction);
        for (uint32_t lost : f.lostArbitration) {
            FUZZ_CHECK(lost < s_.nodes.size());
            FUZZ_CHECK(static_cast<int32_t>(lost) != f.sender);
        }
        for (const SeenError& e : f.errors) FUZZ_CHECK(e.node < s_.nodes.size() && e.kind != ErrorKind::None);
        if (f.Delivered() && f.sender >= 0) {
            bool queued = false;
            for (const PeriodicFrame& p : s_.nodes[static_cast<size_t>(f.sender)].frames) queued = queued || p.image == f.image;
            FUZZ_CHECK(queued);
            ++delivered_[static_cast<size_t>(f.sender)];
        }
        FUZZ_CHECK(f.startBit >= lastStart_);
        lastStart_ = f.startBit;
    }

    void OnProgress(uint64_t doneUs, uint64_t totalUs) override {
        FUZZ_CHECK(totalUs == s_.durationUs && doneUs <= totalUs && doneUs >= lastProgress_);
        lastProgress_ = doneUs;
    }

    void CheckSummary(const ScenarioSummary& summary) const {
        FUZZ_CHECK(summary.frames == frames_);
        FUZZ_CHECK(summary.nodes.size() == s_.nodes.size());
        FUZZ_CHECK(summary.busLoad >= 0 && summary.busLoad <= 1);
        for (size_t k = 0; k < summary.nodes.size(); ++k) {
            const NodeSummary& n = summary.nodes[k];
            // Nodes that send the same frame at once each deliver it; the row names the first.
            FUZZ_CHECK(n.framesSent >= delivered_[k]);
            const uint64_t inStates = n.usInState[0] + n.usInState[1] + n.usInState[2];
            FUZZ_CHECK(inStates <= s_.durationUs && inStates + 3 >= s_.durationUs);
            FUZZ_CHECK(n.longestPassiveOrBusOffUs <= n.usInState[1] + n.usInState[2] + 1);
            FUZZ_CHECK(n.end.tec <= kMostTec && n.end.rec <= kMostRec);
        }
    }

private:
    const Scenario& s_;
    bool withinTolerance_;
    bool lastOutOfStep_ = false;
    uint64_t frames_ = 0;
    int64_t lastStart_ = 0;
    uint64_t lastProgress_ = 0;
    uint64_t delivered_[kMostNodes] = {};
};

Scenario Build(Reader& in) {
    Scenario s;
    const uint32_t nodes = 1 + in.Byte() % kMostNodes;
    s.bitRate = kBitRates[in.Byte() % std::size(kBitRates)];
    const uint32_t grid = kGrids[in.Byte() % std::size(kGrids)];
    const uint32_t bits = in.Word16() % kMostBits;
    s.durationUs = uint64_t{bits} * 1000000 / s.bitRate;
    s.seed = in.Word32();
    const uint64_t spanUs = s.durationUs + 1;
    for (uint32_t n = 0; n < nodes; ++n) {
        ScenarioNode node;
        const uint8_t options = in.Byte();
        node.config.acknowledges = (options & 1) == 0;
        node.config.listenOnly = (options & 2) != 0 && (options & 4) != 0;
        node.config.oneShot = (options & 8) != 0;
        BitTiming& t = node.config.timing;
        t.tseg1 = 1 + in.Byte() % (grid - 2);
        t.tseg2 = grid - 1 - t.tseg1;
        t.sjw = 1 + in.Byte() % std::min<uint32_t>(4, t.tseg2);
        if ((options & 16) != 0) {
            const uint32_t most = (options & 32) != 0 ? kMostPpm : kTolerablePpm;
            t.clockPpm = static_cast<int32_t>(in.Word16() % (2 * most + 1)) - static_cast<int32_t>(most);
        }
        const uint32_t frames = in.Byte() % (kMostFrames + 1);
        for (uint32_t f = 0; f < frames; ++f) {
            PeriodicFrame p;
            in.Take(p.image.data(), p.image.size());
            p.periodUs = 1 + in.Word16() % spanUs;
            p.offsetUs = in.Word16() % spanUs;
            node.frames.push_back(p);
        }
        s.nodes.push_back(node);
    }
    const uint32_t actions = in.Byte() % (kMostActions + 1);
    for (uint32_t a = 0; a < actions; ++a) {
        InstrumentAction action;
        const uint8_t kind = in.Byte();
        action.kind = (kind & 1) != 0 ? ActionKind::Attack : ActionKind::Send;
        action.victim = in.Byte() % nodes;
        action.hasFrame = (kind & 2) == 0;
        in.Take(action.image.data(), action.image.size());
        action.fromUs = in.Word16() % spanUs;
        action.untilUs = (kind & 4) != 0 ? UINT64_MAX : in.Word16() % (spanUs + 1);
        action.periodUs = (kind & 8) != 0 ? 1 + in.Word16() % spanUs : 0;
        action.injects = (kind & 16) != 0;
        if (action.injects) {
            uint8_t raw[sizeof(SendOptions)];
            in.Take(raw, sizeof raw);
            std::memcpy(&action.injection, raw, sizeof raw);
        }
        s.actions.push_back(action);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const Scenario s = Build(in);
    FUZZ_CHECK(CheckScenario(s).empty());
    bool withinTolerance = true;
    for (const ScenarioNode& node : s.nodes) {
        withinTolerance = withinTolerance && node.config.timing.clockPpm >= -static_cast<int32_t>(kTolerablePpm) &&
                          node.config.timing.clockPpm <= static_cast<int32_t>(kTolerablePpm);
    }
    Checker checker(s, withinTolerance);
    checker.CheckSummary(RunScenario(s, checker));
    return 0;
}
