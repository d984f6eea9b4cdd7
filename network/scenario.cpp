#include "network/scenario.h"

#include <algorithm>
#include <utility>
#include <limits>

#include "receiver/disturbance_window.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev::net {

namespace {

constexpr double kUsPerMs = 1000.0;
constexpr uint64_t kUsPerSecond = 1000000;
constexpr int64_t kSameFrameBits = 2;
constexpr uint64_t kProgressUs = 10000;        // how often the sink hears how far the run got
constexpr int64_t kDisturbedStepBits = 64;     // steps while disturbances are kept, so that past ones go soon
constexpr uint64_t kLongestRunUs = 1000000000000;  // about eleven and a half days of bus time
constexpr size_t kErrorKinds = 6;
static_assert(static_cast<size_t>(ErrorKind::Ack) + 1 == kErrorKinds);

// Bus time and nominal bits, without overflow for any time CheckScenario lets through.
int64_t BitOf(uint64_t us, uint64_t bitRate) {
    return static_cast<int64_t>(us / kUsPerSecond * bitRate + us % kUsPerSecond * bitRate / kUsPerSecond);
}
uint64_t UsOf(int64_t bit, uint64_t bitRate) {
    const auto b = static_cast<uint64_t>(bit);
    return b / bitRate * kUsPerSecond + b % bitRate * kUsPerSecond / bitRate;
}

// What the run drives for one action: its levels, its disturbances, and
// what it reports.
struct ActionPlan {
    BitVector levels;
    DriveInjection injection;
    bool carriesFrame = false;  // a frame of the instrument's own is on the bus when it starts
};

BitVector ZeroBits(int32_t count) {
    BitVector v;
    const std::vector<uint8_t> zeros(static_cast<size_t>(count) / kBitsPerByte + 1, 0);
    AppendBits(v, zeros.data(), static_cast<uint32_t>(count));
    return v;
}

// The quanta of each disturbed bit that the window covers: a node sampling in
// quantum q (its sample point at the quantum's end) reads the disturbed level
// exactly when the window covers that point, as Explain decides it.
void PutWindow(DriveInjection& in, const Injection& options, uint32_t bitRate, uint32_t quantaPerBit) {
    in.fromQuantum = 0;
    in.toQuantum = quantaPerBit;
    const uint32_t ticks = BitTimeTicks(bitRate);
    if (ticks == 0) return;  // too short a bit for the window's resolution: the whole bit
    const DisturbanceWindow window =
        WindowOf(PercentTicks(ticks, options.percentLowHalf, options.percentHighHalf), ticks);
    bool found = false;
    in.toQuantum = 0;
    for (uint32_t q = 0; q < quantaPerBit; ++q) {
        const uint64_t end = uint64_t{ticks} * (q + 1) / quantaPerBit;
        const auto point = static_cast<uint32_t>(std::min<uint64_t>(end, ticks - 1));
        if (!window.Covers(point)) continue;
        if (!found) in.fromQuantum = q;
        found = true;
        in.toQuantum = q + 1;
    }
    if (!found) in.fromQuantum = 0;
}

// The error masks' bits (and the random bit's range) over frame, with errorEnable.
DriveInjection DisturbancesOf(const FrameBits& frame, const Injection& options, uint32_t bitRate,
                              uint32_t quantaPerBit) {
    DriveInjection in;
    if (options.errorEnable == 0) return in;
    in.bits = ZeroBits(frame.stuffed.count);
    MarkFieldMaskBits(frame.tags, options, in.bits);
    in.randomPercent = options.randomErrorPercent;
    in.randomBits = frame.stuffed.count;
    PutWindow(in, options, bitRate, quantaPerBit);
    return in;
}

// The attack frame's levels up to and including the first bit at which it
// differs from the victim's (first periodic) frame: the instrument lets go
// there, so the victim's error frame is all that follows.
BitVector AttackPrefix(const BitVector& levels, const ScenarioNode& victim) {
    if (victim.frames.empty()) return levels;
    FrameBits own;
    BuildFrame(own, victim.frames.front().image.data());
    for (int32_t k = 0; k < levels.count && k < own.stuffed.count; ++k) {
        if (GetBit(levels, k) != GetBit(own.stuffed, k)) {
            BitVector prefix;
            for (int32_t bit = 0; bit <= k; ++bit) {
                const auto level = static_cast<uint8_t>(GetBit(levels, bit));
                AppendBits(prefix, &level, 1);
            }
            return prefix;
        }
    }
    return levels;
}

ActionPlan PlanOf(const Scenario& s, const InstrumentAction& a, uint32_t quantaPerBit) {
    ActionPlan plan;
    const Injection none{};
    const Injection& options = a.injects ? a.injection : none;
    if (a.kind == ActionKind::Send || a.hasFrame) {
        FrameBits bits;
        BuildFrame(bits, a.image.data());
        ApplyToggle(bits, options.toggleMask);
        plan.injection = DisturbancesOf(bits, options, s.bitRate, quantaPerBit);
        plan.levels = a.kind == ActionKind::Send ? bits.stuffed : AttackPrefix(bits.stuffed, s.nodes[a.victim]);
        plan.carriesFrame = true;
        return plan;
    }
    // No frame: the instrument disturbs the victim's own bits, its toggle
    // among them (the victim drives its bits; the instrument can only
    // overwrite them on the bus).
    const ScenarioNode& victim = s.nodes[a.victim];
    if (victim.frames.empty()) return plan;
    FrameBits own;
    BuildFrame(own, victim.frames.front().image.data());
    plan.injection = DisturbancesOf(own, options, s.bitRate, quantaPerBit);
    const int32_t toggled = options.toggleMask == 0 ? -1 : FindTag(own, options.toggleMask);
    if (toggled >= 0) {
        if (plan.injection.bits.count == 0) {
            plan.injection.bits = ZeroBits(own.stuffed.count);
            plan.injection.fromQuantum = 0;
            plan.injection.toQuantum = quantaPerBit;
        }
        SetBit(plan.injection.bits, toggled, 1);
    }
    return plan;
}

// Turns the event stream into frames, each handed to the sink when the next
// begins (its error frames are over by then) with every node's counters,
// and keeps the run's per-node summary. Holds one frame at a time.
class Collector final : public EventSink {
public:
    Collector(const Scenario& s, const std::vector<ActionPlan>& plans, ScenarioSink& sink)
        : scenario_(s), plans_(plans), sink_(sink), nodes_(static_cast<uint32_t>(s.nodes.size())) {
        live_.resize(nodes_);
        transmitter_.resize(nodes_);
        lost_.resize(nodes_);
        transmitted_.resize(nodes_);
        errorSeen_.resize(nodes_);
        images_.resize(nodes_);
        fd_.resize(nodes_);
        summary_.nodes.resize(nodes_);
        stateSince_.assign(nodes_, 0);
        troubleSince_.assign(nodes_, -1);
        stateBits_.assign(nodes_, {});
        longest_.assign(nodes_, 0);
        state_.assign(nodes_, NodeState::ErrorActive);
    }

