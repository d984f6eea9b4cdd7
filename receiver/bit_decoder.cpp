#include "receiver/bit_decoder.h"

#include "synth/crc15.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

using namespace frame_fields;

constexpr int32_t kLastCrcIndex = kCrcBits - 1;
constexpr size_t kLongestFrameBits = 160;
constexpr uint32_t kByteMask = 0xFF;

}  // namespace

BitDecoder::BitDecoder() : field_(Field::Idle) {
    frame_.tags.reserve(kLongestFrameBits);
}

void BitDecoder::Reset() {
    frame_.state = DecodeState::Idle;
    frame_.start = kNoPosition;
    frame_.image = FrameImage{};
    frame_.decodedFields = 0;
    frame_.receivedCrc = 0;
    frame_.computedCrc = 0;
    frame_.acknowledged = false;
    frame_.overload = false;
    frame_.tags.clear();
    frame_.error = DetectedError{};
    position_ = 0;
    field_ = Field::Idle;
    index_ = 0;
    length_ = 0;
    stuffing_ = false;
    lastLevel_ = 1;
    run_ = 0;
    value_ = 0;
    identifier_ = 0;
    crc_ = 0;
    extended_ = false;
    remote_ = false;
    dataBytes_ = 0;
}

BitTag BitDecoder::NextTag() const {
    if (stuffing_ && run_ == kStuffRun) {
        // A stuff bit after the last CRC bit repeats that bit's tag.
        if (field_ == Field::CrcDelim) return {CRC | STUFF, kLastCrcIndex};
        return {FlagOf(field_) | STUFF, index_};
    }
    return {FlagOf(field_), index_};
}

bool BitDecoder::WillAcknowledge() const {
    return field_ == Field::AckSlot && frame_.receivedCrc == frame_.computedCrc;
}

DecodeState BitDecoder::Push(uint32_t level) {
    if (field_ == Field::Done) return frame_.state;
    level = level != 0 ? 1 : 0;
    const int32_t here = position_++;
    if (field_ == Field::Idle) {
        if (level != kDominant) return DecodeState::Idle;
        // Hard synchronisation: this dominant bit is the start of frame.
        frame_.start = here;
        frame_.state = DecodeState::InFrame;
        stuffing_ = true;
        lastLevel_ = 1;
        run_ = 0;
        Enter(Field::Sof, kOneBit);
    }
    if (stuffing_ && run_ == kStuffRun) {
        const BitTag tag = NextTag();
        frame_.tags.push_back(tag);
        if (level == lastLevel_) {
            Fail({ErrorKind::Stuff, here, here + 1, tag});
            return frame_.state;
        }
        lastLevel_ = level;
        run_ = 1;
        if (field_ == Field::CrcDelim) stuffing_ = false;
        return frame_.state;
    }
    frame_.tags.push_back({FlagOf(field_), index_});
    if (stuffing_) {
        run_ = level == lastLevel_ ? run_ + 1 : 1;
        lastLevel_ = level;
    }
    TakeFieldBit(level);
    return frame_.state;
}

void BitDecoder::Enter(Field field, uint32_t length) {
    field_ = field;
    index_ = 0;
    length_ = static_cast<int32_t>(length);
    value_ = 0;
}

void BitDecoder::Fail(const DetectedError& error) {
    frame_.error = error;
    frame_.state = DecodeState::Failed;
    field_ = Field::Done;
}

void BitDecoder::TakeFieldBit(uint32_t level) {
    const int32_t here = position_ - 1;
    value_ = value_ << 1 | level;
    if (field_ <= Field::Data) {
        // Bit-serial CRC-15 over SOF through the last data bit.
        crc_ = Crc15Step(crc_, level);
    }
    switch (field_) {
        case Field::IdBase:
        case Field::IdExt: identifier_ = identifier_ << 1 | level; break;
        case Field::Data:
            if (static_cast<uint32_t>(index_) % kBitsPerByte == kBitsPerByte - 1) {
                frame_.image[DataOffset(frame_.image.data()) + static_cast<uint32_t>(index_) / kBitsPerByte] =
                    static_cast<uint8_t>(value_ & kByteMask);
                value_ = 0;
            }
            break;
        case Field::CrcDelim:
        case Field::AckSlot:
        case Field::AckDelim:
        case Field::Eof: {
            const DetectedError error = TrailerBit(field_, index_, level, here, frame_.receivedCrc == frame_.computedCrc,
                                                   frame_.acknowledged, frame_.overload);
            if (error.kind != ErrorKind::None) return Fail(error);
            break;
        }
        default: break;
    }
    if (++index_ == length_) EndField();
}

void BitDecoder::EndField() {
    frame_.decodedFields |= FlagOf(field_);
    switch (field_) {
        case Field::Sof: return Enter(Field::IdBase, kIdBaseBits);
        case Field::IdBase:
            PutIdentifier(frame_.image.data(), identifier_, kStandardIdBytes);
            return Enter(Field::BaseEnd, kOneBit);
        case Field::BaseEnd: remote_ = value_ != 0; return Enter(Field::Ide, kOneBit);
        case Field::Ide:
            extended_ = value_ != 0;
            if (!extended_) {
                if (remote_) frame_.image[0] |= kInfoRemote;
                return Enter(Field::Format, kOneBit);
            }
            // Extended: the bit after the base identifier was SRR, not RTR.
            frame_.image[0] |= kInfoExtended;
            frame_.decodedFields = (frame_.decodedFields & ~uint32_t{RTR}) | SRR;
            RenameBaseEndSrr(frame_.tags);
            remote_ = false;
            PutIdentifier(frame_.image.data(), identifier_ << kIdBaseShiftExtended, kExtendedIdBytes);
            return Enter(Field::IdExt, kIdExtBits);
        case Field::IdExt:
            PutIdentifier(frame_.image.data(), identifier_, kExtendedIdBytes);
            return Enter(Field::Rtr, kOneBit);
        case Field::Rtr:
            remote_ = value_ != 0;
            if (remote_) frame_.image[0] |= kInfoRemote;
            return Enter(Field::Format, kOneBit);
        case Field::Format: return extended_ ? Enter(Field::R0, kOneBit) : Enter(Field::Dlc, kDlcBits);
        case Field::R0: return Enter(Field::Dlc, kDlcBits);
        case Field::Dlc:
            frame_.image[0] |= static_cast<uint8_t>(value_);
            dataBytes_ = remote_ ? 0 : (value_ < kMaxDataBytes ? value_ : kMaxDataBytes);
            if (dataBytes_ == 0) return Enter(Field::Crc, kCrcBits);
            return Enter(Field::Data, dataBytes_ * kBitsPerByte);
        case Field::Data: return Enter(Field::Crc, kCrcBits);
        case Field::Crc:
            frame_.receivedCrc = static_cast<uint16_t>(value_);
            frame_.computedCrc = crc_;
            // The stuff rule covers the CRC's last bit: a stuff bit may still follow it.
            stuffing_ = run_ == kStuffRun;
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

DecodeState DecodeLevels(const uint8_t* levels, int32_t count, DecodedFrame& out) {
    return DecodeFirstFrame<BitDecoder>(count, [levels](int32_t i) { return uint32_t{levels[i]}; }, out);
}

DecodeState DecodeBits(const BitVector& levels, DecodedFrame& out) {
    return DecodeFirstFrame<BitDecoder>(levels.count, [&levels](int32_t i) { return GetBit(levels, i); }, out);
}

}  // namespace candev
