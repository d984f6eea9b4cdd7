#include "network/network.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "synth/injection.h"

namespace candev::net {

Network::Network(EventSink* sink, uint32_t quantaPerBit, uint32_t maxNodes)
    : sink_(sink), quantaPerBit_(quantaPerBit == 0 ? 1 : quantaPerBit), maxNodes_(std::min(maxNodes, kMostNodes)) {
    nodes_.reserve(maxNodes_);  // nodes never move: callers may keep references
    clock_.reserve(maxNodes_);
    contenders_.resize(maxNodes_);
    lossNext_.resize(maxNodes_);
    lossTags_.resize(maxNodes_);
    sending_.resize(maxNodes_);
    arbitrated_.resize(maxNodes_);
    perRate_.reserve(maxNodes_);
    at_.reserve(maxNodes_);
    follows_.reserve(maxNodes_);
    leads_.reserve(maxNodes_);
    due_.reserve(maxNodes_);
    carried_.reserve(maxNodes_);
    alone_.reserve(maxNodes_);
}

uint32_t Network::AddNode(const NodeConfig& config) {
    if (nodes_.size() == maxNodes_) return kNoNode;
    nodes_.emplace_back(static_cast<uint8_t>(nodes_.size()), config, sink_);
    nodes_.back().CountChangesIn(nodeChanges_.get());
    clock_.push_back(0);
    const int64_t rate = int64_t{kPpmScale} + config.timing.clockPpm;
    perRate_.push_back(rate > 0 ? 1.0 / static_cast<double>(rate) : 0.0);  // a clock that never runs is never due
    at_.push_back(0);
    due_.push_back(0);
    follows_.push_back(kNoNode);
    leads_.push_back(0);
    if (config.busDelay > 0) {
        delayed_ = true;
        // A longer history: what it held is forgotten (nodes are added before the bus runs).
        if (config.busDelay >= seen_.size()) seen_.assign(size_t{config.busDelay} + 1, kRecessiveLevel);
    }
    if (nodes_.back().Acknowledges()) ++acknowledgers_;
    return static_cast<uint32_t>(nodes_.size() - 1);
}

void Network::TickDelayed(uint32_t level) {
    // The bus as each node sees it: its level busDelay steps ago (recessive before the first step).
    const uint64_t size = seen_.size();
    const auto now = static_cast<uint64_t>(quantum_);
    seen_[static_cast<size_t>(now % size)] = static_cast<uint8_t>(level);
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const uint64_t delay = nodes_[k].Config().busDelay;
        Tick(k, delay > now ? kRecessiveLevel : seen_[static_cast<size_t>((now - delay) % size)]);
    }
}

void Network::ForceQuanta(int64_t firstQuantum, int64_t count, uint32_t level) {
    ++forces_;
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
    for (const Driver* d : {&attack_, &send_}) {
        if (d->start >= 0 && d->start % quantaPerBit_ != 0) wholeBitDisturbances_ = false;
    }
}

void Network::TraceAt(uint32_t quantumInBit, std::vector<uint8_t>* wired, std::vector<uint8_t>* seen) {
    traceAt_ = quantumInBit % quantaPerBit_;
    wiredTrace_ = wired;
    seenTrace_ = seen;
}

void Network::ForceBits(int64_t firstBit, int64_t count, uint32_t level) {
    ForceQuanta(firstBit * quantaPerBit_, count * quantaPerBit_, level);
}

namespace {

bool WholeBitsOnly(const DriveInjection& injection, uint32_t quantaPerBit) {
    const bool any = injection.randomPercent != 0 || injection.bits.count > 0;
    return !any || injection.toQuantum <= injection.fromQuantum ||
           (injection.fromQuantum == 0 && injection.toQuantum >= quantaPerBit);
}

}  // namespace

void Network::AttackNode(uint32_t victim, const BitVector& levels) { AttackNode(victim, levels, {}, 0, false); }

void Network::AttackNode(uint32_t victim, const BitVector& levels, const DriveInjection& injection, uint32_t tag,
                         bool once) {
    attack_.levels = levels;
    attack_.injection = injection;
    attack_.wholeBits = WholeBitsOnly(injection, quantaPerBit_);
    attack_.tag = tag;
    attack_.once = once;
    attack_.armed = true;
    attack_.start = -1;
    victim_ = victim;
}

void Network::SendPatternWhenIdle(const BitVector& levels) {
    send_.levels = levels;
    send_.injection = {};
    send_.wholeBits = true;
    send_.tag = 0;
    send_.armed = true;
    send_.start = -1;
}

bool Network::QueueSend(const BitVector& levels, const DriveInjection& injection, uint32_t tag) {
    if (queued_ == kSendQueueSlots) return false;
    Queued& q = queue_[(queueHead_ + queued_) % kSendQueueSlots];
    q.levels = levels;
    q.injection = injection;
    q.tag = tag;
    ++queued_;
    return true;
}

uint32_t Network::NextDraw() {
    // splitmix64: a small generator of the network's own, so that runs repeat for a seed.
    random_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = random_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>(z >> 33);  // 31 bits, as rand() gives
}

void Network::Begin(Driver& driver, int64_t quantum) {
    driver.start = quantum;
    driver.lastStart = quantum;
    patternBegan_ = quantum / quantaPerBit_;
    if (driver.once) driver.armed = false;
    const DriveInjection& in = driver.injection;
    int64_t end = driver.levels.count;
    const int64_t from = std::min<int64_t>(in.fromQuantum, quantaPerBit_);
    const int64_t to = std::min<int64_t>(in.toQuantum, quantaPerBit_);
    if (to > from) {
        const auto disturb = [&](int32_t bit) {
            ForceQuanta(quantum + int64_t{bit} * quantaPerBit_ + from, to - from, kInvertedLevel);
            end = std::max<int64_t>(end, int64_t{bit} + 1);
        };
        for (int32_t k = 0; k < in.bits.count; ++k) {
            if (GetBit(in.bits, k) != 0) disturb(k);
        }
        if (in.randomPercent != 0 && in.randomBits > 0) {
            const auto first = static_cast<int32_t>(NextDraw());
            if (RandomDrawHits(first, in.randomPercent)) {
                const int32_t bit = RandomBitPosition(static_cast<int32_t>(NextDraw()), in.randomBits);
                if (in.bits.count <= bit || GetBit(in.bits, bit) == 0) disturb(bit);
            }
        }
    }
    driver.span.starts += 1;
    driver.span.tag = driver.tag;
    driver.span.first = end > 0 ? quantum / quantaPerBit_ : -1;
    driver.span.end = end > 0 ? quantum / quantaPerBit_ + end : -1;
}

bool Network::AllIdle() const {
    for (const Node& node : nodes_) {
        if (!node.Idle() && node.State() != NodeState::BusOff) return false;
    }
    return true;
}

void Network::DrivePatternAt(const BitVector& levels, int64_t firstQuantum) {
    send_.levels = levels;
    send_.injection = {};
    send_.wholeBits = true;
    send_.armed = false;
    send_.tag = 0;
    send_.start = firstQuantum;
    patternBegan_ = firstQuantum / quantaPerBit_;
    send_.span.starts += 1;
    send_.span.first = levels.count > 0 ? patternBegan_ : -1;
    send_.span.end = levels.count > 0 ? patternBegan_ + levels.count : -1;
    if (firstQuantum % quantaPerBit_ != 0) wholeBitDisturbances_ = false;
}

bool Network::StepsWholeBits() const {
    if (!wholeBitDisturbances_ || stepping_ < Stepping::Bits) return false;
    // An armed drive whose disturbances cover part of a bit is met quantum by quantum from its start.
    if (attack_.armed && !attack_.wholeBits) return false;
    if (send_.armed && !send_.wholeBits) return false;
    for (uint32_t k = 0; k < queued_; ++k) {
        if (!WholeBitsOnly(queue_[(queueHead_ + k) % kSendQueueSlots].injection, quantaPerBit_)) return false;
    }
    for (const Node& node : nodes_) {
        if (node.Config().timing.clockPpm != 0 || node.Config().timing.StepsPerBit() != quantaPerBit_) return false;
        if (node.Config().busDelay != 0) return false;  // a node that sees the bus late goes quantum by quantum
        if (node.SwitchesBitRate()) return false;  // an FD frame's data phase goes quantum by quantum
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
    uint32_t level = kRecessiveLevel;
    for (Driver* d : {&attack_, &send_}) {
        // A drive that is over frees its driver first: the trigger may come in this very bit.
        if (d->start >= 0 && quantum >= d->start && (quantum - d->start) / quantaPerBit_ >= d->levels.count) {
            d->start = -1;
        }
    }
    if (send_.start < 0 && !send_.armed && queued_ > 0) {
        Queued& q = queue_[queueHead_];
        std::swap(send_.levels, q.levels);
        send_.injection = q.injection;
        send_.wholeBits = WholeBitsOnly(q.injection, quantaPerBit_);
        send_.tag = q.tag;
        send_.once = true;
        send_.armed = true;
        queueHead_ = (queueHead_ + 1) % kSendQueueSlots;
        --queued_;
    }
    // One start of frame is one trigger, however many quanta the victim takes to leave idle.
    if (attack_.start < 0 && attack_.armed && nodes_[victim_].StartsFrameNextBit() &&
        (attack_.lastStart < 0 || quantum - attack_.lastStart >= quantaPerBit_)) {
        Begin(attack_, quantum);
    }
    if (send_.start < 0 && send_.armed && AllIdle()) {
        send_.once = true;
        Begin(send_, quantum);
    }
    for (const Driver* d : {&attack_, &send_}) {
        if (d->start < 0 || quantum < d->start) continue;
        const int64_t bit = (quantum - d->start) / quantaPerBit_;
        if (bit < d->levels.count) level &= GetBit(d->levels, static_cast<int32_t>(bit));
    }
    return level;
}

void Network::StepBit() {
    uint32_t level = Driving() ? PatternLevel(quantum_) : kRecessiveLevel;
    bool busy = false;
    for (const Node& node : nodes_) {
        level &= node.Drive();
        busy = busy || !node.Quiet();
    }
    if (busy || level == kDominant) ++busyBits_;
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
                if (!released) {
                    behind_ = true;
                    continue;
                }
                node.Follow(snapshot_, snapshotBit_);
            }
        }
        node.Step(level);
    }
    quantum_ += quantaPerBit_;
}

