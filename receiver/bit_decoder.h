// Receiver of a classical CAN frame (ISO 11898-1) from bus levels, one value
// per bit time, 0 dominant and 1 recessive: hard synchronisation on the start
// of frame, destuffing, field decoding, CRC-15 check and form checks.
#pragma once

#include <cstdint>
#include <vector>

#include "receiver/canonical_image.h"
#include "receiver/detected_error.h"
#include "receiver/frame_fields.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev {

enum class DecodeState : uint8_t {
    Idle,      // no start of frame seen yet
    InFrame,   // between start of frame and the last EOF bit
    Complete,  // the frame ended without error
    Failed,    // an error was detected; see DecodedFrame::error
};

// True once a frame ended, with or without an error.
inline bool IsFinished(DecodeState state) { return state == DecodeState::Complete || state == DecodeState::Failed; }

// What a receiver made of one frame. Positions count bus bits handed to the
// decoder from its start (or Reset), idle bits before the start of frame included.
struct DecodedFrame {
    DecodeState state = DecodeState::Idle;
    int32_t start = kNoPosition;  // bus position of the start-of-frame bit
    // Canonical image (see CanonicalImage); on error it holds the fields
    // decoded so far, named in decodedFields.
    FrameImage image{};
    uint32_t decodedFields = 0;  // FieldTag bits of the fields received completely
    uint16_t receivedCrc = 0;    // the CRC sequence as received
    uint16_t computedCrc = 0;    // the CRC over the received SOF..data bits
    bool acknowledged = false;   // ACK slot dominant
    bool overload = false;       // dominant last EOF bit: an overload condition, not an error
    // One tag per bus bit from the start of frame, stuff bits included, in the
    // encoder's vocabulary: tags[k] describes bus bit start + k.
    std::vector<BitTag> tags;
    DetectedError error;  // kind None unless state is Failed
};

// Bit-by-bit receiver, for simulated nodes and the sampled decoder alike.
// Reusing one decoder (Reset) keeps its storage: no allocation per frame once
// the tag list has grown.
class BitDecoder {
public:
    BitDecoder();
    // Forgets the frame: Idle, position 0, storage kept.
    void Reset();
    // Takes the bus level of the next bit time; returns the state after it.
    // Levels after Complete or Failed are ignored.
    DecodeState Push(uint32_t level);
    // Tag the next bus bit will carry (STUFF set when a stuff bit is due);
    // before the start of frame {SOF, 0}. Until the IDE bit is read, the bit
    // after the base identifier is named RTR, as in a standard frame.
    BitTag NextTag() const;
    // True when the next bit is the ACK slot and the CRC matched: a receiver
    // drives it dominant.
    bool WillAcknowledge() const;
    // Bus bits taken so far, idle bits included.
    int32_t Position() const { return position_; }
    const DecodedFrame& Frame() const { return frame_; }

private:
    using Field = frame_fields::Field;
    void TakeFieldBit(uint32_t level);
    void Enter(Field field, uint32_t length);
    void EndField();
    void Fail(const DetectedError& error);
    uint32_t FlagOf(Field field) const { return frame_fields::FlagOf(field, extended_); }

    DecodedFrame frame_;
    int32_t position_ = 0;
    Field field_;
    int32_t index_ = 0;
    int32_t length_ = 0;
    bool stuffing_ = false;     // inside SOF..CRC, where stuff bits are expected
    uint32_t lastLevel_ = 1;
    uint32_t run_ = 0;          // equal levels in a row, stuff bits included
    uint32_t value_ = 0;        // bits of the current field, most significant first
    uint32_t identifier_ = 0;
    uint16_t crc_ = 0;          // CRC register over SOF..data
    bool extended_ = false;
    bool remote_ = false;
    uint32_t dataBytes_ = 0;
};

// Decodes the first frame in levels (LSB-first packed bus bits, from an idle
// bus) into out, reusing its storage; returns out.state.
DecodeState DecodeBits(const BitVector& levels, DecodedFrame& out);
// Same, for one level per byte (0 or 1).
DecodeState DecodeLevels(const uint8_t* levels, int32_t count, DecodedFrame& out);

}  // namespace candev
