/*
 * Keeps the rules both receivers share for renaming a tag and judging the frame's tail; the
 * functions hold no state, so the caller supplies the position and owns the acknowledged and
 * overload flags.
 */
#include "receiver/frame_fields.h"

#include "synth/frame_layout.h"

namespace candev::frame_fields {

namespace {

constexpr int32_t kLastEofIndex = kEofBits - 1;

}  // namespace

// Must run before the extended frame's real RTR bit is tagged, since any RTR tag in reach is
// renamed. STUFF survives: {RTR | STUFF, 0} becomes {SRR | STUFF, 0}.
void RenameBaseEndSrr(std::vector<BitTag>& tags) {
    constexpr size_t kBaseEndLookBack = 4;
    for (size_t k = 0; k < kBaseEndLookBack && k < tags.size(); ++k) {
        BitTag& tag = tags[tags.size() - 1 - k];
        if ((tag.flags & RTR) != 0) tag.flags = (tag.flags & ~uint32_t{RTR}) | SRR;
    }
}

DetectedError TrailerBit(Field field, int32_t index, uint32_t level, int32_t here, bool checksMatch, bool& acknowledged,
                         bool& overload) {
    const bool dominant = level == kDominant;
    switch (field) {
        case Field::CrcDelim:
            if (dominant) return {ErrorKind::Form, here, here + 1, {CRC_DELIM, 0}};
            break;
        case Field::AckSlot: acknowledged = dominant; break;
        case Field::AckDelim:
            if (dominant) return {ErrorKind::Form, here, here + 1, {ACK_DELIM, 0}};
            // Tested after the level, so a dominant delimiter counts as a form error even when the
            // checks failed too.
            if (!checksMatch) return {ErrorKind::Crc, here + 1, here + 1, {EOF, 0}};
            break;
        case Field::Eof:
            // With seven EOF bits, index 6 is tolerated and 0 to 5 are form errors.
            if (dominant && index == kLastEofIndex) {
                overload = true;
            } else if (dominant) {
                return {ErrorKind::Form, here, here + 1, {EOF, index}};
            }
            break;
        default: break;
    }
    return {};
}

Field NextTrailerField(Field field) {
    switch (field) {
        case Field::CrcDelim: return Field::AckSlot;
        case Field::AckSlot: return Field::AckDelim;
        default: return Field::Eof;
    }
}

uint32_t TrailerFieldBits(Field field) { return field == Field::Eof ? kEofBits : kOneBit; }

}  // namespace candev::frame_fields