    void Attach(const Network* network) {
        network_ = network;
        for (uint32_t k = 0; k < nodes_; ++k) {
            live_[k] = {network->At(k).Tec(), network->At(k).Rec(), network->At(k).State()};
            state_[k] = live_[k].state;
            if (live_[k].state != NodeState::ErrorActive) troubleSince_[k] = 0;
        }
    }

    void OnEvent(const Event& e) override {
        Observe();
        const int64_t now = network_->Bit();
        NodeSummary& node = summary_.nodes[e.node];
        switch (e.kind) {
            case EventKind::StartOfFrame:
                // Nodes on their own clocks see one start of frame within a
                // bit or so of one another: one frame on the bus.
                if (!open_ || now - frame_.startBit > kSameFrameBits) {
                    if (open_) Close(now, false);
                    Open(now);
                }
                if (e.detail != 0) {
                    transmitter_[e.node] = 1;
                    images_[e.node] = e.image;
                    const Node& sender = network_->At(e.node);
                    fd_[e.node].first = sender.HeadIsFd();
                    if (fd_[e.node].first) {
                        fd_[e.node].second = sender.QueuedFd();
                        fd_[e.node].second.esi = sender.State() != NodeState::ErrorActive;
                    }
                }
                break;
            case EventKind::ArbitrationLost:
                if (open_ && transmitter_[e.node] != 0) lost_[e.node] = 1;
                break;
            case EventKind::FrameTransmitted:
                ++node.framesSent;
                if (open_) {
                    transmitted_[e.node] = 1;
                    images_[e.node] = e.image;
                }
                break;
            case EventKind::FrameReceived:
                ++node.framesReceived;
                if (open_) received_ = true;
                break;
            case EventKind::ErrorDetected:
                ++node.errors[static_cast<size_t>(e.error) % kErrorKinds];
                if (open_ && errorSeen_[e.node] == 0) {
                    errorSeen_[e.node] = 1;
                    frame_.errors.push_back({e.node, e.error, e.tag, now - frame_.startBit});
                }
                break;
            case EventKind::OverloadFlag:
                if (open_) frame_.overload = true;
                break;
            case EventKind::StateChange: EnterState(e.node, e.state, now); [[fallthrough]];
            case EventKind::Counters:
                // Recovery from bus off happens on an idle bus: the frame
                // before it closes without it.
                if (live_[e.node].state == NodeState::BusOff && e.state != NodeState::BusOff) TakeAfter();
                live_[e.node] = {e.tec, e.rec, e.state};
                break;
            default: break;
        }
    }

