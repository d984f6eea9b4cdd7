// One classical CAN node of ISO 11898-1 as a bit-by-bit state machine: per
// bit it says what it drives and takes the level it sampled. Frame coding,
// arbitration, acknowledgement, error detection, error and overload frames,
// intermission, suspend transmission, bus integration, fault confinement and
// automatic retransmission all live here once. With a bit timing it also
// places its own sample points to the time quantum (hard synchronisation,
// resynchronisation within the jump width).
#pragma once

#include <algorithm>
#include <array>
#include <vector>
#include <cstdint>
#include <optional>

#include "network/bit_timing.h"
#include "network/event.h"
#include "network/fault_confinement.h"
#include "receiver/fd_bit_decoder.h"
#include "synth/fd_encoder.h"
#include "synth/fd_frame.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev::net {

using candev::kDominant;
inline constexpr uint32_t kRecessiveLevel = candev::kRecessive;  // the frame vocabulary's recessive level
inline constexpr uint32_t kTxQueueSlots = 4;
inline constexpr uint32_t kTrailerBits = 10;  // CRC delimiter, ACK slot, ACK delimiter, EOF
inline constexpr uint32_t kIntermissionBits = 3;
inline constexpr int32_t kEofIndexLast = 6;   // the last EOF bit's index in its field

// What a node makes of an FD frame (ISO 11898-1:2015): a classical node takes
// its recessive FDF bit as a form error; an FD-tolerant one meets the protocol
// exception and waits for the bus to be idle; an FD-enabled one takes part.
// An unaware node (the default) reads the bit as the reserved bit it was
// before FD, either level accepted, and meets the FD frame's later bits as a
// classical frame's.
enum class FdMode : uint8_t { Unaware, Classical, Tolerant, Enabled };

// Transmitter delay compensation (ISO 11898-1:2015): in an FD frame's data
// phase a transmitter checks each bit it sends at a secondary sample point,
// SSP time steps after the start of the bit, where its own bit has come back
// from the bus, instead of at its sample point (which still reads the bit
// for everything else). SSP is the loop delay it measures at the edge from
// FDF to res plus offset, or fixed. A bit error found there counts at the
// next sample point; the transmitter does not resynchronise in that phase.
struct DelayCompensation {
    bool enabled = false;
    uint32_t offset = 0;            // time steps added to the measured delay
    std::optional<uint32_t> fixed;  // time steps: the SSP as such, nothing measured
};

struct NodeConfig {
    FdMode fd = FdMode::Unaware;
    bool acknowledges = true;  // drives the ACK slot dominant after a frame whose CRC matched
    // Bus monitoring: never drives the bus and keeps its counters; what it
    // would drive dominant (ACK, flags) it takes internally, so it follows
    // error and overload frames, delimiters and intermission as a node does.
    bool listenOnly = false;
    bool oneShot = false;      // a frame is given up after its first attempt (lost or failed)
    BitTiming timing;
    // FD-enabled: the bit timing of an FD frame's data phase (BRS recessive),
    // its quanta of its own prescaler's length (the same as the nominal
    // timing's when both prescalers are equal); none: the data phase at the
    // nominal timing. The clock deviation is the nominal timing's.
    std::optional<BitTiming> dataTiming;
    // FD-enabled: a recessive res bit of an FD frame it receives is the
    // protocol exception (bus integration, no error), not a form error.
    bool protocolException = false;
    DelayCompensation tdc;
    // Time steps by which the node sees the bus later than it is driven (its
    // transceiver's loop and the line to it): its own bits come back that
    // late, and others' bits reach it that late. Any delay makes the network
    // step by quanta.
    uint32_t busDelay = 0;
};

class Node {
public:
    enum class Field : uint8_t {
        Sof, IdBase, Bit12, Ide, IdExt, Rtr, R1, R0, Dlc, Data, Crc, CrcDelim, AckSlot, AckDelim, Eof,
    };
    // What a node has made of the frame on the bus since its start of frame:
    // a function of the bus levels alone, so every receiver of one frame
    // holds the same (see Network's shared receiving).
    struct Tracker {
        int64_t start = -1;        // bit of the start of frame
        Field field = Field::Sof;
        int32_t index = 0;
        int32_t length = 0;
        int32_t frameBit = 0;      // bus bits since the start of frame, stuff bits included
        uint32_t lastLevel = kRecessiveLevel;
        uint32_t run = 0;
        bool stuffing = false;
        bool stuffAfterCrc = false;
        bool extended = false;
        bool remote = false;
        bool bit12 = false;
        bool ackDriven = false;    // it drives the ACK slot dominant
        uint32_t value = 0;
        uint32_t identifier = 0;
        uint16_t crc = 0;
        uint16_t rxCrc = 0;
        uint32_t dlc = 0;
        uint32_t dataBytes = 0;
        FrameImage rx{};  // of an FD frame: identifier, DLC and the first eight bytes
        uint64_t head = 0;       // the levels of frame bits 0..63, bit k at bit k
        bool fdFrame = false;    // FDF was recessive
        bool fdDecoding = false; // an FD frame's bits before the CRC delimiter: the FD decoder takes them
    };

    Node(uint8_t index, const NodeConfig& config, EventSink* sink);