int64_t Network::TryJump(int64_t room) {
    if (Driving()) return 0;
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
    busyBits_ += bits;
    return bits;
}

void Network::CatchUp() {
    if (!behind_) return;  // every plain receiver stepped for itself or was carried with the others
    behind_ = false;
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
    uint32_t level = Driving() ? PatternLevel(quantum_) : kRecessiveLevel;
    bool busy = false;
    for (const Node& node : nodes_) {
        level &= node.Drive();
        busy = busy || !node.Quiet();
    }
    if (quantum_ % quantaPerBit_ == 0 && (busy || level == kDominant)) ++busyBits_;
    const bool traced = quantum_ % quantaPerBit_ == traceAt_;
    if (traced && wiredTrace_ != nullptr) wiredTrace_->push_back(static_cast<uint8_t>(level));
    if (!disturbances_.empty()) level = ForcedLevel(quantum_, level);
    bus_ = level;
    if (trace_ != nullptr && quantum_ % quantaPerBit_ == quantaPerBit_ / 2) {
        trace_->push_back(static_cast<uint8_t>(level));
    }
    if (traced && seenTrace_ != nullptr) seenTrace_->push_back(static_cast<uint8_t>(level));
    if (delayed_) {
        TickDelayed(level);
    } else {
        for (size_t k = 0; k < nodes_.size(); ++k) Tick(k, level);
    }
    ++quantum_;
}

bool Network::DriversQuiet() const {
    if (!Driving()) return true;
    // An armed attack waits for its victim's own start of frame: none comes before the bus is idle again.
    return send_.start < 0 && !send_.armed && queued_ == 0 && attack_.start < 0 &&
           !(attack_.armed && nodes_[victim_].Drive() == kDominant);
}

int64_t Network::TryIdle(int64_t room) {
    for (const Node& node : nodes_) {
        if (!node.Idle() || node.ContendsAtStartOfFrame()) return 0;
    }
    int64_t bits = room;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        const Disturbance& d = disturbances_[k];
        if (d.end <= quantum_) continue;
        if (d.start <= quantum_) return 0;
        bits = std::min(bits, (d.start - quantum_) / quantaPerBit_);
    }
    if (bits <= 0) return 0;
    for (Node& node : nodes_) node.JumpIdle(bits);
    for (std::vector<uint8_t>* kept : {trace_, wiredTrace_, seenTrace_}) {
        if (kept != nullptr) kept->insert(kept->end(), static_cast<size_t>(bits), static_cast<uint8_t>(kRecessiveLevel));
    }
    bus_ = kRecessiveLevel;
    quantum_ += bits * quantaPerBit_;
    return bits;
}

bool Network::Arbitrate(uint32_t winner, uint64_t bestKey) {
    constexpr uint32_t kArbitration = ID_BASE | SRR | IDE | ID_EXT | RTR;
    lossBits_ = 0;
    for (uint32_t k = 0; k < contenderCount_; ++k) {
        const uint32_t n = contenders_[k];
        if (n == winner) continue;
        const uint64_t differ = arbitrated_[k].key ^ bestKey;
        // Alike through the first 64 bits, or apart only after arbitration: a bit error decides, bit by bit.
        if (differ == 0) return false;
        const auto d = static_cast<uint32_t>(std::countl_zero(differ));
        if (d >= static_cast<uint32_t>(arbitrated_[k].length)) return false;
        const BitTag tag = sending_[k]->tags[d];
        if ((tag.flags & STUFF) != 0 || (tag.flags & kArbitration) == 0) return false;
        // In the bit path's order: by bit, then by node (n grows: each joins the end of its bit's list).
        lossTags_[n] = tag;
        lossNext_[n] = kNoNode;
        if ((lossBits_ >> d & 1u) == 0) {
            lossFirst_[d] = n;
        } else {
            lossNext_[lossLast_[d]] = n;
        }
        lossLast_[d] = n;
        lossBits_ |= uint64_t{1} << d;
    }
    return true;
}

int64_t Network::TryFrame(int64_t room) {
    if (resume_.valid) {
        if (const int64_t carried = TryResume(room); carried > 0) return carried;
    }
    // One pass: inside a frame the first node already says no. The
    // contenders, their frames (built once, kept while they wait) and the
    // lowest key among them (a start of frame is dominant: no key is all ones).
    const auto count = static_cast<uint32_t>(nodes_.size());
    bool start = false;
    uint32_t contenders = 0;
    uint32_t winner = kNoNode;
    uint64_t bestKey = ~uint64_t{0};
    uint32_t counting = 0;  // nodes whose counters a good frame changes at its ACK slot
    Node* const nodes = nodes_.data();
    uint32_t* const contending = contenders_.data();
    const FrameBits** const sending = sending_.data();
    ArbitrationEntry* const arbitrated = arbitrated_.data();
    // The last arbitration holds while the same contenders send frames of the same first levels and length.
    bool same = arbitratedValid_;
    arbitratedValid_ = false;  // until the entries below are whole again
    // Right after a good frame that changed nobody's counters, with every
    // node steady for frames before it (and nothing changed since), every
    // node but its transmitter stands as TryFrame found it then: only the
    // transmitter is looked at again.
    const uint64_t changes = *nodeChanges_;
    const bool steady = steady_ && quantum_ == steadyQuantum_ && changes == steadyChanges_ && count == steadyNodes_;
    steady_ = false;
    bool keeps = true;   // every node steady for frames
    uint32_t slot = 0;   // the winner's place among the contenders
    if (steady) {
        Node& last = nodes[lastWinner_];
        if (!last.AwaitsFrame()) return 0;
        contenders = contenderCount_;
        uint32_t k = lastWinnerSlot_;
        if (last.ContendsAtStartOfFrame()) {
            const FrameBits* frame = last.FrameToSend();
            if (frame == nullptr) return 0;
            const ArbitrationEntry entry{last.ArbitrationKey(), lastWinner_, frame->stuffed.count};
            same = same && arbitrated[k] == entry;
            arbitrated[k] = entry;
            sending[k] = frame;
        } else {
            same = false;
            for (; k + 1 < contenders; ++k) {
                contending[k] = contending[k + 1];
                sending[k] = sending[k + 1];
                arbitrated[k] = arbitrated[k + 1];
            }
            --contenders;
        }
        // Every other node drives dominant exactly when it contends.
        start = contenders > 0 || last.Drive() == kDominant;
        counting = steadyCounting_;
        keeps = last.SteadyForFrames();
        if (same) {
            // The same contenders with the same keys: the same winner.
            winner = arbitratedWinner_;
            bestKey = arbitratedKey_;
            slot = arbitratedSlot_;
        } else {
            for (k = 0; k < contenders; ++k) {
                if (arbitrated[k].key < bestKey) {
                    winner = contending[k];
                    bestKey = arbitrated[k].key;
                    slot = k;
                }
            }
        }
    } else {
        for (uint32_t n = 0; n < count; ++n) {
            Node& node = nodes[n];
            if (!node.AwaitsFrame()) return 0;
            start = start || node.Drive() == kDominant;
            counting += node.CountsAtAckSlot() ? 1 : 0;
            keeps = keeps && node.SteadyForFrames();
            if (!node.ContendsAtStartOfFrame()) continue;
            const FrameBits* frame = node.FrameToSend();
            if (frame == nullptr) return 0;
            const uint64_t key = node.ArbitrationKey();
            if (key < bestKey) {
                winner = n;
                bestKey = key;
                slot = contenders;
            }
            const ArbitrationEntry entry{key, n, frame->stuffed.count};
            same = same && contenders < arbitratedCount_ && arbitrated[contenders] == entry;
            arbitrated[contenders] = entry;
            contending[contenders] = n;
            sending[contenders] = frame;
            ++contenders;
        }
    }
    same = same && contenders == arbitratedCount_;
    arbitratedCount_ = contenders;
    contenderCount_ = contenders;
    if (!DriversQuiet()) return 0;
    if (!start) return TryIdle(room);
    if (winner == kNoNode) return 0;
    // Arbitration: the contenders' levels are the encoder's, so those still
    // in have sent the same bits, stuff bits included. The winner sends the
    // lowest sequence; each other one has sent the winner's bits until the
    // first where it sends recessive and the winner dominant, and loses there.
    // A bit's tag among the first 64 follows from the levels up to it, so the
    // losses found last time hold for the same contenders' keys.
    if (!same && !Arbitrate(winner, bestKey)) return 0;
    arbitratedValid_ = true;
    arbitratedWinner_ = winner;
    arbitratedKey_ = bestKey;
    arbitratedSlot_ = slot;
    Node& sender = nodes_[winner];
    const BitVector& levels = sender.Levels();
    const int32_t length = levels.count;
    const int64_t bits = int64_t{length} + 3;  // and intermission
    if (bits > room) return EnterFrame(winner, room);
    if (acknowledgers_ == (sender.Acknowledges() ? 1u : 0u)) return 0;  // nobody else acknowledges
    const int64_t end = quantum_ + bits * quantaPerBit_;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    // Nothing can differ from the bit path now; its moments in its order.
    if (Traced()) {
        for (std::vector<uint8_t>* kept : {trace_, wiredTrace_, seenTrace_}) {
            if (kept == nullptr) continue;
            for (int32_t k = 0; k < length - static_cast<int32_t>(kTrailerBits); ++k) {
                kept->push_back(static_cast<uint8_t>(GetBit(levels, k)));
            }
        }
    }
    // Each moment at its own quantum: the events' readers may ask the network for its bit.
    const int64_t first = quantum_;
    const bool counted = counting > (sender.CountsAtAckSlot() ? 1u : 0u);
    if (keeps && !counted && !Traced()) {
        CarryWholeFrame(winner, first);
    } else {
        StartWholeFrame(length);
        FinishFrame(winner, first, counted);
    }
    quantum_ = end;
    busyBits_ += bits;
    // Nothing changed the nodes from outside meanwhile (an event's reader may have).
    if (keeps && !counted && *nodeChanges_ == changes) {
        steady_ = true;
        steadyQuantum_ = end;
        steadyChanges_ = changes;
        steadyNodes_ = count;
        steadyCounting_ = counting;
        lastWinner_ = winner;
        lastWinnerSlot_ = slot;
    }
    return bits;
}

