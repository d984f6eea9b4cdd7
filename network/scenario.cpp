#include "network/scenario.h"

#include <algorithm>

#include "synth/frame_encoder.h"

namespace candev::net {

namespace {

constexpr double kUsPerMs = 1000.0;
constexpr uint64_t kUsPerSecond = 1000000;
constexpr int64_t kSameFrameBits = 2;
constexpr int64_t kSendPollBits = 16;  // how often a waiting instrument frame looks for the pattern driver

std::vector<NodeSnapshot> Snapshot(const Network& network) {
    std::vector<NodeSnapshot> out;
    for (uint32_t k = 0; k < network.NodeCount(); ++k) {
        out.push_back({network.At(k).Tec(), network.At(k).Rec(), network.At(k).State()});
    }
    return out;
}

// Collects the event stream into frames; a frame closes with every node's
// counters when the next one begins (its error frames are over by then).
class FrameCollector final : public EventSink {
public:
    explicit FrameCollector(double msPerBit) : msPerBit_(msPerBit) {}

    void OnEvent(const Event& e) override {
        switch (e.kind) {
            case EventKind::StartOfFrame:
                // Nodes on their own clocks see one start of frame within a
                // bit or so of one another: one frame on the bus.
                if (frames.empty() || network->Bit() - frames.back().startBit > kSameFrameBits) {
                    Close();
                    BusFrameOutcome frame;
                    frame.startBit = network->Bit();
                    frame.timeMs = static_cast<double>(frame.startBit) * msPerBit_;
                    frame.fromInstrument = network->PatternBegan() == frame.startBit && !attacking;
                    frames.push_back(frame);
                }
                if (e.detail != 0 && frames.back().sender == kNoSender) {
                    frames.back().sender = e.node;
                    frames.back().image = e.image;
                }
                break;
            case EventKind::ArbitrationLost:
                if (!frames.empty() && frames.back().sender == e.node) frames.back().sender = kNoSender;
                break;
            case EventKind::FrameTransmitted:
                if (!frames.empty()) {
                    frames.back().sender = e.node;
                    frames.back().image = e.image;
                    frames.back().delivered = true;
                }
                break;
            case EventKind::FrameReceived:
                if (!frames.empty() && frames.back().fromInstrument && frames.back().sender == kNoSender) {
                    frames.back().image = e.image;
                    frames.back().delivered = frames.back().errors.empty();
                }
                break;
            case EventKind::ErrorDetected:
                if (!frames.empty()) {
                    frames.back().errors.push_back({e.node, e.error, e.tag, network->Bit() - frames.back().startBit});
                }
                break;
            case EventKind::OverloadFlag:
                if (!frames.empty()) frames.back().overload = true;
                break;
            case EventKind::Counters:
            case EventKind::StateChange:
                // Recovery from bus off happens on an idle bus: the frame
                // before it closes without it.
                if (live[e.node].state == NodeState::BusOff && e.state != NodeState::BusOff) Close();
                live[e.node] = {e.tec, e.rec, e.state};
                break;
            default: break;
        }
    }

    void Close() {
        if (!frames.empty() && frames.back().after.empty()) frames.back().after = live;
    }

