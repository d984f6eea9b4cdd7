/*
 * Turns bus levels into one frame, a level per Push, without knowing the format until the bit
 * where FDF may stand. Within a frame a level is either a stuff bit, which Push checks and
 * consumes, or a field bit, which TakeFieldBit collects; Push handles data bits on a shorter path
 * of its own. After a field's last bit EndField stores the value and Enter prepares the next
 * field. Stuffing mode and running CRC registers change along the way, as format and length become
 * known. An error or the last EOF bit parks the decoder in Done until Reset.
 */
#include "receiver/fd_bit_decoder.h"

#include "synth/crc15.h"
#include "synth/fd_crc.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

using namespace frame_fields;

constexpr size_t kLongestFrameBits = 800;
// The FDF bit and a stuff bit before it.
constexpr size_t kFormatLookBack = 2;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kFixedStuffSpacing = 5;  // a fixed stuff bit, then four field bits

}  // namespace

FdBitDecoder::FdBitDecoder() : field_(Field::Idle), flag_(SOF) {
    frame_.tags.reserve(kLongestFrameBits);
}

// The tag vector is moved out and back so that its capacity outlives the fresh FdDecodedFrame.
// crc17_ and crc21_ get their real start values at the start of frame; crc15_ starts from the 0
// set here.
void FdBitDecoder::Reset() {
    std::vector<BitTag> tags = std::move(frame_.tags);
    tags.clear();
    frame_ = FdDecodedFrame{};
    frame_.tags = std::move(tags);
    position_ = 0;
    field_ = Field::Idle;
    flag_ = SOF;
    index_ = 0;
    length_ = 0;
    stuffing_ = Stuffing::None;
    lastLevel_ = 1;
    run_ = 0;
    crcs_ = kCrc15 | kCrc17 | kCrc21;
    fixedBits_ = 0;
    dynamicStuff_ = 0;
    value_ = 0;
    identifier_ = 0;
    crc15_ = 0;
    crc17_ = 0;
    crc21_ = 0;
    extended_ = false;
    remote_ = false;
    dataBytes_ = 0;
}

bool FdBitDecoder::StuffDue() const {
    switch (stuffing_) {
        case Stuffing::Dynamic: return run_ == kStuffRun;
        // Counted, not derived from the levels: bits 0, 5, 10 and so on are stuff bits. A 4-bit
        // stuff count and a 17-bit CRC are 21 field bits, which take 6 stuff bits, 27 in all.
        case Stuffing::Fixed: return fixedBits_ % kFixedStuffSpacing == 0;
        case Stuffing::None: return false;
    }
    return false;
}

BitTag FdBitDecoder::NextTag() const {
    if (StuffDue()) {
        // A stuff bit after the last CRC bit of a classical frame repeats that bit's tag.
        if (field_ == Field::CrcDelim) return {CRC | STUFF, static_cast<int32_t>(kCrcBits) - 1};
        // flag_ and index_ already describe the bit to come, so a stuff bit is named after the
        // field bit following it: five equal levels ending on the base identifier's last bit give
        // {RTR | STUFF, 0}.
        return {flag_ | STUFF, index_};
    }
    return {flag_, index_};
}

void FdBitDecoder::StepFdCrcs(uint32_t level) {
    if (crcs_ & kCrc17) crc17_ = Crc17Step(crc17_, level);
    if (crcs_ & kCrc21) crc21_ = Crc21Step(crc21_, level);
}

// The field test is needed: early in a frame both CRC values are still 0, so ChecksMatch alone
// would hold.
bool FdBitDecoder::WillAcknowledge() const { return field_ == Field::AckSlot && frame_.ChecksMatch(); }

