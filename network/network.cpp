#include "network/network.h"

#include <algorithm>

namespace candev::net {

Network::Network(EventSink* sink, uint32_t quantaPerBit, uint32_t maxNodes)
    : sink_(sink), quantaPerBit_(quantaPerBit == 0 ? 1 : quantaPerBit), maxNodes_(std::min(maxNodes, kMostNodes)) {
    nodes_.reserve(maxNodes_);  // nodes never move: callers may keep references
    clock_.reserve(maxNodes_);
}

uint32_t Network::AddNode(const NodeConfig& config) {
    if (nodes_.size() == maxNodes_) return kNoNode;
    nodes_.emplace_back(static_cast<uint8_t>(nodes_.size()), config, sink_);
    clock_.push_back(0);
    return static_cast<uint32_t>(nodes_.size() - 1);
}

void Network::ForceQuanta(int64_t firstQuantum, int64_t count, uint32_t level) {
    const Disturbance d{firstQuantum, firstQuantum + count, level};
    disturbances_.insert(std::upper_bound(disturbances_.begin(), disturbances_.end(), d,
                                          [](const Disturbance& a, const Disturbance& b) { return a.start < b.start; }),
                         d);
    if (firstQuantum % quantaPerBit_ != 0 || count % quantaPerBit_ != 0) wholeBitDisturbances_ = false;
    nextDisturbance_ = 0;
}

void Network::DropPastDisturbances() {
    disturbances_.erase(std::remove_if(disturbances_.begin(), disturbances_.end(),
                                       [this](const Disturbance& d) { return d.end <= quantum_; }),
                        disturbances_.end());
    nextDisturbance_ = 0;
    wholeBitDisturbances_ = std::all_of(disturbances_.begin(), disturbances_.end(), [this](const Disturbance& d) {
        return d.start % quantaPerBit_ == 0 && (d.end - d.start) % quantaPerBit_ == 0;
    });
    if (patternStart_ >= 0 && patternStart_ % quantaPerBit_ != 0) wholeBitDisturbances_ = false;
}

void Network::TraceAt(uint32_t quantumInBit, std::vector<uint8_t>* wired, std::vector<uint8_t>* seen) {
    traceAt_ = quantumInBit % quantaPerBit_;
    wiredTrace_ = wired;
    seenTrace_ = seen;
}

void Network::ForceBits(int64_t firstBit, int64_t count, uint32_t level) {
    ForceQuanta(firstBit * quantaPerBit_, count * quantaPerBit_, level);
}

void Network::AttackNode(uint32_t victim, const BitVector& levels) {
    pattern_ = levels;
    victim_ = victim;
    attacking_ = true;
    patternStart_ = -1;
}

void Network::SendPatternWhenIdle(const BitVector& levels) {
    pattern_ = levels;
    attacking_ = false;
    whenIdle_ = true;
    patternStart_ = -1;
}

bool Network::AllIdle() const {
    for (const Node& node : nodes_) {
        if (!node.Idle() && node.State() != NodeState::BusOff) return false;
    }
    return true;
}

void Network::DrivePatternAt(const BitVector& levels, int64_t firstQuantum) {
    pattern_ = levels;
    attacking_ = false;
    patternStart_ = firstQuantum;
    patternBegan_ = firstQuantum / quantaPerBit_;
    if (firstQuantum % quantaPerBit_ != 0) wholeBitDisturbances_ = false;
}

bool Network::StepsWholeBits() const {
    if (!wholeBitDisturbances_ || alwaysQuanta_) return false;
    for (const Node& node : nodes_) {
        if (node.Config().timing.clockPpm != 0 || node.Config().timing.QuantaPerBit() != quantaPerBit_) return false;
    }
    return true;
}

uint32_t Network::ForcedLevel(int64_t quantum, uint32_t level) {
    while (nextDisturbance_ < disturbances_.size() && disturbances_[nextDisturbance_].end <= quantum) {
        ++nextDisturbance_;
    }
    for (size_t k = nextDisturbance_; k < disturbances_.size() && disturbances_[k].start <= quantum; ++k) {
        if (quantum < disturbances_[k].end) {
            level = disturbances_[k].level == kInvertedLevel ? level ^ kRecessiveLevel : disturbances_[k].level;
        }
    }
    return level;
}

uint32_t Network::PatternLevel(int64_t quantum) {
    if (patternStart_ < 0 && ((attacking_ && nodes_[victim_].StartsFrameNextBit()) || (whenIdle_ && AllIdle()))) {
        patternStart_ = quantum;
        patternBegan_ = quantum / quantaPerBit_;
        whenIdle_ = false;
    }
    if (patternStart_ < 0 || quantum < patternStart_) return kRecessiveLevel;
    const int64_t bit = (quantum - patternStart_) / quantaPerBit_;
    if (bit >= pattern_.count) {
        patternStart_ = -1;
        return kRecessiveLevel;
    }
    return GetBit(pattern_, static_cast<int32_t>(bit));
}

void Network::StepBit() {
    uint32_t level = patternStart_ >= 0 || attacking_ || whenIdle_ ? PatternLevel(quantum_) : kRecessiveLevel;
    for (const Node& node : nodes_) level &= node.Drive();
    if (wiredTrace_ != nullptr) wiredTrace_->push_back(static_cast<uint8_t>(level));
    if (!disturbances_.empty()) level = ForcedLevel(quantum_, level);
    bus_ = level;
    if (trace_ != nullptr) trace_->push_back(static_cast<uint8_t>(level));
    if (seenTrace_ != nullptr) seenTrace_->push_back(static_cast<uint8_t>(level));
    // Plain receivers of one frame are in one state (Node::PlainReceiver):
    // the first steps for all; the others stay where they were until it
    // leaves that state, then take its view from before this bit and step
    // themselves.
    const Node* leader = nullptr;
    bool released = false;
    for (Node& node : nodes_) {
        if (node.PlainReceiver()) {
            if (leader == nullptr) {
                leader = &node;
                snapshot_ = node.Receiving();
                snapshotBit_ = node.BitCount();
                node.Step(level);
                released = !node.PlainReceiver();
                continue;
            }
            if (node.Receiving().start == snapshot_.start) {
                if (!released) continue;
                node.Follow(snapshot_, snapshotBit_);
            }
        }
        node.Step(level);
    }
    quantum_ += quantaPerBit_;
}

int64_t Network::TryJump(int64_t room) {
    if (patternStart_ >= 0 || attacking_ || whenIdle_) return 0;
    Node* transmitter = nullptr;
    int64_t start = -1;
    for (Node& node : nodes_) {
        if (node.BitsToCrcDelimiter() > 0) {
            if (transmitter != nullptr) return 0;
            transmitter = &node;
        } else if (!node.PlainReceiver()) {
            return 0;
        }
    }
    if (transmitter == nullptr) return 0;
    start = transmitter->Receiving().start;
    for (const Node& node : nodes_) {
        if (&node != transmitter && node.Receiving().start != start) return 0;
    }
    const int32_t bits = transmitter->BitsToCrcDelimiter();
    if (bits > room) return 0;
    const int64_t end = quantum_ + int64_t{bits} * quantaPerBit_;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    if (trace_ != nullptr) {
        const BitVector& levels = transmitter->Levels();
        const int32_t from = levels.count - static_cast<int32_t>(kTrailerBits) - bits;
        for (int32_t k = from; k < from + bits; ++k) trace_->push_back(static_cast<uint8_t>(GetBit(levels, k)));
    }
    for (std::vector<uint8_t>* kept : {wiredTrace_, seenTrace_}) {
        if (kept == nullptr) continue;
        const BitVector& levels = transmitter->Levels();
        const int32_t from = levels.count - static_cast<int32_t>(kTrailerBits) - bits;
        for (int32_t k = from; k < from + bits; ++k) kept->push_back(static_cast<uint8_t>(GetBit(levels, k)));
    }
    bus_ = GetBit(transmitter->Levels(), transmitter->Levels().count - static_cast<int32_t>(kTrailerBits) - 1);
    const Node::Tracker tracker = transmitter->TrackerAtCrcDelimiter();
    const int64_t bit = transmitter->BitCount() + bits;
    for (Node& node : nodes_) node.JumpTo(tracker, bit);
    quantum_ = end;
    return bits;
}

void Network::CatchUp() {
    const Node* leader = nullptr;
    for (Node& node : nodes_) {
        if (!node.PlainReceiver()) continue;
        if (leader == nullptr) {
            leader = &node;
        } else if (node.Receiving().start == leader->Receiving().start) {
            node.Follow(leader->Receiving(), leader->BitCount());
        }
    }
}

void Network::StepQuantum() {
    uint32_t level = PatternLevel(quantum_);
    for (const Node& node : nodes_) level &= node.Drive();
    const bool traced = quantum_ % quantaPerBit_ == traceAt_;
    if (traced && wiredTrace_ != nullptr) wiredTrace_->push_back(static_cast<uint8_t>(level));
    if (!disturbances_.empty()) level = ForcedLevel(quantum_, level);
    bus_ = level;
    if (trace_ != nullptr && quantum_ % quantaPerBit_ == quantaPerBit_ / 2) {
        trace_->push_back(static_cast<uint8_t>(level));
    }
    if (traced && seenTrace_ != nullptr) seenTrace_->push_back(static_cast<uint8_t>(level));
    for (size_t k = 0; k < nodes_.size(); ++k) {
        // The node's own quanta that end within this one of the network.
        clock_[k] += int64_t{kPpmScale} + nodes_[k].Config().timing.clockPpm;  // signed: a slow clock owes less
        while (clock_[k] >= kPpmScale) {
            clock_[k] -= kPpmScale;
            nodes_[k].TickQuantum(level);
        }
    }
    ++quantum_;
}

void Network::Run(int64_t bits) {
    if (StepsWholeBits() && quantum_ % quantaPerBit_ == 0) {
        for (int64_t b = 0; b < bits;) {
            const int64_t jumped = TryJump(bits - b);
            if (jumped > 0) {
                b += jumped;
            } else {
                StepBit();
                ++b;
            }
        }
        CatchUp();
        return;
    }
    const int64_t quanta = bits * quantaPerBit_;
    for (int64_t q = 0; q < quanta; ++q) StepQuantum();
}

}  // namespace candev::net
