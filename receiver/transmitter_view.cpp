#include "receiver/transmitter_view.h"

#include "synth/frame_layout.h"

namespace candev {

namespace {

constexpr uint32_t kStuffErrorRun = kStuffRun + 1;  // equal levels that break the stuff rule
constexpr uint32_t kStuffedFields = SOF | ID_BASE | SRR | IDE | ID_EXT | RTR | R1 | R0 | DLC | DATA | CRC | STUFF;
constexpr uint32_t kFixedFormFields = CRC_DELIM | ACK_DELIM | EOF;

// Bits in which a transmitter driving recessive may see dominant without an
// error: another node with a lower identifier (or a data frame against a
// remote one) won. Stuff bits carry the tag of the bit after them, so those
// inside the arbitration field pass too.
bool InArbitration(const BitTag& tag, bool extended) {
    constexpr uint32_t kArbitrationFields = ID_BASE | SRR | ID_EXT | RTR;
    if ((tag.flags & kArbitrationFields) != 0) return true;
    return extended && (tag.flags & IDE) != 0;
}

}  // namespace

TransmitterMonitor::TransmitterMonitor(const FrameBits& sent)
    : sent_(&sent), extended_(FindTag(sent, SRR) >= 0) {}

uint32_t TransmitterMonitor::NextDrive() const {
    if (IsFinished(verdict_.state) || verdict_.arbitrationLost != kNoPosition) return kRecessive;
    if (position_ >= sent_->stuffed.count) return kRecessive;
    return GetBit(sent_->stuffed, position_);
}

void TransmitterMonitor::Fail(ErrorKind kind, int32_t position, BitTag tag) {
    verdict_.error = {kind, position, position + 1, tag};
    verdict_.state = DecodeState::Failed;
}

DecodeState TransmitterMonitor::Push(uint32_t busLevel) {
    if (IsFinished(verdict_.state)) return verdict_.state;
    busLevel = busLevel != 0 ? kRecessive : kDominant;
    const int32_t here = position_;
    const uint32_t drive = NextDrive();
    ++position_;
    asReceiver_.Push(busLevel);
    if (verdict_.arbitrationLost != kNoPosition || here >= sent_->stuffed.count) {
        // A receiver now: the bus decides the rest.
        const DecodedFrame& frame = asReceiver_.Frame();
        verdict_.state = frame.state;
        verdict_.acknowledged = frame.acknowledged;
        verdict_.error = frame.error;
        return verdict_.state;
    }
    verdict_.state = DecodeState::InFrame;
    const BitTag tag = sent_->tags[static_cast<size_t>(here)];

    // Bit monitoring.
    if (busLevel != drive) {
        const bool overwritten = drive == kRecessive && busLevel == kDominant;
        if (overwritten && InArbitration(tag, extended_)) {
            verdict_.arbitrationLost = here;
            const DecodedFrame& frame = asReceiver_.Frame();
            verdict_.state = frame.state;
            verdict_.error = frame.error;
            return verdict_.state;
        }
        if (!(overwritten && tag.flags == ACK_SLOT)) {
            Fail(ErrorKind::Bit, here, tag);
            return verdict_.state;
        }
    }
    // The stuff rule, checked on the bus from SOF through the CRC.
    if ((tag.flags & kStuffedFields) != 0) {
        run_ = busLevel == lastLevel_ ? run_ + 1 : 1;
        lastLevel_ = busLevel;
        if (run_ == kStuffErrorRun) {
            Fail(ErrorKind::Stuff, here, tag);
            return verdict_.state;
        }
    }
    if (tag.flags == ACK_SLOT) {
        if (busLevel == kRecessive) {
            Fail(ErrorKind::Ack, here, tag);
            return verdict_.state;
        }
        verdict_.acknowledged = true;
    }
    // For the transmitter the last EOF bit is fixed-form as well.
    if ((tag.flags & kFixedFormFields) != 0 && busLevel == kDominant) {
        Fail(ErrorKind::Form, here, tag);
        return verdict_.state;
    }
    if (position_ == sent_->stuffed.count) verdict_.state = DecodeState::Complete;
    return verdict_.state;
}

TransmitterVerdict ViewAsTransmitter(const FrameBits& sent, const BitVector& bus) {
    TransmitterMonitor monitor(sent);
    for (int32_t i = 0; i < bus.count; ++i) {
        if (IsFinished(monitor.Push(GetBit(bus, i)))) break;
    }
    return monitor.Verdict();
}

}  // namespace candev