    // After each stretch of the run: the drivers may have started without a node noticing.
    void Observe() {
        ObserveSlot(0, network_->AttackSpan());
        ObserveSlot(1, network_->SendSpan());
    }

    ScenarioSummary Finish(int64_t endBit, uint64_t busTimeUs) {
        Observe();
        if (open_) Close(endBit, true);
        const auto bitRate = uint64_t{std::max<uint32_t>(scenario_.bitRate, 1)};
        for (uint32_t k = 0; k < nodes_; ++k) {
            EnterState(k, live_[k].state, endBit);
            if (troubleSince_[k] >= 0) longest_[k] = std::max(longest_[k], endBit - troubleSince_[k]);
            NodeSummary& n = summary_.nodes[k];
            for (size_t s = 0; s < n.usInState.size(); ++s) n.usInState[s] = UsOf(stateBits_[k][s], bitRate);
            n.longestPassiveOrBusOffUs = UsOf(longest_[k], bitRate);
            n.end = live_[k];
        }
        summary_.busTimeUs = busTimeUs;
        summary_.busLoad =
            endBit > 0 ? std::min(1.0, static_cast<double>(network_->BusyBits()) / static_cast<double>(endBit)) : 0.0;
        return summary_;
    }

private:
    void ObserveSlot(size_t slot, const DriveSpan& span) {
        if (span.starts == seen_[slot].starts) return;
        // The drive before it is over: what it drove over the open frame counts there.
        if (open_) MarkDriven(seen_[slot], span.first >= 0 ? span.first : network_->Bit() + 1);
        seen_[slot] = span;
        if (open_) NoteInstrumentFrame(span);
    }

    // One of the instrument's frames that began with the open frame.
    void NoteInstrumentFrame(const DriveSpan& span) {
        const int64_t apart = span.first - frame_.startBit;
        if (instrumentAction_ == kNoAction && span.first >= 0 && span.tag < plans_.size() &&
            plans_[span.tag].carriesFrame && apart >= -kSameFrameBits && apart <= kSameFrameBits) {
            instrumentAction_ = static_cast<int32_t>(span.tag);
        }
    }

