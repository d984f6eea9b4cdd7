// Receiver of a frame of either format of ISO 11898-1:2015, classical or FD,
// from bus levels, one value per bit time, 0 dominant and 1 recessive: hard
// synchronisation on the start of frame, dynamic destuffing, the FD frame's
// fixed stuff bits and stuff count, CRC-15, -17 or -21, and form checks.
#pragma once

#include <cstdint>
#include <vector>

#include "receiver/bit_decoder.h"
#include "receiver/detected_error.h"
#include "receiver/frame_fields.h"
#include "synth/bit_vector.h"
#include "synth/fd_frame.h"
#include "synth/frame_bits.h"

namespace candev {

// What a receiver made of one frame. Positions count bus bits handed to the
// decoder from its start (or Reset), idle bits before the start of frame included.
struct FdDecodedFrame {
    DecodeState state = DecodeState::Idle;
    int32_t start = kNoPosition;  // bus position of the start-of-frame bit
    // The canonical frame (CanonicalFdFrame); on error the fields decoded so
    // far, named in decodedFields. fd stays false until a recessive FDF.
    FdFrame frame = [] {
        FdFrame f;
        f.fd = false;
        return f;
    }();
    uint32_t decodedFields = 0;       // FieldTag bits of the fields received completely
    uint32_t receivedCrc = 0;         // the CRC sequence as received
    uint32_t computedCrc = 0;         // the CRC the receiver computed over the frame
    uint32_t crcBits = 0;             // 15, 17 or 21 once the DLC is known
    uint32_t receivedStuffCount = 0;  // FD: the stuff count field as received (Gray code and parity)
    uint32_t computedStuffCount = 0;  // FD: the field the receiver's own count gives
    bool acknowledged = false;        // ACK slot dominant
    bool overload = false;            // dominant last EOF bit: an overload condition, not an error
    // With a recessive BRS: its bus position (the data bit rate from its sample
    // point) and the CRC delimiter's (nominal again from its sample point).
    int32_t switchPosition = kNoPosition;
    int32_t switchBackPosition = kNoPosition;
    // One tag per bus bit from the start of frame, stuff bits of both kinds
    // included, in the encoder's vocabulary: tags[k] describes bus bit start + k.
    std::vector<BitTag> tags;
    // A stuff count differing from the receiver's own is a CRC error, as the
    // standard classifies it; receivedStuffCount tells the two apart.
    DetectedError error;

    // True when the CRC and, in FD frames, the stuff count match.
    bool ChecksMatch() const { return receivedCrc == computedCrc && receivedStuffCount == computedStuffCount; }
};

// Bit-by-bit receiver of both formats. Reusing one decoder (Reset) keeps its
// storage. An FD frame's recessive res bit is taken as a form error.
class FdBitDecoder {
public:
    FdBitDecoder();
    // Forgets the frame: Idle, position 0, storage kept.
    void Reset();
    // Takes the bus level of the next bit time; returns the state after it.
    // Levels after Complete or Failed are ignored.
    DecodeState Push(uint32_t level);
    // Tag the next bus bit will carry (STUFF set when a stuff bit of either
    // kind is due); before the start of frame {SOF, 0}. Until read, the bit
    // after the base identifier is named RTR, and the bit where FDF may stand
    // R0 (base) or R1 (extended), as in a classical frame.
    BitTag NextTag() const;
    // True when the next bit is the ACK slot and the checks matched: a receiver drives it dominant.
    bool WillAcknowledge() const;
    // True between a recessive BRS and the CRC delimiter: the rest of the bit
    // last taken, after its sample point, runs at the data bit rate. An error
    // ends the data phase: error flags go at the nominal rate.
    bool InDataPhase() const {
        return frame_.state == DecodeState::InFrame && frame_.switchPosition != kNoPosition &&
               frame_.switchBackPosition == kNoPosition;
    }
    // Bus bits taken so far, idle bits included.
    int32_t Position() const { return position_; }
    const FdDecodedFrame& Frame() const { return frame_; }

private:
    using Field = frame_fields::Field;
    enum class Stuffing : uint8_t { None, Dynamic, Fixed };
    bool StuffDue() const;
    void TakeFieldBit(uint32_t level);
    void Enter(Field field, uint32_t length);
    void EndField();
    void EndData();
    void Fail(const DetectedError& error);
    uint32_t FlagOf(Field field) const { return frame_fields::FlagOf(field, extended_); }
    void StepFdCrcs(uint32_t level);

    // The CRC registers still running: all three until FDF, then those of the format.
    static constexpr uint8_t kCrc15 = 1;
    static constexpr uint8_t kCrc17 = 2;
    static constexpr uint8_t kCrc21 = 4;

    FdDecodedFrame frame_;
    int32_t position_ = 0;
    Field field_;
    uint32_t flag_;             // FlagOf(field_)
    uint8_t crcs_ = kCrc15 | kCrc17 | kCrc21;
    int32_t index_ = 0;
    int32_t length_ = 0;
    Stuffing stuffing_ = Stuffing::None;
    uint32_t lastLevel_ = 1;
    uint32_t run_ = 0;          // equal levels in a row, stuff bits included
    uint32_t fixedBits_ = 0;    // bits of the FD CRC field so far, fixed stuff bits included
    uint32_t dynamicStuff_ = 0; // dynamic stuff bits taken
    uint32_t value_ = 0;        // bits of the current field, most significant first
    uint32_t identifier_ = 0;
    uint16_t crc15_ = 0;        // CRC-15 over SOF..data without stuff bits
    uint32_t crc17_ = 0;        // CRC-17 and CRC-21 over SOF..data with stuff bits, then the stuff count
    uint32_t crc21_ = 0;
    bool extended_ = false;
    bool remote_ = false;
    uint32_t dataBytes_ = 0;
};

// Decodes the first frame in levels (LSB-first packed bus bits, from an idle
// bus) into out, reusing its storage; returns out.state.
DecodeState DecodeFdBits(const BitVector& levels, FdDecodedFrame& out);

}  // namespace candev