void Network::StartWholeFrame(int32_t bits) {
    // Each moment at its own quantum: the events' readers may ask the network for its bit.
    const int64_t first = quantum_;
    Event shared;
    Event* events = sink_ != nullptr ? &shared : nullptr;
    shared.kind = EventKind::StartOfFrame;
    shared.tag = {SOF, 0};
    const auto count = static_cast<uint32_t>(nodes_.size());
    // The contenders are in node order.
    const uint32_t* next = contenders_.data();
    const uint32_t* const last = next + contenderCount_;
    for (uint32_t n = 0; n < count; ++n) {
        const bool transmits = next != last && *next == n;
        next += transmits ? 1 : 0;
        nodes_[n].JumpStartOfWholeFrame(transmits, events);
    }
    shared.kind = EventKind::ArbitrationLost;
    shared.detail = 0;
    for (uint64_t left = lossBits_; left != 0; left &= left - 1) {
        const auto frameBit = static_cast<int32_t>(std::countr_zero(left));
        if (frameBit >= bits) break;
        quantum_ = first + int64_t{frameBit} * quantaPerBit_;
        for (uint32_t n = lossFirst_[static_cast<size_t>(frameBit)]; n != kNoNode; n = lossNext_[n]) {
            shared.tag = lossTags_[n];
            nodes_[n].JumpArbitrationLost(frameBit, events);
        }
    }
}

void Network::CarryWholeFrame(uint32_t winner, int64_t first) {
    Node& sender = nodes_[winner];
    const int32_t length = sender.Levels().count;
    const Node::Tracker& view = sender.CrcDelimiterView();
    const auto count = static_cast<uint32_t>(nodes_.size());
    Node* const nodes = nodes_.data();
    const auto at = [&](int32_t frameBit) { quantum_ = first + int64_t{frameBit} * quantaPerBit_; };
    if (sink_ != nullptr) {
        // Each moment at its own quantum: the events' readers may ask the network for its bit.
        Event e;
        e.kind = EventKind::StartOfFrame;
        e.tag = {SOF, 0};
        for (uint32_t n = 0; n < count; ++n) nodes[n].EmitStartOfWholeFrame(e);
        e.kind = EventKind::ArbitrationLost;
        e.detail = 0;
        for (uint64_t left = lossBits_; left != 0; left &= left - 1) {
            const auto frameBit = static_cast<int32_t>(std::countr_zero(left));
            at(frameBit);
            for (uint32_t n = lossFirst_[static_cast<size_t>(frameBit)]; n != kNoNode; n = lossNext_[n]) {
                e.tag = lossTags_[n];
                nodes[n].EmitArbitrationLost(frameBit, e);
            }
        }
    }
    // Each receiver's acceptance, and where intermission leaves it.
    const Node::Tracker received = Node::ReceivedView(view, length);
    if (sink_ != nullptr) {
        at(length - 2);
        Event e;
        e.kind = EventKind::FrameReceived;
        e.image = view.rx;
        for (uint32_t n = 0; n < count; ++n) {
            if (n == winner) continue;
            nodes[n].EmitFrameReceived(length, e);
            nodes[n].JumpThroughWholeFrame(received, length);
        }
    } else {
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes[n].JumpThroughWholeFrame(received, length);
        }
    }
    sender.JumpOwnWholeFrame(view, length - static_cast<int32_t>(kTrailerBits) + 1);
    at(length - 1);
    sender.JumpEndOfFrame(length - 1);
    at(length + 2);  // the third bit of intermission
    sender.JumpIntermission(length);
    bus_ = kRecessiveLevel;
}

void Network::FinishFrame(uint32_t winner, int64_t first, bool counted) {
    Node& sender = nodes_[winner];
    const BitVector& levels = sender.Levels();
    const int32_t length = levels.count;
    const int32_t ackSlot = length - static_cast<int32_t>(kTrailerBits) + 1;
    if (Traced()) {
        for (std::vector<uint8_t>* kept : {trace_, wiredTrace_, seenTrace_}) {
            if (kept == nullptr) continue;
            for (int32_t k = ackSlot - 1; k < length; ++k) {
                kept->push_back(static_cast<uint8_t>(k == ackSlot ? kDominant : GetBit(levels, k)));
            }
            kept->insert(kept->end(), 3, static_cast<uint8_t>(kRecessiveLevel));
        }
    }
    const Node::Tracker& view = sender.CrcDelimiterView();
    const auto at = [&](int32_t frameBit) { quantum_ = first + int64_t{frameBit} * quantaPerBit_; };
    const auto count = static_cast<uint32_t>(nodes_.size());
    // The transmitter's own view of its frame; it drives nothing in the ACK slot.
    sender.JumpAckSlot(view, ackSlot);
    if (counted) {
        // Their counters change in the ACK slot, before any of them accepts the frame.
        at(ackSlot);
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes_[n].JumpAckSlot(view, ackSlot);
        }
        at(length - 2);
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes_[n].JumpFrameReceived(length - 2);
        }
    } else {
        at(length - 2);
        Event shared;
        Event* events = sink_ != nullptr ? &shared : nullptr;
        shared.kind = EventKind::FrameReceived;
        shared.image = view.rx;
        const Node::Tracker received = Node::ReceivedView(view, length);
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes_[n].JumpReceiveWholeFrame(received, length, events);
        }
    }
    // From here on only the transmitter has anything to say.
    at(length - 1);
    sender.JumpEndOfFrame(length - 1);
    if (counted) {
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes_[n].JumpEndOfFrameToIdle(length - 1);
        }
    }
    at(length + 2);  // the third bit of intermission
    sender.JumpIntermission(length);
    bus_ = kRecessiveLevel;
}

int64_t Network::TryFinish(int64_t room) {
    // From the CRC delimiter or later in the frame's end, through intermission
    // or as far as room goes: a run may end anywhere in it and the next go on.
    const int32_t from = nodes_[0].FrameEndBit();
    if (room <= 0 || from == 0) return 0;
    uint32_t transmitter = kNoNode;
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        if (node.FrameEndBit() != from) return 0;
        if (node.Transmits() && !node.SendsQueuedFrame()) return 0;  // its levels given as such
        if (node.SendsQueuedFrame()) {
            if (transmitter != kNoNode) return 0;
            transmitter = n;
        } else if (node.BitsToCrcDelimiter() != 0) {
            return 0;
        }
    }
    if (transmitter == kNoNode || !DriversQuiet()) return 0;
    const int32_t length = nodes_[transmitter].Levels().count;
    const int32_t crcDelimiter = length - static_cast<int32_t>(kTrailerBits);
    if (from < crcDelimiter) return 0;
    // Every receiver has the transmitter's frame, its CRC matching: the bit path's good frame.
    const Node::Tracker tracker = nodes_[transmitter].TrackerAtCrcDelimiter();
    if (nodes_[transmitter].Receiving().start != tracker.start) return 0;
    bool acknowledged = false;
    bool counted = false;
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (n == transmitter) continue;
        const Node::Tracker& t = nodes_[n].Receiving();
        if (t.start != tracker.start || t.crc != t.rxCrc || t.crc != tracker.crc || t.rx != tracker.rx) return 0;
        acknowledged = acknowledged || nodes_[n].Acknowledges();
        counted = counted || nodes_[n].CountsAtAckSlot();
    }
    // Past the ACK slot it was acknowledged (or the transmitter would not be sending still).
    if (!acknowledged && from <= crcDelimiter + 1) return 0;
    const int32_t last = length + static_cast<int32_t>(kIntermissionBits);  // the frame bit after intermission
    const auto bits = static_cast<int32_t>(std::min<int64_t>(room, last - from));
    if (bits < last - from && Traced()) return 0;
    const int64_t end = quantum_ + int64_t{bits} * quantaPerBit_;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    const int64_t first = quantum_ - int64_t{from} * quantaPerBit_;
    if (from == crcDelimiter && bits == last - from) {
        FinishFrame(transmitter, first, counted);
    } else {
        CarryFrameEnd(transmitter, first, counted, from, from + bits);
    }
    quantum_ = end;
    busyBits_ += bits;
    return bits;
}

