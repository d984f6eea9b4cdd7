/*
 * Models one CAN controller as a state machine that takes a bus level at each sample point and
 * works out the level to drive in the next bit. Queued frames wait in a ring; the head one is
 * encoded into the transmit bits at its start of frame, while a tracker decodes what the bus
 * really carries. Errors and overloads leave the frame for a flag, its tail, a delimiter and the
 * intermission, moving the error counters on the way. Time can advance by quanta, which find the
 * sample point and resynchronise, or by jumps that set the state the bit path would have reached.
 * A jump has to place the tracker and the bit number before the drive level is worked out again.
 */
#include "network/node.h"

#include <algorithm>
#include <cstring>

#include "receiver/canonical_image.h"
#include "synth/crc15.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"

namespace candev::net {

namespace {

constexpr auto kFlagBits = static_cast<uint32_t>(kErrorFlagBits);  // an active flag, and a passive one's equal run
constexpr uint32_t kDelimiterBits = 8;
constexpr uint32_t kSuspendBits = 8;
constexpr uint32_t kDominantsPerStep = 8;  // dominant bits after a flag per large increment
constexpr uint32_t kRecMax = 255;          // the receive counter goes no higher
constexpr int32_t kEofIndexAccepted = Node::kEofAcceptedIndex;  // a receiver takes the frame at the last but one EOF bit
constexpr int32_t kEvery = 4;  // frame bits between two views kept of a frame it sends
// 160 / 4 + 1 = 41 views: one for the start and one after every fourth frame bit.
constexpr size_t kMostCheckpoints = 160 / kEvery + 1;  // a classical frame has at most 160 bits
constexpr uint32_t kArbitrationFields = ID_BASE | SRR | IDE | ID_EXT | RTR;
constexpr uint32_t kFixedFormFields = CRC_DELIM | ACK_DELIM | EOF;

// Two images alike, in two words: a frame queued again is compared with the one built at each attempt.
bool SameImage(const FrameImage& a, const FrameImage& b) {
    // The size bounds let two 8-byte loads cover the image: the second ends on its last byte and
    // may overlap the first. An image of 13 bytes would be read as bytes 0 to 7 and 5 to 12, so
    // bytes 5 to 7 are merely compared twice.
    static_assert(kFrameImageSize > sizeof(uint64_t) && kFrameImageSize <= 2 * sizeof(uint64_t));
    constexpr size_t kTail = kFrameImageSize - sizeof(uint64_t);
    uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    std::memcpy(&a0, a.data(), sizeof a0);
    std::memcpy(&a1, a.data() + kTail, sizeof a1);
    std::memcpy(&b0, b.data(), sizeof b0);
    std::memcpy(&b1, b.data() + kTail, sizeof b1);
    return a0 == b0 && a1 == b1;
}

// Branch-free: the feedback bit follows the data.
uint16_t CrcStep(uint16_t crc, uint32_t level) {
    // Bit 14 is the top of the 15-bit register. The subtraction turns feedback 1 into an all-ones
    // mask and 0 into zero, so the polynomial is applied or not without a branch. From a register
    // of 0, a level of 1 gives the polynomial itself and a level of 0 leaves 0.
    const uint32_t feedback = ((crc >> 14) ^ level) & 1u;
    return static_cast<uint16_t>(((crc << 1) & 0x7FFF) ^ (kCrc15Polynomial & (0u - feedback)));
}

}  // namespace

// Without a data timing of its own the node uses the nominal one in both phases, so the timing
// code needs no special case for it.
Node::Node(uint8_t index, const NodeConfig& config, EventSink* sink)
    : index_(index), config_(config), sink_(sink), monitorOnly_(config.listenOnly ? kRecessiveLevel : 0),
      bitEnd_(config.timing.StepsPerBit()), nominal_(config.timing.InSteps()),
      data_(config.dataTiming ? config.dataTiming->InSteps() : nominal_) {
    Build();  // reserves the storage every later frame reuses
    checkpoints_.reserve(kMostCheckpoints);
}

// Refuses a frame when the ring is full and leaves all state as it was. The new frame goes behind
// those waiting: with head_ at the last slot and one frame queued, it wraps round to slot 0.
bool Node::Queue(const uint8_t* image) {
    if (queued_ == kTxQueueSlots) return false;
    if (changes_ != nullptr) ++*changes_;
    const uint32_t slot = (head_ + queued_) % kTxQueueSlots;
    std::memcpy(queue_[slot].data(), image, kFrameImageSize);
    // Slots are reused, so a mark left by an earlier FD frame has to go, or this image would be
    // sent from the old FD entry.
    fdSlot_[slot] = false;
    ++queued_;
    return true;
}

namespace {

// The classical image an FD frame's events carry: identifier, format, its DLC
// and its first eight bytes (the node keeps the whole frame).
FrameImage SummaryImage(const FdFrame& frame) {
    FrameImage image{};
    // The format flags go in first because the data offset below is derived from the image itself.
    image[0] = static_cast<uint8_t>((frame.extended ? kInfoExtended : 0) | (frame.remote ? kInfoRemote : 0) |
                                    (frame.dlc & kInfoDlcMask));
    PutIdentifier(image.data(), frame.identifier, frame.extended ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t bytes = std::min(frame.Length(), kMaxDataBytes);
    // For a longer FD payload this keeps the first kMaxDataBytes bytes, while the DLC in the first
    // byte still tells the real length code.
    std::copy_n(frame.data.begin(), bytes, image.begin() + DataOffset(image.data()));
    return image;
}

}  // namespace

// Takes frames in FD mode alone. A frame whose canonical form is not FD is stored too, but its
// slot stays classical and it is sent from the summary image.
bool Node::QueueFd(const FdFrame& frame) {
    if (config_.fd != FdMode::Enabled || queued_ == kTxQueueSlots) return false;
    const FdFrame canonical = CanonicalFdFrame(frame);
    const FrameImage image = SummaryImage(canonical);
    // The slot is worked out before Queue, which moves the count on; the FD mark is set after it,
    // since Queue clears that mark.
    const uint32_t slot = (head_ + queued_) % kTxQueueSlots;
    Queue(image.data());
    fdSlot_[slot] = canonical.fd;
    fdQueue_[slot] = canonical;
    return true;
}

// Queues a ready-made bit sequence instead of a frame to encode. There is storage for one such
// sequence, so a second is refused until the first has left the queue.
bool Node::QueueLevels(const FrameBits& frame) {
    if (queued_ == kTxQueueSlots || givenWaits_) return false;
    // The blank image just holds the place in the ring; givenSlot_ tells StartFrame to send the
    // given bits when that slot reaches the head.
    const FrameImage none{};
    givenSlot_ = (head_ + queued_) % kTxQueueSlots;
    Queue(none.data());
    given_ = frame;
    givenWaits_ = true;
    return true;
}

// Sets the counters from outside, without a Counters event. The state still follows at once, so a
// high enough transmit count can put the node into bus-off here.
void Node::SetCounters(uint32_t tec, uint32_t rec) {
    if (changes_ != nullptr) ++*changes_;
    tec_ = tec;
    rec_ = std::min(rec, kRecMax);
    UpdateState();
}

// Tells TickQuantum where a recessive-to-dominant edge may be a start of frame and so calls for
// hard synchronisation. In the intermission that holds for its last bit; an edge in the earlier
// ones begins an overload condition.
bool Node::AwaitsStartOfFrame() const {
    return mode_ == Mode::Idle || mode_ == Mode::Integrating || mode_ == Mode::Suspend || mode_ == Mode::BusOff ||
           (mode_ == Mode::Intermission && count_ == kIntermissionBits - 1);
}


// Stamps the event with the counters, state and queue head as they are at the call. Callers
// therefore report a frame before they take it off the queue, and an error before they count it.
void Node::Emit(EventKind kind, int64_t at, uint8_t detail, ErrorKind error, BitTag tag) {
    if (sink_ == nullptr) return;
    // An FD frame's events say so (detail 1); the node keeps the whole frame.
    if ((kind == EventKind::FrameReceived && t_.fdFrame) ||
        ((kind == EventKind::FrameTransmitted || kind == EventKind::FrameDropped) && fdSlot_[head_])) {
        detail = 1;
    }
    Event e;
    e.kind = kind;
    e.node = index_;
    e.detail = detail;
    e.error = error;
    e.state = state_;
    e.bit = at;
    e.tag = tag;
    e.tec = static_cast<uint16_t>(tec_);
    e.rec = static_cast<uint16_t>(rec_);
    // A received frame's image comes from the tracker, the others' from the head of the queue. A
    // start of frame carries an image just when this node is sending, which detail 1 marks.
    if (kind == EventKind::FrameReceived) {
        e.image = t_.rx;
    } else if (kind == EventKind::FrameTransmitted || kind == EventKind::FrameDropped ||
               kind == EventKind::ArbitrationLost || (kind == EventKind::StartOfFrame && detail != 0)) {
        e.image = queue_[head_];
    }
    sink_->OnEvent(e);
}

// Applies signed steps to both counters and holds them in range: a receive count of 250 plus 8
// stops at 255, and a transmit count of 0 minus 1 stays 0. A listen-only node's counters don't
// move here.
void Node::ChangeCounters(int32_t tecDelta, int32_t recDelta) {
    if (config_.listenOnly) return;
    const uint32_t tec = static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(tec_) + tecDelta));
    const uint32_t rec = static_cast<uint32_t>(
        std::clamp<int32_t>(static_cast<int32_t>(rec_) + recDelta, 0, static_cast<int32_t>(kRecMax)));
    // A step that clamping cancels raises no event.
    if (tec == tec_ && rec == rec_) return;
    tec_ = tec;
    rec_ = rec;
    // This event goes out before the state is worked out again, so it pairs the new counts with
    // the old state; a StateChange event follows if a limit was crossed.
    Emit(EventKind::Counters, bit_);
    UpdateState();
}