    std::vector<NodeSnapshot> live;  // every node's counters and state as the events left them
    const Network* network = nullptr;
    bool attacking = false;  // the pattern driver is the attack's
    std::vector<BusFrameOutcome> frames;

private:
    double msPerBit_;
};

BitVector Levels(const FrameImage& image) {
    FrameBits bits;
    BuildFrame(bits, image.data());
    return bits.stuffed;
}

// The attack frame's levels up to and including the first bit at which it
// differs from the victim's (first periodic) frame: the instrument lets go
// there, so the victim's error frame is all that follows.
BitVector AttackLevels(const Scenario& scenario, const Attack& attack) {
    FrameBits bits;
    BuildFrame(bits, attack.image.data());
    BitVector levels = bits.stuffed;
    const ScenarioNode& victim = scenario.nodes[attack.victim];
    if (victim.frames.empty()) return levels;
    FrameBits own;
    BuildFrame(own, victim.frames.front().image.data());
    for (int32_t k = 0; k < levels.count && k < own.stuffed.count; ++k) {
        if (GetBit(levels, k) != GetBit(own.stuffed, k)) {
            BitVector prefix;
            for (int32_t bit = 0; bit <= k; ++bit) {
                const uint8_t level = static_cast<uint8_t>(GetBit(levels, bit));
                AppendBits(prefix, &level, 1);
            }
            return prefix;
        }
    }
    return levels;
}

}  // namespace

ScenarioResult RunScenario(const Scenario& scenario) {
    const uint64_t bitRate = std::max<uint32_t>(scenario.bitRate, 1);
    const double msPerBit = kUsPerMs / static_cast<double>(bitRate);
    FrameCollector collector(msPerBit);
    Network network(&collector, scenario.nodes.empty() ? 16 : scenario.nodes[0].config.timing.QuantaPerBit(),
                    static_cast<uint32_t>(std::max<size_t>(scenario.nodes.size(), 1)));
    for (const ScenarioNode& node : scenario.nodes) network.AddNode(node.config);
    collector.live = Snapshot(network);
    collector.network = &network;

    const auto bitOf = [&](uint64_t us) { return static_cast<int64_t>(us * bitRate / kUsPerSecond); };
    const int64_t end = bitOf(scenario.durationUs);
    // Next due bit of every periodic frame.
    struct Due {
        uint32_t node;
        const PeriodicFrame* frame;
        uint64_t nextUs;
    };
    std::vector<Due> due;
    for (uint32_t n = 0; n < scenario.nodes.size(); ++n) {
        for (const PeriodicFrame& f : scenario.nodes[n].frames) due.push_back({n, &f, f.offsetUs});
    }
    std::vector<BitVector> attackLevels(scenario.attacks.size());
    for (size_t a = 0; a < scenario.attacks.size(); ++a) attackLevels[a] = AttackLevels(scenario, scenario.attacks[a]);
    int32_t activeAttack = -1;
    std::vector<bool> sent(scenario.sends.size(), false);

    int64_t bit = 0;
    while (bit < end) {
        const uint64_t nowUs = static_cast<uint64_t>(bit) * kUsPerSecond / bitRate;
        for (Due& d : due) {
            while (d.nextUs <= nowUs) {
                network.At(d.node).Queue(d.frame->image.data());
                d.nextUs += std::max<uint64_t>(d.frame->periodUs, 1);
            }
        }
        int32_t attack = -1;
        for (size_t a = 0; a < scenario.attacks.size(); ++a) {
            if (nowUs >= scenario.attacks[a].fromUs && nowUs < scenario.attacks[a].untilUs) {
                attack = static_cast<int32_t>(a);
            }
        }
        // One of the instrument's frames at a time: the next waits for the pattern driver.
        bool sendWaiting = false;
        for (size_t k = 0; k < scenario.sends.size(); ++k) {
            if (sent[k] || scenario.sends[k].atUs > nowUs) continue;
            if (network.PatternPending()) {
                sendWaiting = true;
            } else {
                network.SendPatternWhenIdle(Levels(scenario.sends[k].image));
                sent[k] = true;
            }
        }
        if (attack != activeAttack) {
            if (attack < 0) {
                network.StopAttack();
            } else {
                network.AttackNode(scenario.attacks[static_cast<size_t>(attack)].victim,
                                   attackLevels[static_cast<size_t>(attack)]);
            }
            activeAttack = attack;
            collector.attacking = attack >= 0;
        }
        // Step to the next moment something is due, a bit at a time while a
        // frame is being attacked, so its start is seen.
        int64_t next = end;
        for (const Due& d : due) next = std::min(next, bitOf(d.nextUs));
        for (const InstrumentFrame& send : scenario.sends) {
            if (bitOf(send.atUs) > bit) next = std::min(next, bitOf(send.atUs));
        }
        for (const Attack& a : scenario.attacks) {
            if (bitOf(a.fromUs) > bit) next = std::min(next, bitOf(a.fromUs));
            if (bitOf(a.untilUs) > bit) next = std::min(next, bitOf(a.untilUs));
        }
        if (sendWaiting) next = std::min(next, bit + kSendPollBits);
        const int64_t step = std::max<int64_t>(1, next - bit);
        network.Run(step);
        bit += step;
    }
    ScenarioResult result;
    collector.Close();
    for (BusFrameOutcome& f : collector.frames) {
        if (f.after.empty()) f.after = Snapshot(network);
        for (const Attack& a : scenario.attacks) {
            const uint64_t us = static_cast<uint64_t>(f.startBit) * kUsPerSecond / bitRate;
            if (f.sender == static_cast<int32_t>(a.victim) && us >= a.fromUs && us < a.untilUs) f.attacked = true;
        }
    }
    result.frames = std::move(collector.frames);
    result.end = Snapshot(network);
    return result;
}

}  // namespace candev::net