void Network::CarryFrameEnd(uint32_t winner, int64_t first, bool counted, int32_t from, int32_t to) {
    // FinishFrame's moments in [from, to), and every node where the bit path leaves it at to.
    Node& sender = nodes_[winner];
    const int32_t length = sender.Levels().count;
    const int32_t ackSlot = length - static_cast<int32_t>(kTrailerBits) + 1;
    const int32_t last = length + static_cast<int32_t>(kIntermissionBits);
    if (Traced()) {
        for (std::vector<uint8_t>* kept : {trace_, wiredTrace_, seenTrace_}) {
            if (kept == nullptr) continue;
            for (int32_t k = from; k < to; ++k) {
                kept->push_back(static_cast<uint8_t>(k == ackSlot ? kDominant
                                                     : k < length ? GetBit(sender.Levels(), k)
                                                                  : kRecessiveLevel));
            }
        }
    }
    const Node::Tracker& view = sender.CrcDelimiterView();
    const auto at = [&](int32_t frameBit) { quantum_ = first + int64_t{frameBit} * quantaPerBit_; };
    const auto within = [&](int32_t frameBit) { return from <= frameBit && frameBit < to; };
    const auto count = static_cast<uint32_t>(nodes_.size());
    if (counted && within(ackSlot)) {
        at(ackSlot);
        for (uint32_t n = 0; n < count; ++n) {
            if (n != winner) nodes_[n].JumpAckSlot(view, ackSlot);
        }
    }
    if (within(length - 2)) {
        at(length - 2);
        for (uint32_t n = 0; n < count; ++n) {
            if (n == winner) continue;
            nodes_[n].JumpIntoFrameEnd(view, length - 2, length);
            nodes_[n].JumpFrameReceived(length - 2);
        }
    }
    if (within(length - 1)) {
        at(length - 1);
        sender.JumpIntoFrameEnd(view, length - 1, length);
        sender.JumpEndOfFrame(length - 1);
    }
    if (to == last) {
        at(length + 2);  // the third bit of intermission
        for (uint32_t n = 0; n < count; ++n) {
            if (n == winner) continue;
            nodes_[n].JumpIntoFrameEnd(view, length - 1, length);
            nodes_[n].JumpEndOfFrameToIdle(length - 1);
        }
        sender.JumpIntermission(length);
        bus_ = kRecessiveLevel;
        return;
    }
    for (Node& node : nodes_) node.JumpIntoFrameEnd(view, to, length);
    at(to - 1);
    bus_ = to - 1 == ackSlot ? kDominant : kRecessiveLevel;
}

int64_t Network::EnterFrame(uint32_t winner, int64_t room) {
    // As far as room goes, at most to the CRC delimiter: the winner steps
    // alone on its own levels (nothing but its bits can happen there), and
    // every other node takes its view, in arbitration still or lost at its bit.
    const BitVector& levels = nodes_[winner].Levels();
    const int32_t bits = static_cast<int32_t>(std::min<int64_t>(room, levels.count - static_cast<int32_t>(kTrailerBits)));
    const int64_t start = nodes_[winner].BitCount();
    for (const Node& node : nodes_) {
        if (node.BitCount() != start) return 0;
    }
    const int64_t end = quantum_ + int64_t{bits} * quantaPerBit_;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    for (std::vector<uint8_t>* kept : {trace_, wiredTrace_, seenTrace_}) {
        if (kept == nullptr) continue;
        for (int32_t k = 0; k < bits; ++k) kept->push_back(static_cast<uint8_t>(GetBit(levels, k)));
    }
    StartWholeFrame(bits);
    Node& leader = nodes_[winner];
    const bool toCrcDelimiter = bits == levels.count - static_cast<int32_t>(kTrailerBits);
    if (!toCrcDelimiter) leader.EnterOwnFrame(bits);
    const Node::Tracker tracker = toCrcDelimiter ? leader.TrackerAtCrcDelimiter() : leader.Receiving();
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (toCrcDelimiter || n != winner) nodes_[n].JumpTo(tracker, start + bits);
    }
    bus_ = GetBit(levels, bits - 1);
    resume_ = {true, winner, end - int64_t{bits} * quantaPerBit_, end, static_cast<uint32_t>(nodes_.size()), bits};
    quantum_ = end;
    busyBits_ += bits;
    return bits;
}

int64_t Network::TryResume(int64_t room) {
    // Where EnterFrame left the frame at the end of the last run, the
    // network not stepped since: its losses after the cut and its end from
    // the CRC delimiter (FinishFrame takes every node there from its start
    // of frame) at once, as whole frames carry a frame that fits. Frames
    // queued meanwhile and counters set change nothing before the frame's
    // end, where the nodes read them as the bit path does, unless a node
    // went bus off and left the frame.
    const Resume r = resume_;
    resume_.valid = false;
    const auto count = static_cast<uint32_t>(nodes_.size());
    if (quantum_ != r.quantum || count != r.nodes || Traced() || !DriversQuiet()) return 0;
    for (const Node& node : nodes_) {
        if (!node.InFrame()) return 0;
    }
    Node& sender = nodes_[r.winner];
    const int32_t length = sender.Levels().count;
    const int64_t bits = int64_t{length} + kIntermissionBits - r.bits;
    if (bits > room) return 0;
    if (acknowledgers_ == (sender.Acknowledges() ? 1u : 0u)) return 0;  // nobody else acknowledges
    const int64_t end = quantum_ + bits * quantaPerBit_;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    bool counted = false;
    for (uint32_t n = 0; n < count; ++n) counted = counted || (n != r.winner && nodes_[n].CountsAtAckSlot());
    Event shared;
    Event* events = sink_ != nullptr ? &shared : nullptr;
    shared.kind = EventKind::ArbitrationLost;
    const uint64_t after = r.bits < 64 ? ~uint64_t{0} << r.bits : 0;  // losses are in the first 64 frame bits
    for (uint64_t left = lossBits_ & after; left != 0; left &= left - 1) {
        const auto frameBit = static_cast<int32_t>(std::countr_zero(left));
        quantum_ = r.first + int64_t{frameBit} * quantaPerBit_;
        for (uint32_t n = lossFirst_[static_cast<size_t>(frameBit)]; n != kNoNode; n = lossNext_[n]) {
            shared.tag = lossTags_[n];
            nodes_[n].JumpArbitrationLost(frameBit, events);
        }
    }
    FinishFrame(r.winner, r.first, counted);
    quantum_ = end;
    busyBits_ += bits;
    return bits;
}

namespace {

// owed / rate for owed >= 0, through the reciprocal perRate: the estimate
// is within one of the quotient, and made exact.
inline int64_t QuantaOwed(int64_t owed, int64_t rate, double perRate) {
    auto q = static_cast<int64_t>(static_cast<double>(owed) * perRate);
    if (q * rate > owed) --q;
    if ((q + 1) * rate <= owed) ++q;
    return q;
}

// 2^64 / rate rounded up, for OwedQuotient.
inline uint64_t Reciprocal(int64_t rate) { return ~uint64_t{0} / static_cast<uint64_t>(rate) + 1; }

// QuantaOwed by a multiplication with the rate's reciprocal, exact for owed
// and rate below 2^32: the reciprocal's error, below rate, times owed stays
// below 2^64. Where a node steps alone its moments then wait on no division.
inline int64_t OwedQuotient(int64_t owed, int64_t rate, uint64_t reciprocal, double perRate) {
    constexpr int64_t kFast = int64_t{1} << 32;
    if (owed >= kFast || rate >= kFast) return QuantaOwed(owed, rate, perRate);
    // The top 64 bits of owed times the reciprocal, in two products of 32 by 32 bits.
    const auto x = static_cast<uint64_t>(owed);
    const uint64_t high = x * (reciprocal >> 32);
    const uint64_t low = x * (reciprocal & 0xFFFFFFFFu);
    return static_cast<int64_t>((high + (low >> 32)) >> 32);
}

}  // namespace

inline int64_t Network::Due(size_t k, int64_t at, uint32_t level) const {
    // The network quantum in which the node's next quantum that matters falls.
    const int64_t plain = nodes_[k].PlainQuanta(level);
    const int32_t ppm = nodes_[k].Config().timing.clockPpm;
    if (ppm == 0) return at + plain;  // an ideal clock owes nothing between quanta
    const int64_t rate = int64_t{kPpmScale} + ppm;
    if (rate <= 0) return INT64_MAX;
    return at + QuantaOwed((plain + 1) * kPpmScale - clock_[k] - 1, rate, perRate_[k]);
}

inline void Network::Advance(size_t k, int64_t to, uint32_t level) {
    const int64_t quanta = to - at_[k];
    if (quanta <= 0) return;
    at_[k] = to;
    const int32_t ppm = nodes_[k].Config().timing.clockPpm;
    if (ppm == 0) {
        nodes_[k].SkipQuanta(static_cast<uint32_t>(quanta), level);
        return;
    }
    const int64_t rate = int64_t{kPpmScale} + ppm;
    if (rate <= 0) return;
    const int64_t owed = clock_[k] + quanta * rate;
    clock_[k] = owed % kPpmScale;
    nodes_[k].SkipQuanta(static_cast<uint32_t>(owed / kPpmScale), level);
}