void Node::SetRec(uint32_t rec) { ChangeCounters(0, static_cast<int32_t>(rec) - static_cast<int32_t>(rec_)); }

// Derives the state from the counters; the flag passed in tells StateOf whether the node is
// already in bus-off.
void Node::UpdateState() {
    const NodeState state = StateOf(tec_, rec_, state_ == NodeState::BusOff);
    if (state == state_) return;
    state_ = state;
    Emit(EventKind::StateChange, bit_);
    // Bus-off takes hold in the middle of whatever the node was doing. Code that goes on after a
    // counter change, as DetectError does, has to look at mode_ before it starts a flag. The queue
    // is left alone.
    if (state_ == NodeState::BusOff) {
        mode_ = Mode::BusOff;
        transmitting_ = false;
        count_ = 0;
        runs_ = 0;
    }
}

// Splits the flag and delimiter modes by flag_ and errorFlag_, which StartFlag set and which stay
// valid through the delimiter.
Node::Doing Node::Activity() const {
    switch (mode_) {
        case Mode::Integrating: return Doing::Integrating;
        case Mode::Idle: return Doing::Idle;
        case Mode::Frame: return Doing::Frame;
        case Mode::Flag:
            return flag_ == FlagKind::Overload ? Doing::OverloadFlag
                   : flag_ == FlagKind::Active ? Doing::ActiveFlag
                                               : Doing::PassiveFlag;
        case Mode::FlagTail: return Doing::AfterFlag;
        case Mode::Delimiter: return errorFlag_ ? Doing::ErrorDelimiter : Doing::OverloadDelimiter;
        case Mode::Intermission: return Doing::Intermission;
        case Mode::Suspend: return Doing::Suspend;
        case Mode::BusOff: return Doing::BusOff;
    }
    return Doing::Idle;
}

// Takes the level at one sample point. The handlers see bit_ as the number of the bit just
// sampled, so what begins with the next bit is reported at bit_ + 1; the bit number and the next
// drive level move on afterwards.
void Node::Sample(uint32_t level) {
    // Bus monitoring: its own dominant bits are routed to its receiving side.
    if (monitorOnly_ != 0) level &= drive_;
    switch (mode_) {
        case Mode::Integrating:
            // A dominant bit restarts the count: the node joins the bus after one unbroken
            // recessive run.
            count_ = level == kDominant ? 0 : count_ + 1;
            if (count_ == kRecessiveRunBits) {
                mode_ = Mode::Idle;
                Emit(EventKind::BusIdle, bit_);
            }
            break;
        case Mode::Idle:
            // A node that drove this dominant bit itself is the transmitter. One that reads
            // another node's start of frame joins as a transmitter too if it has something it may
            // send, and arbitration then decides.
            if (level == kDominant) StartFrame(drive_ == kDominant || CanStart());
            break;
        case Mode::Frame: TakeFrameBit(level); break;
        case Mode::Flag: TakeFlagBit(level); break;
        case Mode::FlagTail: TakeTailBit(level); break;
        case Mode::Delimiter: TakeDelimiterBit(level); break;
        case Mode::Intermission: TakeIntermissionBit(level); break;
        case Mode::Suspend:
            // Another node has begun during the suspend time, so this one receives even if it has
            // a frame waiting.
            if (level == kDominant) {
                StartFrame(false);
            } else if (++count_ == kSuspendBits) {
                mode_ = Mode::Idle;
            }
            break;
        case Mode::BusOff:
            // Recovery needs kRecoveryRuns recessive runs. A dominant bit spoils the run in
            // progress but keeps those already completed in runs_.
            count_ = level == kDominant ? 0 : count_ + 1;
            if (count_ == kRecessiveRunBits) {
                count_ = 0;
                if (++runs_ == kRecoveryRuns) {
                    // Counters, state and mode are all set before the first event, so the three
                    // events agree on the recovered node.
                    tec_ = 0;
                    rec_ = 0;
                    state_ = NodeState::ErrorActive;
                    mode_ = Mode::Idle;
                    Emit(EventKind::Counters, bit_);
                    Emit(EventKind::StateChange, bit_);
                    Emit(EventKind::BusIdle, bit_);
                }
            }
            break;
    }
    ++bit_;
    NextDrive();
}

// Works out the level for the coming bit and leaves it in next_; drive_ takes it when that bit
// begins, so the current bit can still be compared with what was driven.
void Node::NextDrive() {
    uint32_t level = kRecessiveLevel;
    switch (mode_) {
        case Mode::Frame:
            if (transmitting_) {
                const auto bit = static_cast<uint32_t>(t_.frameBit);
                // Bits are packed lowest first: frame bit 13 is bit 5 of byte 1. Past the end of
                // the frame the node drives recessive.
                level = t_.frameBit < tx_.stuffed.count ? (tx_.stuffed.bytes[bit >> 3] >> (bit & 7)) & 1u
                                                        : kRecessiveLevel;
            } else if (t_.ackDriven && t_.field == Field::AckSlot) {
                level = kDominant;
            }
            break;
        case Mode::Flag: level = flag_ == FlagKind::Passive ? kRecessiveLevel : kDominant; break;
        case Mode::Idle: level = CanStart() ? kDominant : kRecessiveLevel; break;
        default: break;
    }
    next_ = level;
}

// Enters a frame at its start bit, as transmitter or receiver. wasTransmitter_ outlives the frame:
// the intermission needs it to choose suspend transmission, and an overload flag to know which
// counter its tail moves.
void Node::StartFrame(bool transmitting) {
    mode_ = Mode::Frame;
    transmitting_ = transmitting;
    wasTransmitter_ = transmitting;
    // An FD frame's ESI follows the node's state at each attempt: it is built
    // again when that changes, as when another frame comes to the head.
    if (transmitting && (!txBuilt_ || txFd_)) {
        // Given bits replace any encoded frame, so what was known about a built FD frame no longer
        // holds.
        if (givenWaits_ && head_ == givenSlot_) {
            tx_ = given_;
            txGiven_ = true;
            fdBuiltValid_ = false;
            fdPlanned_ = false;
        } else if (fdSlot_[head_] ? !FdBuiltForHead()
                                  : txGiven_ || txFd_ || !SameImage(queue_[head_], builtImage_) ||
                                        tx_.stuffed.count == 0) {
            // Periodic traffic sends one frame again and again: build it once.
            Build();
        }
        txBuilt_ = true;
    }
    t_.start = bit_;
    ResetView();
    Emit(EventKind::StartOfFrame, bit_, transmitting ? 1 : 0, ErrorKind::None, {SOF, 0});
}