    // Queues a frame (13-byte image) for transmission; false when the queue is full.
    bool Queue(const uint8_t* image);
    // Queues a frame given as the levels to drive and the layout it knows them
    // by (a transmitter that inverts one of its own bits, say): it is sent as
    // given, with its own reactions, but no image stands behind it; at most one
    // such frame waits at a time. False when the queue is full or one waits already.
    bool QueueLevels(const FrameBits& frame);
    // Queues a frame of either format (an FD-enabled node only; a classical
    // one goes as its image); its ESI follows the node's state at each attempt.
    // False when the queue is full or the node is not FD-enabled.
    bool QueueFd(const FdFrame& frame);
    // The last FD frame it received (canonical), valid from its FrameReceived event.
    const FdFrame& ReceivedFd() const { return receivedFd_; }
    // The frame at the queue's head as queued (for an FD frame's events).
    const FdFrame& QueuedFd() const { return fdQueue_[head_]; }
    // True when the frame at the queue's head is an FD frame.
    bool HeadIsFd() const { return queued_ > 0 && fdSlot_[head_]; }
    uint32_t Pending() const { return queued_; }

    // Level the node drives now on the bus.
    uint32_t Drive() const { return drive_ | monitorOnly_; }
    // Whole-bit stepping: takes the level sampled in its current bit, and
    // drives what the next bit needs. A listen-only node takes the bus and
    // its own drive, wired together inside it.
    void Step(uint32_t level) {
        Sample(level);
        drive_ = next_;
    }
    // Time-quantum stepping: takes the bus level during one of its own quanta,
    // synchronising on recessive-to-dominant edges and sampling at its sample point.
    void TickQuantum(uint32_t level);
    // True when this quantum is the first of a bit (the node may change its drive).
    bool AtBitStart() const { return quantum_ == 0; }
    // True when its FD frames change the bit rate: the network steps it by quanta.
    bool SwitchesBitRate() const { return config_.fd == FdMode::Enabled && config_.dataTiming.has_value(); }
    // The timing of the bit it is in: the data timing from BRS's sample point
    // to the CRC delimiter's (or an error), the nominal one otherwise.
    // In time steps as quanta (prescaler 1).
    const BitTiming& PhaseTiming() const { return dataPhase_ ? data_ : nominal_; }
    // The secondary sample point of its last FD frame, in time steps from the start of a bit.
    uint32_t SecondarySamplePoint() const { return ssp_; }

    // What the node takes the bit it samples next as: part of a frame, of an
    // error or overload frame, or of the time between frames.
    enum class Doing : uint8_t {
        Integrating, Idle, Frame, ActiveFlag, PassiveFlag, OverloadFlag,
        AfterFlag,  // waiting for the first recessive bit after its flag (others' flags meanwhile)
        ErrorDelimiter, OverloadDelimiter, Intermission, Suspend, BusOff,
    };
    Doing Activity() const;

