// A CAN network: nodes on one wired-AND bus (dominant wins), the
// instrument's pattern driver, and disturbances that override the bus level,
// all stepped together. With every clock ideal and only whole-bit
// disturbances it steps a bit at a time, a whole frame at a time where
// nothing but the nodes is on the bus; otherwise a time quantum at a time,
// each node on its own clock, from one moment that matters to the next.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "network/event.h"
#include "network/node.h"
#include "synth/bit_vector.h"

namespace candev::net {

inline constexpr uint32_t kPpmScale = 1000000;
inline constexpr uint32_t kNoNode = 0xFFFFFFFF;
inline constexpr uint32_t kMostNodes = 255;  // events name a node in one byte

// A disturbance's level that drives the bus to the opposite of what the
// nodes and the pattern driver put on it.
inline constexpr uint32_t kInvertedLevel = 2;

// The bus is forced to level (or inverted) over nominal quanta [start, end), after the wired AND.
struct Disturbance {
    int64_t start = 0;
    int64_t end = 0;
    uint32_t level = kDominant;
};

// The bus disturbances one of the instrument's drives brings along each time
// it starts, as SendFrame's error masks and random bit put them on the bus:
// every marked bit (counted from the drive's first bit) is inverted over
// quanta [fromQuantum, toQuantum) of that bit, after the wired AND; and with
// randomPercent, one more bit of [0, randomBits) is drawn per start.
struct DriveInjection {
    BitVector bits;
    uint32_t fromQuantum = 0;
    uint32_t toQuantum = 0;
    uint32_t randomPercent = 0;
    int32_t randomBits = 0;
};

// Where one of the instrument's drivers last put levels or disturbances on
// the bus: nominal bits [first, end), the caller's tag for the drive, and how
// many drives it has started so far.
struct DriveSpan {
    int64_t first = -1;
    int64_t end = -1;
    uint32_t tag = 0;
    uint64_t starts = 0;
};

// How far the network may carry its nodes in one step; each gives the same
// events as the ones before it.
enum class Stepping : uint8_t {
    Quanta,        // every node quantum by quantum
    SamplePoints,  // quanta, but from one sample point, bit end or edge on the bus to the next
    Bits,          // with every clock ideal: whole bits, shared receiving, a lone transmitter carried to its CRC
    Frames,        // with every clock ideal: whole frames where nothing but the nodes is on the bus
};

class Network {
public:
    // quantaPerBit: the nominal bit in quanta, the grid disturbances and the
    // pattern driver use; nodes should be configured for the same bit rate.
    explicit Network(EventSink* sink = nullptr, uint32_t quantaPerBit = 16, uint32_t maxNodes = 16);

    // Adds a node; returns its index, or kNoNode when maxNodes are there already.
    uint32_t AddNode(const NodeConfig& config);
    Node& At(uint32_t index) { return nodes_[index]; }
    const Node& At(uint32_t index) const { return nodes_[index]; }
    uint32_t NodeCount() const { return static_cast<uint32_t>(nodes_.size()); }

