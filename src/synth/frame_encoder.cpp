#include "synth/frame_encoder.h"

#include "synth/crc15.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

constexpr uint32_t kStuffRunLength = 5;  // ISO 11898-1: a sixth equal bit is never sent

// Appends the width low bits of value, most significant first.
void AppendValue(BitVector& bits, uint32_t value, uint32_t width) {
    const uint8_t littleEndian[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    AppendValueMsbFirst(bits, littleEndian, width);
}

// Appends one field to bits and its tags, numbered from 0.
void AppendField(BitVector& bits, FrameBits& f, uint32_t value, uint32_t width, uint32_t tag) {
    AppendValue(bits, value, width);
    AppendTags(f, tag, static_cast<int32_t>(width));
}

void AppendDataField(const uint8_t* image, FrameBits& f) {
    const uint8_t* data = image + DataOffset(image);
    const uint32_t n = DataBytesSent(image);
    for (uint32_t j = 0; j < n; ++j) {
        AppendValueMsbFirst(f.raw, data + j, kDataByteBits);
    }
    AppendTags(f, DATA, static_cast<int32_t>(n * kDataByteBits));
}

uint16_t CrcOf(const uint8_t* image) {
    CrcContext context{};
    BuildCrcTable(context.table);
    return ComputeCrc(image, context);
}

void AppendBit(BitVector& v, uint32_t bit) {
    const uint8_t source = static_cast<uint8_t>(bit);
    AppendBits(v, &source, 1);
}

// The stuff bit at position p of stuffed names the field of the raw bit after
// it; one after the last raw bit repeats the last entry.
void TagStuffBit(FrameBits& f, std::size_t p) {
    if (p < f.tags.size()) {
        const BitTag copy{f.tags[p].flags | STUFF, f.tags[p].index};
        f.tags.insert(f.tags.begin() + static_cast<std::ptrdiff_t>(p), copy);
    } else {
        const BitTag copy{f.tags.back().flags | STUFF, f.tags.back().index};
        f.tags.push_back(copy);
    }
}

}  // namespace

void BuildFrame(FrameBits& f, const uint8_t* image) {
    Clear(f.raw);
    Clear(f.stuffed);
    f.tags.clear();
    EncodeFields(image, f);
    StuffFrame(f);
}

void EncodeFields(const uint8_t* image, FrameBits& f) {
    const uint32_t identifier = Identifier(image);
    AppendField(f.raw, f, kSofValue, kSofBits, SOF);
    if (IsExtended(image)) {
        AppendField(f.raw, f, identifier >> kIdBaseShiftExtended & kIdBaseMask, kIdBaseBits, ID_BASE);
        AppendValue(f.raw, kSrrIdeValue, kSrrIdeBits);
        AppendTags(f, SRR, 1);
        AppendTags(f, IDE, 1);
        AppendField(f.raw, f, identifier & kIdExtMask, kIdExtBits, ID_EXT);
    } else {
        AppendField(f.raw, f, identifier & kIdBaseMask, kIdBaseBits, ID_BASE);
    }
    AppendValue(f.raw, kControlBitTable[FrameKind(image)], kControlBits);
    AppendTags(f, RTR, 1);
    AppendTags(f, IsExtended(image) ? R1 : IDE, 1);
    AppendTags(f, R0, 1);
    AppendField(f.raw, f, Dlc(image), kDlcBits, DLC);
    AppendDataField(image, f);
    AppendField(f.raw, f, CrcOf(image), kCrcBits, CRC);
}

void StuffFrame(FrameBits& f) {
    uint32_t ones = 0;
    uint32_t zeros = 0;
    std::size_t inserted = 0;
    for (int32_t b = 0; b < f.raw.count; ++b) {
        const uint32_t v = GetBit(f.raw, b);
        AppendBit(f.stuffed, v);
        uint32_t& run = v != 0 ? ones : zeros;
        (v != 0 ? zeros : ones) = 0;
        ++run;
        if (run < kStuffRunLength) {
            continue;
        }
        const uint32_t s = 1 - v;
        AppendBit(f.stuffed, s);
        ones = s;  // the stuff bit starts the next run
        zeros = 1 - s;
        TagStuffBit(f, static_cast<std::size_t>(b) + inserted + 1);
        ++inserted;
    }
    AppendField(f.stuffed, f, kRecessive, 1, CRC_DELIM);
    AppendField(f.stuffed, f, kRecessive, 1, ACK_SLOT);
    AppendField(f.stuffed, f, kRecessive, 1, ACK_DELIM);
    AppendField(f.stuffed, f, kEofValue, kEofBits, EOF);
}

}  // namespace candev