    uint32_t Tec() const { return tec_; }
    uint32_t Rec() const { return rec_; }
    NodeState State() const { return state_; }
    int64_t BitCount() const { return bit_; }
    const NodeConfig& Config() const { return config_; }
    // True while a start of frame would be taken as one (idle, intermission's
    // last bit, suspend, integration): recessive-to-dominant edges hard-synchronise.
    bool AwaitsStartOfFrame() const;
    // True on an idle bus (after integration or intermission, not suspended).
    bool Idle() const { return mode_ == Mode::Idle; }
    // True when it takes no part in a frame, an error or overload frame or an
    // intermission: idle, suspended, integrating or bus off.
    bool Quiet() const {
        return mode_ == Mode::Idle || mode_ == Mode::Suspend || mode_ == Mode::Integrating || mode_ == Mode::BusOff;
    }
    // True when the next bit it drives is the start of frame of its own frame.
    bool StartsFrameNextBit() const { return mode_ == Mode::Idle && drive_ == kDominant; }
    // True while it receives a frame before the CRC delimiter: until then all
    // it does depends only on the bus levels since the start of frame, so
    // every such receiver of one frame is in the same state.
    // A node that knows FD frames takes part in the shared view only past the
    // FDF bit of a classical frame, where classical and FD nodes agree again.
    bool PlainReceiver() const {
        return mode_ == Mode::Frame && !transmitting_ && t_.field < Field::CrcDelim && !t_.fdFrame &&
               (config_.fd == FdMode::Unaware || t_.field >= Field::Dlc);
    }
    // True while it receives a classical frame before its CRC delimiter, whatever
    // it makes of FD frames: a dominant FDF bit leaves every node with one view.
    bool ReceivesClassicalFrame() const {
        return mode_ == Mode::Frame && !transmitting_ && t_.field < Field::CrcDelim && !t_.fdFrame && !t_.fdDecoding;
    }
    const Tracker& Receiving() const { return t_; }
    // Takes over another plain receiver's view of the same frame, as it stood at bit.
    void Follow(const Tracker& tracker, int64_t bit) {
        t_ = tracker;
        bit_ = bit;
    }
    // The transmitter alone on the bus with nothing but plain receivers of its
    // frame can be carried to its CRC delimiter in one step (Network's
    // whole-frame jump): the bits until then and every receiver's view there.
    // 0 when it is not transmitting or is already past its CRC.
    int32_t BitsToCrcDelimiter() const {
        // Levels given as such may break the rules the jump takes for granted.
        if (mode_ != Mode::Frame || !transmitting_ || txGiven_ || txFd_) return 0;
        const int32_t crcDelimiter = tx_.stuffed.count - static_cast<int32_t>(kTrailerBits);
        return t_.frameBit < crcDelimiter ? crcDelimiter - t_.frameBit : 0;
    }
    Tracker TrackerAtCrcDelimiter() const;
    // What a receiver has made of a frame received without error at its CRC
    // delimiter, frame bit crcDelimiterBit (its start of frame left out): the
    // frame's image and its CRC-15.
    static Tracker ViewAtCrcDelimiter(const uint8_t* image, int32_t crcDelimiterBit, uint16_t crc);
    // The same for the frame it sends, with its start left out.
    const Tracker& CrcDelimiterView() const { return crcView_; }
    const BitVector& Levels() const { return tx_.stuffed; }
    // Just after the start of its own frame (queued, not given as levels):
    // goes on alone to frame bit frameBit (at most its CRC delimiter), as if
    // the bus carried its own levels; from views of the frame kept every
    // sixteen bits, so that a frame sent again is not taken bit by bit.
    void EnterOwnFrame(int32_t frameBit);
    // Goes to its CRC delimiter at bit with the view tracker.
    void JumpTo(const Tracker& tracker, int64_t bit);
    // The whole-frame jump (Network): every node idle (or suspended), every
    // clock ideal and nothing but the nodes on the bus from a start of frame
    // to the end of intermission. The network resolves arbitration from the
    // contenders' levels and then carries each node through the frame's
    // moments in the order the bit path reaches them (frame bits counted
    // from the start of frame), so that the events are the bit path's.
    //
    // True when it is idle or suspended: a start of frame makes it a receiver or a transmitter, nothing else.
    bool AwaitsFrame() const { return mode_ == Mode::Idle || mode_ == Mode::Suspend; }
    // True when a start of frame now makes it a transmitter (it drives it, or has a frame waiting).
    bool ContendsAtStartOfFrame() const { return mode_ == Mode::Idle && (drive_ == kDominant || CanStart()); }
    // The frame it would send at a start of frame now, built once; null when
    // it was queued as levels (they may break the rules the jump takes for granted).
    const FrameBits* FrameToSend() {
        // Built for the queue's head already: the head changes only as an attempt ends.
        if (txBuilt_ && !txGiven_ && !txFd_) return &tx_;
        return BuildToSend();
    }
    // The first 64 levels of that frame, the first in the top bit: the lower
    // of two contenders' keys wins arbitration, at the first bit where they differ.
    uint64_t ArbitrationKey() const { return arbitrationKey_; }
    // True when it drives the ACK slot of a frame it receives without error.
    bool Acknowledges() const { return config_.acknowledges && !config_.listenOnly; }
    // The start of frame, as a transmitter or a receiver (its drive is left
    // for the jump to set); its view of the frame is left for the jump to
    // set too. events: the moment's template (null without a sink), kind and tag set.
    void JumpStartOfWholeFrame(bool transmitting, Event* events) {
        mode_ = Mode::Frame;
        transmitting_ = transmitting;
        wasTransmitter_ = transmitting;
        t_.start = bit_;
        if (events != nullptr) {
            events->detail = transmitting ? 1 : 0;
            static constexpr FrameImage kNone{};
            events->image = transmitting ? queue_[head_] : kNone;
            EmitShared(*events, bit_);
        }
        ++bit_;
    }
    // A start of frame and a loss of arbitration at frame bit frameBit,
    // tagged tag, each with its own event (the FD frames' path, the capture decoder).
    void JumpStartOfFrame(bool transmitting);
    void JumpFdArbitrationLost(int32_t frameBit, BitTag tag);
    // True when a good frame it only receives (its counters left alone)
    // leaves it as the whole-frame jump finds it before the frame: idle,
    // driving dominant exactly when it has a frame to start, and a frame
    // that loses arbitration stays at its queue's head.
    bool SteadyForFrames() const {
        return mode_ == Mode::Idle && drive_ == (CanStart() ? kDominant : kRecessiveLevel) && !config_.oneShot;
    }
    // Counts in counter each change from outside the network's stepping (queued frames, counters set).
    void CountChangesIn(uint64_t* counter) { changes_ = counter; }
    // A whole frame among nodes steady for frames (Network), its events
    // first, each in the template e (kind and tag set): the start of frame
    // (it transmits when it drives dominant), a loss of arbitration at
    // frame bit frameBit, the acceptance of a good frame of length frame bits.
    void EmitStartOfWholeFrame(Event& e) const {
        static constexpr FrameImage kNone{};
        const bool transmits = drive_ == kDominant;
        e.detail = transmits ? 1 : 0;
        e.image = transmits ? queue_[head_] : kNone;
        EmitShared(e, bit_);
    }
    void EmitArbitrationLost(int32_t frameBit, Event& e) const {
        e.image = queue_[head_];
        EmitShared(e, bit_ + frameBit);
    }
    void EmitFrameReceived(int32_t length, Event& e) const { EmitShared(e, bit_ + length - 2); }
    // The transmitter, from its start of frame to its ACK slot at frame
    // bit ackSlot (where it drives nothing), with the view at its CRC delimiter.
    void JumpOwnWholeFrame(const Tracker& view, int32_t ackSlot) {
        const int64_t start = bit_;
        mode_ = Mode::Frame;
        transmitting_ = true;
        wasTransmitter_ = true;
        t_ = view;
        t_.start = start;
        t_.ackDriven = false;
        bit_ = start + ackSlot;
    }
    // Then, for each node but the transmitter, where the bit path leaves it
    // after intermission, with the view after the last EOF bit (ReceivedView).
    void JumpThroughWholeFrame(const Tracker& received, int32_t length) {
        const int64_t start = bit_;
        t_ = received;
        t_.start = start;
        mode_ = Mode::Idle;
        transmitting_ = false;
        wasTransmitter_ = false;
        count_ = 0;
        bit_ = start + length + kIntermissionBits;
        next_ = CanStart() ? kDominant : kRecessiveLevel;
        drive_ = next_;
    }
    // True when taking a good frame at the ACK slot changes its counters (and so emits).
    bool CountsAtAckSlot() const { return rec_ > 0 && config_.acknowledges && !config_.listenOnly; }
    // Lost arbitration at frame bit frameBit; events: the template with its
    // kind and tag (null without a sink).
    void JumpArbitrationLost(int32_t frameBit, Event* events) {
        bit_ = t_.start + frameBit;
        transmitting_ = false;
        wasTransmitter_ = false;
        if (events != nullptr) {
            events->image = queue_[head_];
            EmitShared(*events, bit_);
        }
        if (config_.oneShot) EndAttempt(false);
    }
    // A receiver: takes the frame's view at its CRC delimiter and goes through its ACK slot.
    void JumpAckSlot(const Tracker& tracker, int32_t frameBit);
    // A receiver: accepts the frame at the last but one EOF bit.
    void JumpFrameReceived(int32_t frameBit);
    // A receiver whose counters the ACK slot leaves alone (not CountsAtAckSlot),
    // not the frame's transmitter: from its start of frame through
    // intermission at once, with the view after the last EOF bit
    // (ReceivedView, its start left out); events: the template of its
    // acceptance (null without a sink), kind and image set.
    void JumpReceiveWholeFrame(const Tracker& received, int32_t length, Event* events) {
        const int64_t start = t_.start;
        t_ = received;
        t_.start = start;
        transmitting_ = false;
        mode_ = Mode::Idle;
        count_ = 0;
        bit_ = start + length + kIntermissionBits;
        next_ = CanStart() ? kDominant : kRecessiveLevel;
        drive_ = next_;
        if (events != nullptr) EmitShared(*events, start + length - 2);  // the last but one EOF bit
    }
    // What every receiver of a good frame of length frame bits has made of
    // it after its last EOF bit, from the view at its CRC delimiter: one
    // copy for them all.
    static Tracker ReceivedView(const Tracker& view, int32_t length) {
        Tracker t = view;
        PastLastEofBit(t, length);
        t.ackDriven = false;
        return t;
    }
    // A view just past its frame's last EOF bit, frameBit the frame bit after it.
    static void PastLastEofBit(Tracker& t, int32_t frameBit) {
        t.field = Field::Eof;
        t.index = kEofIndexLast;
        t.length = static_cast<int32_t>(kEofBits);
        t.value = 0;
        t.frameBit = frameBit;
    }
    // A receiver (not the frame's transmitter, so it does not suspend
    // transmission): JumpEndOfFrame and JumpIntermission at once.
    void JumpEndOfFrameToIdle(int32_t frameBit);
    // The last EOF bit: the transmitter's frame went through.
    void JumpEndOfFrame(int32_t frameBit);
    // Through the three bits of intermission from frame bit frameBit: idle or suspended after them.
    void JumpIntermission(int32_t frameBit);
    // True when the next bit it takes is the CRC delimiter of the frame on the bus.
    bool AtCrcDelimiter() const { return mode_ == Mode::Frame && t_.field == Field::CrcDelim && !t_.stuffAfterCrc; }
    // The frame bit it takes next when that is in the end of a frame (CRC
    // delimiter through the last EOF bit, no stuff bit due); 0 otherwise.
    int32_t FrameEndBit() const {
        if (mode_ != Mode::Frame || t_.stuffAfterCrc || t_.fdDecoding) return 0;
        const bool end = t_.field == Field::CrcDelim || t_.field == Field::AckSlot || t_.field == Field::AckDelim ||
                         t_.field == Field::Eof;
        return end ? t_.frameBit : 0;
    }
    // Where the bit path leaves a node of a good frame of length frame bits
    // (with the view at its CRC delimiter) once it has taken every bit before
    // frame bit next, from the ACK slot to the last bit of intermission: the
    // moments before it (counters, acceptance, the end of transmission) the
    // network has carried it through already.
    void JumpIntoFrameEnd(const Tracker& view, int32_t next, int32_t length);
    // True while it sends a frame of its own.
    bool Transmits() const { return mode_ == Mode::Frame && transmitting_; }
    // True while it sends a frame built from its queue (not one queued as levels).
    bool SendsQueuedFrame() const { return mode_ == Mode::Frame && transmitting_ && !txGiven_ && !txFd_; }
    // Goes bits further on an idle bus where nothing happens (nobody has a frame waiting).
    void JumpIdle(int64_t bits) {
        bit_ += bits;
    }