    // Forces count nominal bits from firstBit to level.
    void ForceBits(int64_t firstBit, int64_t count, uint32_t level);
    // Forces count quanta from firstQuantum to level (kInvertedLevel: the opposite of the wired AND).
    void ForceQuanta(int64_t firstQuantum, int64_t count, uint32_t level);
    // Forgets the disturbances that are over, so that whole-bit stepping can
    // resume after a disturbance within a bit.
    void DropPastDisturbances();
    // The instrument has two drivers, each with its own levels, so that an
    // attack and a frame of its own never take each other's place; the bus
    // carries the wired AND of both and the nodes.
    //
    // The attack driver: drives levels (0 dominant), one per nominal bit,
    // whatever happens, each time node victim starts a frame of its own,
    // until StopAttack (with once, only the next time). injection's
    // disturbances come with every start; tag names the drive in AttackSpan.
    void AttackNode(uint32_t victim, const BitVector& levels);
    void AttackNode(uint32_t victim, const BitVector& levels, const DriveInjection& injection, uint32_t tag, bool once);
    // Lets the attack driver finish what it drives now, and start no more.
    void StopAttack() { attack_.armed = false; }
    // The send driver: drives levels, whatever happens, from the next bit at
    // which every node is idle (a start-of-frame opportunity; nodes with a
    // frame waiting start theirs in the same bit and arbitrate against it).
    // Replaces what the send driver had waiting or in progress.
    void SendPatternWhenIdle(const BitVector& levels);
    // Queues levels for the send driver: each waits for the one before it to
    // end and then for an idle bus. False when kSendQueueSlots already wait.
    bool QueueSend(const BitVector& levels, const DriveInjection& injection, uint32_t tag);
    static constexpr uint32_t kSendQueueSlots = 4;
    // True when a pattern started now would start at a start-of-frame
    // opportunity: every node that takes part in traffic (bus off excepted)
    // is idle; a node in suspend transmission is not.
    bool BusFree() const { return AllIdle(); }
    // True while either driver drives or waits for its start.
    bool PatternPending() const {
        return attack_.armed || attack_.start >= 0 || send_.armed || send_.start >= 0 || queued_ > 0;
    }
    // Nominal bit at which either driver last began, -1 before any.
    int64_t PatternBegan() const { return patternBegan_; }
    // What each driver last drove, with its injection's disturbances.
    const DriveSpan& AttackSpan() const { return attack_.span; }
    const DriveSpan& SendSpan() const { return send_.span; }
    // Seeds the draws of the injections' random bits.
    void SeedRandom(uint64_t seed) { random_ = seed; }
    // Drives levels with the send driver from nominal bit firstBit on, whatever happens.
    void DrivePattern(const BitVector& levels, int64_t firstBit) { DrivePatternAt(levels, firstBit * quantaPerBit_); }
    // The same from any quantum: a sender whose bits begin off the nominal grid.
    void DrivePatternAt(const BitVector& levels, int64_t firstQuantum);
    // True while disturbances are kept (DropPastDisturbances forgets those that are over).
    bool Disturbed() const { return !disturbances_.empty(); }
    // Nominal bits so far in which the bus was not idle: a node took part in
    // a frame, an error or overload frame or an intermission, or the bus was dominant.
    int64_t BusyBits() const { return busyBits_; }

    // Keeps one level per nominal bit (the bus in the middle of the bit) in
    // levels from now on; null stops it.
    void TraceBus(std::vector<uint8_t>* levels) { trace_ = levels; }
    // Keeps, per nominal bit, the level in quantum quantumInBit of the bit:
    // the wired AND of the drivers in wired, the bus after disturbances in
    // seen (either may be null; both null stops it).
    void TraceAt(uint32_t quantumInBit, std::vector<uint8_t>* wired, std::vector<uint8_t>* seen);