inline void Network::Tick(size_t k, uint32_t level) {
    const int32_t ppm = nodes_[k].Config().timing.clockPpm;
    if (ppm == 0) {
        nodes_[k].TickQuantum(level);  // an ideal clock: one quantum of its own per quantum
        return;
    }
    // The node's own quanta that end within this one of the network.
    clock_[k] += int64_t{kPpmScale} + ppm;  // signed: a slow clock owes less
    while (clock_[k] >= kPpmScale) {
        clock_[k] -= kPpmScale;
        nodes_[k].TickQuantum(level);
    }
}

bool Network::IdleBus() const {
    for (const Node& node : nodes_) {
        if (!node.IdleWithNothingToSend()) return false;
    }
    return DriversQuiet();
}

int64_t Network::SkipIdle(int64_t limit) {
    if (!IdleBus()) return 0;
    int64_t quanta = limit;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        const Disturbance& d = disturbances_[k];
        if (d.end <= quantum_) continue;
        if (d.start <= quantum_) return 0;
        quanta = std::min(quanta, d.start - quantum_);
    }
    if (quanta <= 0) return 0;
    for (std::vector<uint8_t>* kept : {wiredTrace_, seenTrace_}) {
        if (kept == nullptr) continue;
        const int64_t first = quantum_ + (traceAt_ + quantaPerBit_ - quantum_ % quantaPerBit_) % quantaPerBit_;
        if (first < quantum_ + quanta) {
            kept->insert(kept->end(), static_cast<size_t>((quantum_ + quanta - 1 - first) / quantaPerBit_ + 1),
                         static_cast<uint8_t>(kRecessiveLevel));
        }
    }
    if (trace_ != nullptr) {
        const uint32_t phase = quantaPerBit_ / 2;
        const int64_t first = quantum_ + (phase + quantaPerBit_ - quantum_ % quantaPerBit_) % quantaPerBit_;
        if (first < quantum_ + quanta) {
            trace_->insert(trace_->end(), static_cast<size_t>((quantum_ + quanta - 1 - first) / quantaPerBit_ + 1),
                           static_cast<uint8_t>(kRecessiveLevel));
        }
    }
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const int32_t ppm = nodes_[k].Config().timing.clockPpm;
        const int64_t rate = int64_t{kPpmScale} + ppm;
        if (ppm == 0) {
            nodes_[k].IdleQuanta(quanta);
        } else if (rate > 0) {
            const int64_t owed = clock_[k] + quanta * rate;
            clock_[k] = owed % kPpmScale;
            nodes_[k].IdleQuanta(owed / kPpmScale);
        }
    }
    bus_ = kRecessiveLevel;
    quantum_ += quanta;
    return quanta;
}

namespace {

// A node of the in-step group from network quantum at to target on a bus
// held at level: the quanta that matter among them (an edge at its bit's
// start, a bit end that changes its drive) ticked, the others skipped.
inline void InStepTo(Node& node, int64_t at, int64_t target, uint32_t level) {
    while (at < target) {
        const int64_t plain = node.PlainQuanta(level);
        if (at + plain >= target) {
            node.SkipQuanta(static_cast<uint32_t>(target - at), level);
            return;
        }
        node.SkipQuanta(static_cast<uint32_t>(plain), level);
        node.TickQuantum(level);
        at += plain + 1;
    }
}

}  // namespace

int64_t Network::TryInStep(int64_t limit) {
    if (Driving() || limit <= 0) return 0;
    inStep_.clear();
    offStep_.clear();
    uint32_t level = kRecessiveLevel;
    for (uint32_t k = 0; k < nodes_.size(); ++k) {
        const Node& node = nodes_[k];
        const NodeConfig& config = node.Config();
        if (config.busDelay != 0 || config.tdc.enabled) return 0;
        const int32_t ppm = config.timing.clockPpm;
        if (ppm == 0) {
            if (config.dataTiming || (!inStep_.empty() && !node.InStepWith(nodes_[inStep_[0]]))) return 0;
            inStep_.push_back(k);
            level &= node.Drive();
        } else {
            if (int64_t{kPpmScale} + ppm <= 0 || node.Drive() == kDominant) return 0;
            offStep_.push_back(k);
        }
    }
    if (inStep_.empty()) return 0;
    const int64_t from = quantum_;
    int64_t until = from + limit;
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        const Disturbance& d = disturbances_[k];
        if (d.end <= from) continue;
        if (d.start <= from) return 0;
        until = std::min(until, d.start);  // sorted by start: the first one not over is the first one met
        break;
    }
    Node& lead = nodes_[inStep_[0]];  // the first of them never follows another
    const uint32_t q = lead.QuantumInBit();
    if (q != 0) {
        // Within a bit they go on together only when none of them has an edge left in it.
        for (uint32_t k : inStep_) {
            if (nodes_[k].LastQuantumLevel() != level) return 0;
        }
    }
    int64_t bitStart = from - q;
    if (bitStart + lead.BitLength() > until) return 0;

    uint32_t active = 0;  // the nodes that take part in traffic (a follower does)
    for (const Node& node : nodes_) active += node.Quiet() ? 0 : 1;
    for (size_t k = 0; k < nodes_.size(); ++k) {
        follows_[k] = kNoNode;
        leads_[k] = 0;
    }
    // Receivers of one frame in one state share the first one's work until
    // a sample point takes it out of that state (as in SkipQuiet).
    const auto regroup = [&] {
        for (size_t i = 1; i < inStep_.size(); ++i) {
            const uint32_t k = inStep_[i];
            if (follows_[k] != kNoNode || leads_[k] != 0 || !nodes_[k].SharesReceiving()) continue;
            for (size_t j = 0; j < i; ++j) {
                const uint32_t l = inStep_[j];
                if (follows_[l] == kNoNode && nodes_[l].SharesReceiving() && nodes_[l].SharesWith(nodes_[k])) {
                    follows_[k] = l;
                    leads_[l] = 1;
                    break;
                }
            }
        }
    };
    bool busy = active > 0;
    int64_t accounted = from;
    const auto note = [&](int64_t t) {
        // After the ticks of quantum t: busy bits and traces a stretch of one business at a time.
        if ((active > 0) == busy) return;
        Account(accounted, t + 1, level, level, busy);
        accounted = t + 1;
        busy = active > 0;
    };
    bool sent = true;  // a node began or stopped sending: a lone transmitter's frame may be carried
    if (reciprocals_.size() < nodes_.size()) {
        reciprocals_.resize(nodes_.size());
        offClock_.resize(nodes_.size());
    }
    for (uint32_t k : inStep_) offClock_[k] = 0;
    for (uint32_t k : offStep_) {
        offClock_[k] = 1;
        reciprocals_[k] = Reciprocal(int64_t{kPpmScale} + nodes_[k].Config().timing.clockPpm);
    }
    const auto offDue = [&](uint32_t k, int64_t t, uint32_t on) {
        // Due, with the reciprocal of its rate.
        const int64_t rate = int64_t{kPpmScale} + nodes_[k].Config().timing.clockPpm;
        const int64_t plain = nodes_[k].PlainQuanta(on);
        return t + OwedQuotient((plain + 1) * kPpmScale - clock_[k] - 1, rate, reciprocals_[k], perRate_[k]);
    };
    int64_t offNext = INT64_MAX;  // the first of the others' moments
    const auto offFirst = [&] {
        offNext = INT64_MAX;
        for (uint32_t k : offStep_) offNext = std::min(offNext, due_[k]);
    };
    for (uint32_t k : offStep_) {
        at_[k] = from;
        due_[k] = offDue(k, from, level);
    }
    offFirst();
    const auto tickOff = [&](uint32_t k, int64_t t) {
        Node& node = nodes_[k];
        const bool sends = node.BitsToCrcDelimiter() > 0;
        active -= node.Quiet() ? 0 : 1;
        Advance(k, t, level);
        // Tick, for a clock known to be off.
        int64_t& clock = clock_[k];
        clock += int64_t{kPpmScale} + node.Config().timing.clockPpm;
        while (clock >= kPpmScale) {
            clock -= kPpmScale;
            if (!node.TickInPassiveFlag(level)) node.TickQuantum(level);
        }
        at_[k] = t + 1;
        due_[k] = offDue(k, t + 1, level);
        active += node.Quiet() ? 0 : 1;
        sent = sent || sends != (node.BitsToCrcDelimiter() > 0);
        return node.Drive() == kDominant;
    };
    // The others' moments before quantum to, in quantum and index order;
    // the quantum after the one at whose end one of them drives dominant,
    // INT64_MAX when none does.
    const auto stepOff = [&](int64_t to) {
        for (;;) {
            const int64_t t = offNext;
            if (t >= to) return INT64_MAX;
            quantum_ = t;
            bool dominant = false;
            for (uint32_t k : offStep_) {
                if (due_[k] == t && tickOff(k, t)) dominant = true;
            }
            offFirst();
            note(t);
            if (dominant) return t + 1;
        }
    };
    // The nodes that step for themselves (no follower) in index order, and those of them in step.
    std::array<uint32_t, kMostNodes> live{};
    std::array<uint32_t, kMostNodes> inLive{};
    size_t lives = 0;
    size_t inLives = 0;
    const auto relist = [&] {
        lives = 0;
        inLives = 0;
        for (uint32_t k = 0; k < nodes_.size(); ++k) {
            if (follows_[k] != kNoNode) continue;
            live[lives++] = k;
            if (offClock_[k] == 0) inLive[inLives++] = k;
        }
    };
    int64_t at = from;  // where the nodes in step stand
    const auto finish = [&](int64_t stop, uint32_t last) {
        for (size_t i = 0; i < inLives; ++i) InStepTo(nodes_[inLive[i]], at, stop, level);
        for (uint32_t k : offStep_) Advance(k, stop, level);
        for (uint32_t k : inStep_) {
            at_[k] = stop;
            leads_[k] = 0;
            if (follows_[k] == kNoNode) continue;
            nodes_[k].TakeShared(nodes_[follows_[k]].Shared());
            follows_[k] = kNoNode;
        }
        Account(accounted, stop, level, level, busy);
        bus_ = last;
        quantum_ = stop;
        return stop - from;
    };
    regroup();
    relist();
    bool joined = false;
    uint32_t before = bus_;  // the level of the quantum before bitStart
    for (;;) {
        const int64_t end = bitStart + lead.BitLength();
        if (end > until) {
            if (at == from) {
                for (size_t k = 0; k < nodes_.size(); ++k) {
                    if (follows_[k] != kNoNode) nodes_[k].TakeShared(nodes_[follows_[k]].Shared());
                    follows_[k] = kNoNode;
                    leads_[k] = 0;
                }
                return 0;
            }
            return finish(at, before);
        }
        const int64_t sample = bitStart + lead.SamplePointInBit();
        if (at <= sample) {
            if (offNext < sample) {
                if (const int64_t stop = stepOff(sample); stop != INT64_MAX) return finish(stop, level);
            }
            // The sample point: every node whose quantum it is, in index order; the
            // nodes in step go there from where they stand (nothing before it matters to them).
            quantum_ = sample;
            bool dominant = false;
            for (size_t i = 0; i < lives; ++i) {
                const uint32_t k = live[i];
                Node& node = nodes_[k];
                if (offClock_[k] != 0) {
                    if (due_[k] == sample && tickOff(k, sample)) dominant = true;
                    offFirst();
                    continue;
                }
                const uint32_t was = node.Watch();
                if (leads_[k] != 0) {
                    node.SkipQuanta(node.SamplePointInBit() - node.QuantumInBit(), level);
                    shared_ = node.Shared();
                    node.TickQuantum(level);
                    if ((node.Watch() & Node::kWatchShares) == 0) {
                        // Released: each follower takes this quantum itself, from where the leader stood.
                        for (uint32_t f = k + 1; f < nodes_.size(); ++f) {
                            if (follows_[f] != k) continue;
                            nodes_[f].TakeShared(shared_);
                            follows_[f] = kNoNode;
                        }
                        leads_[k] = 0;
                        relist();  // the followers come after k: this pass reaches them
                        while (live[i] != k) ++i;
                    }
                } else {
                    node.InStepSample(level);
                }
                if (const uint32_t now = node.Watch(); now != was) {
                    if (((was ^ now) & Node::kWatchQuiet) != 0) {
                        if ((now & Node::kWatchQuiet) != 0) {
                            --active;
                        } else {
                            ++active;
                        }
                    }
                    joined = joined || (was & Node::kWatchShares) < (now & Node::kWatchShares);
                    sent = sent || ((was ^ now) & Node::kWatchSends) != 0;
                }
            }
            at = sample + 1;
            note(sample);
            if (dominant) return finish(sample + 1, level);
        }
        if (offNext < end) {
            if (const int64_t stop = stepOff(end); stop != INT64_MAX) return finish(stop, level);
        }
        // The bit end; the next bit: the bus carries what the nodes in step drive from its start.
        uint32_t next = kRecessiveLevel;
        if (at < end) {
            for (size_t i = 0; i < inLives; ++i) {
                Node& node = nodes_[inLive[i]];
                node.InStepBitEnd(level);
                next &= node.Drive();
            }
        } else {
            for (size_t i = 0; i < inLives; ++i) next &= nodes_[inLive[i]].Drive();
        }
        at = end;
        bitStart = end;
        before = level;
        if (next != level) {
            Account(accounted, end, level, level, busy);
            accounted = end;
            for (uint32_t k : offStep_) {
                Advance(k, end, level);
                due_[k] = offDue(k, end, next);
            }
            offFirst();
            level = next;
        }
        if (joined) {
            regroup();
            relist();
            joined = false;
        }
        if (sent) {
            sent = false;
            // A lone transmitter on an ideal clock at its bit start: TryCarry takes its frame from here.
            uint32_t tx = kNoNode;
            bool lone = true;
            for (uint32_t n = 0; n < nodes_.size() && lone; ++n) {
                if (nodes_[n].BitsToCrcDelimiter() == 0) continue;
                lone = tx == kNoNode;
                tx = n;
            }
            if (lone && tx != kNoNode && nodes_[tx].Config().timing.clockPpm == 0 &&
                !(tx == carryRefused_ && nodes_[tx].Receiving().start == carryRefusedStart_)) {
                carryAt_ = end;
                return finish(end, before);
            }
        }
        // An idle bus where nobody has a frame to send: SkipIdle skips it whole.
        if (active == 0 && IdleBus()) return finish(end, before);
    }
}