    // All that a plain receiver on an ideal clock changes as it takes quanta:
    // its view of the frame, its bit count and its bit timing (Network's
    // sample-point stepping lets such receivers in one state share one's work).
    struct SharedState {
        Tracker tracker;
        int64_t bit = 0;
        uint32_t quantum = 0;
        uint32_t lengthen = 0;
        uint32_t bitEnd = 0;
        uint32_t lastQuantumLevel = 0;
        uint32_t lastSampled = 0;
        bool synced = false;
        uint32_t drive = 0;
        uint32_t next = 0;
    };
    SharedState Shared() const {
        return {t_, bit_, quantum_, lengthen_, bitEnd_, lastQuantumLevel_, lastSampled_, synced_, drive_, next_};
    }
    void TakeShared(const SharedState& s) {
        t_ = s.tracker;
        bit_ = s.bit;
        quantum_ = s.quantum;
        lengthen_ = s.lengthen;
        bitEnd_ = s.bitEnd;
        lastQuantumLevel_ = s.lastQuantumLevel;
        lastSampled_ = s.lastSampled;
        synced_ = s.synced;
        drive_ = s.drive;
        next_ = s.next;
    }
    // True while what it does next depends only on the bus levels and its
    // timing and it emits nothing until it leaves this state: a plain
    // receiver, and a receiver with its receive counter at 0 from the CRC
    // delimiter up to the EOF bit at which it accepts the frame (sample-point
    // stepping lets such receivers in one state share one's work).
    bool SharesReceiving() const {
        if (PlainReceiver()) return true;
        return mode_ == Mode::Frame && !transmitting_ && !t_.fdFrame && !t_.fdDecoding && rec_ == 0 &&
               t_.field >= Field::CrcDelim && (t_.field != Field::Eof || t_.index <= kEofAcceptedIndex);
    }
    static constexpr int32_t kEofAcceptedIndex = 5;  // the EOF bit at which a receiver accepts the frame
    // True when both are receivers in one state with one configuration:
    // what they have made of the frame so far (the fields it has set; those
    // it has not reached yet still hold an earlier frame's), their timing and
    // their receive counter.
    bool SharesWith(const Node& o) const {
        const Tracker& a = t_;
        const Tracker& b = o.t_;
        return config_.timing == o.config_.timing && config_.fd == o.config_.fd &&
               config_.acknowledges == o.config_.acknowledges && config_.listenOnly == o.config_.listenOnly &&
               config_.dataTiming == o.config_.dataTiming && rec_ == o.rec_ && bit_ == o.bit_ && quantum_ == o.quantum_ &&
               lengthen_ == o.lengthen_ && bitEnd_ == o.bitEnd_ && lastQuantumLevel_ == o.lastQuantumLevel_ &&
               lastSampled_ == o.lastSampled_ && synced_ == o.synced_ && drive_ == o.drive_ && next_ == o.next_ &&
               a.start == b.start && a.field == b.field && a.index == b.index && a.length == b.length &&
               a.frameBit == b.frameBit && a.lastLevel == b.lastLevel && a.run == b.run && a.stuffing == b.stuffing &&
               a.stuffAfterCrc == b.stuffAfterCrc && a.value == b.value && a.crc == b.crc && a.rx == b.rx &&
               a.ackDriven == b.ackDriven;
    }

