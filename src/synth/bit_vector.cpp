#include "synth/bit_vector.h"

#include "synth/frame_layout.h"

namespace candev {

namespace {

// Storage keeps this many bytes beyond the byte that holds bit count / 8, so a
// byte-wise merge always has a next byte to spill into.
constexpr uint32_t kSpareBytes = 2;

bool InRange(const BitVector& v, int32_t i) { return i >= 0 && i < v.count; }

uint8_t BitMask(uint32_t position) { return static_cast<uint8_t>(1u << (position % kBitsPerByte)); }

// Bits 0 .. n-1 set, for n from 0 to 8.
uint32_t LowBits(uint32_t n) { return (1u << n) - 1u; }

// Bits appended at once by AppendValueMsbFirst.
constexpr uint32_t kRunBits = 64;

// Source bits begin .. begin + width - 1 (width 1..64) as an integer, bit
// begin in bit 0; only the bytes holding them are read.
uint64_t SourceRun(const uint8_t* source, uint32_t begin, uint32_t width) {
    const uint32_t first = begin / kBitsPerByte;
    const uint32_t last = (begin + width - 1) / kBitsPerByte;
    const uint32_t shift = begin % kBitsPerByte;
    uint64_t value = 0;
    for (uint32_t j = first; j <= last; ++j) {
        const uint32_t at = (j - first) * kBitsPerByte;
        // The ninth byte of an unaligned 64-bit run contributes its low bits only.
        if (at < shift + kRunBits) {
            value |= at >= shift ? uint64_t{source[j]} << (at - shift) : uint64_t{source[j]} >> (shift - at);
        }
    }
    return width == kRunBits ? value : value & ((uint64_t{1} << width) - 1);
}

// The 64 bits of x in reverse order: halves, then quarters, and so on, exchanged.
uint64_t ReverseBits(uint64_t x) {
    x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
    x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
    x = (x >> 8 & 0x00FF00FF00FF00FFu) | (x & 0x00FF00FF00FF00FFu) << 8;
    x = (x >> 16 & 0x0000FFFF0000FFFFu) | (x & 0x0000FFFF0000FFFFu) << 16;
    return x >> 32 | x << 32;
}

}  // namespace

void SetBit(BitVector& v, int32_t i, int32_t value) {
    if (!InRange(v, i)) {
        return;
    }
    const uint32_t position = static_cast<uint32_t>(i);
    uint8_t& byte = v.bytes[position / kBitsPerByte];
    if (value != 0) {
        byte = static_cast<uint8_t>(byte | BitMask(position));
    } else {
        byte = static_cast<uint8_t>(byte & ~BitMask(position));
    }
}

uint32_t GetBit(const BitVector& v, int32_t i) {
    if (!InRange(v, i)) {
        return 0;
    }
    const uint32_t position = static_cast<uint32_t>(i);
    return (v.bytes[position / kBitsPerByte] & BitMask(position)) != 0 ? 1u : 0u;
}

int32_t ToggleBit(BitVector& v, int32_t i) {
    if (!InRange(v, i)) {
        return 0;
    }
    const int32_t inverted = GetBit(v, i) == 0 ? 1 : 0;
    SetBit(v, i, inverted);
    return inverted;
}

uint32_t AppendBits(BitVector& v, const uint8_t* source, uint32_t n) {
    const uint32_t oldCount = static_cast<uint32_t>(v.count);
    const uint32_t newCount = oldCount + n;
    const std::size_t needed = newCount / kBitsPerByte + kSpareBytes;
    if (needed >= v.bytes.size()) {
        v.bytes.resize(needed);  // added bytes are 0; never shrinks
    }
    v.count = static_cast<int32_t>(newCount);
    if (n == 0) {
        return newCount;
    }
    // A source byte at a time: its low part fills the storage byte holding bit
    // oldCount upwards, its high part spills into the next one, which the two
    // spare bytes guarantee. Source bits beyond n are cleared first, so storage
    // bits at or beyond the new count stay 0.
    const uint32_t shift = oldCount % kBitsPerByte;
    uint8_t* out = v.bytes.data() + oldCount / kBitsPerByte;
    out[0] = static_cast<uint8_t>(out[0] & LowBits(shift));
    const uint32_t sourceBytes = (n + kBitsPerByte - 1) / kBitsPerByte;
    for (uint32_t j = 0; j < sourceBytes; ++j) {
        const uint32_t bitsHere = j + 1 < sourceBytes ? kBitsPerByte : n - j * kBitsPerByte;
        const uint32_t bits = source[j] & LowBits(bitsHere);
        out[j] = static_cast<uint8_t>(out[j] | bits << shift);
        out[j + 1] = static_cast<uint8_t>(shift == 0 ? 0u : bits >> (kBitsPerByte - shift));
    }
    return newCount;
}

int32_t AppendValueMsbFirst(BitVector& v, const uint8_t* source, uint32_t n) {
    // The bits go in most significant first, as many at a time as a 64-bit
    // word holds: each run is read from the source, reversed, and appended
    // least significant first. The result is the bit-by-bit append's, storage
    // size included.
    for (uint32_t end = n; end > 0;) {
        const uint32_t width = end < kRunBits ? end : kRunBits;
        const uint32_t begin = end - width;
        const uint64_t reversed = ReverseBits(SourceRun(source, begin, width)) >> (kRunBits - width);
        uint8_t run[kRunBits / kBitsPerByte];
        for (uint32_t j = 0; j < sizeof run; ++j) {
            run[j] = static_cast<uint8_t>(reversed >> (j * kBitsPerByte));
        }
        AppendBits(v, run, width);
        end = begin;
    }
    return v.count;
}

void Clear(BitVector& v) {
    v.bytes.clear();  // keeps the capacity; regrowth zero-fills
    v.count = 0;
}

}  // namespace candev
