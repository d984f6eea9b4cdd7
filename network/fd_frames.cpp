// The network's whole-frame path for an FD bus: with every node FD-enabled
// on one pair of bit timings and an ideal clock, every node's bits begin in
// the same quantum, so a frame's bits (an FD frame's data phase at its own
// length, classical frames among them at the nominal rate) fall at quanta
// known from its start of frame. Arbitration is resolved from the
// contenders' levels, the receivers' view at the CRC delimiter is the one
// found once per frame built, and every event comes in the quantum and order
// of the bit path.
#include <algorithm>
#include <bit>

#include "network/network.h"

namespace candev::net {

// Where an FD frame's bits fall from the quantum of its start of frame:
// nominal bits through BRS, whose sample point starts the data phase, data
// bits through the CRC delimiter, whose sample point ends it, nominal after.
struct Network::FdTimeline {
    int64_t first = 0;
    int32_t switchBit = -1;  // -1: every bit nominal
    int32_t crcDelimiter = 0;
    uint32_t nominal = 0;  // quanta of a nominal bit, and its segments
    uint32_t tseg1 = 0;
    uint32_t tseg2 = 0;
    uint32_t data = 0;  // the same in the data phase
    uint32_t dataTseg1 = 0;
    uint32_t dataTseg2 = 0;

