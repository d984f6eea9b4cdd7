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

uint32_t BitTimeTicks(uint32_t bitRate) { return kTicksPerSecond / bitRate; }

uint32_t ControlWord(uint32_t ticks, uint32_t repeatCount) {
    return ((ticks - 1) & kControlBitTimeMask) | repeatCount << kControlRepeatShift;
}

uint32_t WithStuffedCount(uint32_t control, int32_t stuffedCount) {
    const uint32_t count = static_cast<uint32_t>(stuffedCount) & kControlByteMask;
    return (control & ~(kControlByteMask << kControlCountShift)) | count << kControlCountShift;
}

uint32_t RepeatCountOf(uint32_t control) { return control >> kControlRepeatShift & kControlByteMask; }

uint32_t LengthFlags(int32_t stuffedCount, int32_t sendFlag) {
    const uint32_t length = (static_cast<uint32_t>(stuffedCount) - kLengthOffset) & kControlByteMask;
    return ((sendFlag & 1) != 0 ? kLengthSendFlagBit : 0u) | length;
}

uint32_t PercentTicks(uint32_t ticks, uint32_t percentLowHalf, uint32_t percentHighHalf) {
    const uint32_t high = ticks * percentHighHalf / kPercentDivisor;
    const uint32_t low = ticks * percentLowHalf / kPercentDivisor;
    return high << kPercentHighShift | (low & kPercentLowMask);
}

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

bool RandomDrawHits(int32_t firstDraw, uint32_t randomErrorPercent) {
    return static_cast<uint32_t>(firstDraw) % kPercentDivisor < randomErrorPercent;
}

int32_t RandomBitPosition(int32_t secondDraw, int32_t stuffedCount) {
    return static_cast<int32_t>(static_cast<uint32_t>(secondDraw) % static_cast<uint32_t>(stuffedCount));
}

void PackIntoBlockWords(const BitVector& v, uint32_t* words) {
    const std::size_t bytes = (static_cast<std::size_t>(v.count) + kBitsPerByte - 1) / kBitsPerByte;
    for (std::size_t j = 0; j < bytes; ++j) {
        words[j / kBytesPerWord] |= uint32_t{v.bytes[j]} << (j % kBytesPerWord * kBitsPerByte);
    }
}

void PutBitmapWords(const uint64_t* bits, uint32_t* words) {
    for (uint32_t k = 0; k < kBlockBitmapWords; ++k) {
        words[k] = static_cast<uint32_t>(bits[k / 2] >> (k % 2 * 32));
    }
}

}  // namespace candev
