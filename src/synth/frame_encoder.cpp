#include "synth/frame_encoder.h"

#include <algorithm>
#include <cstddef>

#include "synth/crc15.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"
#include "synth/packed_frame.h"

namespace candev {

namespace {

// After the first stuff bit (five raw bits) each further one needs four more.
constexpr std::size_t kRawBitsPerFurtherStuffBit = 4;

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

// A table of its own for each frame, built at run time: this derivation
// shares no CRC code with the packed encoder's compile-time slices.
uint16_t CrcOf(const uint8_t* image) {
    CrcContext context{};
    BuildCrcTable(context.table);
    return ComputeCrc(image, context);
}

// Raw bit b, 0 <= b < raw.count, read from the storage directly.
uint32_t RawBit(const FrameBits& f, int32_t b) {
    const auto position = static_cast<uint32_t>(b);
    return f.raw.bytes[position / kBitsPerByte] >> (position % kBitsPerByte) & 1u;
}

// The most stuff bits a frame of rawBits bits can carry.
std::size_t MostStuffBits(std::size_t rawBits) {
    return rawBits == 0 ? 0 : (rawBits - 1) / kRawBitsPerFurtherStuffBit;
}

}  // namespace

void BuildFrame(FrameBits& f, const uint8_t* image) {
    PackedFrame p;
    EncodePacked(image, p);
    ExpandPacked(p, f);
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

// The raw tags move to the back of a list grown by the most stuff bits the
// frame can carry; the forward pass then writes each tag, and each stuff
// bit's copied tag, in front of the raw tags still to be read. The result is
// that of inserting each stuff tag in turn, without moving the rest each time.
void StuffFrame(FrameBits& f) {
    const std::size_t rawBits = f.tags.size();
    const std::size_t room = MostStuffBits(rawBits);
    f.tags.resize(rawBits + room);
    std::copy_backward(f.tags.begin(), f.tags.begin() + static_cast<std::ptrdiff_t>(rawBits), f.tags.end());

    BitGatherer stuffed(f.stuffed);
    std::size_t written = 0;
    uint32_t ones = 0;
    uint32_t zeros = 0;
    for (int32_t b = 0; b < f.raw.count; ++b) {
        const std::size_t read = room + static_cast<std::size_t>(b);
        const BitTag tag = f.tags[read];
        f.tags[written++] = tag;
        const uint32_t v = RawBit(f, b);
        stuffed.Put(v);
        uint32_t& run = v != 0 ? ones : zeros;
        (v != 0 ? zeros : ones) = 0;
        ++run;
        if (run < kStuffRun) {
            continue;
        }
        const uint32_t s = 1 - v;
        stuffed.Put(s);
        ones = s;  // the stuff bit starts the next run
        zeros = 1 - s;
        // It names the field of the raw bit after it; after the last raw bit it repeats the last tag.
        const BitTag& next = read + 1 < f.tags.size() ? f.tags[read + 1] : tag;
        f.tags[written++] = BitTag{next.flags | STUFF, next.index};
    }
    stuffed.Flush();
    f.tags.resize(written);
    AppendField(f.stuffed, f, kRecessive, 1, CRC_DELIM);
    AppendField(f.stuffed, f, kRecessive, 1, ACK_SLOT);
    AppendField(f.stuffed, f, kRecessive, 1, ACK_DELIM);
    AppendField(f.stuffed, f, kEofValue, kEofBits, EOF);
}

}  // namespace candev
