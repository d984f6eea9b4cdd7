// The instrument's injection block (command 18) and the pure rules that fill
// it: bit time, toggle, per-field error masks and the random-bit test. Shared
// by the device's SendFrame and by tools that explain or play back an
// injection, so that all of them disturb the same bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "candev/can_device.h"
#include "candev/port_protocol.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev {

// The block's words and fields are named in candev/port_protocol.h.
inline constexpr uint32_t kPercentDivisor = 100;  // percentTicks halves: percent of the bit time

// Bit time in 10 ns ticks, truncated; 0 for bit rates above 100 MHz. bitRate must not be 0.
inline uint32_t BitTimeTicks(uint32_t bitRate) { return kTicksPerSecond / bitRate; }
// control without the stuffed count: the bit-time field and the repeat count's low byte.
inline uint32_t ControlWord(uint32_t ticks, uint32_t repeatCount) {
    return ((ticks - 1) & kControlBitTimeMask) | repeatCount << kControlRepeatShift;
}
// control with the stuffed count (0..255) put into bits 16-23.
inline uint32_t WithStuffedCount(uint32_t control, int32_t stuffedCount) {
    const uint32_t count = static_cast<uint32_t>(stuffedCount) & kControlByteMask;
    return (control & ~(kControlByteMask << kControlCountShift)) | count << kControlCountShift;
}
inline uint32_t RepeatCountOf(uint32_t control) { return control >> kControlRepeatShift & kControlByteMask; }
// lengthFlags: (count - 8) mod 256, and bit 0 of the stored send flag in bit 8.
inline uint32_t LengthFlags(int32_t stuffedCount, int32_t sendFlag) {
    const uint32_t length = (static_cast<uint32_t>(stuffedCount) - kLengthOffset) & kControlByteMask;
    return ((sendFlag & 1) != 0 ? kLengthSendFlagBit : 0u) | length;
}
// percentTicks: each half is ticks * percent / 100 in unsigned 32-bit arithmetic.
inline uint32_t PercentTicks(uint32_t ticks, uint32_t percentLowHalf, uint32_t percentHighHalf) {
    const uint32_t high = ticks * percentHighHalf / kPercentDivisor;
    const uint32_t low = ticks * percentLowHalf / kPercentDivisor;
    return high << kPercentHighShift | (low & kPercentLowMask);
}

// Inverts the first stuffed bit whose tag carries every flag of toggleMask;
// returns its position, or -1 when toggleMask is 0 or nothing matches.
int32_t ApplyToggle(FrameBits& f, uint32_t toggleMask);
// True when one of the four field masks of options selects a stuffed bit with this tag.
bool FieldMasksSelect(const BitTag& tag, const SendOptions& options);
// Sets bit i of mask for every tags[i] that the field masks select; positions
// beyond mask's count are left alone. mask may be the frame's own stuffed vector.
void MarkFieldMaskBits(const std::vector<BitTag>& tags, const SendOptions& options, BitVector& mask);
// True when the first draw of rand() calls for a random error bit.
inline bool RandomDrawHits(int32_t firstDraw, uint32_t randomErrorPercent) {
    return static_cast<uint32_t>(firstDraw) % kPercentDivisor < randomErrorPercent;
}
// The stuffed bit the second draw of rand() marks, trailer included. stuffedCount > 0.
// Reciprocals of the stuffed counts a frame can have, 2^64 / d rounded up:
// with them, n % d is two multiplications instead of a division, exact for
// every 32-bit n (D. Lemire, O. Kaser, N. Kurz, "Faster remainder by direct
// computation", 2019).
inline constexpr uint32_t kMostStuffedBits = 160;
inline constexpr auto kStuffedCountReciprocals = [] {
    std::array<uint64_t, kMostStuffedBits + 1> m{};
    for (uint32_t d = 1; d <= kMostStuffedBits; ++d) m[d] = ~uint64_t{0} / d + 1;
    return m;
}();
#ifdef __SIZEOF_INT128__
__extension__ using Unsigned128 = unsigned __int128;
#endif
inline int32_t RandomBitPosition(int32_t secondDraw, int32_t stuffedCount) {
    const auto n = static_cast<uint32_t>(secondDraw);
    const auto d = static_cast<uint32_t>(stuffedCount);
#ifdef __SIZEOF_INT128__
    if (d <= kMostStuffedBits) {
        const uint64_t fraction = kStuffedCountReciprocals[d] * n;  // modulo 2^64
        return static_cast<int32_t>(static_cast<Unsigned128>(fraction) * d >> 64);
    }
#endif
    return static_cast<int32_t>(n % d);
}
// Or-s the packed bits of v, (count + 7) / 8 bytes, into zeroed block words, little-endian.
void PackIntoBlockWords(const BitVector& v, uint32_t* words);
// Writes the 160 bits of a bitmap held in 64-bit words (bit i in bit i % 64
// of word i / 64) into five block words, low half first.
inline void PutBitmapWords(const uint64_t* bits, uint32_t* words) {
    static_assert(kBlockBitmapWords == 5, "two and a half 64-bit words");
    constexpr unsigned kHalf = 32;
    words[0] = static_cast<uint32_t>(bits[0]);
    words[1] = static_cast<uint32_t>(bits[0] >> kHalf);
    words[2] = static_cast<uint32_t>(bits[1]);
    words[3] = static_cast<uint32_t>(bits[1] >> kHalf);
    words[4] = static_cast<uint32_t>(bits[2]);
}

}  // namespace candev