DecodeState FdBitDecoder::Push(uint32_t level) {
    level = level != 0 ? 1 : 0;
    // Stuffing is dynamic throughout the data field, so run_ alone replaces StuffDue. Bits taken
    // here bypass the general path below, so a change to its tag, run, CRC or byte handling has to
    // be made here too.
    if (field_ == Field::Data && run_ != kStuffRun) {
        // Most bits of a long frame: a data bit with no stuff bit due.
        ++position_;
        frame_.tags.push_back({DATA, index_});
        run_ = level == lastLevel_ ? run_ + 1 : 1;
        lastLevel_ = level;
        value_ = value_ << 1 | level;
        // One register is left by now, chosen at the format bit or the DLC.
        switch (crcs_) {
            case kCrc15: crc15_ = Crc15Step(crc15_, level); break;
            case kCrc17: crc17_ = Crc17Step(crc17_, level); break;
            default: crc21_ = Crc21Step(crc21_, level); break;
        }
        if ((static_cast<uint32_t>(index_) & (kBitsPerByte - 1)) == kBitsPerByte - 1) {
            frame_.frame.data[static_cast<uint32_t>(index_) / kBitsPerByte] = static_cast<uint8_t>(value_ & kByteMask);
            value_ = 0;
        }
        if (++index_ == length_) EndField();
        return frame_.state;
    }
    if (field_ == Field::Done) return frame_.state;
    const int32_t here = position_++;
    if (field_ == Field::Idle) {
        if (level != kDominant) return DecodeState::Idle;
        // Hard synchronisation: this dominant bit is the start of frame.
        frame_.start = here;
        frame_.state = DecodeState::InFrame;
        stuffing_ = Stuffing::Dynamic;
        // Idle levels leave no trace in the run: the dominant bit differs from this 1 and so
        // counts as the first of its run when the code below takes it as the Sof field.
        lastLevel_ = 1;
        run_ = 0;
        crc17_ = kCrc17Initial;
        crc21_ = kCrc21Initial;
        Enter(Field::Sof, kOneBit);
    }
    if (StuffDue()) {
        const BitTag tag = NextTag();
        frame_.tags.push_back(tag);
        // Both kinds of stuff bit must be the opposite of the bit before. The error flag starts
        // one bit later, at here + 1.
        if (level == lastLevel_) {
            Fail({ErrorKind::Stuff, here, here + 1, tag});
            return frame_.state;
        }
        lastLevel_ = level;
        if (stuffing_ == Stuffing::Fixed) {
            ++fixedBits_;
            return frame_.state;
        }
        // The FD CRCs cover dynamic stuff bits and CRC-15 does not, so crc15_ is not stepped here.
        // The stuff bit also opens the next run: after 00000 and a stuffed 1, four more 1s make
        // another one due.
        ++dynamicStuff_;
        run_ = 1;
        StepFdCrcs(level);
        // From the delimiter on, long runs are legal, such as the recessive EOF bits, so stuffing
        // has to end here.
        if (field_ == Field::CrcDelim) stuffing_ = Stuffing::None;
        return frame_.state;
    }
    // The order matters. TakeFieldBit may end the field, which changes flag_ and index_ and may
    // rename the newest tags, so the tag goes in first. The counts are updated before it too:
    // EndField reads run_ after the CRC, and EndData zeroes fixedBits_ for the bit after this one.
    frame_.tags.push_back({flag_, index_});
    if (stuffing_ == Stuffing::Dynamic) {
        run_ = level == lastLevel_ ? run_ + 1 : 1;
    } else if (stuffing_ == Stuffing::Fixed) {
        ++fixedBits_;
    }
    lastLevel_ = level;
    TakeFieldBit(level);
    return frame_.state;
}

// extended_ must be set before the call, as the flag depends on it. identifier_ is deliberately
// not cleared, because it runs on across both identifier fields.
void FdBitDecoder::Enter(Field field, uint32_t length) {
    field_ = field;
    flag_ = FlagOf(field);
    index_ = 0;
    length_ = static_cast<int32_t>(length);
    value_ = 0;
}

void FdBitDecoder::Fail(const DetectedError& error) {
    frame_.error = error;
    frame_.state = DecodeState::Failed;
    field_ = Field::Done;
}

void FdBitDecoder::TakeFieldBit(uint32_t level) {
    const int32_t here = position_ - 1;
    value_ = value_ << 1 | level;
    // Relies on the order of Field: everything up to Data enters the CRC. The FD CRCs take the
    // stuff count as well, and no register takes the CRC bits themselves.
    if (field_ <= Field::Data) {
        if (crcs_ & kCrc15) crc15_ = Crc15Step(crc15_, level);
        StepFdCrcs(level);
    } else if (field_ == Field::StuffCount) {
        StepFdCrcs(level);
    }
    switch (field_) {
        case Field::IdBase:
        case Field::IdExt: identifier_ = identifier_ << 1 | level; break;
        case Field::Res:
            // Without the protocol exception a recessive res bit breaks the frame's form.
            if (level != kDominant) return Fail({ErrorKind::Form, here, here + 1, {RES, 0}});
            break;
        case Field::Data:
            if (static_cast<uint32_t>(index_) % kBitsPerByte == kBitsPerByte - 1) {
                frame_.frame.data[static_cast<uint32_t>(index_) / kBitsPerByte] = static_cast<uint8_t>(value_ & kByteMask);
                value_ = 0;
            }
            break;
        case Field::CrcDelim:
            // Recorded before the level is checked, so it is set even when the delimiter turns out
            // to be a form error.
            if (frame_.switchPosition != kNoPosition) frame_.switchBackPosition = here;
            [[fallthrough]];
        case Field::AckSlot:
        case Field::AckDelim:
        case Field::Eof: {
            // A stuff count differing from the receiver's own is a CRC error too.
            const DetectedError error =
                TrailerBit(field_, index_, level, here, frame_.ChecksMatch(), frame_.acknowledged, frame_.overload);
            if (error.kind != ErrorKind::None) return Fail(error);
            break;
        }
        default: break;
    }
    if (++index_ == length_) EndField();
}

void FdBitDecoder::EndData() {
    // A classical frame keeps dynamic stuffing through its CRC.
    if (!frame_.frame.fd) return Enter(Field::Crc, kCrcBits);
    // The dynamic count is final here: when five equal levels end the data, the first fixed stuff
    // bit takes the place of a dynamic one.
    frame_.computedStuffCount = StuffCountField(dynamicStuff_);
    stuffing_ = Stuffing::Fixed;
    fixedBits_ = 0;
    Enter(Field::StuffCount, kStuffCountBits);
}

