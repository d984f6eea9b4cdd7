// Packed bit sequence with a bit count: bit i is bit (i mod 8) of bytes[i / 8].
// Storage keeps two spare bytes past the last valid bit and every storage bit
// at or beyond count is 0, so the packed form can be copied out as it stands.
#pragma once

#include <cstdint>
#include <vector>

namespace candev {

struct BitVector {
    std::vector<uint8_t> bytes;  // storage; its size is the number of bytes in use
    int32_t count = 0;           // number of valid bits
};

// Sets bit i to (value != 0) when 0 <= i < count; otherwise does nothing.
void SetBit(BitVector& v, int32_t i, int32_t value);
// Bit i (0 or 1) when 0 <= i < count, else 0.
uint32_t GetBit(const BitVector& v, int32_t i);
// Inverts bit i and returns its new value when 0 <= i < count; else 0, unchanged.
int32_t ToggleBit(BitVector& v, int32_t i);
// Appends n bits taken least significant bit first from source; returns the new count.
uint32_t AppendBits(BitVector& v, const uint8_t* source, uint32_t n);
// Appends the n low-order bits of the little-endian value at source, most
// significant first; returns the new count.
int32_t AppendValueMsbFirst(BitVector& v, const uint8_t* source, uint32_t n);
// Empties the sequence: no bytes, count 0.
void Clear(BitVector& v);

// Gathers bits least significant first and appends them to a vector a word
// at a time; Flush appends what is gathered still.
class BitGatherer {
public:
    explicit BitGatherer(BitVector& target) : target_(target) {}
    void Put(uint32_t bit) {
        word_ |= uint64_t{bit} << filled_;
        if (++filled_ == kWordBits) Flush();
    }
    void Flush() {
        uint8_t bytes[kWordBits / kByteBits];
        for (uint32_t j = 0; j < sizeof bytes; ++j) bytes[j] = static_cast<uint8_t>(word_ >> (j * kByteBits));
        AppendBits(target_, bytes, filled_);
        word_ = 0;
        filled_ = 0;
    }

private:
    static constexpr uint32_t kWordBits = 64;
    static constexpr uint32_t kByteBits = 8;
    BitVector& target_;
    uint64_t word_ = 0;
    uint32_t filled_ = 0;
};

}  // namespace candev