    // Sample-point stepping (Network): the quanta from now on that only count
    // on a bus held at level (no edge it synchronises on, no sample point, no
    // bit end), and skipping that many of them.
    // An edge it takes without synchronising (at the first quantum of its
    // bit, or after synchronising in this bit) and a bit end that leaves its
    // drive as it is are plain quanta too.
    uint32_t PlainQuanta(uint32_t level) const {
        // Delay compensation measures and checks to the step: a transmitter of an FD frame takes each one.
        if (config_.tdc.enabled && mode_ == Mode::Frame && transmitting_ && txFd_) return 0;
        if (level == kDominant && lastQuantumLevel_ != kDominant && lastSampled_ != kDominant && !synced_ &&
            (quantum_ != 0 || AwaitsStartOfFrame())) {
            return 0;
        }
        const uint32_t samplePoint = PhaseTiming().tseg1 + lengthen_;
        const uint32_t toEnd = bitEnd_ - 1 - quantum_;
        // After a switch of bit rate the bit holds no further sample point.
        if (switched_) return toEnd;
        if (quantum_ <= samplePoint) return samplePoint - quantum_;
        // Past the sample point: through the bit end to the next sample point when the drive stays.
        return drive_ == next_ ? toEnd + 1 + PhaseTiming().tseg1 : toEnd;
    }
    // On an idle bus where it has nothing to send: quanta of its own in
    // which it only counts its bits (recessive everywhere).
    bool IdleWithNothingToSend() const { return mode_ == Mode::Idle && !CanStart(); }
    void IdleQuanta(int64_t quanta);
    void SkipQuanta(uint32_t quanta, uint32_t level) {
        if (quanta == 0) return;
        steps_ += quanta;
        quantum_ += quanta;
        lastQuantumLevel_ = level;
        if (quantum_ >= bitEnd_) {
            // Through a bit end that changes nothing but the bit's timing.
            quantum_ -= bitEnd_;
            lengthen_ = 0;
            bitEnd_ = PhaseTiming().QuantaPerBit();
            switched_ = false;
        }
    }

    // Sample-point stepping's in-step group (Network): nodes on ideal clocks
    // whose bits begin and end together go bit by bit as one.
    // True when its bit stands where o's does: the same quantum of a bit of
    // the same length, sample point and timing, in the nominal phase.
    bool InStepWith(const Node& o) const {
        return quantum_ == o.quantum_ && bitEnd_ == o.bitEnd_ && lengthen_ == o.lengthen_ && !switched_ &&
               !o.switched_ && !dataPhase_ && !o.dataPhase_ && nominal_ == o.nominal_;
    }
    uint32_t QuantumInBit() const { return quantum_; }
    uint32_t BitLength() const { return bitEnd_; }  // quanta of its current bit, as resynchronisation left it
    uint32_t SamplePointInBit() const { return PhaseTiming().tseg1 + lengthen_; }
    uint32_t LastQuantumLevel() const { return lastQuantumLevel_; }
    // What the in-step group watches of a node across its sample point, one bit each.
    static constexpr uint32_t kWatchQuiet = 1;   // Quiet
    static constexpr uint32_t kWatchShares = 2;  // SharesReceiving
    static constexpr uint32_t kWatchSends = 4;   // BitsToCrcDelimiter() > 0
    uint32_t Watch() const {
        if (mode_ != Mode::Frame) return Quiet() ? kWatchQuiet : 0;
        return (SharesReceiving() ? kWatchShares : 0) | (BitsToCrcDelimiter() > 0 ? kWatchSends : 0);
    }
    // From within its bit up to and through its sample point, on a bus held
    // at level with no edge but one at the bit's first quantum (which moves
    // nothing there: a hard synchronisation at a bit's start only marks it
    // synchronised until the sample point).
    void InStepSample(uint32_t level) {
        const uint32_t skip = PhaseTiming().tseg1 + lengthen_ - quantum_;
        SkipQuanta(skip, level);
        if (skip == 0 || switched_ || config_.tdc.enabled || config_.dataTiming) {
            TickQuantum(level);
            return;
        }
        // TickQuantum there: the quantum before had this level, so it holds no edge.
        lastSampled_ = level;
        synced_ = false;
        Sample(level);
        ++steps_;
        if (++quantum_ >= bitEnd_) {
            EndBitTiming();
            BeginBit(steps_);
        }
    }
    // From past its sample point through its bit end, on a bus held at level.
    void InStepBitEnd(uint32_t level) {
        steps_ += bitEnd_ - quantum_;
        lastQuantumLevel_ = level;
        EndBitTiming();
    }