// Puts the tracker just after the start of frame: one bit taken, and that dominant bit already
// counts as the first of a stuffing run. The start position is left alone, as callers set it
// themselves.
void Node::ResetView() {
    t_.field = Field::IdBase;
    t_.index = 0;
    t_.length = static_cast<int32_t>(kIdBaseBits);
    t_.frameBit = 1;
    t_.lastLevel = kDominant;
    t_.run = 1;
    t_.stuffing = true;
    t_.stuffAfterCrc = false;
    t_.value = 0;
    t_.crc = 0;  // the dominant start of frame leaves the register at 0
    t_.rx = {};
    t_.ackDriven = false;
    t_.head = 0;
    t_.fdFrame = false;
    t_.fdDecoding = false;
    measureFrom_ = -1;
    // Until the loop delay has been measured, the secondary sample point rests on the configured
    // offset; a fixed position takes precedence.
    ssp_ = config_.tdc.fixed.value_or(config_.tdc.offset);
    checkCount_ = 0;
    sspFault_ = false;
}

void Node::EnterField(Field field, int32_t length) {
    t_.field = field;
    t_.index = 0;
    t_.length = length;
    t_.value = 0;
}

BitTag Node::CurrentTag(bool stuff) const {
    // Indexed by Field, so the entries must keep the order of that enum. RTR stands twice: the bit
    // after the base identifier is tagged so before IDE has told whether it is an SRR bit.
    static constexpr uint32_t kFlags[] = {SOF, ID_BASE, RTR, IDE, ID_EXT, RTR, R1, R0,
                                          DLC, DATA, CRC, CRC_DELIM, ACK_SLOT, ACK_DELIM, EOF};
    // After the last CRC bit the field has already moved to the delimiter, but a stuff bit there
    // belongs to the CRC and gets the index of its last bit.
    if (stuff && t_.field == Field::CrcDelim) return {CRC | STUFF, static_cast<int32_t>(kCrcBits) - 1};
    const uint32_t flags = kFlags[static_cast<uint32_t>(t_.field)];
    return {stuff ? flags | STUFF : flags, t_.index};
}

// Compares the level read with the one driven, then lets TakeFieldBit decode it. frameBit moves on
// when that returns true; false means the frame was left, and the position must stay where it
// ended.
void Node::TakeFrameBit(uint32_t level) {
    if (sspFault_) {
        // Found at a secondary sample point since the last sample point; a fixed-form bit's is a form error.
        sspFault_ = false;
        DetectError((sspTag_.flags & kFixedFormFields) != 0 ? ErrorKind::Form : ErrorKind::Bit, sspTag_, bit_);
        return;
    }
    if (drive_ == level) {
        if (TakeFieldBit(level)) ++t_.frameBit;
        return;
    }
    // Tag and position are taken now, since handling the bit changes the tracker.
    const BitTag tag = TagHere();
    const int64_t at = bit_;
    if (drive_ == kDominant && level != kDominant) {
        // Every node that drives dominant monitors it: transmitter, acknowledging receiver.
        DetectError(ErrorKind::Bit, tag, at);
        return;
    }
    if (transmitting_ && drive_ != level) {
        // It drove recessive and reads dominant.
        if ((tag.flags & STUFF) != 0) {
            // A recessive stuff bit overwritten in arbitration is a stuff error
            // that leaves the transmit counter alone; elsewhere a bit error.
            // The stuff bit after the RTR bit is past arbitration, though the
            // encoder tags it with the next field (a standard frame's IDE).
            if ((tag.flags & kArbitrationFields) != 0 && !AfterRtrBit()) {
                DetectError(ErrorKind::Stuff, tag, at, false);
            } else {
                DetectError(ErrorKind::Bit, tag, at);
            }
            return;
        }
        // Arbitration is lost, but the frame goes on: the node turns receiver and this same bit is
        // decoded below. The event comes before EndAttempt, which moves the queue head whose image
        // it carries.
        if ((tag.flags & kArbitrationFields) != 0) {
            transmitting_ = false;
            wasTransmitter_ = false;
            Emit(EventKind::ArbitrationLost, at, 0, ErrorKind::None, tag);
            if (config_.oneShot) EndAttempt(false);
        } else if ((tag.flags & (ACK_SLOT | kFixedFormFields)) == 0) {
            DetectError(ErrorKind::Bit, tag, at);
            return;
        }
    }
    if (TakeFieldBit(level)) ++t_.frameBit;
}

// Looks at the tag of the bit before this one, which must be the RTR bit itself and not a stuff
// bit.
bool Node::AfterRtrBit() const {
    const auto before = static_cast<size_t>(t_.frameBit - 1);
    return transmitting_ && t_.frameBit > 0 && before < tx_.tags.size() && (tx_.tags[before].flags & RTR) != 0 &&
           (tx_.tags[before].flags & STUFF) == 0;
}

// A transmitter knows its bits from the encoder's tags; a receiver asks the FD decoder, or else
// derives the tag from the tracker.
BitTag Node::TagHere() const {
    if (transmitting_ && t_.frameBit < static_cast<int32_t>(tx_.tags.size())) {
        return tx_.tags[static_cast<size_t>(t_.frameBit)];
    }
    if (t_.fdDecoding) return fdRx_.NextTag();
    return CurrentTag(t_.stuffAfterCrc || (t_.stuffing && t_.run == kStuffRun));
}