void FdBitDecoder::EndField() {
    // Done before the switch moves field_ on; the Ide and Format cases then correct flags set
    // under a provisional name.
    frame_.decodedFields |= FlagOf(field_);
    FdFrame& f = frame_.frame;
    switch (field_) {
        case Field::Sof: return Enter(Field::IdBase, kIdBaseBits);
        case Field::IdBase:
            f.identifier = identifier_;
            return Enter(Field::BaseEnd, kOneBit);
        case Field::BaseEnd: remote_ = value_ != 0; return Enter(Field::Ide, kOneBit);
        case Field::Ide:
            extended_ = value_ != 0;
            if (!extended_) return Enter(Field::Format, kOneBit);
            // Extended: the bit after the base identifier was SRR, not RTR.
            f.extended = true;
            frame_.decodedFields = (frame_.decodedFields & ~uint32_t{RTR}) | SRR;
            RenameBaseEndSrr(frame_.tags);
            remote_ = false;
            // Puts the base bits in their final place in case the frame fails before the extension
            // is complete: 0x123 becomes 0x48C0000.
            f.identifier = identifier_ << kIdBaseShiftExtended;
            return Enter(Field::IdExt, kIdExtBits);
        case Field::IdExt:
            f.identifier = identifier_;
            return Enter(Field::Rtr, kOneBit);
        case Field::Rtr: remote_ = value_ != 0; return Enter(Field::Format, kOneBit);
        case Field::Format:
            if (value_ == 0) {
                // Only a dominant bit here proves that the earlier bit was RTR, so remote is
                // published now.
                crcs_ = kCrc15;
                f.remote = remote_;
                if (extended_) return Enter(Field::R0, kOneBit);
                return Enter(Field::Dlc, kDlcBits);
            }
            // FDF recessive: an FD frame, whose RRS bit says nothing.
            f.fd = true;
            // The choice between these two depends on the data length, so both run until the DLC.
            crcs_ = kCrc17 | kCrc21;
            // The bit, and a stuff bit before it, were named by the classical reading.
            for (size_t k = 0; k < kFormatLookBack && k < frame_.tags.size(); ++k) {
                BitTag& tag = frame_.tags[frame_.tags.size() - 1 - k];
                if ((tag.flags & (R0 | R1)) != 0) tag.flags = (tag.flags & STUFF) | FDF;
            }
            frame_.decodedFields = (frame_.decodedFields & ~uint32_t{R0 | R1}) | FDF;
            return Enter(Field::Res, kOneBit);
        case Field::R0: return Enter(Field::Dlc, kDlcBits);
        case Field::Res: return Enter(Field::Brs, kOneBit);
        case Field::Brs:
            f.brs = value_ != 0;
            if (f.brs) frame_.switchPosition = position_ - 1;
            return Enter(Field::Esi, kOneBit);
        case Field::Esi: f.esi = value_ != 0; return Enter(Field::Dlc, kDlcBits);
        case Field::Dlc:
            f.dlc = static_cast<uint8_t>(value_);
            // Asked only once the format, remote flag and DLC are stored. In an FD frame DLC 9
            // means 12 bytes, so CRC-17 and 96 data bits.
            dataBytes_ = f.Length();
            frame_.crcBits = f.fd ? FdCrcBits(dataBytes_) : kCrcBits;
            if (f.fd) crcs_ = frame_.crcBits == kCrc17Bits ? kCrc17 : kCrc21;
            // An empty field must be skipped: index_ is incremented before it is compared with
            // length_, so a length of 0 would never match.
            if (dataBytes_ == 0) return EndData();
            return Enter(Field::Data, dataBytes_ * kBitsPerByte);
        case Field::Data: return EndData();
        case Field::StuffCount:
            frame_.receivedStuffCount = value_;
            return Enter(Field::Crc, frame_.crcBits);
        case Field::Crc:
            // A mismatch is not reported yet; it surfaces at the ACK delimiter.
            frame_.receivedCrc = value_;
            if (f.fd) {
                frame_.computedCrc = frame_.crcBits == kCrc17Bits ? crc17_ : crc21_;
                stuffing_ = Stuffing::None;
            } else {
                frame_.computedCrc = crc15_;
                // The stuff rule covers the CRC's last bit: a stuff bit may still follow it.
                stuffing_ = run_ == kStuffRun ? Stuffing::Dynamic : Stuffing::None;
            }
            return Enter(Field::CrcDelim, kOneBit);
        case Field::CrcDelim:
        case Field::AckSlot:
        case Field::AckDelim: return Enter(NextTrailerField(field_), TrailerFieldBits(NextTrailerField(field_)));
        case Field::Eof:
            frame_.state = DecodeState::Complete;
            field_ = Field::Done;
            return;
        default: return;
    }
}

// If the levels run out inside a frame, the result is InFrame with the fields decoded so far.
DecodeState DecodeFdBits(const BitVector& levels, FdDecodedFrame& out) {
    return DecodeFirstFrame<FdBitDecoder>(levels.count, [&levels](int32_t i) { return GetBit(levels, i); }, out);
}

}  // namespace candev