int64_t Network::SkipQuiet(int64_t limit) {
    if (const int64_t idle = SkipIdle(limit); idle > 0) return idle;
    if (const int64_t inStep = TryInStep(limit); inStep > 0) return inStep;
    int64_t quanta = limit;
    uint32_t wired = kRecessiveLevel;
    if (Driving()) {
        // A driver that may start or take the next queued drive does so in the next step.
        if (send_.start < 0 && (send_.armed ? AllIdle() : queued_ > 0)) return 0;
        if (attack_.start < 0 && attack_.armed && nodes_[victim_].StartsFrameNextBit()) return 0;
        for (const Driver* d : {&attack_, &send_}) {
            if (d->start < 0) continue;
            if (quantum_ < d->start) {
                quanta = std::min(quanta, d->start - quantum_);
                continue;
            }
            const int64_t bit = (quantum_ - d->start) / quantaPerBit_;
            if (bit >= d->levels.count) return 0;  // over: the next step frees the driver
            wired &= GetBit(d->levels, static_cast<int32_t>(bit));
            quanta = std::min(quanta, d->start + (bit + 1) * quantaPerBit_ - quantum_);
        }
    }
    bool busy = false;
    for (const Node& node : nodes_) busy = busy || !node.Quiet();
    uint32_t level = kRecessiveLevel;
    if (!disturbances_.empty()) {
        for (size_t k = nextDisturbance_; k < disturbances_.size() && disturbances_[k].start < quantum_ + quanta; ++k) {
            const Disturbance& d = disturbances_[k];
            if (d.start > quantum_) {
                quanta = std::min(quanta, d.start - quantum_);
            } else if (d.end > quantum_) {
                quanta = std::min(quanta, d.end - quantum_);
            }
        }
    }
    // From here to until the bus changes only where a node's drive does:
    // each node goes from one quantum of its own that matters (an edge, its
    // sample point, its bit end) to the next, the others left where they
    // were until the bus changes or the stretch ends. Receivers of one
    // frame in one state on ideal clocks (Node::SharesReceiving,
    // Node::SharesWith) share the first one's work until it leaves that
    // state; the others take its state as it stood before the quantum that
    // released it.
    const int64_t from = quantum_;
    int64_t until = from + quanta;
    const uint32_t pattern = wired;
    for (const Node& node : nodes_) wired &= node.Drive();
    const auto forced = [&](uint32_t w) { return disturbances_.empty() ? w : ForcedLevel(from, w); };
    level = forced(wired);
    // Counted as they change: the nodes that drive dominant, and those that take part in traffic.
    uint32_t dominant = 0;
    uint32_t active = 0;
    for (size_t k = 0; k < nodes_.size(); ++k) {
        at_[k] = from;
        due_[k] = Due(k, from, level);
        follows_[k] = kNoNode;
        leads_[k] = 0;
        dominant += nodes_[k].Drive() == kDominant ? 1 : 0;
        active += nodes_[k].Quiet() ? 0 : 1;
    }
    const auto shareable = [&](size_t k) {
        return follows_[k] == kNoNode && nodes_[k].Config().timing.clockPpm == 0 && nodes_[k].SharesReceiving();
    };
    // Groups the plain receivers that are not in a group yet, each brought to at.
    const auto regroup = [&](int64_t at) {
        for (size_t k = 0; k < nodes_.size(); ++k) {
            if (!shareable(k)) continue;
            if (at_[k] != at) {
                Advance(k, at, level);
                due_[k] = Due(k, at, level);
            }
            for (size_t l = 0; l < k; ++l) {
                if (shareable(l) && nodes_[l].SharesWith(nodes_[k])) {
                    // Its leader's drive stands for its own (an acknowledgement) until it is released.
                    dominant -= nodes_[k].Drive() == kDominant ? 1 : 0;
                    follows_[k] = static_cast<uint32_t>(l);
                    leads_[l] = 1;
                    due_[k] = INT64_MAX;
                    break;
                }
            }
        }
    };
    // The nodes that step for themselves (no follower), in index order: the
    // moments' loops go through these only.
    std::array<uint32_t, kMostNodes> live{};
    size_t lives = 0;
    const auto relist = [&] {
        lives = 0;
        for (size_t k = 0; k < nodes_.size(); ++k) {
            if (follows_[k] == kNoNode) live[lives++] = static_cast<uint32_t>(k);
        }
    };
    regroup(from);
    relist();
    // A lone transmitter on an ideal clock: its frame may be carried from its next bit start (TryCarry).
    if (const int64_t carry = CarryStart(from); carry < until) {
        until = carry;
        carryAt_ = carry;
    }
    int64_t accounted = from;
    int64_t stop = until;
    uint32_t before = level;  // the level before levelSince
    int64_t levelSince = from;
    const auto earliest = [&] {
        int64_t first = until;
        for (size_t i = 0; i < lives; ++i) first = std::min(first, due_[live[i]]);
        return first;
    };
    // The next moment is found while the moments are brought up to date.
    for (int64_t t = earliest(); t < until;) {
        quantum_ = t;  // the quantum events are emitted in, as stepping by quanta has it
        bool joined = false;
        bool sent = false;  // a node began or stopped sending a frame of its own
        for (size_t i = 0; i < lives; ++i) {
            const uint32_t k = live[i];
            if (due_[k] != t) continue;
            Node& node = nodes_[k];
            const bool plain = node.PlainReceiver();
            const bool sends = node.BitsToCrcDelimiter() > 0;
            dominant -= node.Drive() == kDominant ? 1 : 0;
            active -= node.Quiet() ? 0 : 1;
            Advance(k, t, level);
            // Only a sample point releases it: its state is kept before those quanta only.
            if (leads_[k] != 0 && node.MaySampleNext()) shared_ = node.Shared();
            Tick(k, level);
            at_[k] = t + 1;
            dominant += node.Drive() == kDominant ? 1 : 0;
            active += node.Quiet() ? 0 : 1;
            if (leads_[k] != 0 && !node.SharesReceiving()) {
                // Released: each follower takes this quantum itself, from where the leader stood.
                for (size_t f = k + 1; f < nodes_.size(); ++f) {
                    if (follows_[f] != k) continue;
                    nodes_[f].TakeShared(shared_);
                    dominant += nodes_[f].Drive() == kDominant ? 1 : 0;
                    follows_[f] = kNoNode;
                    at_[f] = t;
                    due_[f] = t;
                }
                leads_[k] = 0;
                relist();  // the followers come after k: this pass reaches them
                while (live[i] != k) ++i;
            }
            joined = joined || (!plain && node.PlainReceiver());
            sent = sent || sends != (node.BitsToCrcDelimiter() > 0);
        }
        const uint32_t nowWired = dominant > 0 ? kDominant : pattern;
        const bool nowBusy = active > 0;
        const uint32_t nowLevel = forced(nowWired);
        if (nowWired != wired || nowLevel != level || nowBusy != busy) {
            // Accounted a stretch of one wired level, bus level and business at a time.
            Account(accounted, t + 1, wired, level, busy);
            accounted = t + 1;
        }
        busy = nowBusy;
        wired = nowWired;
        int64_t next = until;
        if (nowLevel != level) {
            // Every node meets the new level from its next quantum on (a follower through its leader).
            for (size_t i = 0; i < lives; ++i) {
                const uint32_t k = live[i];
                Advance(k, t + 1, level);
                due_[k] = Due(k, t + 1, nowLevel);
                next = std::min(next, due_[k]);
            }
            before = level;
            level = nowLevel;
            levelSince = t + 1;
        } else {
            for (size_t i = 0; i < lives; ++i) {
                const uint32_t k = live[i];
                if (at_[k] == t + 1) due_[k] = Due(k, t + 1, level);
                next = std::min(next, due_[k]);
            }
        }
        if (joined) {
            regroup(t + 1);
            relist();
            next = earliest();
        }
        if (joined || sent) {
            // A start of frame or a lost arbitration: a transmitter may be alone now.
            if (const int64_t carry = CarryStart(t + 1); carry < until) {
                until = carry;
                stop = carry;
                carryAt_ = carry;
                next = std::min(next, until);
            }
        }
        // A driver that waits for a start of frame or an idle bus looks at the nodes in the next step.
        if ((attack_.armed && attack_.start < 0 && nodes_[victim_].StartsFrameNextBit()) ||
            (send_.armed && send_.start < 0 && AllIdle())) {
            stop = t + 1;
            break;
        }
        // An idle bus where nobody has a frame to send: the next step skips it whole (SkipIdle).
        if (active == 0 && IdleBus()) {
            stop = t + 1;
            break;
        }
        t = next;
    }
    Account(accounted, stop, wired, level, busy);
    for (size_t k = 0; k < nodes_.size(); ++k) {
        if (follows_[k] == kNoNode) Advance(k, stop, level);
    }
    for (size_t k = 0; k < nodes_.size(); ++k) {
        if (follows_[k] == kNoNode) continue;
        nodes_[k].TakeShared(nodes_[follows_[k]].Shared());
        at_[k] = stop;
        follows_[k] = kNoNode;
    }
    bus_ = levelSince < stop ? level : before;
    quantum_ = stop;
    return stop - from;
}