    // Sample-point stepping of a node off its clock: TickQuantum at its
    // sample point while it sends a passive error flag, with no edge in the
    // quantum and the flag going on past it (its state changes only in the
    // run of equal bits it counts). False, with nothing done, otherwise.
    bool TickInPassiveFlag(uint32_t level) {
        if (mode_ != Mode::Flag || flag_ != FlagKind::Passive || config_.tdc.enabled || config_.dataTiming ||
            monitorOnly_ != 0 || switched_ || quantum_ != PhaseTiming().tseg1 + lengthen_) {
            return false;
        }
        if (level == kDominant && (!dominantInFlag_ || (lastQuantumLevel_ != kDominant && lastSampled_ != kDominant))) {
            return false;
        }
        const uint32_t run = count_ > 0 && level == equalLevel_ ? equalRun_ + 1 : 1;
        if (run == static_cast<uint32_t>(kErrorFlagBits)) return false;
        lastQuantumLevel_ = level;
        lastSampled_ = level;
        synced_ = false;
        equalRun_ = run;
        equalLevel_ = level;
        ++count_;
        ++bit_;
        next_ = kRecessiveLevel;
        ++steps_;
        if (++quantum_ >= bitEnd_) {
            EndBitTiming();
        }
        return true;
    }

    // How many sample points of a passive error flag, from its next one on
    // (plain quanta from now, as PlainQuanta(level) tells) and then one a
    // bit of the nominal timing apart, TickInPassiveFlag would take on a bus
    // held at level: those before the run of equal bits it counts reaches
    // the flag's length. 0 when it would refuse the next one or that is not
    // its next quantum that matters. (Before its sample point a bit's
    // lengthening moves its end as far: the next bit still starts a nominal
    // bit after this one's sample point.)
    uint32_t PassiveFlagBitsAhead(uint32_t level, uint32_t plain) const {
        if (mode_ != Mode::Flag || flag_ != FlagKind::Passive || config_.tdc.enabled || config_.dataTiming ||
            monitorOnly_ != 0 || switched_ || drive_ != kRecessiveLevel || next_ != kRecessiveLevel) {
            return 0;
        }
        const uint32_t tseg1 = PhaseTiming().tseg1;
        const uint32_t samplePoint = tseg1 + lengthen_;
        if (quantum_ <= samplePoint ? quantum_ + plain != samplePoint : plain != bitEnd_ - quantum_ + tseg1) return 0;
        if (level == kDominant &&
            (!dominantInFlag_ || (plain == 0 && lastQuantumLevel_ != kDominant && lastSampled_ != kDominant))) {
            return 0;
        }
        const uint32_t run = count_ > 0 && level == equalLevel_ ? equalRun_ + 1 : 1;
        return run < static_cast<uint32_t>(kErrorFlagBits) ? static_cast<uint32_t>(kErrorFlagBits) - run : 0;
    }
    // Takes plain quanta, then bits sample points as PassiveFlagBitsAhead
    // counted them (bits from 1 to what it returned), then after quanta
    // more (fewer than a bit): what TickInPassiveFlag at each sample point,
    // with plain quanta between them, would do, in one step.
    void TakePassiveFlagBits(uint32_t plain, uint32_t bits, uint32_t after, uint32_t level) {
        SkipQuanta(plain, level);
        const uint32_t run = count_ > 0 && level == equalLevel_ ? equalRun_ + 1 : 1;
        lastQuantumLevel_ = level;
        lastSampled_ = level;
        synced_ = false;
        equalRun_ = run + bits - 1;
        equalLevel_ = level;
        count_ += bits;
        bit_ += bits;
        next_ = kRecessiveLevel;
        // The first sample point's quantum.
        ++steps_;
        if (++quantum_ >= bitEnd_) {
            EndBitTiming();
        }
        if (bits > 1) {
            // Each further one in a whole bit of the nominal timing, at tseg1.
            const uint32_t tseg1 = PhaseTiming().tseg1;
            const uint32_t perBit = PhaseTiming().QuantaPerBit();
            steps_ += int64_t{bits - 1} * perBit;
            lengthen_ = 0;
            bitEnd_ = perBit;
            quantum_ = tseg1 + 1;
            if (quantum_ >= bitEnd_) quantum_ = 0;
            drive_ = next_;
        }
        SkipQuanta(after, level);
    }

    // True when its next quantum may hold its sample point (its state can change there only).
    bool MaySampleNext() const { return quantum_ == PhaseTiming().tseg1 + lengthen_ || PhaseTiming().tseg1 == 0; }
    // Quanta from now to the end of its current bit (0 at the first quantum
    // of a bit is its whole length).
    uint32_t QuantaLeftInBit() const { return quantum_ == 0 ? 0 : bitEnd_ - quantum_; }
    // Sample-point stepping's carried frame (Network): at the start of a bit
    // of a frame whose bits each had one level over the whole bit, with no
    // edge but at bit starts, goes to the view tracker at bit; last: the
    // level of the bit before.
    void CarryTo(const Tracker& tracker, int64_t bit, uint32_t last) {
        JumpTo(tracker, bit);
        lastQuantumLevel_ = last;
        lastSampled_ = last;
        synced_ = false;
    }