// Decodes one bit and returns true as long as no error, overload or protocol exception cut the
// frame short. Stuff bits are checked and dropped first; fixed-form fields are judged bit by bit;
// the others collect a value and choose the next field at their last bit.
bool Node::TakeFieldBit(uint32_t level) {
    // Keeps the raw bits, stuff bits included, so the FD decoder can be fed from the start. Before
    // stuffing, FDF is bit 14 of a base frame and bit 33 of an extended one, so it lies within the
    // 64.
    if (t_.frameBit < 64) t_.head |= uint64_t{level} << t_.frameBit;
    if (t_.fdDecoding) return TakeFdBit(level);
    // After kStuffRun equal bits the next must differ. It enters neither value nor CRC, but it is
    // the first bit of the next run, so the run restarts at 1 and not at 0.
    if (t_.stuffAfterCrc || (t_.stuffing && t_.run == kStuffRun)) {
        if (level == t_.lastLevel) {
            DetectError(ErrorKind::Stuff, TagHere(), bit_);
            return false;
        }
        t_.stuffAfterCrc = false;
        t_.lastLevel = level;
        t_.run = 1;
        return true;
    }
    if (t_.stuffing) {
        t_.run = level == t_.lastLevel ? t_.run + 1 : 1;
        t_.lastLevel = level;
    }
    // FDF: r0 of a base frame, r1 of an extended one.
    if (level != kDominant && config_.fd != FdMode::Unaware &&
        (t_.field == Field::R1 || (t_.field == Field::R0 && !t_.extended))) {
        return TakeFormatBit();
    }
    const bool last = t_.index + 1 == t_.length;
    switch (t_.field) {
        case Field::CrcDelim:
            if (level == kDominant) {
                DetectError(ErrorKind::Form, TagHere(), bit_);
                return false;
            }
            EnterField(Field::AckSlot, 1);
            // Decides here whether to acknowledge, because NextDrive needs it right after this bit
            // to pull the ACK slot dominant.
            t_.ackDriven = !transmitting_ && config_.acknowledges && t_.crc == t_.rxCrc;
            return true;
        case Field::AckSlot:
            // Just the transmitter needs a dominant level here; a receiver goes on either way.
            if (transmitting_ && level != kDominant) {
                DetectError(ErrorKind::Ack, TagHere(), bit_);
                return false;
            }
            if (t_.ackDriven) CountReception();
            t_.ackDriven = false;
            EnterField(Field::AckDelim, 1);
            return true;
        case Field::AckDelim:
            if (level == kDominant) {
                DetectError(ErrorKind::Form, TagHere(), bit_);
                return false;
            }
            if (!transmitting_ && t_.crc != t_.rxCrc) {
                // Signalled from the bit after the ACK delimiter, where its flag begins.
                DetectError(ErrorKind::Crc, {EOF, 0}, bit_ + 1);
                return false;
            }
            EnterField(Field::Eof, static_cast<int32_t>(kEofBits));
            return true;
        case Field::Eof:
            if (level == kDominant) {
                // A receiver has already accepted the frame one bit earlier, so it answers with an
                // overload flag. For the transmitter it is an error that leaves the frame queued
                // unless one-shot is set; a repeat can then reach such a receiver twice.
                if (t_.index == kEofIndexLast && !transmitting_) {
                    StartOverload(OverloadCause::LastEofBit);
                } else {
                    DetectError(ErrorKind::Form, TagHere(), bit_);
                }
                return false;
            }
            if (t_.index == kEofIndexAccepted && !transmitting_) {
                // Stored before the event, so a sink that asks for the whole FD frame on
                // FrameReceived finds this one.
                if (t_.fdFrame) receivedFd_ = fdDecoded_;
                Emit(EventKind::FrameReceived, bit_);
            }
            if (t_.index == kEofIndexLast) {
                // The event needs the frame at the queue head and the counter change follows
                // delivery, so EndAttempt comes last.
                if (transmitting_) {
                    Emit(EventKind::FrameTransmitted, bit_);
                    ChangeCounters(-1, 0);
                    EndAttempt(true);
                }
                transmitting_ = false;
                mode_ = Mode::Intermission;
                count_ = 0;
                return true;
            }
            ++t_.index;
            return true;
        default: break;
    }
    // The CRC runs over everything before the CRC field; stuff bits have returned above.
    if (t_.field != Field::Crc) t_.crc = CrcStep(t_.crc, level);
    t_.value = t_.value << 1 | level;
    // Every eighth data bit completes a byte: index 7 fills byte 0, index 15 byte 1. Clearing the
    // value starts the next byte afresh.
    if (t_.field == Field::Data && (t_.index & 7) == 7) {
        t_.rx[DataOffset(t_.rx.data()) + static_cast<uint32_t>(t_.index >> 3)] = static_cast<uint8_t>(t_.value);
        t_.value = 0;
    }
    if (!last) {
        ++t_.index;
        return true;
    }
    switch (t_.field) {
        case Field::IdBase:
            t_.identifier = t_.value;
            EnterField(Field::Bit12, 1);
            break;
        case Field::Bit12:
            // Kept until IDE tells its meaning: RTR in a standard frame, SRR in an extended one.
            t_.bit12 = level != 0;
            EnterField(Field::Ide, 1);
            break;
        case Field::Ide:
            t_.extended = level != 0;
            if (t_.extended) {
                EnterField(Field::IdExt, static_cast<int32_t>(kIdExtBits));
            } else {
                t_.remote = t_.bit12;
                EnterField(Field::R0, 1);
            }
            break;
        case Field::IdExt:
            t_.identifier = t_.identifier << kIdBaseShiftExtended | t_.value;
            EnterField(Field::Rtr, 1);
            break;
        case Field::Rtr:
            t_.remote = level != 0;
            EnterField(Field::R1, 1);
            break;
        case Field::R1: EnterField(Field::R0, 1); break;
        case Field::R0: EnterField(Field::Dlc, static_cast<int32_t>(kDlcBits)); break;
        case Field::Dlc:
            t_.dlc = t_.value;
            // A remote frame carries no data, and a DLC above 8 means 8 bytes. With DLC 12 the
            // node reads 8 bytes but keeps 12 in the image.
            t_.dataBytes = t_.remote ? 0 : std::min(t_.dlc, kMaxDataBytes);
            // The image's format byte and identifier have to be in place before the first data
            // byte, whose offset is derived from the image.
            t_.rx[0] = static_cast<uint8_t>((t_.extended ? kInfoExtended : 0) | (t_.remote ? kInfoRemote : 0) | t_.dlc);
            PutIdentifier(t_.rx.data(), t_.identifier, t_.extended ? kExtendedIdBytes : kStandardIdBytes);
            if (t_.dataBytes > 0) {
                EnterField(Field::Data, static_cast<int32_t>(t_.dataBytes * kDataByteBits));
            } else {
                EnterField(Field::Crc, static_cast<int32_t>(kCrcBits));
            }
            break;
        case Field::Data: EnterField(Field::Crc, static_cast<int32_t>(kCrcBits)); break;
        case Field::Crc:
            t_.rxCrc = static_cast<uint16_t>(t_.value);
            // Stuffing ends with the CRC, but if its last bit completes a run, one more stuff bit
            // comes before the delimiter.
            t_.stuffing = false;
            t_.stuffAfterCrc = t_.run == kStuffRun;
            EnterField(Field::CrcDelim, 1);
            break;
        default: break;
    }
    return true;
}

// Decides what a recessive FDF bit means for this node: a form error, a protocol exception, or the
// start of FD decoding. Only in the last case does the frame go on.
bool Node::TakeFormatBit() {
    switch (config_.fd) {
        case FdMode::Classical:
            DetectError(ErrorKind::Form, TagHere(), bit_);
            return false;
        case FdMode::Tolerant: EnterProtocolException(); return false;
        case FdMode::Unaware:
        case FdMode::Enabled: break;
    }
    // The FD decoder takes the frame from its start of frame on.
    fdRx_.Reset();
    // The current bit is already in the record, so the loop includes frameBit itself; the bits
    // after it reach the decoder through TakeFdBit.
    for (int32_t k = 0; k <= t_.frameBit; ++k) fdRx_.Push(static_cast<uint32_t>(t_.head >> k) & 1u);
    t_.fdFrame = true;
    t_.fdDecoding = true;
    return true;
}

// Leaves the frame without an error or a counter change and waits for a recessive run like a node
// just joining. A frame being sent stays queued.
void Node::EnterProtocolException() {
    transmitting_ = false;
    mode_ = Mode::Integrating;
    count_ = 0;
}

// Feeds the FD decoder until its next bit is the CRC delimiter, then fills the classical tracker
// so that acknowledgement and end of frame share one path.
bool Node::TakeFdBit(uint32_t level) {
    if (fdRx_.Push(level) == DecodeState::Failed) {
        const DetectedError& error = fdRx_.Frame().error;
        // Only a receiver meets it: a transmitter reading its own res recessive has its bit error first.
        if (config_.protocolException && error.kind == ErrorKind::Form && error.tag == BitTag{RES, 0}) {
            EnterProtocolException();
            return false;
        }
        DetectError(error.kind, error.tag, bit_);
        return false;
    }
    if (fdRx_.NextTag() != BitTag{CRC_DELIM, 0}) return true;
    // From the CRC delimiter on an FD frame ends as a classical one: the
    // checks' outcome stands in for the CRC.
    const FdDecodedFrame& f = fdRx_.Frame();
    t_.fdDecoding = false;
    t_.stuffing = false;
    t_.stuffAfterCrc = false;
    t_.lastLevel = level;
    t_.run = 1;
    t_.crc = 0;
    // Equal values stand for matching checks and unequal ones for a failure. The comparisons at
    // the CRC and ACK delimiters then withhold the acknowledgement and raise the CRC error as for
    // a classical frame.
    t_.rxCrc = f.ChecksMatch() ? 0 : 1;
    t_.identifier = f.frame.identifier;
    t_.extended = f.frame.extended;
    t_.remote = false;
    t_.dlc = f.frame.dlc;
    t_.dataBytes = f.frame.Length();
    t_.rx = SummaryImage(f.frame);
    // Held back until the node accepts the frame near the end of EOF, when it becomes the received
    // one.
    fdDecoded_ = f.frame;
    EnterField(Field::CrcDelim, 1);
    return true;
}