    // Steps count nominal bits.
    void Run(int64_t bits);
    int64_t Bit() const { return quantum_ / quantaPerBit_; }
    int64_t Quantum() const { return quantum_; }
    uint32_t QuantaPerBit() const { return quantaPerBit_; }
    // Bus level in the last step.
    uint32_t BusLevel() const { return bus_; }
    // True when the network steps whole bits (every clock ideal, whole-bit
    // disturbances only, quantum steps not asked for).
    bool StepsWholeBits() const;
    // Steps quantum by quantum even where whole bits would give the same result.
    void StepQuanta(bool always) { stepping_ = always ? Stepping::Quanta : Stepping::Frames; }
    // Steps no further at once than most allows (Frames unless told).
    void SetStepping(Stepping most) { stepping_ = most; }
    Stepping MostStepping() const { return stepping_; }

private:
    struct Driver {
        BitVector levels;
        DriveInjection injection;
        bool wholeBits = true;     // the injection disturbs whole bits only
        int64_t start = -1;        // quantum at which its first bit began, -1: none
        int64_t lastStart = -1;    // the same for the last drive, kept after it ends
        bool armed = false;        // waits for its trigger
        bool once = false;         // the trigger disarms it
        uint32_t tag = 0;
        DriveSpan span;
    };
    struct Queued {
        BitVector levels;
        DriveInjection injection;
        uint32_t tag = 0;
    };
    uint32_t ForcedLevel(int64_t quantum, uint32_t level);
    uint32_t PatternLevel(int64_t quantum);
    bool Driving() const { return PatternPending(); }
    bool Traced() const { return trace_ != nullptr || wiredTrace_ != nullptr || seenTrace_ != nullptr; }
    void Begin(Driver& driver, int64_t quantum);
    uint32_t NextDraw();
    bool AllIdle() const;
    void StepBit();
    void CatchUp();
    // The whole-frame jump: with one transmitter, only plain receivers of
    // its frame and nothing else on the bus, nothing but its own bits can
    // happen until its CRC delimiter; every node goes there at once. Returns
    // the bits jumped (at most room), 0 when the conditions do not hold.
    int64_t TryJump(int64_t room);  // brings every receiver that shared a leader's work up to date
    void StepQuantum();
    // Each node's quanta with the bus it sees, as late as its busDelay (NodeConfig).
    void TickDelayed(uint32_t level);
    // The drivers put nothing on the bus before the next idle bus.
    bool DriversQuiet() const;
    // The whole-frame jump: every node idle or suspended, one or more of
    // them starting a frame, nothing else on the bus until the end of
    // intermission; arbitration resolved from the contenders' levels.
    // Returns the bits jumped, 0 when it does not apply.
    int64_t TryFrame(int64_t room);
    // The whole-frame jump's start of frame and the losses of arbitration
    // before frame bit bits, for the contenders and losses TryFrame found.
    void StartWholeFrame(int32_t bits);
    // A frame that ends beyond room: carried from its start of frame as far
    // as room goes, at most to its CRC delimiter.
    int64_t EnterFrame(uint32_t winner, int64_t room);
    // A lone transmitter of a queued frame at its CRC delimiter, every other
    // node a receiver of that frame there with its CRC matching: carried to
    // the end of intermission.
    int64_t TryFinish(int64_t room);
    // The frame's moments from its CRC delimiter to the end of intermission
    // (first: the quantum of its start of frame; counted: a receiver's
    // counters change in the ACK slot).
    void FinishFrame(uint32_t winner, int64_t first, bool counted);
    // The end of the winner's frame from frame bit from to frame bit to
    // (at most the end of intermission), with its start at quantum first.
    void CarryFrameEnd(uint32_t winner, int64_t first, bool counted, int32_t from, int32_t to);
    // An idle bus where nobody has a frame waiting: bits of nothing.
    int64_t TryIdle(int64_t room);
    // Sample-point stepping: the quanta from now on (at most limit) in
    // which the bus keeps one level and no node meets an edge, a sample
    // point or a bit end; skips them and returns how many.
    int64_t SkipQuiet(int64_t limit);
    // Sample-point stepping's in-step group: the nodes on ideal clocks
    // whose bits begin and end together, with every other node driving
    // recessive and nothing else on the bus. The bus then changes only at
    // their bit starts, so they go bit by bit (plain receivers in one state
    // sharing one's work), each taking its sample point, while the others
    // step for themselves on their levels; stops at a bit start where
    // TryCarry may apply, or where one of the others drives dominant.
    // Returns the quanta stepped (at most limit), 0 when it does not apply.
    int64_t TryInStep(int64_t limit);
    int64_t Due(size_t k, int64_t at, uint32_t level) const;  // node k's next quantum that matters, from at
    void Advance(size_t k, int64_t to, uint32_t level);        // node k's plain quanta up to network quantum to
    void Tick(size_t k, uint32_t level);                        // node k's quanta within one network quantum
    // Sample-point stepping's carried frame: at a bit start of a lone
    // transmitter on an ideal clock, with the nodes on ideal clocks in its
    // bit timing receiving its frame, the bus carries its levels bit by bit
    // as long as every other node drives recessive. Only those others step
    // (each to its sample points and the edges); the transmitter and its
    // receivers go to the end at once, at most to the CRC delimiter. Returns
    // the quanta carried (at most room), 0 when it does not apply.
    int64_t TryCarry(int64_t room);
    // Where sample-point stepping stops for TryCarry after quantum at: the
    // lone transmitter's next bit start, INT64_MAX when there is none.
    int64_t CarryStart(int64_t at) const;
    // Steps the nodes in which over the levels of frame bits [bit, ...),
    // each of quanta network quanta, from network quantum from to until;
    // with alone, stops after the first quantum at whose end one of them
    // drives dominant. Returns the quantum it stopped at.
    int64_t StepOnLevels(const std::vector<uint32_t>& which, const BitVector& levels, int32_t bit, int32_t endBit,
                         uint32_t quanta, int64_t from, int64_t until, bool alone);
    int64_t StepAloneOnLevels(uint32_t k, const BitVector& levels, int32_t bit, int32_t endBit, uint32_t quanta,
                              int64_t from, int64_t until);  // the same for one node, alone
    // Busy bits and traces over quanta [from, to) of one bus level.
    void Account(int64_t from, int64_t to, uint32_t wired, uint32_t level, bool busy);
    // The same on an idle bus where nobody has a frame to send: every node only counts its bits.
    int64_t SkipIdle(int64_t limit);
    bool IdleBus() const;  // every node idle with nothing to send, the drivers quiet