    void MarkDriven(const DriveSpan& span, int64_t until) {
        if (frame_.drivenBy != kNoAction || span.first < 0 || span.tag >= plans_.size()) return;
        if (span.first < until && span.end > frame_.startBit) frame_.drivenBy = static_cast<int32_t>(span.tag);
    }

    void EnterState(uint32_t node, NodeState state, int64_t now) {
        const NodeState before = state_[node];
        stateBits_[node][static_cast<size_t>(before)] += now - stateSince_[node];
        stateSince_[node] = now;
        const bool trouble = state != NodeState::ErrorActive;
        if (trouble && troubleSince_[node] < 0) troubleSince_[node] = now;
        if (!trouble && troubleSince_[node] >= 0) {
            longest_[node] = std::max(longest_[node], now - troubleSince_[node]);
            troubleSince_[node] = -1;
        }
        state_[node] = state;
    }

    void Open(int64_t now) {
        open_ = true;
        ++index_;
        frame_.index = index_;
        frame_.startBit = now;
        frame_.timeMs = static_cast<double>(now) * kUsPerMs / static_cast<double>(std::max<uint32_t>(scenario_.bitRate, 1));
        frame_.sender = kNoSender;
        frame_.image = {};
        frame_.fd = false;
        frame_.outcome = FrameOutcome::NotFinished;
        frame_.drivenBy = kNoAction;
        frame_.lostArbitration.clear();
        frame_.overload = false;
        frame_.errors.clear();
        frame_.after.clear();
        afterTaken_ = false;
        received_ = false;
        std::fill(transmitter_.begin(), transmitter_.end(), uint8_t{0});
        std::fill(lost_.begin(), lost_.end(), uint8_t{0});
        std::fill(transmitted_.begin(), transmitted_.end(), uint8_t{0});
        std::fill(errorSeen_.begin(), errorSeen_.end(), uint8_t{0});
        instrumentAction_ = kNoAction;
        for (const DriveSpan& span : seen_) {
            MarkDriven(span, now + 1);
            NoteInstrumentFrame(span);
        }
    }

    void TakeAfter() {
        if (!open_ || afterTaken_) return;
        frame_.after = live_;
        afterTaken_ = true;
    }

    void Close(int64_t until, bool runEnded) {
        // A drive that began within a bit or two of the next start of frame is that frame's.
        for (const DriveSpan& span : seen_) MarkDriven(span, runEnded ? until : until - kSameFrameBits);
        TakeAfter();
        // The real sender: the node that transmitted it, else the first that
        // kept transmitting through arbitration, else the instrument when one
        // of its frames began with it.
        int32_t sender = kNoSender;
        for (uint32_t k = 0; k < nodes_ && sender == kNoSender; ++k) {
            if (transmitted_[k] != 0) sender = static_cast<int32_t>(k);
        }
        for (uint32_t k = 0; k < nodes_ && sender == kNoSender; ++k) {
            if (transmitter_[k] != 0 && lost_[k] == 0) sender = static_cast<int32_t>(k);
        }
        for (uint32_t k = 0; k < nodes_; ++k) {
            if (lost_[k] != 0) frame_.lostArbitration.push_back(k);
        }
        const int32_t instrumentAction = instrumentAction_;
        if (sender >= 0) {
            frame_.sender = sender;
            frame_.image = images_[static_cast<size_t>(sender)];
            frame_.fd = fd_[static_cast<size_t>(sender)].first;
            frame_.fdFrame = fd_[static_cast<size_t>(sender)].second;
            if (transmitted_[static_cast<size_t>(sender)] != 0) frame_.outcome = FrameOutcome::Delivered;
        } else if (instrumentAction != kNoAction) {
            frame_.sender = kInstrument;
            frame_.image = scenario_.actions[static_cast<size_t>(instrumentAction)].image;
            if (received_ && frame_.errors.empty()) frame_.outcome = FrameOutcome::Delivered;
        } else if (!frame_.lostArbitration.empty() && frame_.drivenBy != kNoAction &&
                   scenario_.actions[static_cast<size_t>(frame_.drivenBy)].hasFrame) {
            // Every node that arbitrated lost to the levels of an attack frame:
            // the instrument held the bus with it.
            frame_.sender = kInstrument;
            frame_.image = scenario_.actions[static_cast<size_t>(frame_.drivenBy)].image;
        }
        if (frame_.outcome != FrameOutcome::Delivered) {
            frame_.outcome = !frame_.errors.empty() ? FrameOutcome::Failed : FrameOutcome::NotFinished;
        }
        ++summary_.frames;
        open_ = false;
        sink_.OnFrame(frame_);
    }