// Reports an error, counts it by role and starts the matching flag. countsForTransmitter is false
// for the stuff error in arbitration, which costs a transmitter nothing.
void Node::DetectError(ErrorKind kind, BitTag tag, int64_t at, bool countsForTransmitter) {
    const bool inFrame = mode_ == Mode::Frame;
    // Outside a frame transmitting_ is already false, so the role comes from the condition that
    // began the flag or delimiter.
    const bool txRole = inFrame ? transmitting_ : txRole_;
    // A bit error in an active error flag or an overload flag counts 8 for either role.
    const bool inDominantFlag = mode_ == Mode::Flag && flag_ != FlagKind::Passive;
    // The flag follows the state from before the count: a node at 124 that adds 8 turns error
    // passive at 132 but still sends an active flag for this error.
    const NodeState before = state_;
    Emit(EventKind::ErrorDetected, at, 0, kind, tag);
    // A one-shot frame is dropped on its first error. This comes before the role is cleared and
    // before a count can move the node to bus-off.
    if (inFrame && transmitting_ && config_.oneShot) EndAttempt(false);
    transmitting_ = false;
    txRole_ = txRole;
    wasTransmitter_ = txRole;
    ackErrorException_ = false;
    if (txRole) {
        if (!inDominantFlag && kind == ErrorKind::Ack && before == NodeState::ErrorPassive) {
            ackErrorException_ = true;  // counted only if a dominant bit comes during its passive flag
        } else if (countsForTransmitter || inDominantFlag) {
            ChangeCounters(static_cast<int32_t>(kCounterStep), 0);
        }
    } else {
        ChangeCounters(0, inDominantFlag ? static_cast<int32_t>(kCounterStep) : 1);
    }
    // The count may just have taken the node off the bus, and then it must not send a flag.
    if (mode_ == Mode::BusOff) return;
    const bool passive = before != NodeState::ErrorActive;
    StartFlag(passive ? FlagKind::Passive : FlagKind::Active, passive ? 0 : 1);
}

// Clears all that the flag and its tail count. The flag begins with the next bit, hence the
// event's bit_ + 1. errorFlag_ later picks the delimiter event and whether a receiver pays for
// dominant bits after it.
void Node::StartFlag(FlagKind kind, uint8_t detail) {
    mode_ = Mode::Flag;
    flag_ = kind;
    errorFlag_ = kind != FlagKind::Overload;
    count_ = 0;
    equalRun_ = 0;
    dominantInFlag_ = false;
    dominantAfterFlag_ = 0;
    Emit(errorFlag_ ? EventKind::ErrorFlag : EventKind::OverloadFlag, bit_ + 1, detail);
}

// Starts an overload flag without touching the counters. The role is kept, since a long dominant
// tail after it still counts against the transmitter or receiver.
void Node::StartOverload(OverloadCause cause) {
    txRole_ = wasTransmitter_;
    ackErrorException_ = false;
    StartFlag(FlagKind::Overload, static_cast<uint8_t>(cause));
}

void Node::TakeFlagBit(uint32_t level) {
    if (flag_ != FlagKind::Passive) {
        // The node drives dominant here, so a recessive level is a bit error, and DetectError
        // starts the flag over.
        if (level != kDominant) {
            DetectError(ErrorKind::Bit, {0, static_cast<int32_t>(count_)}, bit_);
            return;
        }
        if (++count_ == kFlagBits) mode_ = Mode::FlagTail;
        return;
    }
    // A passive flag ends after kFlagBits equal bits of either level. With two dominant bits and
    // then recessive ones, the run restarts at the third bit and the flag lasts eight. The count_
    // test keeps out a level left from an earlier flag.
    equalRun_ = count_ > 0 && level == equalLevel_ ? equalRun_ + 1 : 1;
    equalLevel_ = level;
    ++count_;
    // The first dominant bit shows another node signalling, which settles the postponed count for
    // a missing acknowledgement; the exception is cleared so it is charged once.
    if (level == kDominant && !dominantInFlag_) {
        dominantInFlag_ = true;
        if (ackErrorException_) ChangeCounters(static_cast<int32_t>(kCounterStep), 0);
        ackErrorException_ = false;
    }
    if (equalRun_ == kFlagBits) mode_ = Mode::FlagTail;
}

void Node::TakeTailBit(uint32_t level) {
    // The first recessive bit is already bit 1 of the delimiter, so the count starts at 1.
    if (level != kDominant) {
        mode_ = Mode::Delimiter;
        count_ = 1;
        Emit(errorFlag_ ? EventKind::ErrorDelimiter : EventKind::OverloadDelimiter, bit_);
        return;
    }
    ++dominantAfterFlag_;
    // A receiver that still reads dominant right after its own error flag takes an extra 8. If the
    // level stays dominant for eight bits it takes 8 at the first and 8 more at the eighth.
    if (dominantAfterFlag_ == 1 && errorFlag_ && !txRole_) ChangeCounters(0, static_cast<int32_t>(kCounterStep));
    if (dominantAfterFlag_ % kDominantsPerStep == 0) {
        if (txRole_) {
            ChangeCounters(static_cast<int32_t>(kCounterStep), 0);
        } else {
            ChangeCounters(0, static_cast<int32_t>(kCounterStep));
        }
    }
}

// Counts on from the bit the tail took, so bits 2 to 8 arrive here. A dominant level at bit 8 is
// an overload condition, before that a form error.
void Node::TakeDelimiterBit(uint32_t level) {
    ++count_;
    if (level == kDominant) {
        if (count_ == kDelimiterBits) {
            StartOverload(OverloadCause::DelimiterLastBit);
        } else {
            DetectError(ErrorKind::Form, {0, static_cast<int32_t>(count_ - 1)}, bit_);
        }
        return;
    }
    if (count_ == kDelimiterBits) {
        mode_ = Mode::Intermission;
        count_ = 0;
    }
}

void Node::TakeIntermissionBit(uint32_t level) {
    // An error-passive node that sent the last frame must give others a head start, so it neither
    // joins a start of frame here nor goes straight to idle.
    const bool suspend = state_ == NodeState::ErrorPassive && wasTransmitter_;
    if (level == kDominant) {
        if (count_ + 1 < kIntermissionBits) {
            StartOverload(OverloadCause::Intermission);
        } else {
            // A dominant third bit is a start of frame; a node with a frame
            // waiting sends it from the identifier on.
            StartFrame(CanStart() && !suspend);
        }
        return;
    }
    if (++count_ < kIntermissionBits) return;
    // Suspend transmission uses the same counter and has to start from 0.
    count_ = 0;
    if (suspend) {
        mode_ = Mode::Suspend;
        Emit(EventKind::SuspendTransmission, bit_ + 1);
    } else {
        mode_ = Mode::Idle;
    }
}

void Node::CountReception() {
    // A successful reception: counted down now, however the frame ends.
    if (rec_ >= kPassiveLimit) {
        SetRec(kRecAfterPassiveReception);
    } else if (rec_ > 0) {
        ChangeCounters(0, -1);
    }
}

// Gives the encoded classical frame at the queue head, building it if needed, or null when nothing
// waits or the head has to go bit by bit. The result points at tx_, which the next build
// overwrites.
const FrameBits* Node::BuildToSend() {
    // FD frames go bit by bit.
    if (queued_ == 0 || (givenWaits_ && head_ == givenSlot_) || fdSlot_[head_]) return nullptr;
    if (!txBuilt_) {
        if (txGiven_ || !SameImage(queue_[head_], builtImage_) || tx_.stuffed.count == 0) Build();
        txBuilt_ = true;
    }
    return txGiven_ ? nullptr : &tx_;
}

// Takes the start bit without working out the next drive level; the jump that follows has to set
// that for its own position.
void Node::JumpStartOfFrame(bool transmitting) {
    StartFrame(transmitting);
    ++bit_;
}

// Does what TakeFrameBit does on losing arbitration, leaving bit_ on the lost bit. The tracker is
// not moved, so the caller still has to bring it up to date.
void Node::JumpFdArbitrationLost(int32_t frameBit, BitTag tag) {
    bit_ = t_.start + frameBit;
    transmitting_ = false;
    wasTransmitter_ = false;
    Emit(EventKind::ArbitrationLost, bit_, 0, ErrorKind::None, tag);
    if (config_.oneShot) EndAttempt(false);
}

