// What the classical and the FD receiver read alike: the fields in the order
// they arrive, the tags they carry, the identifier's renamed bit of an
// extended frame and the trailer from the CRC delimiter to the last EOF bit.
#pragma once

#include <cstdint>
#include <vector>

#include "receiver/detected_error.h"
#include "synth/frame_bits.h"

namespace candev::frame_fields {

// The fields in the order they arrive. A classical receiver never enters
// Res through Esi, nor StuffCount.
enum class Field : uint8_t {
    Idle,
    Sof,
    IdBase,
    BaseEnd,  // after the base identifier: RTR (RRS in FD) of a base frame or SRR of an extended one
    Ide,
    IdExt,
    Rtr,      // extended frames: RTR, or RRS in FD
    Format,   // r0 of a classical base frame, r1 of a classical extended one; FDF where FD is known
    R0,       // classical extended frames
    Res,
    Brs,
    Esi,
    Dlc,
    Data,
    StuffCount,
    Crc,
    CrcDelim,
    AckSlot,
    AckDelim,
    Eof,
    Done,
};

inline constexpr uint32_t kOneBit = 1;

// The tag of a field's bits; the bit after IDE or RTR is R0 in base frames
// and R1 in extended ones until FDF is known.
constexpr uint32_t FlagOf(Field field, bool extended) {
    switch (field) {
        case Field::Idle:
        case Field::Sof: return SOF;
        case Field::IdBase: return ID_BASE;
        case Field::BaseEnd: return RTR;
        case Field::Ide: return IDE;
        case Field::IdExt: return ID_EXT;
        case Field::Rtr: return RTR;
        case Field::Format: return extended ? R1 : R0;
        case Field::R0: return R0;
        case Field::Res: return RES;
        case Field::Brs: return BRS;
        case Field::Esi: return ESI;
        case Field::Dlc: return DLC;
        case Field::Data: return DATA;
        case Field::StuffCount: return STUFF_COUNT;
        case Field::Crc: return CRC;
        case Field::CrcDelim: return CRC_DELIM;
        case Field::AckSlot: return ACK_SLOT;
        case Field::AckDelim: return ACK_DELIM;
        case Field::Eof: return EOF;
        case Field::Done: return 0;
    }
    return 0;
}

// Once IDE says extended, the bit after the base identifier was SRR, not
// RTR: it is renamed in the last tags (IDE, a stuff bit before it, the bit
// itself, a stuff bit before that).
void RenameBaseEndSrr(std::vector<BitTag>& tags);

// One bit of the trailer at bus position here, field CrcDelim through Eof
// (index: its bit in the field): the form error a dominant delimiter or EOF
// bit is, the CRC error signalled from the bit after the ACK delimiter when
// the checks failed, or kind None. The ACK slot sets acknowledged; a dominant
// last EOF bit is an overload condition, not an error.
DetectedError TrailerBit(Field field, int32_t index, uint32_t level, int32_t here, bool checksMatch, bool& acknowledged,
                         bool& overload);

// The field after a trailer field (CrcDelim, AckSlot, AckDelim), and the
// bits of a trailer field.
Field NextTrailerField(Field field);
uint32_t TrailerFieldBits(Field field);

// Feeds count levels (level(i) the i-th) to a fresh decoder until its frame
// ends, and copies the frame into out; returns its state.
template <class Decoder, class Frame, class Level>
auto DecodeFirstFrame(int32_t count, Level level, Frame& out) {
    Decoder decoder;
    for (int32_t i = 0; i < count; ++i) {
        if (IsFinished(decoder.Push(level(i)))) break;
    }
    out = decoder.Frame();
    return out.state;
}

}  // namespace candev::frame_fields