    const Scenario& scenario_;
    const std::vector<ActionPlan>& plans_;
    ScenarioSink& sink_;
    uint32_t nodes_;
    const Network* network_ = nullptr;
    std::vector<NodeSnapshot> live_;  // every node's counters and state as the events left them
    BusFrameOutcome frame_;
    bool open_ = false;
    bool afterTaken_ = false;
    bool received_ = false;
    int32_t instrumentAction_ = kNoAction;  // the instrument's frame that began with the open one
    uint64_t index_ = 0;
    std::vector<uint8_t> transmitter_;  // per node, in the open frame
    std::vector<uint8_t> lost_;
    std::vector<uint8_t> transmitted_;
    std::vector<uint8_t> errorSeen_;
    std::vector<FrameImage> images_;
    std::vector<std::pair<bool, FdFrame>> fd_;  // per node: it sends an FD frame, and which
    std::array<DriveSpan, 2> seen_{};  // the attack driver's and the send driver's last drive
    ScenarioSummary summary_;
    std::vector<int64_t> stateSince_;
    std::vector<int64_t> troubleSince_;  // bit since which it is error passive or bus off, -1: active
    std::vector<std::array<int64_t, 3>> stateBits_;
    std::vector<int64_t> longest_;
    std::vector<NodeState> state_;
};

class KeepAll final : public ScenarioSink {
public:
    void OnFrame(const BusFrameOutcome& frame) override { frames.push_back(frame); }
    std::vector<BusFrameOutcome> frames;
};

std::string At(const char* what, size_t index, const std::string& rest) {
    return std::string(what) + "[" + std::to_string(index) + "]" + rest;
}

}  // namespace

const char* FrameOutcomeName(FrameOutcome outcome) {
    switch (outcome) {
        case FrameOutcome::Delivered: return "delivered";
        case FrameOutcome::Failed: return "failed";
        case FrameOutcome::NotFinished: return "not-finished";
    }
    return "?";
}