void Node::JumpAckSlot(const Tracker& tracker, int32_t frameBit) {
    // The view may have been made at another place in time, so the node's own start has to survive
    // the copy.
    const int64_t start = t_.start;
    t_ = tracker;
    t_.start = start;
    bit_ = start + frameBit;
    // Repeats the decision made at the CRC delimiter and counts the reception at once, then drops
    // the mark because the ACK slot is behind the node after this jump.
    t_.ackDriven = !transmitting_ && config_.acknowledges && t_.crc == t_.rxCrc;
    if (t_.ackDriven) CountReception();
    t_.ackDriven = false;
}

void Node::JumpFrameReceived(int32_t frameBit) {
    bit_ = t_.start + frameBit;
    Emit(EventKind::FrameReceived, bit_);
}

// Carries a receiver from the last EOF bit over the intermission. With start 1000, last EOF bit
// 107 and three intermission bits, the next bit is 1000 + 107 + 1 + 3 = 1111.
void Node::JumpEndOfFrameToIdle(int32_t frameBit) {
    transmitting_ = false;
    PastLastEofBit(t_, frameBit + 1);
    bit_ = t_.start + frameBit + 1 + kIntermissionBits;
    count_ = 0;
    mode_ = Mode::Idle;  // only the frame's transmitter may go on to suspend transmission
    NextDrive();
    drive_ = next_;
}

// Ends the frame at its last EOF bit. A transmitter reports delivery, lowers its count and takes
// the frame off the queue, in that order, since the event reads the queue head.
void Node::JumpEndOfFrame(int32_t frameBit) {
    bit_ = t_.start + frameBit;
    if (transmitting_) {
        if (sink_ != nullptr) {
            Event e;
            e.kind = EventKind::FrameTransmitted;
            e.detail = fdSlot_[head_] ? 1 : 0;  // an FD frame's events say so
            e.image = queue_[head_];
            EmitShared(e, bit_);
        }
        if (tec_ > 0) ChangeCounters(-1, 0);  // at 0 it stays there
        EndAttempt(true);
    }
    transmitting_ = false;
    PastLastEofBit(t_, frameBit + 1);
    mode_ = Mode::Intermission;
    count_ = 0;
}

// Places the node before frame bit next, at or after the ACK slot; an earlier bit would reach the
// EOF branch with a negative index. With length 108 and ten trailer bits, the ACK slot is 99 and
// EOF starts at 101, so next 104 gives EOF index 3.
void Node::JumpIntoFrameEnd(const Tracker& view, int32_t next, int32_t length) {
    const int64_t start = t_.start;
    const int32_t ackSlot = length - static_cast<int32_t>(kTrailerBits) + 1;
    t_ = view;
    t_.start = start;
    t_.value = 0;
    t_.index = 0;
    t_.length = 1;
    t_.ackDriven = false;
    if (next == ackSlot) {
        t_.field = Field::AckSlot;
        t_.ackDriven = !transmitting_ && config_.acknowledges && t_.crc == t_.rxCrc;
    } else if (next == ackSlot + 1) {
        t_.field = Field::AckDelim;
    } else {
        t_.field = Field::Eof;
        t_.length = static_cast<int32_t>(kEofBits);
        t_.index = std::min(next - ackSlot - 2, kEofIndexLast);
    }
    t_.frameBit = std::min(next, length);
    if (next >= length) {
        transmitting_ = false;
        mode_ = Mode::Intermission;
        // Past the frame's end the surplus is the number of intermission bits already gone: length
        // 108 and next 109 give 1.
        count_ = static_cast<uint32_t>(next - length);
    }
    bit_ = start + next;
    NextDrive();
    drive_ = next_;
}

void Node::JumpIntermission(int32_t frameBit) {
    // Here frameBit is the first intermission bit, not the last EOF bit. The last of the three is
    // run through TakeIntermissionBit, so the choice between suspend and idle stays in one place.
    bit_ = t_.start + frameBit + kIntermissionBits - 1;
    count_ = kIntermissionBits - 1;
    TakeIntermissionBit(kRecessiveLevel);
    ++bit_;
    NextDrive();
    drive_ = next_;
}

// Takes the head frame off the queue, sent or dropped. The drop event and the check for given bits
// both need head_ still on that frame; txBuilt_ is cleared so the next attempt checks what tx_
// holds.
void Node::EndAttempt(bool delivered) {
    if (queued_ == 0) return;
    if (!delivered) Emit(EventKind::FrameDropped, bit_);
    if (givenWaits_ && head_ == givenSlot_) givenWaits_ = false;
    head_ = (head_ + 1) % kTxQueueSlots;
    --queued_;
    txBuilt_ = false;
}

// Gives the view prepared by Build for a classical frame, moved to where this node's frame
// started.
Node::Tracker Node::TrackerAtCrcDelimiter() const {
    Tracker t = crcView_;
    t.start = t_.start;
    return t;
}

// Puts the node before bit frameBit, at least 1, of the frame in tx_, starting from the nearest
// kept view. View i stands before bit 1 + 4i: for bit 11, index 10 / 4 = 2 starts at bit 9 and
// just bits 9 and 10 are stepped.
void Node::EnterOwnFrame(int32_t frameBit) {
    const int64_t start = t_.start;
    if (checkpoints_.empty()) {
        ResetView();  // a start of frame carried through at once left it as it was
        checkpoints_.push_back(t_);
    }
    const size_t from = std::min(static_cast<size_t>((frameBit - 1) / kEvery), checkpoints_.size() - 1);
    Tracker view = checkpoints_[from];
    view.start = start;
    const int32_t first = 1 + static_cast<int32_t>(from) * kEvery;
    JumpTo(view, start + first);
    for (int32_t k = first; k < frameBit; ++k) {
        Step(GetBit(tx_.stuffed, k));
        // Views are added in order as the walk first passes them: after bit 4 the tracker stands
        // at bit 5, which is view 1.
        if (k % kEvery == 0 && static_cast<size_t>(k / kEvery) == checkpoints_.size()) checkpoints_.push_back(t_);
    }
}

void Node::Build() {
    // The kept views describe the old contents of tx_ and would put a new frame in the wrong
    // state.
    checkpoints_.clear();
    if (queued_ > 0 && fdSlot_[head_]) {
        // Works on a copy, so ESI can follow the node's state while the queued frame stays as it
        // was.
        FdFrame frame = fdQueue_[head_];
        frame.esi = state_ != NodeState::ErrorActive;
        BuildFdFrame(frame, fdTx_);
        tx_ = fdTx_.bits;
        builtImage_ = queue_[head_];
        txGiven_ = false;
        txFd_ = true;
        fdBuilt_ = frame;
        fdBuiltValid_ = true;
        fdPlanned_ = false;
        return;
    }
    txFd_ = false;
    fdBuiltValid_ = false;
    fdPlanned_ = false;
    BuildFrame(tx_, queue_[head_].data());
    builtImage_ = queue_[head_];
    txGiven_ = false;
    // What every receiver has made of it at its CRC delimiter, for the whole-frame jumps.
    uint16_t crc = 0;
    // The CRC is the last field of the unstuffed bits, so it is read back from their end, highest
    // bit first.
    for (int32_t k = tx_.raw.count - static_cast<int32_t>(kCrcBits); k < tx_.raw.count; ++k) {
        crc = static_cast<uint16_t>(crc << 1 | GetBit(tx_.raw, k));
    }
    crcView_ = ViewAtCrcDelimiter(builtImage_.data(), tx_.stuffed.count - static_cast<int32_t>(kTrailerBits), crc);
    uint64_t key = 0;
    // The first 64 bits on the wire go in from the top, zero-filled if the frame is shorter.
    // Dominant is 0, so of two keys the lower has the dominant bit where they first differ.
    for (int32_t k = 0; k < 64; ++k) key = key << 1 | (k < tx_.stuffed.count ? GetBit(tx_.stuffed, k) : 0u);
    arbitrationKey_ = key;
}

