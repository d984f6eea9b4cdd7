#include "synth/bit_vector.h"

namespace candev {

namespace {

constexpr uint32_t kBitsPerByte = 8;
// Storage keeps this many bytes beyond the byte that holds bit count / 8, so a
// byte-wise merge always has a next byte to spill into.
constexpr uint32_t kSpareBytes = 2;

bool InRange(const BitVector& v, int32_t i) { return i >= 0 && i < v.count; }

uint8_t BitMask(uint32_t position) { return static_cast<uint8_t>(1u << (position % kBitsPerByte)); }

uint32_t SourceBit(const uint8_t* source, uint32_t k) { return (source[k / kBitsPerByte] >> (k % kBitsPerByte)) & 1u; }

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
    for (uint32_t k = 0; k < n; ++k) {
        SetBit(v, static_cast<int32_t>(oldCount + k), static_cast<int32_t>(SourceBit(source, k)));
    }
    return newCount;
}

int32_t AppendValueMsbFirst(BitVector& v, const uint8_t* source, uint32_t n) {
    // Every bit goes in singly from a byte holding 0 or 1, so nothing beyond
    // count is ever written.
    for (uint32_t k = n; k-- > 0;) {
        const uint8_t bit = static_cast<uint8_t>(SourceBit(source, k));
        AppendBits(v, &bit, 1);
    }
    return v.count;
}

void Clear(BitVector& v) {
    v.bytes.clear();  // keeps the capacity; regrowth zero-fills
    v.count = 0;
}

}  // namespace candev
