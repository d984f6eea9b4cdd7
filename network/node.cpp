#include "network/node.h"

#include <algorithm>

#include "synth/crc15.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"

namespace candev::net {

namespace {

constexpr uint32_t kStuffRun = 5;
constexpr uint32_t kFlagBits = 6;
constexpr uint32_t kDelimiterBits = 8;
constexpr uint32_t kIntermissionBits = 3;
constexpr uint32_t kSuspendBits = 8;
constexpr uint32_t kDominantsPerStep = 8;  // dominant bits after a flag per large increment
constexpr uint32_t kRecMax = 255;          // the receive counter goes no higher
constexpr int32_t kEofIndexAccepted = 5;   // a receiver takes the frame at the last but one EOF bit
constexpr int32_t kEofIndexLast = 6;
constexpr uint32_t kArbitrationFields = ID_BASE | SRR | IDE | ID_EXT | RTR;
constexpr uint32_t kFixedFormFields = CRC_DELIM | ACK_DELIM | EOF;

uint16_t CrcStep(uint16_t crc, uint32_t level) {
    const uint32_t feedback = ((crc >> 14) ^ level) & 1u;
    crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
    return feedback != 0 ? static_cast<uint16_t>(crc ^ kCrc15Polynomial) : crc;
}

}  // namespace

Node::Node(uint8_t index, const NodeConfig& config, EventSink* sink)
    : index_(index), config_(config), sink_(sink), bitEnd_(config.timing.QuantaPerBit()) {
    BuildFrame(tx_, queue_[0].data());  // reserves the storage every later frame reuses
}

bool Node::Queue(const uint8_t* image) {
    if (queued_ == kTxQueueSlots) return false;
    std::copy(image, image + kFrameImageSize, queue_[(head_ + queued_) % kTxQueueSlots].begin());
    ++queued_;
    return true;
}

void Node::SetCounters(uint32_t tec, uint32_t rec) {
    tec_ = tec;
    rec_ = std::min(rec, kRecMax);
    UpdateState();
}

bool Node::AwaitsStartOfFrame() const {
    return mode_ == Mode::Idle || mode_ == Mode::Integrating || mode_ == Mode::Suspend || mode_ == Mode::BusOff ||
           (mode_ == Mode::Intermission && count_ == kIntermissionBits - 1);
}

bool Node::CanStart() const { return queued_ > 0 && state_ != NodeState::BusOff && !config_.listenOnly; }

void Node::Emit(EventKind kind, int64_t at, uint8_t detail, ErrorKind error, BitTag tag) {
    if (sink_ == nullptr) return;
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
    if (kind == EventKind::FrameReceived) {
        e.image = rx_;
    } else if (kind == EventKind::FrameTransmitted || kind == EventKind::FrameDropped ||
               kind == EventKind::ArbitrationLost) {
        e.image = queue_[head_];
    }
    sink_->OnEvent(e);
}

void Node::ChangeCounters(int32_t tecDelta, int32_t recDelta) {
    if (config_.listenOnly) return;
    const uint32_t tec = static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(tec_) + tecDelta));
    const uint32_t rec = static_cast<uint32_t>(
        std::clamp<int32_t>(static_cast<int32_t>(rec_) + recDelta, 0, static_cast<int32_t>(kRecMax)));
    if (tec == tec_ && rec == rec_) return;
    tec_ = tec;
    rec_ = rec;
    Emit(EventKind::Counters, bit_);
    UpdateState();
}

void Node::SetRec(uint32_t rec) { ChangeCounters(0, static_cast<int32_t>(rec) - static_cast<int32_t>(rec_)); }

void Node::UpdateState() {
    const NodeState state = StateOf(tec_, rec_, state_ == NodeState::BusOff);
    if (state == state_) return;
    state_ = state;
    Emit(EventKind::StateChange, bit_);
    if (state_ == NodeState::BusOff) {
        mode_ = Mode::BusOff;
        transmitting_ = false;
        count_ = 0;
        runs_ = 0;
    }
}