// Writes down the tracker of a node that has read the frame correctly up to its CRC delimiter.
// Both CRC values are equal, so a receiver may acknowledge; stuffing is off, so run and lastLevel
// no longer matter.
Node::Tracker Node::ViewAtCrcDelimiter(const uint8_t* image, int32_t crcDelimiterBit, uint16_t crc) {
    Tracker t;
    t.field = Field::CrcDelim;
    t.index = 0;
    t.length = 1;
    t.frameBit = crcDelimiterBit;
    t.stuffing = false;
    t.stuffAfterCrc = false;
    t.lastLevel = kRecessiveLevel;
    t.run = 1;
    t.value = 0;
    t.extended = IsExtended(image);
    t.remote = IsRemote(image);
    t.bit12 = t.extended || t.remote;  // SRR, or the RTR bit of a standard frame
    t.identifier = Identifier(image);
    t.dlc = Dlc(image);
    t.dataBytes = DataBytesSent(image);
    t.rx = CanonicalImage(image);
    t.crc = crc;
    t.rxCrc = crc;
    t.ackDriven = false;
    return t;
}

// The tracker has to be in place first, as NextDrive reads the frame bit from it. Mode and role
// are kept.
void Node::JumpTo(const Tracker& tracker, int64_t bit) {
    t_ = tracker;
    bit_ = bit;
    NextDrive();
    drive_ = next_;
}

// Passes a stretch of recessive bus in one go, for a node with nothing to do in it. With 20 quanta
// per bit, the sample point at 15 and the node at quantum 10, 57 quanta finish this bit, pass two
// whole bits and end at quantum 7: three sample points, so bit_ grows by 3.
void Node::IdleQuanta(int64_t quanta) {
    if (quanta <= 0) return;
    steps_ += quanta;
    const uint32_t bit = nominal_.QuantaPerBit();
    lastQuantumLevel_ = kRecessiveLevel;
    // The quanta it goes through are quantum_ .. quantum_ + quanta - 1 of
    // its bits: each sample point among them is an idle bit counted, each
    // bit end starts a plain bit.
    const auto sampled = [&](int64_t from, int64_t count, uint32_t samplePoint) {
        if (from <= samplePoint && samplePoint < from + count) {
            ++bit_;
            lastSampled_ = kRecessiveLevel;
            synced_ = false;
        }
    };
    const int64_t toEnd = int64_t{bitEnd_} - quantum_;
    if (quanta < toEnd) {
        sampled(quantum_, quanta, nominal_.tseg1 + lengthen_);
        quantum_ += static_cast<uint32_t>(quanta);
        return;
    }
    // A resynchronisation may have stretched the current bit, so its end and sample point are
    // handled apart from the plain bits that follow.
    sampled(quantum_, toEnd, nominal_.tseg1 + lengthen_);
    quanta -= toEnd;
    const int64_t whole = quanta / bit;
    if (whole > 0) {
        bit_ += whole;
        lastSampled_ = kRecessiveLevel;
        synced_ = false;
    }
    quanta %= bit;
    lengthen_ = 0;
    bitEnd_ = bit;
    quantum_ = 0;
    drive_ = next_;
    sampled(0, quanta, nominal_.tseg1);
    quantum_ = static_cast<uint32_t>(quanta);
}

// Called straight after a sample. The CRC delimiter still counts as data phase because decoding
// ends one bit before it; once it is sampled the field moves on and the nominal rate returns.
void Node::SwitchBitRate() {
    // BRS's sample point starts the data phase, the CRC delimiter's ends it;
    // an error ends it at once: flags go at the nominal rate.
    const bool data = config_.fd == FdMode::Enabled && mode_ == Mode::Frame && t_.fdFrame &&
                      fdRx_.Frame().frame.brs && (t_.fdDecoding || t_.field == Field::CrcDelim);
    if (data == dataPhase_) return;
    dataPhase_ = data;
    // Counts from the quantum just sampled: at quantum 15 with a new phase segment 2 of 3, the bit
    // ends at 19.
    bitEnd_ = quantum_ + 1 + PhaseTiming().tseg2;  // phase segment 2 at the new rate
    switched_ = true;  // the new timing's sample point is not this bit's
}

// Runs as a bit starts and concerns a compensating FD transmitter. In the data phase it files the
// level driven, to be compared once that bit has come back over the loop.
void Node::BeginBit(int64_t start) {
    if (!config_.tdc.enabled || mode_ != Mode::Frame || !transmitting_ || !txFd_) return;
    const auto bit = static_cast<size_t>(t_.frameBit);
    if (bit >= tx_.tags.size()) return;
    const BitTag tag = tx_.tags[bit];
    if (tag == BitTag{RES, 0} && !config_.tdc.fixed) {
        measureFrom_ = start;  // the edge from FDF to res: its loop delay is measured
    } else if (dataPhase_ && checkCount_ < kSspChecks) {
        checks_[(checkHead_ + checkCount_) % kSspChecks] = {start + ssp_, drive_, tag};
        ++checkCount_;
    }
}

void Node::CheckAtSsp(uint32_t level) {
    if (measureFrom_ >= 0 && level == kDominant) {
        // FDF is recessive, so the first dominant level is the res bit returning. Started at step
        // 1000 and seen at 1030, with an offset of 20, it puts the secondary sample point 50 steps
        // after each bit's start.
        ssp_ = static_cast<uint32_t>(steps_ - measureFrom_) + config_.tdc.offset;
        measureFrom_ = -1;
    }
    // Outside its own frame the node has nothing to compare, and checks left over would blame a
    // later frame.
    if (mode_ != Mode::Frame || !transmitting_) {
        checkCount_ = 0;
        measureFrom_ = -1;
        return;
    }
    // Takes off every check that is due. The first mismatch is kept, and TakeFrameBit acts on it
    // at the next sample point.
    while (checkCount_ > 0 && checks_[checkHead_].at <= steps_) {
        const SspCheck& c = checks_[checkHead_];
        if (c.level != level && !sspFault_) {
            sspFault_ = true;
            sspTag_ = c.tag;
        }
        checkHead_ = (checkHead_ + 1) % kSspChecks;
        --checkCount_;
    }
}

// Advances one quantum in a fixed order: secondary sample check, edge and resynchronisation,
// sample, end of bit. An edge can thus move the sample point before this quantum is tested against
// it.
void Node::TickQuantum(uint32_t level) {
    const BitTiming& t = PhaseTiming();
    if (config_.tdc.enabled) CheckAtSsp(level);
    // An edge counts if the last sampled bit was recessive too, so a short recessive glitch inside
    // a dominant bit moves nothing.
    const bool edge = level == kDominant && lastQuantumLevel_ != kDominant && lastSampled_ != kDominant;
    lastQuantumLevel_ = level;
    // With delay compensation its own bits come back late: no edge in the data phase moves its timing.
    if (edge && !synced_ && !Compensates()) {
        if (AwaitsStartOfFrame()) {
            quantum_ = 0;  // hard synchronisation: this quantum is the sync segment
            switched_ = false;
            lengthen_ = 0;
            bitEnd_ = t.QuantaPerBit();
            // A node about to send puts its own start bit on the bus together with the one it
            // sees, instead of waiting out its old bit.
            drive_ = next_;
            synced_ = true;
            BeginBit(steps_);
        } else if (quantum_ != 0) {
            const uint32_t samplePoint = t.tseg1 + lengthen_;
            // Past a bit-rate switch the bit is in its phase segment 2, whatever the new timing's segments.
            if (quantum_ <= samplePoint && !switched_) {
                // Positive phase error: the edge came late; phase segment 1 grows.
                if (!(transmitting_ && drive_ == kDominant)) {
                    // The shift is limited by the jump width: an edge at quantum 3 with a width of
                    // 2 moves sample point and bit end by 2.
                    const uint32_t jump = std::min(quantum_, t.sjw);
                    lengthen_ += jump;
                    bitEnd_ += jump;
                    synced_ = true;
                }
            } else {
                // Negative phase error: the edge came early; phase segment 2 shrinks.
                const uint32_t error = bitEnd_ - quantum_;
                synced_ = true;
                // With the bit ending at 20, an edge at 18 is 2 early. A jump width of 2 makes
                // this quantum the first of the next bit; a width of 1 just ends the bit at 19.
                if (error <= t.sjw) {
                    quantum_ = 0;
                    switched_ = false;
                    lengthen_ = 0;
                    bitEnd_ = t.QuantaPerBit();
                    drive_ = next_;
                    BeginBit(steps_);
                } else {
                    bitEnd_ -= t.sjw;
                }
            }
        }
    }
    // Quantum 0 is the sync segment, so the sample falls on quantum tseg1, later if phase segment
    // 1 grew. After it one more synchronisation is allowed.
    if (quantum_ == t.tseg1 + lengthen_ && !switched_) {
        lastSampled_ = level;
        synced_ = false;
        // A compensating transmitter reads its own bit (its check is at the SSP).
        Sample(Compensates() ? drive_ : level);
        if (config_.dataTiming) SwitchBitRate();
    }
    ++steps_;
    if (++quantum_ >= bitEnd_) {
        EndBitTiming();
        BeginBit(steps_);
    }
}