    EventSink* sink_;
    uint32_t quantaPerBit_;
    uint32_t maxNodes_;
    std::vector<Node> nodes_;
    std::vector<int64_t> clock_;  // per node: millionths of a quantum owed to its clock
    std::vector<double> perRate_; // and one over its rate, millionths of a quantum per network quantum
    std::vector<int64_t> at_;     // sample-point stepping, per node: the network quantum it has reached
    std::vector<int64_t> due_;    // and the one in which its next quantum that matters falls
    std::vector<uint32_t> follows_;  // the plain receiver whose work it shares, kNoNode: none
    std::vector<uint8_t> leads_;     // others share its work
    Node::SharedState shared_;       // a leader's state before its current quantum
    std::vector<Disturbance> disturbances_;  // sorted by start
    size_t nextDisturbance_ = 0;
    bool wholeBitDisturbances_ = true;
    Stepping stepping_ = Stepping::Frames;
    // Kept between jumps, one place per node: no allocation per frame.
    std::vector<uint32_t> contenders_;       // the first contenderCount_ hold the contenders, in node order
    uint32_t contenderCount_ = 0;
    std::vector<const FrameBits*> sending_;  // the contenders' frames
    // The contenders that lose arbitration, in lists by the frame bit (below
    // 64) at which they lose, each in node order.
    uint64_t lossBits_ = 0;                  // the frame bits with a list
    std::array<uint32_t, 64> lossFirst_{};   // per frame bit: its list's first node
    std::array<uint32_t, 64> lossLast_{};
    std::vector<uint32_t> lossNext_;         // per node: the next in its list, kNoNode: none
    std::vector<BitTag> lossTags_;           // per node: the tag of the bit at which it loses
    uint32_t acknowledgers_ = 0;             // nodes that acknowledge the frames they receive
    // The whole-frame jump's last arbitration, kept while the same
    // contenders (in node order) wait with frames of the same first 64
    // levels and length: its losses (lossBits_ and the lists) hold again.
    struct ArbitrationEntry {
        uint64_t key = 0;
        uint32_t node = 0;
        int32_t length = 0;
        friend bool operator==(const ArbitrationEntry&, const ArbitrationEntry&) = default;
    };
    std::vector<ArbitrationEntry> arbitrated_;  // per contender, the first contenderCount_ in use
    uint32_t arbitratedCount_ = 0;
    bool arbitratedValid_ = false;
    uint32_t arbitratedWinner_ = 0;  // its winner, the winner's key and place among the contenders
    uint64_t arbitratedKey_ = 0;
    uint32_t arbitratedSlot_ = 0;
    // The losses of arbitration for the contenders TryFrame found, the
    // winner sending bestKey; false when a bit error may decide instead.
    bool Arbitrate(uint32_t winner, uint64_t bestKey);
    // The whole-frame jump's steady state: after a good frame that changed
    // nobody's counters, every node but its transmitter is where TryFrame
    // last found it, until the network steps otherwise (quantum_ moves on)
    // or a node is changed from outside (queued to, its counters set).
    // Counted by the nodes, on the heap: a move of the network leaves it where they count.
    std::unique_ptr<uint64_t> nodeChanges_ = std::make_unique<uint64_t>(0);
    bool steady_ = false;
    int64_t steadyQuantum_ = 0;   // the end of that frame
    uint64_t steadyChanges_ = 0;  // the nodes' changes then
    uint32_t steadyNodes_ = 0;
    uint32_t steadyCounting_ = 0; // nodes whose counters a good frame changes at its ACK slot
    uint32_t lastWinner_ = 0;     // that frame's transmitter
    uint32_t lastWinnerSlot_ = 0; // and its place among the contenders
    // A good frame that changes nobody's counters, every node steady for
    // frames, from its start of frame (quantum first) through intermission:
    // every node's events in the bit path's order first, then each node
    // where the bit path leaves it.
    void CarryWholeFrame(uint32_t winner, int64_t first);
    // A frame EnterFrame carried partway, to be finished by the next run
    // while the network has not stepped since (TryResume; 0 when it does not apply).
    struct Resume {
        bool valid = false;
        uint32_t winner = 0;
        int64_t first = 0;     // quantum of its start of frame
        int64_t quantum = 0;   // where EnterFrame left it
        uint32_t nodes = 0;
        int32_t bits = 0;      // frame bits carried
    };
    Resume resume_;
    int64_t TryResume(int64_t room);
    Driver attack_;
    Driver send_;
    std::array<Queued, kSendQueueSlots> queue_{};
    uint32_t queueHead_ = 0;
    uint32_t queued_ = 0;
    uint64_t random_ = 1;
    int64_t busyBits_ = 0;
    int64_t patternBegan_ = -1;
    uint32_t victim_ = 0;
    int64_t quantum_ = 0;
    uint32_t bus_ = kRecessiveLevel;
    std::vector<uint8_t>* trace_ = nullptr;
    uint32_t traceAt_ = 0;
    std::vector<uint8_t>* wiredTrace_ = nullptr;
    std::vector<uint8_t>* seenTrace_ = nullptr;
    bool delayed_ = false;       // a node sees the bus late: quantum stepping only
    std::vector<uint8_t> seen_;  // the bus over the last steps, a ring indexed by quantum
    int64_t carryAt_ = -1;             // the quantum at which sample-point stepping stopped for TryCarry
    uint32_t carryRefused_ = kNoNode;  // the transmitter whose frame TryCarry refused,
    int64_t carryRefusedStart_ = -1;   // and that frame's start
    std::vector<uint32_t> carried_;    // TryCarry: the transmitter and its receivers in step with it
    std::vector<uint32_t> alone_;      // and the nodes that step for themselves
    // TryInStep: the nodes in step and the others, each in index order.
    std::vector<uint32_t> inStep_;
    std::vector<uint32_t> offStep_;
    std::vector<uint64_t> reciprocals_;  // per node off its clock: 2^64 over its rate, rounded up
    std::vector<uint8_t> offClock_;      // per node: 1 when it is one of the others
    Node::Tracker snapshot_;   // the leading plain receiver's view before the current bit
    bool behind_ = false;      // a plain receiver waits for the leader's view (CatchUp)
    int64_t snapshotBit_ = 0;