int64_t Network::CarryStart(int64_t at) const {
    uint32_t tx = kNoNode;
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (nodes_[n].BitsToCrcDelimiter() == 0) continue;
        if (tx != kNoNode) return INT64_MAX;
        tx = n;
    }
    if (tx == kNoNode) return INT64_MAX;
    const Node& node = nodes_[tx];
    if (node.Config().timing.clockPpm != 0) return INT64_MAX;
    if (tx == carryRefused_ && node.Receiving().start == carryRefusedStart_) return INT64_MAX;
    const int64_t quanta = node.Config().timing.QuantaPerBit();
    int64_t start = at_[tx] + node.QuantaLeftInBit();
    if (start < at) start += (at - start + quanta - 1) / quanta * quanta;
    return start;
}

int64_t Network::TryCarry(int64_t room) {
    uint32_t tx = kNoNode;
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (nodes_[n].BitsToCrcDelimiter() == 0) continue;
        if (tx != kNoNode) return 0;
        tx = n;
    }
    if (tx == kNoNode) return 0;
    Node& transmitter = nodes_[tx];
    const auto refuse = [&] {
        // Not again in this frame: sample-point stepping goes on without stopping for it.
        carryRefused_ = tx;
        carryRefusedStart_ = transmitter.Receiving().start;
        return int64_t{0};
    };
    const BitTiming& timing = transmitter.Config().timing;
    if (!DriversQuiet() || timing.clockPpm != 0 || !transmitter.AtBitStart() || transmitter.SwitchesBitRate()) return refuse();
    const uint32_t quanta = timing.QuantaPerBit();
    const int32_t first = transmitter.Receiving().frameBit;
    const int32_t crcDelimiter = transmitter.Levels().count - static_cast<int32_t>(kTrailerBits);
    int64_t endBit = std::min<int64_t>(crcDelimiter, first + room / quanta);
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        const Disturbance& d = disturbances_[k];
        if (d.end <= quantum_) continue;
        // Sorted by start: the first one not over is the first one met.
        endBit = std::min<int64_t>(endBit, first + std::max<int64_t>(0, d.start - quantum_) / quanta);
        break;
    }
    if (endBit - first < 2) return 0;
    carried_.clear();
    alone_.clear();
    const Node::Tracker& view = transmitter.Receiving();
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        // The transmitter's frame is a classical one: receivers of every kind take its levels alike.
        if (n == tx || (node.ReceivesClassicalFrame() && node.Config().timing == timing && node.AtBitStart() &&
                        node.BitCount() == transmitter.BitCount() && node.Receiving().start == view.start &&
                        node.Receiving().frameBit == first)) {
            carried_.push_back(n);
            continue;
        }
        if (node.Drive() == kDominant) return refuse();
        alone_.push_back(n);
    }
    // The others go first: the carried nodes emit nothing before the CRC
    // delimiter while the bus has the transmitter's levels.
    const BitVector& levels = transmitter.Levels();
    const int64_t from = quantum_;
    const int64_t end = from + (endBit - first) * int64_t{quanta};
    const int64_t reached = StepOnLevels(alone_, levels, first, static_cast<int32_t>(endBit), quanta, from, end, true);
    if (reached == end) {
        const int64_t bit = transmitter.BitCount() + (endBit - first);
        Node::Tracker tracker;
        if (endBit == crcDelimiter) {
            tracker = transmitter.TrackerAtCrcDelimiter();
        } else {
            for (int32_t k = first; k < endBit; ++k) transmitter.Step(GetBit(levels, k));
            tracker = transmitter.Receiving();
        }
        const uint32_t last = GetBit(levels, static_cast<int32_t>(endBit) - 1);
        for (uint32_t n : carried_) nodes_[n].CarryTo(tracker, bit, last);
    } else {
        // One of the others drives dominant from reached on: the carried nodes step there quantum by quantum.
        StepOnLevels(carried_, levels, first, static_cast<int32_t>(endBit), quanta, from, reached, false);
        refuse();
    }
    if (trace_ == nullptr && wiredTrace_ == nullptr && seenTrace_ == nullptr) {
        Account(from, reached, kRecessiveLevel, kRecessiveLevel, true);
    } else {
        for (int32_t k = first; from + int64_t{k - first} * quanta < reached; ++k) {
            const int64_t start = from + int64_t{k - first} * quanta;
            const uint32_t level = GetBit(levels, k);
            Account(start, std::min<int64_t>(start + quanta, reached), level, level, true);
        }
    }
    bus_ = GetBit(levels, first + static_cast<int32_t>((reached - 1 - from) / quanta));
    quantum_ = reached;
    return reached - from;
}

namespace {

uint32_t LevelAt(const BitVector& levels, int32_t bit) {
    const auto k = static_cast<uint32_t>(bit);
    return (levels.bytes[k >> 3] >> (k & 7)) & 1u;
}

}  // namespace