    bool InData(int32_t k) const { return switchBit >= 0 && k > switchBit && k <= crcDelimiter; }
    int64_t AfterSwitch() const {
        return first + int64_t{switchBit} * nominal + tseg1 + 1 + dataTseg2;
    }
    int64_t AfterSwitchBack() const {
        return AfterSwitch() + int64_t{crcDelimiter - switchBit - 1} * data + dataTseg1 + 1 + tseg2;
    }
    // The quantum in which frame bit k begins.
    int64_t Start(int32_t k) const {
        if (switchBit < 0 || k <= switchBit) return first + int64_t{k} * nominal;
        if (k <= crcDelimiter) return AfterSwitch() + int64_t{k - switchBit - 1} * data;
        return AfterSwitchBack() + int64_t{k - crcDelimiter - 1} * nominal;
    }
    // The quantum of its sample point.
    int64_t Sample(int32_t k) const { return Start(k) + (InData(k) ? dataTseg1 : tseg1); }
    // The frame bit in which quantum q (from first on) falls.
    int32_t BitAt(int64_t q) const {
        if (switchBit < 0) return static_cast<int32_t>((q - first) / nominal);
        if (q < AfterSwitch()) return std::min(switchBit, static_cast<int32_t>((q - first) / nominal));
        if (q < AfterSwitchBack()) {
            return std::min(crcDelimiter, switchBit + 1 + static_cast<int32_t>((q - AfterSwitch()) / data));
        }
        return crcDelimiter + 1 + static_cast<int32_t>((q - AfterSwitchBack()) / nominal);
    }
};

bool Network::FdCarries() const {
    if (nodes_.empty()) return false;
    const NodeConfig& a = nodes_[0].Config();
    for (const Node& node : nodes_) {
        const NodeConfig& c = node.Config();
        if (c.fd != FdMode::Enabled || c.timing != a.timing || c.dataTiming != a.dataTiming || c.timing.clockPpm != 0) {
            return false;
        }
        // Quanta of one step each, the bus seen as driven, no secondary sample point.
        if (c.timing.prescaler > 1 || (c.dataTiming && c.dataTiming->prescaler > 1) || c.busDelay != 0 ||
            c.tdc.enabled) {
            return false;
        }
    }
    return true;
}

int64_t Network::FdSkipLimit(int64_t limit) const {
    if (!fdCarried_.valid) {
        // Within a frame: no start of frame comes before the transmitter's
        // bits to its CRC delimiter are over, each at least the shorter bit.
        bool idle = true;
        for (const Node& node : nodes_) {
            idle = idle && node.IdleWithNothingToSend();
            if (!node.InFrame() || !node.Transmitting()) continue;
            const NodeConfig& config = node.Config();
            const uint32_t shortest = std::min(config.timing.QuantaPerBit(),
                                               config.dataTiming ? config.dataTiming->QuantaPerBit() : ~0u);
            const int64_t bits = node.Levels().count - static_cast<int32_t>(kTrailerBits) - node.Receiving().frameBit;
            if (bits > 1) return std::min(limit, (bits - 1) * shortest);
            break;
        }
        if (idle) return limit;  // an idle bus where nobody has a frame to send
    }
    // Otherwise the next start of frame, or the next bit start of a frame carried partway, may come at the next bit start.
    const Node& node = nodes_[0];
    return node.AtBitStart() ? 0 : std::min<int64_t>(limit, node.QuantaLeftInBit());
}

void Network::AccountFd(const FdTimeline& timeline, const BitVector& levels, int64_t from, int64_t to,
                        int64_t idleFrom) {
    // Nominal grid quanta in [0, x).
    const auto grid = [this](int64_t x) { return (x + quantaPerBit_ - 1) / quantaPerBit_; };
    busyBits_ += grid(std::min(to, idleFrom)) - grid(from);
    const int32_t ackSlot = timeline.crcDelimiter + 1;
    const auto level = [&](int64_t q) {
        const int32_t k = timeline.BitAt(q);
        if (k < ackSlot) return GetBit(levels, k);
        return k == ackSlot ? kDominant : kRecessiveLevel;
    };
    const auto keep = [&](std::vector<uint8_t>* kept, uint32_t phase) {
        if (kept == nullptr) return;
        for (int64_t q = from + (phase + quantaPerBit_ - from % quantaPerBit_) % quantaPerBit_; q < to; q += quantaPerBit_) {
            kept->push_back(static_cast<uint8_t>(level(q)));
        }
    };
    keep(wiredTrace_, traceAt_);
    keep(seenTrace_, traceAt_);
    keep(trace_, quantaPerBit_ / 2);
}

int64_t Network::TryFdFrame(int64_t room) {
    // The cheap checks first: between two bit starts the first node already says no.
    if (!nodes_[0].AtBitStart()) return 0;
    bool fresh = true;
    bool start = false;
    for (const Node& node : nodes_) {
        if (!node.AtBitStart()) return 0;
        fresh = fresh && node.AwaitsFrame();
        start = start || node.Drive() == kDominant;
    }
    if (!DriversQuiet()) return 0;
    const uint64_t starts = attack_.span.starts + send_.span.starts;
    const Node::FdPlan* plan = nullptr;
    uint32_t winner = 0;
    int64_t first = quantum_;
    int32_t from = 0;  // the nodes stand at the start of this frame bit
    if (fresh) {
        fdCarried_.valid = false;
        if (!start) return 0;
        fdContenders_.clear();
        for (uint32_t n = 0; n < nodes_.size(); ++n) {
            if (!nodes_[n].ContendsAtStartOfFrame()) continue;
            if (nodes_[n].FdPlanToSend() == nullptr) return 0;
            fdContenders_.push_back(n);
        }
        if (fdContenders_.empty()) return 0;
        // Arbitration as the classical whole-frame path resolves it: the
        // lowest levels win; each other contender loses at the first bit
        // where it sends recessive and the winner dominant.
        winner = fdContenders_[0];
        for (const uint32_t n : fdContenders_) {
            if (nodes_[n].FdPlanSent()->key < nodes_[winner].FdPlanSent()->key) winner = n;
        }
        constexpr uint32_t kArbitration = ID_BASE | SRR | IDE | ID_EXT | RTR;
        const uint64_t bestKey = nodes_[winner].FdPlanSent()->key;
        fdLosses_.clear();
        for (const uint32_t n : fdContenders_) {
            if (n == winner) continue;
            const Node::FdPlan& lost = *nodes_[n].FdPlanSent();
            const uint64_t differ = lost.key ^ bestKey;
            if (differ == 0) return 0;
            const auto d = static_cast<int32_t>(std::countl_zero(differ));
            if (d >= lost.bits->stuffed.count) return 0;
            const BitTag tag = lost.bits->tags[static_cast<size_t>(d)];
            if ((tag.flags & STUFF) != 0 || (tag.flags & kArbitration) == 0) return 0;
            size_t at = fdLosses_.size();
            while (at > 0 && fdLosses_[at - 1].frameBit > d) --at;
            fdLosses_.insert(fdLosses_.begin() + static_cast<std::ptrdiff_t>(at), Loss{n, d, tag});
        }
        plan = nodes_[winner].FdPlanSent();
    } else {
        // Within a frame this path carried partway, nothing else having come onto the bus since.
        if (!fdCarried_.valid) return 0;
        fdCarried_.valid = false;
        if (fdCarried_.forces != forces_ || fdCarried_.starts != starts) return 0;
        winner = fdCarried_.winner;
        first = fdCarried_.first;
        const Node& w = nodes_[winner];
        plan = w.FdPlanSent();
        if (!w.SendsFromQueue() || plan == nullptr) return 0;
        from = w.Receiving().frameBit;
        if (from < 1 || from > plan->crcDelimiter) return 0;
        for (uint32_t n = 0; n < nodes_.size(); ++n) {
            const Node& node = nodes_[n];
            bool sends = n == winner;
            for (const Loss& loss : fdLosses_) sends = sends || (loss.node == n && loss.frameBit >= from);
            if (!node.InFrame() || node.Transmitting() != sends || node.Receiving().frameBit != from ||
                node.BitCount() - node.Receiving().start != from) {
                return 0;
            }
        }
    }
    bool acknowledged = false;
    for (uint32_t n = 0; n < nodes_.size(); ++n) acknowledged = acknowledged || (n != winner && nodes_[n].Acknowledges());
    if (!acknowledged) return 0;
    const NodeConfig& config = nodes_[0].Config();
    const BitTiming& data = config.dataTiming ? *config.dataTiming : config.timing;
    FdTimeline timeline;
    timeline.first = first;
    timeline.switchBit = plan->switchBit;
    timeline.crcDelimiter = plan->crcDelimiter;
    timeline.nominal = config.timing.QuantaPerBit();
    timeline.tseg1 = config.timing.tseg1;
    timeline.tseg2 = config.timing.tseg2;
    timeline.data = data.QuantaPerBit();
    timeline.dataTseg1 = data.tseg1;
    timeline.dataTseg2 = data.tseg2;
    if (timeline.Start(from) != quantum_) return 0;
    const BitVector& levels = plan->bits->stuffed;
    const int32_t length = levels.count;
    const int32_t crcDelimiter = plan->crcDelimiter;
    const int64_t end = timeline.Start(length + 3);  // the end of intermission
    for (size_t k = nextDisturbance_; k < disturbances_.size(); ++k) {
        if (disturbances_[k].start < end && disturbances_[k].end > quantum_) return 0;
    }
    const bool whole = end - quantum_ <= room;
    // Partway: to the last bit start within room, at most the CRC delimiter's.
    const int32_t to = whole ? length + 3 : std::min(crcDelimiter, timeline.BitAt(quantum_ + room));
    if (to <= from) {
        fdCarried_.valid = !fresh;  // room for nothing here: the next run goes on from this bit
        return 0;
    }
    // Nothing can differ from the bit path now; its moments in its order,
    // each at its own quantum: the events' readers may ask the network for its bit.
    const int64_t began = quantum_;
    if (from == 0) {
        quantum_ = timeline.Sample(0);
        for (Node& node : nodes_) node.JumpStartOfFrame(node.ContendsAtStartOfFrame());
    }
    for (const Loss& loss : fdLosses_) {
        if (loss.frameBit < from || loss.frameBit >= to) continue;
        quantum_ = timeline.Sample(loss.frameBit);
        nodes_[loss.node].JumpFdArbitrationLost(loss.frameBit, loss.tag);
    }
    if (!whole) {
        Node& w = nodes_[winner];
        if (to < crcDelimiter) {
            w.StepOwnFdFrame(to);
            for (uint32_t n = 0; n < nodes_.size(); ++n) {
                if (n != winner) nodes_[n].TakeFdView(w);
            }
        } else {
            for (Node& node : nodes_) node.JumpFdCrcDelimiter(*plan);
        }
        const uint32_t last = GetBit(levels, to - 1);
        const bool inData = timeline.InData(to);
        for (Node& node : nodes_) node.JumpFdBitStart(inData, last);
        AccountFd(timeline, levels, began, timeline.Start(to), INT64_MAX);
        quantum_ = timeline.Start(to);
        bus_ = last;
        fdCarried_ = {true, winner, first, forces_, starts};
        return quantum_ - began;
    }
    for (Node& node : nodes_) node.JumpFdCrcDelimiter(*plan);
    const int32_t ackSlot = crcDelimiter + 1;
    quantum_ = timeline.Sample(ackSlot);
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (n != winner) nodes_[n].JumpAckSlot(plan->view, ackSlot);
    }
    quantum_ = timeline.Sample(length - 2);
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        if (n != winner) nodes_[n].JumpFdFrameReceived(length - 2, plan->received);
    }
    quantum_ = timeline.Sample(length - 1);
    for (Node& node : nodes_) node.JumpEndOfFrame(length - 1);
    quantum_ = timeline.Sample(length + 2);  // the third bit of intermission
    for (Node& node : nodes_) node.JumpIntermission(length);
    for (Node& node : nodes_) node.JumpFdBitStart(false, kRecessiveLevel);
    AccountFd(timeline, levels, began, end, timeline.Sample(length + 2) + 1);
    quantum_ = end;
    bus_ = kRecessiveLevel;
    return end - began;
}

}  // namespace candev::net