std::string CheckScenario(const Scenario& s) {
    if (s.nodes.empty()) return "nodes: a scenario needs at least one node";
    if (s.nodes.size() > kMostScenarioNodes) {
        return "nodes: " + std::to_string(s.nodes.size()) + " nodes, at most " + std::to_string(kMostScenarioNodes);
    }
    if (s.bitRate == 0) return "bitrate: must be above 0 bit/s";
    if (s.durationUs > kLongestRunUs) {
        return "duration_ms: at most " + std::to_string(kLongestRunUs / kUsPerSecond * 1000) + " ms of bus time";
    }
    const uint32_t grid = s.nodes[0].config.timing.QuantaPerBit();
    for (size_t n = 0; n < s.nodes.size(); ++n) {
        const BitTiming& t = s.nodes[n].config.timing;
        if (t.tseg1 == 0 || t.tseg2 == 0) return At("nodes", n, ": both timing segments must be at least one quantum");
        if (t.QuantaPerBit() != grid) {
            return At("nodes", n, ": a bit of " + std::to_string(t.QuantaPerBit()) + " time quanta, the network's is " +
                                      std::to_string(grid) + " (nodes[0]'s)");
        }
        for (const PeriodicFrame& f : s.nodes[n].frames) {
            if (f.fd && s.nodes[n].config.fd != FdMode::Enabled) return At("nodes", n, ": an FD frame from a node without fd");
        }
        if (const auto& d = s.nodes[n].config.dataTiming; d && (d->tseg1 == 0 || d->tseg2 == 0 || d->sjw == 0 || d->sjw > d->tseg2)) {
            return At("nodes", n, ": the data bit needs a quantum each side of its sample point and a jump width of 1 to phase 2");
        }
        if (t.sjw == 0 || t.sjw > t.tseg2) {
            return At("nodes", n, ".sjw: " + std::to_string(t.sjw) + ", must be 1 to " + std::to_string(t.tseg2));
        }
        if (t.clockPpm <= -static_cast<int32_t>(kPpmScale) || t.clockPpm >= static_cast<int32_t>(kPpmScale)) {
            return At("nodes", n, ".clock_ppm: " + std::to_string(t.clockPpm) + ", must lie within +-999999");
        }
        for (size_t f = 0; f < s.nodes[n].frames.size(); ++f) {
            if (s.nodes[n].frames[f].periodUs == 0) {
                return At("nodes", n, At(".frames", f, ".period_ms: must be above 0"));
            }
        }
    }
    for (size_t a = 0; a < s.actions.size(); ++a) {
        const InstrumentAction& action = s.actions[a];
        if (action.kind == ActionKind::Attack && action.victim >= s.nodes.size()) {
            return At("instrument", a, ".attack: node " + std::to_string(action.victim) + " is not one of the " +
                                           std::to_string(s.nodes.size()) + " nodes");
        }
        if (action.kind != ActionKind::Attack && action.kind != ActionKind::Send) {
            return At("instrument", a, ": neither an attack nor a send");
        }
    }
    return {};
}