int64_t Network::StepAloneOnLevels(uint32_t k, const BitVector& levels, int32_t bit, int32_t endBit, uint32_t quanta,
                                   int64_t from, int64_t until) {
    // StepOnLevels for one node, its clock's state held here.
    Node& node = nodes_[k];
    const int32_t ppm = node.Config().timing.clockPpm;
    const int64_t rate = int64_t{kPpmScale} + ppm;
    const uint64_t reciprocal = Reciprocal(rate);
    const double perRate = 1.0 / static_cast<double>(rate);
    int64_t clock = clock_[k];
    int64_t at = from;
    const auto advance = [&](int64_t to, uint32_t level) {
        const int64_t plain = to - at;
        if (plain <= 0) return;
        at = to;
        if (ppm == 0) {
            node.SkipQuanta(static_cast<uint32_t>(plain), level);
            return;
        }
        const int64_t owed = clock + plain * rate;
        clock = owed % kPpmScale;
        node.SkipQuanta(static_cast<uint32_t>(owed / kPpmScale), level);
    };
    // Its moments before end on a bus held at level; true when it drives
    // dominant after one (at then just past it). One loop for each kind of
    // clock, so that neither asks which it is at every moment.
    const auto stepIdeal = [&](uint32_t level, int64_t end) {
        for (;;) {
            const int64_t plain = node.PlainQuanta(level);
            const int64_t t = at + plain;
            if (t >= end) return false;
            node.SkipQuanta(static_cast<uint32_t>(plain), level);
            quantum_ = t;
            node.TickQuantum(level);
            at = t + 1;
            if (node.Drive() == kDominant) return true;
        }
    };
    // At most two of its quanta in one of the network's, as the passive flag's step counts on.
    const bool fewTicks = rate < 2 * int64_t{kPpmScale};
    const auto stepOff = [&](uint32_t level, int64_t end) {
        for (;;) {
            const int64_t plain = node.PlainQuanta(level);
            // Its quanta before end; the next one that matters is the (plain + 1)th.
            const int64_t within = (clock + (end - at) * rate) / kPpmScale;
            if (within <= plain) return false;
            if (const uint32_t most = node.PassiveFlagBitsAhead(level, static_cast<uint32_t>(plain));
                most > 0 && fewTicks) {
                // Sending a passive error flag, with no edge before end: its sample points
                // before end (a bit of its own quanta apart) go in one step.
                const int64_t perBit = node.PhaseTiming().QuantaPerBit();
                const int64_t beyond = within - plain - 1;  // its quanta before end after the next sample point
                const int64_t fit = beyond / perBit + 1;
                const int64_t bits = std::min<int64_t>(most, fit);
                const int64_t last = plain + 1 + (bits - 1) * perBit;  // its quanta through the last sample point
                const int64_t t = at + OwedQuotient(last * kPpmScale - clock - 1, rate, reciprocal, perRate);
                const int64_t owed = clock + (t + 1 - at) * rate;
                const int64_t taken = owed / kPpmScale;  // through network quantum t: last, or one more after it
                clock = owed - taken * kPpmScale;
                node.TakePassiveFlagBits(static_cast<uint32_t>(plain), static_cast<uint32_t>(bits),
                                         static_cast<uint32_t>(taken - last), level);
                quantum_ = t;
                at = t + 1;
                // The next sample point after those is past end, or ends the run of equal bits.
                if (bits == fit) return false;
                continue;
            }
            const int64_t steps = OwedQuotient((plain + 1) * kPpmScale - clock - 1, rate, reciprocal, perRate);
            const int64_t t = at + steps;
            // Its quanta before t: the plain ones, but one fewer where that last one ends within t.
            const int64_t owed = clock + steps * rate;
            int64_t whole = plain;
            clock = owed - plain * kPpmScale;
            if (clock < 0) {
                whole = owed / kPpmScale;
                clock = owed % kPpmScale;
            }
            node.SkipQuanta(static_cast<uint32_t>(whole), level);
            quantum_ = t;
            clock += rate;
            while (clock >= kPpmScale) {
                clock -= kPpmScale;
                if (!node.TickInPassiveFlag(level)) node.TickQuantum(level);
            }
            at = t + 1;
            if (node.Drive() == kDominant) return true;
        }
    };
    uint32_t before = kRecessiveLevel;
    for (int64_t start = from; start < until;) {
        const uint32_t level = LevelAt(levels, bit);
        int32_t next = bit + 1;
        while (next < endBit && LevelAt(levels, next) == level) ++next;
        const int64_t end = std::min<int64_t>(until, start + int64_t{next - bit} * quanta);
        advance(start, before);
        if (ppm == 0 ? stepIdeal(level, end) : stepOff(level, end)) {
            clock_[k] = clock;
            at_[k] = at;
            return at;
        }
        before = level;
        start = end;
        bit = next;
    }
    advance(until, before);
    clock_[k] = clock;
    at_[k] = at;
    return until;
}

int64_t Network::StepOnLevels(const std::vector<uint32_t>& which, const BitVector& levels, int32_t bit,
                              int32_t endBit, uint32_t quanta, int64_t from, int64_t until, bool alone) {
    if (alone && which.size() == 1 && int64_t{kPpmScale} + nodes_[which[0]].Config().timing.clockPpm > 0) {
        return StepAloneOnLevels(which[0], levels, bit, endBit, quanta, from, until);
    }
    for (uint32_t k : which) at_[k] = from;
    uint32_t before = kRecessiveLevel;
    for (int64_t start = from; start < until;) {
        // A stretch of bits of one level.
        const uint32_t level = LevelAt(levels, bit);
        int32_t next = bit + 1;
        while (next < endBit && LevelAt(levels, next) == level) ++next;
        const int64_t end = std::min<int64_t>(until, start + int64_t{next - bit} * quanta);
        for (uint32_t k : which) {
            Advance(k, start, before);
            due_[k] = Due(k, start, level);
        }
        for (;;) {
            int64_t t = end;
            for (uint32_t k : which) t = std::min(t, due_[k]);
            if (t >= end) break;
            quantum_ = t;
            bool dominant = false;
            for (uint32_t k : which) {
                if (due_[k] != t) continue;
                Advance(k, t, level);
                Tick(k, level);
                at_[k] = t + 1;
                dominant = dominant || nodes_[k].Drive() == kDominant;
                due_[k] = Due(k, t + 1, level);
            }
            if (alone && dominant) {
                for (uint32_t k : which) Advance(k, t + 1, level);
                return t + 1;
            }
        }
        before = level;
        start = end;
        bit = next;
    }
    for (uint32_t k : which) Advance(k, until, before);
    return until;
}

void Network::Account(int64_t from, int64_t to, uint32_t wired, uint32_t level, bool busy) {
    if (to <= from) return;
    if (trace_ == nullptr && wiredTrace_ == nullptr && seenTrace_ == nullptr) {
        // Between two moments of sample-point stepping: seldom more than a
        // bit, so no division but for a longer stretch (a carried frame).
        if (!busy && wired != kDominant) return;
        int64_t first = from - from % quantaPerBit_;
        if (first < from) first += quantaPerBit_;
        if (to - first > 4 * int64_t{quantaPerBit_}) {
            busyBits_ += (to - 1 - first) / quantaPerBit_ + 1;
            return;
        }
        for (int64_t q = first; q < to; q += quantaPerBit_) ++busyBits_;
        return;
    }
    const auto within = [&](uint32_t phase) {
        // Quanta q in [from, to) with q % quantaPerBit_ == phase.
        const int64_t first = from + (phase + quantaPerBit_ - from % quantaPerBit_) % quantaPerBit_;
        return first >= to ? int64_t{0} : (to - 1 - first) / quantaPerBit_ + 1;
    };
    if (busy || wired == kDominant) busyBits_ += within(0);
    const auto keep = [&](std::vector<uint8_t>* kept, uint32_t phase, uint32_t value) {
        if (kept != nullptr) kept->insert(kept->end(), static_cast<size_t>(within(phase)), static_cast<uint8_t>(value));
    };
    keep(wiredTrace_, traceAt_, wired);
    keep(seenTrace_, traceAt_, level);
    keep(trace_, quantaPerBit_ / 2, level);
}

void Network::Run(int64_t bits) {
    if (StepsWholeBits() && quantum_ % quantaPerBit_ == 0) {
        const bool frames = stepping_ == Stepping::Frames;
        const bool fd = frames && FdCarries();
        for (int64_t b = 0; b < bits;) {
            int64_t jumped = frames ? TryFrame(bits - b) : 0;
            if (jumped == 0 && fd) jumped = TryFdFrame((bits - b) * quantaPerBit_) / quantaPerBit_;
            if (jumped == 0) jumped = TryJump(bits - b);
            if (jumped == 0 && frames) jumped = TryFinish(bits - b);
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
    const bool skips = stepping_ >= Stepping::SamplePoints && !delayed_;
    const bool fd = stepping_ == Stepping::Frames && !delayed_ && FdCarries();
    for (int64_t q = 0; q < quanta;) {
        if (fd) {
            if (const int64_t carried = TryFdFrame(quanta - q); carried > 0) {
                q += carried;
                continue;
            }
        }
        if (skips && quantum_ == carryAt_) {
            carryAt_ = -1;
            if (const int64_t carried = TryCarry(quanta - q); carried > 0) {
                q += carried;
                continue;
            }
        }
        StepQuantum();
        ++q;
        if (skips && q < quanta) {
            const int64_t limit = fd ? FdSkipLimit(quanta - q) : quanta - q;
            if (limit > 0) q += SkipQuiet(limit);
        }
    }
}

}  // namespace candev::net