    // The FD whole-frame path (fd_frames.cpp): every node FD-enabled on one
    // pair of bit timings with an ideal clock, nothing but the nodes on the
    // bus. From a start of frame (or the start of a bit of an FD frame it
    // carried partway) an FD frame is carried to the end of intermission, or
    // as far as room goes, with the bit path's moments in its order. Returns
    // the quanta carried, 0 when it does not apply.
    int64_t TryFdFrame(int64_t room);
    bool FdCarries() const;
    // With FdCarries: at most limit, and no further than the next bit start
    // where TryFdFrame may apply.
    int64_t FdSkipLimit(int64_t limit) const;
    // Busy bits and traces over quanta [from, to) of the frame timed by timing.
    struct FdTimeline;
    void AccountFd(const FdTimeline& timeline, const BitVector& levels, int64_t from, int64_t to, int64_t idleFrom);
    // A frame carried partway: from the start of its frame bit next on, the
    // nodes stand as the frame left them while nothing else has come onto the bus.
    struct FdCarried {
        bool valid = false;
        uint32_t winner = 0;
        int64_t first = 0;     // quantum of its start of frame
        uint64_t forces = 0;   // forces_ and the drives' starts then
        uint64_t starts = 0;
    };
    FdCarried fdCarried_;
    struct Loss {
        uint32_t node;
        int32_t frameBit;
        BitTag tag;
    };
    std::vector<Loss> fdLosses_;  // the carried frame's arbitration, by bit and node
    std::vector<uint32_t> fdContenders_;
    uint64_t forces_ = 0;  // disturbances added so far
};

}  // namespace candev::net