    // Sets both counters (a test or scenario starting mid-life); the state follows.
    void SetCounters(uint32_t tec, uint32_t rec);

    // The FD whole-frame path (Network, fd_frames.cpp): every node FD-enabled
    // on one pair of bit timings with an ideal clock, so that every node's
    // bits begin together; an FD frame is then carried from its start of
    // frame through moments the bit path reaches in the same order.
    //
    // What the receivers of a frame on an FD bus make of it, found once per
    // frame built (classical frames too, among FD ones).
    struct FdPlan {
        Tracker view;              // every node's view at the CRC delimiter (start left out)
        FdFrame received;          // an FD frame as its receivers decode it
        const FrameBits* bits = nullptr;  // its levels and tags
        int32_t switchBit = -1;    // frame bit at whose sample point the data phase begins, -1: none
        int32_t crcDelimiter = 0;  // frame bit of the CRC delimiter
        uint64_t key = 0;          // the first 64 levels, the first in the top bit
    };
    // The plan of the frame it would send at a start of frame now (an FD
    // frame built with the ESI of its state now); null when it was queued as
    // levels or is not one the plan can stand for.
    const FdPlan* FdPlanToSend();
    // The plan of the frame it sends now (FdPlanToSend at its start of frame).
    const FdPlan* FdPlanSent() const { return fdPlanned_ && fdPlan_.bits != nullptr ? &fdPlan_ : nullptr; }
    bool InFrame() const { return mode_ == Mode::Frame; }
    bool Transmitting() const { return transmitting_; }
    // True while it sends a frame of its queue of either format (not one queued as levels).
    bool SendsFromQueue() const { return mode_ == Mode::Frame && transmitting_ && !txGiven_; }
    // Goes on alone over its own levels to the start of frame bit frameBit
    // (before the CRC delimiter), as if the bus carried them.
    void StepOwnFdFrame(int32_t frameBit);
    // Takes the view of the frame another node has at the start of its
    // current frame bit (the FD decoder's state with it, past FDF).
    void TakeFdView(const Node& from);
    // Takes the plan's view at the start of the CRC delimiter.
    void JumpFdCrcDelimiter(const FdPlan& plan);
    // A receiver accepts the frame at frame bit frameBit (frame: an FD frame's as decoded).
    void JumpFdFrameReceived(int32_t frameBit, const FdFrame& frame);
    // At the start of a bit: its timing as the bit path leaves it there,
    // after a bit of level lastLevel, in the data phase or not.
    void JumpFdBitStart(bool dataPhase, uint32_t lastLevel);

private:
    enum class Mode : uint8_t {
        Integrating, Idle, Frame, Flag, FlagTail, Delimiter, Intermission, Suspend, BusOff,
    };
    enum class FlagKind : uint8_t { Active, Passive, Overload };
    void Sample(uint32_t level);
    void Emit(EventKind kind, int64_t at, uint8_t detail = 0, ErrorKind error = ErrorKind::None, BitTag tag = {});
    // The events of one moment of a whole frame share one template (kind,
    // tag, image); each node writes in what is its own.
    void EmitShared(Event& e, int64_t at) const {
        e.node = index_;
        e.state = state_;
        e.bit = at;
        e.tec = static_cast<uint16_t>(tec_);
        e.rec = static_cast<uint16_t>(rec_);
        sink_->OnEvent(e);
    }
    void ChangeCounters(int32_t tecDelta, int32_t recDelta);
    void SetRec(uint32_t rec);
    void UpdateState();
    void StartFrame(bool transmitting);
    void ResetView();  // t_ as a start of frame leaves it, its start aside
    void TakeFrameBit(uint32_t level);
    bool TakeFieldBit(uint32_t level);  // false when an error ended the frame
    bool TakeFormatBit();               // a recessive FDF bit; false when the frame ended for the node
    bool TakeFdBit(uint32_t level);     // an FD frame's bit before its CRC delimiter
    void EnterProtocolException();      // no error: bus integration until eleven recessive bits
    BitTag TagHere() const;             // field and index of the bit being taken
    bool AfterRtrBit() const;           // transmitting, the bit being taken follows its RTR bit
    void EnterField(Field field, int32_t length);
    BitTag CurrentTag(bool stuff) const;
    void DetectError(ErrorKind kind, BitTag tag, int64_t at, bool countsForTransmitter = true);
    void StartFlag(FlagKind kind, uint8_t detail);
    void StartOverload(OverloadCause cause);
    void TakeFlagBit(uint32_t level);
    void TakeTailBit(uint32_t level);
    void TakeDelimiterBit(uint32_t level);
    void TakeIntermissionBit(uint32_t level);
    void EndAttempt(bool delivered);
    void CountReception();  // a successful reception, at the ACK slot
    void Build();           // builds tx_ from the queue's head
    const FrameBits* BuildToSend();  // FrameToSend where tx_ may not hold the queue's head yet
    void NextDrive();
    void SwitchBitRate();  // at a sample point: into or out of the data phase
    // Transmitter delay compensation: what a bit beginning at step start
    // brings (the delay measured from res, a check at its SSP), and the
    // checks due at this step against the level it sees.
    void BeginBit(int64_t start);
    // At a bit's end: the next bit at its first quantum, with the nominal
    // length of its phase, its drive the one chosen for it.
    void EndBitTiming() {
        quantum_ = 0;
        lengthen_ = 0;
        switched_ = false;
        bitEnd_ = PhaseTiming().QuantaPerBit();
        drive_ = next_;
    }
    void CheckAtSsp(uint32_t level);
    bool Compensates() const {
        return config_.tdc.enabled && dataPhase_ && transmitting_ && mode_ == Mode::Frame;
    }
    bool CanStart() const { return queued_ > 0 && state_ != NodeState::BusOff && !config_.listenOnly; }