// Tells whether tx_ still holds the FD frame at the queue head with the ESI the node would send
// now.
bool Node::FdBuiltForHead() const {
    if (!fdBuiltValid_ || !txFd_ || txGiven_ || queued_ == 0 || !fdSlot_[head_]) return false;
    const FdFrame& f = fdQueue_[head_];
    const bool esi = state_ != NodeState::ErrorActive;
    // The queued frame is canonical; only its ESI may differ from the one built.
    return fdBuilt_.esi == esi && fdBuilt_.identifier == f.identifier && fdBuilt_.extended == f.extended &&
           fdBuilt_.fd == f.fd && fdBuilt_.remote == f.remote && fdBuilt_.brs == f.brs && fdBuilt_.dlc == f.dlc &&
           fdBuilt_.data == f.data;
}

// Returns the plan for sending the head frame by jumps, or null if it has to go bit by bit. A
// failed plan is remembered through fdPlanned_ and not tried again until the frame is rebuilt.
const Node::FdPlan* Node::FdPlanToSend() {
    if (queued_ == 0 || (givenWaits_ && head_ == givenSlot_) || config_.listenOnly) return nullptr;
    if (!fdSlot_[head_]) {
        if (FrameToSend() == nullptr) return nullptr;  // a classical frame, built once
    } else if (!FdBuiltForHead()) {
        Build();
    }
    if (!fdPlanned_) PlanFd();
    return fdPlan_.bits != nullptr ? &fdPlan_ : nullptr;
}

void Node::PlanFd() {
    // A receiver of the same kind takes the frame (FD or classical) as the
    // bit path would, up to the CRC delimiter: its view there is every node's.
    fdPlanned_ = true;
    // Stays null through each early return below, which is how a failed plan is recognised.
    fdPlan_.bits = nullptr;
    NodeConfig config = config_;
    config.listenOnly = false;
    // A scratch node without a sink receives the frame, so the plan raises no events and leaves
    // this node's tracker alone.
    Node rx(index_, config, nullptr);
    rx.mode_ = Mode::Idle;
    rx.StartFrame(false);
    const int32_t crcDelimiter = tx_.stuffed.count - static_cast<int32_t>(kTrailerBits);
    int32_t switchBit = -1;
    constexpr int32_t kFdEvery = 64;
    fdCheckpointCount_ = 0;
    for (int32_t k = 1; k < crcDelimiter; ++k) {
        // A view is kept before every 64th bit once FD decoding has begun. Entries from earlier
        // plans are overwritten, so the vector grows just when a plan needs more.
        if (k % kFdEvery == 0 && rx.t_.fdFrame) {
            if (fdCheckpoints_.size() == fdCheckpointCount_) fdCheckpoints_.emplace_back();
            fdCheckpoints_[fdCheckpointCount_].tracker = rx.t_;
            fdCheckpoints_[fdCheckpointCount_].rx = rx.fdRx_;
            ++fdCheckpointCount_;
        }
        rx.Step(GetBit(tx_.stuffed, k));
        if (rx.mode_ != Mode::Frame) return;
        // As SwitchBitRate finds it at the bit's sample point.
        if (switchBit < 0 && rx.t_.fdFrame && rx.fdRx_.Frame().frame.brs &&
            (rx.t_.fdDecoding || rx.t_.field == Field::CrcDelim)) {
            switchBit = k;
        }
    }
    const Tracker& view = rx.t_;
    // The plan is good only if the receiver stands exactly before the CRC delimiter with matching
    // checks.
    if (view.field != Field::CrcDelim || view.frameBit != crcDelimiter || view.fdDecoding || view.crc != view.rxCrc) {
        return;
    }
    fdPlan_.view = view;
    fdPlan_.received = rx.fdRx_.Frame().frame;
    fdPlan_.switchBit = config_.dataTiming ? switchBit : -1;
    fdPlan_.crcDelimiter = crcDelimiter;
    uint64_t key = 0;
    for (int32_t k = 0; k < 64; ++k) key = key << 1 | (k < tx_.stuffed.count ? GetBit(tx_.stuffed, k) : 0u);
    fdPlan_.key = key;
    fdPlan_.bits = &tx_;
}

// Brings the node before bit frameBit of its own frame. From bit 20 to bit 200, with views at 64,
// 128 and 192, it resumes at 192 and steps the last eight bits.
void Node::StepOwnFdFrame(int32_t frameBit) {
    // From the last view the plan kept at or before frameBit, when that is further on.
    const FdCheckpoint* from = nullptr;
    for (size_t k = 0; k < fdCheckpointCount_ && fdCheckpoints_[k].tracker.frameBit <= frameBit; ++k) {
        if (fdCheckpoints_[k].tracker.frameBit > t_.frameBit) from = &fdCheckpoints_[k];
    }
    if (from != nullptr) {
        const int64_t start = t_.start;
        t_ = from->tracker;
        t_.start = start;
        fdRx_ = from->rx;
        bit_ = start + t_.frameBit;
    }
    // The role may differ from the scratch receiver's, so the level driven is worked out afresh
    // before the first step.
    NextDrive();
    drive_ = next_;
    for (int32_t k = t_.frameBit; k < frameBit; ++k) Step(GetBit(tx_.stuffed, k));
}

// Takes over another node's decoding of the same frame but keeps its own start and role. The FD
// decoder is copied just when the frame uses it.
void Node::TakeFdView(const Node& from) {
    const int64_t start = t_.start;
    t_ = from.t_;
    t_.start = start;
    if (from.t_.fdFrame) fdRx_ = from.fdRx_;
    bit_ = start + t_.frameBit;
    NextDrive();
    drive_ = next_;
}

void Node::JumpFdCrcDelimiter(const FdPlan& plan) {
    const int64_t start = t_.start;
    t_ = plan.view;
    // Kept for the end of the frame: acceptance in EOF copies the received frame from here.
    if (plan.view.fdFrame) fdDecoded_ = plan.received;
    t_.start = start;
    bit_ = start + t_.frameBit;
    NextDrive();
    drive_ = next_;
}

void Node::JumpFdFrameReceived(int32_t frameBit, const FdFrame& frame) {
    // Set before the event, as on the bit path; for a classical frame the argument is not used.
    if (t_.fdFrame) receivedFd_ = frame;
    JumpFrameReceived(frameBit);
}

// Starts a fresh bit after a jump. The phase is set before the bit length is read from its timing,
// and lastLevel serves both edge tests, so the first quantum is compared with the bit before it.
void Node::JumpFdBitStart(bool dataPhase, uint32_t lastLevel) {
    dataPhase_ = dataPhase;
    quantum_ = 0;
    lengthen_ = 0;
    switched_ = false;
    bitEnd_ = PhaseTiming().QuantaPerBit();
    synced_ = false;
    lastSampled_ = lastLevel;
    lastQuantumLevel_ = lastLevel;
}

}  // namespace candev::net
