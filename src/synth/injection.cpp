#include "synth/injection.h"

#include <algorithm>
#include <bit>

#include "synth/frame_layout.h"

namespace candev {

namespace {

constexpr uint32_t kBytesPerWord = 4;
constexpr uint32_t kMaskBits = 64;
constexpr uint32_t kFlagBits = 32;  // bits of a tag's flags word

// Bit numbers of 64 or more select nothing.
bool MaskSelects(uint64_t mask, uint32_t bit) { return bit < kMaskBits && (mask >> bit & 1u) != 0; }

uint32_t IndexOf(const BitTag& tag) { return static_cast<uint32_t>(tag.index); }

}  // namespace

int32_t ApplyToggle(FrameBits& f, uint32_t toggleMask) {
    if (toggleMask == 0) {
        return -1;  // FindTag would match the first bit
    }
    const int32_t position = FindTag(f, toggleMask);
    ToggleBit(f.stuffed, position);  // -1 changes nothing
    return position;
}

// The flag tests ignore STUFF: a stuff bit is selected with the field bit after it.
bool FieldMasksSelect(const BitTag& tag, const SendOptions& options) {
    const uint32_t flags = tag.flags;
    if ((flags & ID_BASE) != 0 || (flags & ID_EXT) != 0) {
        const uint32_t bit = IndexOf(tag) + ((flags & ID_EXT) != 0 ? kIdBaseBits : 0u);
        if (MaskSelects(options.idErrorMask, bit)) return true;
    }
    if ((flags & DLC) != 0 && MaskSelects(options.dlcErrorMask, IndexOf(tag))) return true;
    if ((flags & DATA) != 0 && MaskSelects(options.dataErrorMask, IndexOf(tag))) return true;
    return (flags & CRC) != 0 && MaskSelects(options.crcErrorMask, IndexOf(tag));
}

void MarkFieldMaskBits(const std::vector<BitTag>& tags, const SendOptions& options, BitVector& mask) {
    // Per field flag, the mask whose bit k selects index k of that field: for
    // ID_EXT the identifier mask moved down by the 11 base bits. A tag with
    // exactly one field flag, as every encoded tag has, takes its bit from
    // this table; any other tag goes through FieldMasksSelect. Bits 0 ..
    // count - 1 lie in the storage, so they are set in place.
    uint64_t byField[kFlagBits] = {};
    byField[std::countr_zero(uint32_t{ID_BASE})] = options.idErrorMask;
    byField[std::countr_zero(uint32_t{ID_EXT})] = options.idErrorMask >> kIdBaseBits;
    byField[std::countr_zero(uint32_t{DLC})] = options.dlcErrorMask;
    byField[std::countr_zero(uint32_t{DATA})] = options.dataErrorMask;
    byField[std::countr_zero(uint32_t{CRC})] = options.crcErrorMask;

    const std::size_t marked = std::min(tags.size(), static_cast<std::size_t>(std::max(mask.count, 0)));
    for (std::size_t i = 0; i < marked; ++i) {
        const uint32_t field = tags[i].flags & ~uint32_t{STUFF};
        bool selected;
        if (field != 0 && (field & (field - 1)) == 0) {  // one flag; std::has_single_bit may call out to popcount
            const uint32_t index = IndexOf(tags[i]);
            selected = index < kMaskBits && (byField[std::countr_zero(field)] >> index & 1u) != 0;
        } else {
            selected = FieldMasksSelect(tags[i], options);
        }
        if (selected) {
            mask.bytes[i / kBitsPerByte] = static_cast<uint8_t>(mask.bytes[i / kBitsPerByte] | 1u << (i % kBitsPerByte));
        }
    }
}

void PackIntoBlockWords(const BitVector& v, uint32_t* words) {
    const std::size_t bytes = (static_cast<std::size_t>(v.count) + kBitsPerByte - 1) / kBitsPerByte;
    for (std::size_t j = 0; j < bytes; ++j) {
        words[j / kBytesPerWord] |= uint32_t{v.bytes[j]} << (j % kBytesPerWord * kBitsPerByte);
    }
}


}  // namespace candev