    uint8_t index_;
    NodeConfig config_;
    EventSink* sink_;

    // Fault confinement.
    uint32_t tec_ = 0;
    uint32_t rec_ = 0;
    NodeState state_ = NodeState::ErrorActive;

    Mode mode_ = Mode::Integrating;
    uint32_t drive_ = kRecessiveLevel;  // what it drives, or (listen-only) takes internally
    uint32_t monitorOnly_ = 0;          // recessive for a listen-only node: what the bus sees of drive_
    uint32_t next_ = kRecessiveLevel;  // what it drives from the start of its next bit
    int64_t bit_ = 0;         // bits sampled so far
    uint32_t count_ = 0;      // bits within the current mode (integration, flag, delimiter, ...)
    uint32_t runs_ = 0;       // bus-off recovery: occurrences of eleven recessive bits

    // Transmit queue (ring) and the frame in progress.
    std::array<FrameImage, kTxQueueSlots> queue_{};
    uint32_t head_ = 0;
    uint32_t queued_ = 0;
    FrameBits tx_;             // the frame at the queue's head, built once per frame
    FrameImage builtImage_{};  // the image tx_ was built from
    Tracker crcView_;          // a receiver's view of tx_ at its CRC delimiter (start left out)
    uint64_t arbitrationKey_ = 0;  // tx_'s first 64 levels, the first in the top bit
    std::vector<Tracker> checkpoints_;  // views of tx_ at frame bits 1, 5, 9, ... (start left out)
    bool txBuilt_ = false;
    // Next to txBuilt_ and arbitrationKey_: the whole-frame jump reads them together for every contender.
    bool txGiven_ = false;     // tx_ holds given_, not the queue head's image
    bool txFd_ = false;        // tx_ holds an FD frame
    FrameBits given_;          // the frame queued as levels, in slot givenSlot_
    uint32_t givenSlot_ = 0;
    bool givenWaits_ = false;
    std::array<FdFrame, kTxQueueSlots> fdQueue_{};  // the FD frames queued, in their slots
    std::array<bool, kTxQueueSlots> fdSlot_{};      // the slot holds an FD frame
    FdFrameBits fdTx_;         // the FD frame at the queue's head, built once per frame and ESI
    FdFrame fdBuilt_{};        // the frame fdTx_ was built from, its ESI included
    bool fdBuiltValid_ = false;
    FdBitDecoder fdRx_;        // an FD frame's bits up to its CRC delimiter
    bool transmitting_ = false;
    bool wasTransmitter_ = false;  // transmitter of the frame that just ended (suspend, counters)

    // Receiving side of the frame on the bus (every node, the transmitter too).
    Tracker t_;

    // Error and overload frames.
    FlagKind flag_ = FlagKind::Active;
    bool errorFlag_ = false;          // the flag is an error flag (not an overload flag)
    bool txRole_ = false;             // the flag answers the node's own transmission
    uint32_t equalRun_ = 0;           // passive flag: equal bits in a row since the flag began
    uint32_t equalLevel_ = kRecessiveLevel;
    bool ackErrorException_ = false;  // passive transmitter's ACK error: counted only on a dominant bit
    bool dominantInFlag_ = false;
    uint32_t dominantAfterFlag_ = 0;

    // Bit timing.
    uint32_t quantum_ = 0;       // quanta since the start of the current bit
    uint32_t lengthen_ = 0;      // phase segment 1 lengthened by resynchronisation
    uint32_t bitEnd_ = 0;        // quanta of the current bit (after any shortening)
    uint32_t lastQuantumLevel_ = kRecessiveLevel;
    uint32_t lastSampled_ = kRecessiveLevel;
    bool synced_ = false;        // synchronised since the last sample point
    bool dataPhase_ = false;     // the bit after its sample point runs at the data timing
    bool switched_ = false;      // the bit rate changed at this bit's sample point
    BitTiming nominal_;          // the nominal and data timings in time steps as quanta
    BitTiming data_;

    // Transmitter delay compensation.
    struct SspCheck {
        int64_t at = 0;          // the step of its secondary sample point
        uint32_t level = 0;      // what it drove
        BitTag tag;
    };
    static constexpr uint32_t kSspChecks = 16;  // data bits whose checks may wait at once
    int64_t steps_ = 0;          // time steps of its own so far
    int64_t measureFrom_ = -1;   // the step its res bit began, while the delay is measured
    uint32_t ssp_ = 0;
    std::array<SspCheck, kSspChecks> checks_{};
    uint32_t checkHead_ = 0;
    uint32_t checkCount_ = 0;
    bool sspFault_ = false;      // a check failed: a bit error at the next sample point
    BitTag sspTag_;

    // The whole-frame jump's steady state (Network): where changes from outside are counted.
    uint64_t* changes_ = nullptr;

    // The FD whole-frame path.
    bool FdBuiltForHead() const;   // tx_ holds the head's FD frame with the ESI of its state now
    void PlanFd();
    FdPlan fdPlan_;
    bool fdPlanned_ = false;
    // The plan's receiver every 64 frame bits past FDF, so that a frame
    // carried partway is not taken bit by bit from its start.
    struct FdCheckpoint {
        Tracker tracker;
        FdBitDecoder rx;
    };
    std::vector<FdCheckpoint> fdCheckpoints_;
    size_t fdCheckpointCount_ = 0;  // in use; the rest keep their storage
    FdFrame fdDecoded_{};  // the FD frame on the bus as decoded up to its CRC delimiter
    FdFrame receivedFd_ = [] {
        FdFrame f;
        f.fd = false;
        return f;
    }();
};

}  // namespace candev::net