ScenarioSummary RunScenario(const Scenario& s, ScenarioSink& sink) {
    if (!CheckScenario(s).empty()) return {};
    const uint64_t bitRate = s.bitRate;
    const uint32_t grid = s.nodes[0].config.timing.QuantaPerBit();
    std::vector<ActionPlan> plans;
    plans.reserve(s.actions.size());
    for (const InstrumentAction& a : s.actions) plans.push_back(PlanOf(s, a, grid));

    Collector collector(s, plans, sink);
    Network network(&collector, grid, static_cast<uint32_t>(s.nodes.size()));
    network.SeedRandom(s.seed);
    for (const ScenarioNode& node : s.nodes) network.AddNode(node.config);
    collector.Attach(&network);

    const int64_t end = BitOf(s.durationUs, bitRate);
    // Times past the end are all one: the end.
    const auto bitAt = [&](uint64_t us) { return BitOf(std::min(us, s.durationUs), bitRate); };
    struct Due {
        uint32_t node;
        const PeriodicFrame* frame;
        uint64_t nextUs;
    };
    std::vector<Due> due;
    for (uint32_t n = 0; n < s.nodes.size(); ++n) {
        for (const PeriodicFrame& f : s.nodes[n].frames) due.push_back({n, &f, f.offsetUs});
    }
    constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> nextSend(s.actions.size(), kNever);
    for (size_t a = 0; a < s.actions.size(); ++a) {
        if (s.actions[a].kind == ActionKind::Send && s.actions[a].fromUs < s.actions[a].untilUs) {
            nextSend[a] = s.actions[a].fromUs;
        }
    }
    int32_t armed = kNoAction;  // the attack the attack driver holds
    uint64_t armedPeriod = 0;
    uint64_t nextProgress = std::min(kProgressUs, s.durationUs);

    int64_t bit = 0;
    while (bit < end) {
        const uint64_t nowUs = UsOf(bit, bitRate);
        for (Due& d : due) {
            while (d.nextUs <= nowUs) {
                // Dropped when its queue is full.
                if (d.frame->fd) {
                    network.At(d.node).QueueFd(d.frame->fdFrame);
                } else {
                    network.At(d.node).Queue(d.frame->image.data());
                }
                d.nextUs = d.nextUs > kNever - d.frame->periodUs ? kNever : d.nextUs + d.frame->periodUs;
            }
        }
        for (size_t a = 0; a < s.actions.size(); ++a) {
            const InstrumentAction& action = s.actions[a];
            while (nextSend[a] <= nowUs) {
                network.QueueSend(plans[a].levels, plans[a].injection, static_cast<uint32_t>(a));
                const bool again = action.periodUs > 0 && nextSend[a] <= kNever - action.periodUs &&
                                   nextSend[a] + action.periodUs < action.untilUs;
                nextSend[a] = again ? nextSend[a] + action.periodUs : kNever;
            }
        }
        // The last attack whose window holds now has the attack driver; with
        // a period, it is armed for one start of frame at each period's start.
        int32_t attack = kNoAction;
        for (size_t a = 0; a < s.actions.size(); ++a) {
            const InstrumentAction& action = s.actions[a];
            if (action.kind == ActionKind::Attack && nowUs >= action.fromUs && nowUs < action.untilUs) {
                attack = static_cast<int32_t>(a);
            }
        }
        if (attack == kNoAction) {
            if (armed != kNoAction) network.StopAttack();
            armed = kNoAction;
        } else {
            const InstrumentAction& action = s.actions[static_cast<size_t>(attack)];
            const uint64_t period = action.periodUs > 0 ? (nowUs - action.fromUs) / action.periodUs : 0;
            if (attack != armed || period != armedPeriod) {
                const ActionPlan& plan = plans[static_cast<size_t>(attack)];
                network.AttackNode(action.victim, plan.levels, plan.injection, static_cast<uint32_t>(attack),
                                   action.periodUs > 0);
                armed = attack;
                armedPeriod = period;
            }
        }
        // Step to the next moment something is due.
        int64_t next = end;
        for (const Due& d : due) next = std::min(next, bitAt(d.nextUs));
        for (size_t a = 0; a < s.actions.size(); ++a) {
            const InstrumentAction& action = s.actions[a];
            if (nextSend[a] != kNever) next = std::min(next, bitAt(nextSend[a]));
            if (action.kind != ActionKind::Attack) continue;
            if (bitAt(action.fromUs) > bit) next = std::min(next, bitAt(action.fromUs));
            if (action.untilUs <= s.durationUs && bitAt(action.untilUs) > bit) next = std::min(next, bitAt(action.untilUs));
            if (static_cast<int32_t>(a) == armed && action.periodUs > 0) {
                // Saturating: a period past the end is the end.
                const uint64_t room = s.durationUs - std::min(s.durationUs, action.fromUs);
                const uint64_t periods = armedPeriod + 1;
                const uint64_t periodEnd = action.periodUs > room / periods ? s.durationUs
                                                                            : action.fromUs + periods * action.periodUs;
                next = std::min(next, bitAt(periodEnd));
            }
        }
        next = std::min(next, bitAt(nextProgress));
        if (network.Disturbed()) next = std::min(next, bit + kDisturbedStepBits);
        const int64_t step = std::max<int64_t>(1, std::min(next, end) - bit);
        network.Run(step);
        bit += step;
        collector.Observe();
        if (network.Disturbed()) network.DropPastDisturbances();
        const uint64_t doneUs = UsOf(bit, bitRate);
        if (doneUs >= nextProgress && bit < end) {
            sink.OnProgress(doneUs, s.durationUs);
            nextProgress = std::min(s.durationUs, nextProgress + kProgressUs);
        }
    }
    ScenarioSummary summary = collector.Finish(end, s.durationUs);
    sink.OnProgress(s.durationUs, s.durationUs);
    return summary;
}

ScenarioResult RunScenario(const Scenario& scenario) {
    KeepAll keep;
    ScenarioResult result;
    result.summary = RunScenario(scenario, keep);
    result.frames = std::move(keep.frames);
    return result;
}

}  // namespace candev::net