void Node::Sample(uint32_t level) {
    switch (mode_) {
        case Mode::Integrating:
            count_ = level == kDominant ? 0 : count_ + 1;
            if (count_ == kRecessiveRunBits) {
                mode_ = Mode::Idle;
                Emit(EventKind::BusIdle, bit_);
            }
            break;
        case Mode::Idle:
            if (level == kDominant) StartFrame(drive_ == kDominant || CanStart());
            break;
        case Mode::Frame: TakeFrameBit(level); break;
        case Mode::Flag: TakeFlagBit(level); break;
        case Mode::FlagTail: TakeTailBit(level); break;
        case Mode::Delimiter: TakeDelimiterBit(level); break;
        case Mode::Intermission: TakeIntermissionBit(level); break;
        case Mode::Suspend:
            if (level == kDominant) {
                StartFrame(false);
            } else if (++count_ == kSuspendBits) {
                mode_ = Mode::Idle;
            }
            break;
        case Mode::BusOff:
            count_ = level == kDominant ? 0 : count_ + 1;
            if (count_ == kRecessiveRunBits) {
                count_ = 0;
                if (++runs_ == kRecoveryRuns) {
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

void Node::NextDrive() {
    uint32_t level = kRecessiveLevel;
    switch (mode_) {
        case Mode::Frame:
            if (transmitting_) {
                level = frameBit_ < tx_.stuffed.count ? GetBit(tx_.stuffed, frameBit_) : kRecessiveLevel;
            } else if (ackDriven_ && field_ == Field::AckSlot) {
                level = kDominant;
            }
            break;
        case Mode::Flag: level = flag_ == FlagKind::Passive ? kRecessiveLevel : kDominant; break;
        case Mode::Idle: level = CanStart() ? kDominant : kRecessiveLevel; break;
        default: break;
    }
    next_ = config_.listenOnly ? kRecessiveLevel : level;
}

void Node::StartFrame(bool transmitting) {
    mode_ = Mode::Frame;
    transmitting_ = transmitting;
    wasTransmitter_ = transmitting;
    if (transmitting && !txBuilt_) {
        BuildFrame(tx_, queue_[head_].data());
        txBuilt_ = true;
    }
    field_ = Field::IdBase;
    index_in_ = 0;
    length_ = static_cast<int32_t>(kIdBaseBits);
    frameBit_ = 1;
    lastLevel_ = kDominant;
    run_ = 1;
    stuffing_ = true;
    stuffAfterCrc_ = false;
    value_ = 0;
    crc_ = 0;  // the dominant start of frame leaves the register at 0
    rx_ = {};
    ackDriven_ = false;
    Emit(EventKind::StartOfFrame, bit_, transmitting ? 1 : 0, ErrorKind::None, {SOF, 0});
}

void Node::EnterField(Field field, int32_t length) {
    field_ = field;
    index_in_ = 0;
    length_ = length;
    value_ = 0;
}

BitTag Node::CurrentTag(bool stuff) const {
    static constexpr uint32_t kFlags[] = {SOF, ID_BASE, RTR, IDE, ID_EXT, RTR, R1, R0,
                                          DLC, DATA, CRC, CRC_DELIM, ACK_SLOT, ACK_DELIM, EOF};
    if (stuff && field_ == Field::CrcDelim) return {CRC | STUFF, static_cast<int32_t>(kCrcBits) - 1};
    const uint32_t flags = kFlags[static_cast<uint32_t>(field_)];
    return {stuff ? flags | STUFF : flags, index_in_};
}

void Node::TakeFrameBit(uint32_t level) {
    const bool stuffDue = stuffAfterCrc_ || (stuffing_ && run_ == kStuffRun);
    const BitTag tag = transmitting_ && frameBit_ < static_cast<int32_t>(tx_.tags.size())
                           ? tx_.tags[static_cast<size_t>(frameBit_)]
                           : CurrentTag(stuffDue);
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
            if ((tag.flags & kArbitrationFields) != 0) {
                DetectError(ErrorKind::Stuff, tag, at, false);
            } else {
                DetectError(ErrorKind::Bit, tag, at);
            }
            return;
        }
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
    if (TakeFieldBit(level, tag)) ++frameBit_;
}

bool Node::TakeFieldBit(uint32_t level, BitTag tag) {
    if (stuffAfterCrc_ || (stuffing_ && run_ == kStuffRun)) {
        if (level == lastLevel_) {
            DetectError(ErrorKind::Stuff, tag, bit_);
            return false;
        }
        stuffAfterCrc_ = false;
        lastLevel_ = level;
        run_ = 1;
        return true;
    }
    if (stuffing_) {
        run_ = level == lastLevel_ ? run_ + 1 : 1;
        lastLevel_ = level;
    }
    const bool last = index_in_ + 1 == length_;
    switch (field_) {
        case Field::CrcDelim:
            if (level == kDominant) {
                DetectError(ErrorKind::Form, tag, bit_);
                return false;
            }
            EnterField(Field::AckSlot, 1);
            ackDriven_ = !transmitting_ && config_.acknowledges && crc_ == rxCrc_;
            return true;
        case Field::AckSlot:
            if (transmitting_ && level != kDominant) {
                DetectError(ErrorKind::Ack, tag, bit_);
                return false;
            }
            if (ackDriven_) {
                // A successful reception: counted down now, however the frame ends.
                if (rec_ >= kPassiveLimit) {
                    SetRec(kRecAfterPassiveReception);
                } else if (rec_ > 0) {
                    ChangeCounters(0, -1);
                }
            }
            ackDriven_ = false;
            EnterField(Field::AckDelim, 1);
            return true;
        case Field::AckDelim:
            if (level == kDominant) {
                DetectError(ErrorKind::Form, tag, bit_);
                return false;
            }
            if (!transmitting_ && crc_ != rxCrc_) {
                // Signalled from the bit after the ACK delimiter, where its flag begins.
                DetectError(ErrorKind::Crc, {EOF, 0}, bit_ + 1);
                return false;
            }
            EnterField(Field::Eof, static_cast<int32_t>(kEofBits));
            return true;
        case Field::Eof:
            if (level == kDominant) {
                if (index_in_ == kEofIndexLast && !transmitting_) {
                    StartOverload(OverloadCause::LastEofBit);
                } else {
                    DetectError(ErrorKind::Form, tag, bit_);
                }
                return false;
            }
            if (index_in_ == kEofIndexAccepted && !transmitting_) Emit(EventKind::FrameReceived, bit_);
            if (index_in_ == kEofIndexLast) {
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
            ++index_in_;
            return true;
        default: break;
    }
    crc_ = field_ == Field::Crc ? crc_ : CrcStep(crc_, level);
    value_ = value_ << 1 | level;
    if (field_ == Field::Data && (index_in_ & 7) == 7) {
        rx_[DataOffset(rx_.data()) + static_cast<uint32_t>(index_in_ >> 3)] = static_cast<uint8_t>(value_);
        value_ = 0;
    }
    if (!last) {
        ++index_in_;
        return true;
    }
    switch (field_) {
        case Field::IdBase:
            identifier_ = value_;
            EnterField(Field::Bit12, 1);
            break;
        case Field::Bit12:
            bit12_ = level != 0;
            EnterField(Field::Ide, 1);
            break;
        case Field::Ide:
            extended_ = level != 0;
            if (extended_) {
                EnterField(Field::IdExt, static_cast<int32_t>(kIdExtBits));
            } else {
                remote_ = bit12_;
                EnterField(Field::R0, 1);
            }
            break;
        case Field::IdExt:
            identifier_ = identifier_ << kIdBaseShiftExtended | value_;
            EnterField(Field::Rtr, 1);
            break;
        case Field::Rtr:
            remote_ = level != 0;
            EnterField(Field::R1, 1);
            break;
        case Field::R1: EnterField(Field::R0, 1); break;
        case Field::R0: EnterField(Field::Dlc, static_cast<int32_t>(kDlcBits)); break;
        case Field::Dlc:
            dlc_ = value_;
            dataBytes_ = remote_ ? 0 : std::min(dlc_, kMaxDataBytes);
            rx_[0] = static_cast<uint8_t>((extended_ ? kInfoExtended : 0) | (remote_ ? kInfoRemote : 0) | dlc_);
            PutIdentifier(rx_.data(), identifier_, extended_ ? kExtendedIdBytes : kStandardIdBytes);
            if (dataBytes_ > 0) {
                EnterField(Field::Data, static_cast<int32_t>(dataBytes_ * kDataByteBits));
            } else {
                EnterField(Field::Crc, static_cast<int32_t>(kCrcBits));
            }
            break;
        case Field::Data: EnterField(Field::Crc, static_cast<int32_t>(kCrcBits)); break;
        case Field::Crc:
            rxCrc_ = static_cast<uint16_t>(value_);
            stuffing_ = false;
            stuffAfterCrc_ = run_ == kStuffRun;
            EnterField(Field::CrcDelim, 1);
            break;
        default: break;
    }
    return true;
}

void Node::DetectError(ErrorKind kind, BitTag tag, int64_t at, bool countsForTransmitter) {
    const bool inFrame = mode_ == Mode::Frame;
    const bool txRole = inFrame ? transmitting_ : txRole_;
    // A bit error in an active error flag or an overload flag counts 8 for either role.
    const bool inDominantFlag = mode_ == Mode::Flag && flag_ != FlagKind::Passive;
    const NodeState before = state_;
    Emit(EventKind::ErrorDetected, at, 0, kind, tag);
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
    if (mode_ == Mode::BusOff) return;
    const bool passive = before != NodeState::ErrorActive || config_.listenOnly;
    StartFlag(passive ? FlagKind::Passive : FlagKind::Active, passive ? 0 : 1);
}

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

void Node::StartOverload(OverloadCause cause) {
    txRole_ = wasTransmitter_;
    ackErrorException_ = false;
    StartFlag(FlagKind::Overload, static_cast<uint8_t>(cause));
}

void Node::TakeFlagBit(uint32_t level) {
    if (flag_ != FlagKind::Passive) {
        if (level != kDominant) {
            DetectError(ErrorKind::Bit, {0, static_cast<int32_t>(count_)}, bit_);
            return;
        }
        if (++count_ == kFlagBits) mode_ = Mode::FlagTail;
        return;
    }
    equalRun_ = count_ > 0 && level == equalLevel_ ? equalRun_ + 1 : 1;
    equalLevel_ = level;
    ++count_;
    if (level == kDominant && !dominantInFlag_) {
        dominantInFlag_ = true;
        if (ackErrorException_) ChangeCounters(static_cast<int32_t>(kCounterStep), 0);
        ackErrorException_ = false;
    }
    if (equalRun_ == kFlagBits) mode_ = Mode::FlagTail;
}

void Node::TakeTailBit(uint32_t level) {
    if (level != kDominant) {
        mode_ = Mode::Delimiter;
        count_ = 1;
        Emit(errorFlag_ ? EventKind::ErrorDelimiter : EventKind::OverloadDelimiter, bit_);
        return;
    }
    ++dominantAfterFlag_;
    if (dominantAfterFlag_ == 1 && errorFlag_ && !txRole_) ChangeCounters(0, static_cast<int32_t>(kCounterStep));
    if (dominantAfterFlag_ % kDominantsPerStep == 0) {
        if (txRole_) {
            ChangeCounters(static_cast<int32_t>(kCounterStep), 0);
        } else {
            ChangeCounters(0, static_cast<int32_t>(kCounterStep));
        }
    }
}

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
    count_ = 0;
    if (suspend) {
        mode_ = Mode::Suspend;
        Emit(EventKind::SuspendTransmission, bit_ + 1);
    } else {
        mode_ = Mode::Idle;
    }
}

void Node::EndAttempt(bool delivered) {
    if (queued_ == 0) return;
    if (!delivered) Emit(EventKind::FrameDropped, bit_);
    head_ = (head_ + 1) % kTxQueueSlots;
    --queued_;
    txBuilt_ = false;
}

void Node::TickQuantum(uint32_t level) {
    const BitTiming& t = config_.timing;
    const bool edge = level == kDominant && lastQuantumLevel_ != kDominant && lastSampled_ != kDominant;
    lastQuantumLevel_ = level;
    if (edge && !synced_) {
        if (AwaitsStartOfFrame()) {
            quantum_ = 0;  // hard synchronisation: this quantum is the sync segment
            lengthen_ = 0;
            bitEnd_ = t.QuantaPerBit();
            drive_ = next_;
            synced_ = true;
        } else if (quantum_ != 0) {
            const uint32_t samplePoint = t.tseg1 + lengthen_;
            if (quantum_ <= samplePoint) {
                // Positive phase error: the edge came late; phase segment 1 grows.
                if (!(transmitting_ && drive_ == kDominant)) {
                    const uint32_t jump = std::min(quantum_, t.sjw);
                    lengthen_ += jump;
                    bitEnd_ += jump;
                    synced_ = true;
                }
            } else {
                // Negative phase error: the edge came early; phase segment 2 shrinks.
                const uint32_t error = bitEnd_ - quantum_;
                synced_ = true;
                if (error <= t.sjw) {
                    quantum_ = 0;
                    lengthen_ = 0;
                    bitEnd_ = t.QuantaPerBit();
                    drive_ = next_;
                } else {
                    bitEnd_ -= t.sjw;
                }
            }
        }
    }
    if (quantum_ == t.tseg1 + lengthen_) {
        lastSampled_ = level;
        synced_ = false;
        Sample(level);
    }
    if (++quantum_ >= bitEnd_) {
        quantum_ = 0;
        lengthen_ = 0;
        bitEnd_ = t.QuantaPerBit();
        drive_ = next_;
    }
}

}  // namespace candev::net
