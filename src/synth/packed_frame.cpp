#include "synth/packed_frame.h"

#include <array>
#include <bit>

#include "synth/crc15.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define CANDEV_DEPOSIT 1
#include <immintrin.h>
#endif

namespace candev {

namespace {

constexpr uint32_t kWordBits = 64;
constexpr uint32_t kRunSpan = kStuffRun - 1;  // bits before a run's last bit
constexpr uint32_t kTrailerValue = (1u << kTrailerBits) - 1;  // all recessive
constexpr uint32_t kStandardHeaderBits = 19;  // SOF, identifier, RTR, IDE, R0, DLC
constexpr uint32_t kExtendedHeaderBits = 39;  // SOF, ID_BASE, SRR, IDE, ID_EXT, RTR, R1, R0, DLC
constexpr uint32_t kControlShift = 4;         // the control bits sit above the DLC
constexpr uint32_t kIdShift = kControlShift + kControlBits;
constexpr uint32_t kSrrIdeShift = kIdShift + kIdExtBits;
constexpr uint32_t kIdBaseShift = kSrrIdeShift + kSrrIdeBits;

// ---- bits in an array of kPackedWords words, bit i in bit i % 64 of word i / 64

constexpr uint64_t LowBits(uint32_t n) { return n >= kWordBits ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

uint32_t BitAt(const uint64_t* w, uint32_t i) { return static_cast<uint32_t>(w[i / kWordBits] >> (i % kWordBits)) & 1u; }

// Or-s the width (<= 64) low bits of value into bits start .. start + width - 1.
void PlaceBits(uint64_t* w, uint64_t value, uint32_t start, uint32_t width) {
    const uint32_t word = start / kWordBits;
    const uint32_t shift = start % kWordBits;
    w[word] |= value << shift;
    if (shift + width > kWordBits) w[word + 1] |= value >> (kWordBits - shift);
}

int32_t FirstSet(const uint64_t* w) {
    for (uint32_t k = 0; k < kPackedWords; ++k) {
        if (w[k] != 0) return static_cast<int32_t>(k * kWordBits + static_cast<uint32_t>(std::countr_zero(w[k])));
    }
    return -1;
}

// The 64 bits of x in reverse order.
uint64_t Reverse(uint64_t x) {
    x = __builtin_bswap64(x);
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
    x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
    return (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
}

// ---- the fields SOF through CRC: fixed by the format and the data byte count

struct Field {
    uint32_t flag = 0;
    uint32_t start = 0;  // raw position of its first bit
    uint32_t width = 0;
};

// The four field masks' targets, in the order ID_BASE, ID_EXT, DLC, DATA,
// CRC; a field the frame lacks has width 0.
enum MaskedField : uint32_t { kMaskedIdBase, kMaskedIdExt, kMaskedDlc, kMaskedData, kMaskedCrc, kMaskedFields };

struct Layout {
    std::array<Field, 11> fields{};  // an extended data frame has 11 fields
    uint32_t count = 0;
    std::array<Field, kMaskedFields> masked{};

    constexpr void Add(uint32_t flag, uint32_t width) {
        if (width == 0) return;
        const uint32_t start = count == 0 ? 0 : fields[count - 1].start + fields[count - 1].width;
        fields[count++] = {flag, start, width};
    }
    constexpr const Field* Find(uint32_t flag) const {
        for (uint32_t k = 0; k < count; ++k) {
            if (fields[k].flag == flag) return &fields[k];
        }
        return nullptr;
    }
};

constexpr Layout MakeLayout(bool extended, uint32_t dataBytes) {
    Layout l;
    l.Add(SOF, kSofBits);
    l.Add(ID_BASE, kIdBaseBits);
    if (extended) {
        l.Add(SRR, 1);
        l.Add(IDE, 1);
        l.Add(ID_EXT, kIdExtBits);
    }
    l.Add(RTR, 1);
    l.Add(extended ? R1 : IDE, 1);
    l.Add(R0, 1);
    l.Add(DLC, kDlcBits);
    l.Add(DATA, dataBytes * kDataByteBits);
    l.Add(CRC, kCrcBits);
    const uint32_t maskedFlags[kMaskedFields] = {ID_BASE, ID_EXT, DLC, DATA, CRC};
    for (uint32_t m = 0; m < kMaskedFields; ++m) {
        if (const Field* f = l.Find(maskedFlags[m])) l.masked[m] = *f;
    }
    return l;
}

constexpr auto kLayouts = [] {
    std::array<std::array<Layout, kMaxDataBytes + 1>, 2> layouts{};
    for (uint32_t e = 0; e < 2; ++e) {
        for (uint32_t n = 0; n <= kMaxDataBytes; ++n) layouts[e][n] = MakeLayout(e != 0, n);
    }
    return layouts;
}();

const Layout& LayoutOf(const PackedFrame& p) { return kLayouts[p.extended][p.dataBytes]; }

// Bits pos .. pos + 63 of a 128-bit value held in two words.
uint64_t Window2(uint64_t low, uint64_t high, uint32_t pos) {
    if (pos == 0) return low;
    return pos < kWordBits ? low >> pos | high << (kWordBits - pos) : high >> (pos - kWordBits);
}

// A 128-bit value in two words, bit i in bit i % 64 of word i / 64.
struct Bits128 {
    uint64_t low = 0, high = 0;
};
constexpr Bits128 operator&(Bits128 a, Bits128 b) { return {a.low & b.low, a.high & b.high}; }
constexpr Bits128 operator^(Bits128 a, Bits128 b) { return {a.low ^ b.low, a.high ^ b.high}; }
constexpr Bits128 operator~(Bits128 a) { return {~a.low, ~a.high}; }
// Towards higher positions by n, 0 < n < 64.
constexpr Bits128 Up(Bits128 a, uint32_t n) { return {a.low << n, a.high << n | a.low >> (kWordBits - n)}; }
// Towards lower positions by n, 0 < n < 64.
constexpr Bits128 Down(Bits128 a, uint32_t n) { return {a.low >> n | a.high << (kWordBits - n), a.high >> n}; }
constexpr Bits128 Below(uint32_t n) {
    return n >= kWordBits ? Bits128{~uint64_t{0}, LowBits(n - kWordBits)} : Bits128{LowBits(n), 0};
}
// The low width bits of value at positions start .. start + width - 1 (start < 128).
constexpr Bits128 PlaceAt(uint64_t value, uint32_t start) {
    if (start >= kWordBits) return {0, value << (start - kWordBits)};
    return {value << start, start == 0 ? 0 : value >> (kWordBits - start)};
}
constexpr Bits128 operator|(Bits128 a, Bits128 b) { return {a.low | b.low, a.high | b.high}; }
constexpr bool BitOf(Bits128 a, uint32_t i) { return ((i < kWordBits ? a.low : a.high) >> (i % kWordBits) & 1u) != 0; }
// The lowest set position at or above from (< 128), or -1.
int32_t FirstSetFrom(Bits128 a, uint32_t from) {
    if (from < kWordBits) {
        const uint64_t low = a.low >> from;
        if (low != 0) return static_cast<int32_t>(from + static_cast<uint32_t>(std::countr_zero(low)));
        from = kWordBits;
    }
    if (from >= 2 * kWordBits) return -1;
    const uint64_t high = a.high >> (from - kWordBits);
    return high == 0 ? -1 : static_cast<int32_t>(from + static_cast<uint32_t>(std::countr_zero(high)));
}

// Writes the rawCount bits of source into out (zeroed) with a bit after each
// raw bit a stuff bit follows: stuffBit(k, after) gives stuff bit k's value.
template <typename StuffBit>
void Distribute(const PackedFrame& p, const uint64_t* source, uint64_t* out, StuffBit stuffBit) {
    uint32_t r = 0;  // next raw bit
    uint32_t o = 0;  // next stuffed position
    const auto copy = [&](uint32_t end) {
        while (r < end) {
            const uint32_t n = end - r < kWordBits ? end - r : kWordBits;
            PlaceBits(out, Window2(source[0], source[1], r) & LowBits(n), o, n);
            r += n;
            o += n;
        }
    };
    for (uint32_t k = 0; k < p.stuffCount; ++k) {
        const uint32_t after = p.stuffAfter[k];
        copy(after + 1);
        PlaceBits(out, stuffBit(k, after), o++, 1);
    }
    copy(p.rawCount);
}

#ifdef CANDEV_DEPOSIT

// One instruction spreads a word's bits over a mask's positions where the
// processor has BMI2; AMD's before Zen 3 take hundreds of cycles for it.
bool DepositIsFast() {
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && !__builtin_cpu_is("znver1") &&
           !__builtin_cpu_is("znver2");
}

// Spreads the raw bits of source (two words, zero past the raw bits) over the
// stuffed positions that hold no stuff bit, in order; the stuff positions get 0.
__attribute__((target("bmi2,popcnt"))) void Deposit(Bits128 source, const uint64_t* stuff, uint64_t* out) {
    // Raw bits placed in the words before; the stuffed bits end before word 3.
    const uint32_t taken1 = kWordBits - static_cast<uint32_t>(std::popcount(stuff[0]));
    const uint32_t taken2 = taken1 + kWordBits - static_cast<uint32_t>(std::popcount(stuff[1]));
    out[0] = _pdep_u64(source.low, ~stuff[0]);
    out[1] = _pdep_u64(Window2(source.low, source.high, taken1), ~stuff[1]);
    out[2] = taken2 < 2 * kWordBits ? _pdep_u64(Window2(source.low, source.high, taken2), ~stuff[2]) : 0;
    out[3] = 0;
}

#endif

#ifdef CANDEV_DEPOSIT

// Keeps a word in a general register. Left alone, the compiler pairs such
// words into vectors, and a vector load of words just stored one at a time
// waits for the stores instead of taking their values forwarded.
inline void InRegister(uint64_t& x) { asm("" : "+r"(x)); }

// The selection over the stuffed positions, in registers from the deposit
// to the or into selection (the stuffed bits end before word 3).
__attribute__((target("bmi2,popcnt"))) void ExpandByDeposit(const PackedFrame& p, Bits128 raw, uint64_t* selection) {
    const uint64_t stuff0 = p.stuff[0], stuff1 = p.stuff[1], stuff2 = p.stuff[2];
    const uint32_t taken1 = kWordBits - static_cast<uint32_t>(std::popcount(stuff0));
    const uint32_t taken2 = taken1 + kWordBits - static_cast<uint32_t>(std::popcount(stuff1));
    const uint64_t d0 = _pdep_u64(raw.low, ~stuff0);
    const uint64_t d1 = _pdep_u64(Window2(raw.low, raw.high, taken1), ~stuff1);
    const uint64_t d2 = taken2 < 2 * kWordBits ? _pdep_u64(Window2(raw.low, raw.high, taken2), ~stuff2) : 0;
    // No two stuff bits are adjacent: the bit after a stuff bit is a raw bit.
    uint64_t s0 = d0 | ((d0 >> 1 | d1 << (kWordBits - 1)) & stuff0);
    uint64_t s1 = d1 | ((d1 >> 1 | d2 << (kWordBits - 1)) & stuff1);
    uint64_t s2 = d2 | (d2 >> 1 & stuff2);
    if (p.stuffCount > 0 && uint32_t{p.stuffAfter[p.stuffCount - 1]} + 1 == p.rawCount) {
        // The stuff bit after the last raw bit: selected with the last raw bit.
        const uint32_t at = p.rawCount + p.stuffCount - 1;
        const uint32_t before = at - 1;
        const uint64_t beforeWord = before < kWordBits ? d0 : before < 2 * kWordBits ? d1 : d2;
        const uint64_t bit = uint64_t{1} << (at % kWordBits);
        const uint64_t value = (beforeWord >> (before % kWordBits) & 1u) != 0 ? bit : 0;
        s0 = at < kWordBits ? (s0 & ~bit) | value : s0;
        s1 = at >= kWordBits && at < 2 * kWordBits ? (s1 & ~bit) | value : s1;
        s2 = at >= 2 * kWordBits ? (s2 & ~bit) | value : s2;
    }
    uint64_t w0 = selection[0];
    uint64_t w1 = selection[1];
    uint64_t w2 = selection[2];
    InRegister(w0);
    InRegister(w1);
    InRegister(w2);
    w0 |= s0;
    w1 |= s1;
    w2 |= s2;
    InRegister(w0);
    InRegister(w1);
    InRegister(w2);
    selection[0] = w0;
    selection[1] = w1;
    selection[2] = w2;
}

#endif

// Or-s into selection the stuffed positions of a selection of raw
// positions: each stuff bit is selected with the raw bit after it, whose tag
// it copies; one after the last raw bit, with the last raw bit.
void ExpandToStuffed(const PackedFrame& p, Bits128 rawSelection, uint64_t* selection) {
#ifdef CANDEV_DEPOSIT
    if (DepositIsFast()) {
        ExpandByDeposit(p, rawSelection, selection);
        return;
    }
#endif
    const uint64_t raw[2] = {rawSelection.low, rawSelection.high};
    Distribute(p, raw, selection, [&](uint32_t, uint32_t after) {
        const uint32_t next = after + 1 < p.rawCount ? after + 1 : after;
        return uint64_t{BitAt(raw, next)};
    });
}

// Finds the stuff bits of the raw bits in p; sets stuffAfter, stuffCount and
// stuff. A stuff bit follows raw bit q where raw bits q - 4 .. q are equal
// (five in a row; `five` marks every such q in the raw bits as they are).
// After a stuff bit, the run that may follow starts at the stuff bit itself,
// as ISO 11898-1 counts it: after a stuff bit that follows raw bit q, the
// next one follows q + 4 when raw bits q + 1 .. q + 4 are equal and differ
// from raw bit q (`restart`: four of them, and the stuff bit of their value
// before them), and otherwise follows the first raw bit from q + 5 on where
// five raw bits in a row are equal, none of them before q + 1.
void FindStuffBits(PackedFrame& p) {
    const Bits128 raw{p.raw[0], p.raw[1]};
    const Bits128 inFrame = Below(p.rawCount);
    // Bit i: raw bits i - 1 and i are equal (never for i = 0).
    Bits128 same = ~(raw ^ Up(raw, 1));
    same.low &= ~uint64_t{1};
    const Bits128 four = same & Up(same, 1) & Up(same, 2) & inFrame;  // raw bits i - 3 .. i equal
    const Bits128 five = four & Up(same, 3);                          // raw bits i - 4 .. i equal
    const Bits128 restart = Down(four, kRunSpan) & (raw ^ Down(raw, 1));
    uint64_t stuff[3] = {};  // the stuff bits' stuffed positions: 157 bits at most, in registers
    uint32_t count = 0;
    for (int32_t q = FirstSetFrom(five, 0); q >= 0;) {
        const auto after = static_cast<uint32_t>(q);
        const uint32_t at = after + 1 + count;
        const uint64_t atBit = uint64_t{1} << (at % kWordBits);
        stuff[0] |= at < kWordBits ? atBit : 0;
        stuff[1] |= at >= kWordBits && at < 2 * kWordBits ? atBit : 0;
        stuff[2] |= at >= 2 * kWordBits ? atBit : 0;
        p.stuffAfter[count++] = static_cast<uint8_t>(after);
        q = BitOf(restart, after) ? q + static_cast<int32_t>(kRunSpan) : FirstSetFrom(five, after + kStuffRun);
    }
    p.stuffCount = count;
    p.stuff[0] = stuff[0];
    p.stuff[1] = stuff[1];
    p.stuff[2] = stuff[2];
    p.stuff[3] = 0;
}

// Entry i of table k is i * x^(15 + 8k) mod P: the remainder of byte k of a
// 32-bit slice. Table 0 is the byte-wise table; each next one is the one
// before times x^8.
constexpr auto kCrcSlices = [] {
    std::array<std::array<uint16_t, 256>, 4> tables{};
    tables[0] = kCrc15Table;
    for (uint32_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t t = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((t << 8 ^ kCrc15Table[t >> 7 & 0xFF]) & kCrcValueMask);
        }
    }
    return tables;
}();

// The remainder of a 32-bit slice, v * x^15 mod P, from its four bytes.
constexpr uint32_t SliceRemainder(uint32_t v) {
    return uint32_t{kCrcSlices[0][v & 0xFF]} ^ kCrcSlices[1][v >> 8 & 0xFF] ^ kCrcSlices[2][v >> 16 & 0xFF] ^
           kCrcSlices[3][v >> 24];
}

constexpr uint32_t kCrcSliceCount = 4;  // 103 message bits at most

// Entry i of table 4s + k is byte k of slice s (s counted from the message's
// end, slice 0 last) times its place: (i << 8k) * x^(15 + 32s) mod P. Slice
// 0's are the byte tables; each next slice's are the one before times x^32,
// which for a remainder r is SliceRemainder(r << 17).
constexpr auto kCrcPlaced = [] {
    std::array<std::array<uint16_t, 256>, kCrcSliceCount * 4> tables{};
    for (uint32_t k = 0; k < 4; ++k) tables[k] = kCrcSlices[k];
    for (uint32_t t = 4; t < tables.size(); ++t) {
        for (uint32_t i = 0; i < 256; ++i) {
            tables[t][i] = static_cast<uint16_t>(SliceRemainder(uint32_t{tables[t - 4][i]} << 17));
        }
    }
    return tables;
}();

// CRC-15 of the first `bits` bits of the 128-bit value high:low, its top bit
// sent first. The message is taken with leading zero bits to whole 32-bit
// slices, which change nothing from 0; the remainder is linear in the
// message, so it is the XOR of each byte's placed remainder: lookups that
// do not wait for one another.
uint32_t Crc(uint64_t high, uint64_t low, uint32_t bits) {
    const uint32_t shift = 2 * kWordBits - bits;  // 25 .. 109
    uint64_t message[2];  // right-aligned, low word first
    if (shift >= kWordBits) {
        message[0] = high >> (shift - kWordBits);
        message[1] = 0;
    } else {
        message[0] = low >> shift | high << (kWordBits - shift);
        message[1] = high >> shift;
    }
    uint32_t crc = 0;
    for (uint32_t s = 0; s < (bits + 31) / 32; ++s) {
        const auto v = static_cast<uint32_t>(message[s / 2] >> (s % 2 * 32));
        const auto& t = kCrcPlaced;
        crc ^= uint32_t{t[4 * s][v & 0xFF]} ^ t[4 * s + 1][v >> 8 & 0xFF] ^ t[4 * s + 2][v >> 16 & 0xFF] ^
               t[4 * s + 3][v >> 24];
    }
    return crc;
}

}  // namespace

void EncodePacked(const uint8_t* image, PackedFrame& p) {
    const uint32_t info = image[0];
    const bool extended = (info & kInfoExtended) != 0;
    const uint32_t dlc = info & kInfoDlcMask;
    const uint32_t dataBytes = (info & kInfoRemote) != 0 ? 0 : (dlc < kMaxDataBytes ? dlc : kMaxDataBytes);
    const uint64_t control = uint64_t{kControlBitTable[info >> 6]} << kControlShift | dlc;
    const uint32_t identifier = Identifier(image);
    uint64_t header;
    uint32_t headerBits;
    if (extended) {
        header = uint64_t{identifier >> kIdBaseShiftExtended & kIdBaseMask} << kIdBaseShift |
                 uint64_t{kSrrIdeValue} << kSrrIdeShift | uint64_t{identifier & kIdExtMask} << kIdShift | control;
        headerBits = kExtendedHeaderBits;
    } else {
        header = uint64_t{identifier & kIdBaseMask} << kIdShift | control;
        headerBits = kStandardHeaderBits;
    }

    const uint8_t* data = image + DataOffset(image);
    uint64_t dataWord = 0;  // data byte 0 in the top byte
    for (uint32_t j = 0; j < dataBytes; ++j) dataWord |= uint64_t{data[j]} << (kWordBits - kBitsPerByte * (j + 1));

    // The raw bits as a 128-bit number whose top bit is the first one sent,
    // then reversed into transmission order.
    uint64_t high = header << (kWordBits - headerBits) | dataWord >> headerBits;
    uint64_t low = dataWord << (kWordBits - headerBits);
    const uint32_t crcStart = headerBits + dataBytes * kDataByteBits;
    const uint32_t crc = Crc(high, low, crcStart);
    const uint64_t crcTop = uint64_t{crc} << (kWordBits - kCrcBits);
    if (crcStart < kWordBits) {
        high |= crcTop >> crcStart;
        low |= crcTop << (kWordBits - crcStart);
    } else {
        low |= crcTop >> (crcStart - kWordBits);
    }
    p.rawCount = crcStart + kCrcBits;
    p.extended = extended ? 1 : 0;
    p.dataBytes = dataBytes;

    p.raw[0] = Reverse(high);
    p.raw[1] = Reverse(low);
    FindStuffBits(p);
    [&] {
#ifdef CANDEV_DEPOSIT
        if (DepositIsFast()) {
            // A stuff bit is the complement of the raw bit before it.
            uint64_t d[kPackedWords];
            Deposit({p.raw[0], p.raw[1]}, p.stuff, d);
            uint64_t carry = 0;
            for (uint32_t w = 0; w < kPackedWords; ++w) {
                const uint64_t before = d[w] << 1 | carry;
                carry = d[w] >> (kWordBits - 1);
                p.bits[w] = d[w] | (~before & p.stuff[w]);
            }
            return;
        }
#endif
        for (uint64_t& w : p.bits) w = 0;
        Distribute(p, p.raw, p.bits, [&](uint32_t, uint32_t after) { return uint64_t{BitAt(p.raw, after) ^ 1u}; });
    }();
    const uint32_t stuffedRaw = p.rawCount + p.stuffCount;
    PlaceBits(p.bits, kTrailerValue, stuffedRaw, kTrailerBits);
    p.stuffedCount = stuffedRaw + kTrailerBits;
}

void ExpandPacked(const PackedFrame& p, FrameBits& f) {
    // Storage as the bit vectors' appends leave it: count / 8 + 2 bytes.
    const auto fill = [](BitVector& v, const uint64_t* words, uint32_t count) {
        v.count = static_cast<int32_t>(count);
        v.bytes.assign(count / kBitsPerByte + 2, 0);
        for (std::size_t j = 0; j < v.bytes.size(); ++j) {
            v.bytes[j] = static_cast<uint8_t>(words[j / kBitsPerByte] >> (j % kBitsPerByte * kBitsPerByte));
        }
    };
    fill(f.raw, p.raw, p.rawCount);
    fill(f.stuffed, p.bits, p.stuffedCount);

    f.tags.resize(p.stuffedCount);
    std::size_t i = 0;
    const Layout& layout = LayoutOf(p);
    for (uint32_t k = 0; k < layout.count; ++k) {
        const Field& field = layout.fields[k];
        for (uint32_t index = 0; index < field.width; ++index) {
            const auto tagIndex = static_cast<int32_t>(index);
            if (BitAt(p.stuff, static_cast<uint32_t>(i)) != 0) f.tags[i++] = {field.flag | STUFF, tagIndex};
            f.tags[i++] = {field.flag, tagIndex};
        }
    }
    if (BitAt(p.stuff, static_cast<uint32_t>(i)) != 0) f.tags[i++] = {CRC | STUFF, kCrcBits - 1};
    for (const uint32_t flag : {CRC_DELIM, ACK_SLOT, ACK_DELIM}) f.tags[i++] = {flag, 0};
    for (int32_t index = 0; index < static_cast<int32_t>(kEofBits); ++index) f.tags[i++] = {EOF, index};
}

int32_t PackedToggleTarget(const PackedFrame& p, uint32_t toggleMask) {
    if (toggleMask == 0) return -1;
    const uint32_t field = toggleMask & ~uint32_t{STUFF};
    const bool stuffBit = (toggleMask & STUFF) != 0;
    if (field == 0) return FirstSet(p.stuff);
    if ((field & (field - 1)) != 0) return -1;  // every tag has one field flag
    const auto trailer = static_cast<int32_t>(p.stuffedCount - kTrailerBits);
    switch (field) {
        case CRC_DELIM: return stuffBit ? -1 : trailer;
        case ACK_SLOT: return stuffBit ? -1 : trailer + 1;
        case ACK_DELIM: return stuffBit ? -1 : trailer + 2;
        case EOF: return stuffBit ? -1 : trailer + 3;
        default: break;
    }
    const Field* f = LayoutOf(p).Find(field);
    if (f == nullptr) return -1;
    uint64_t selection[kPackedWords] = {};
    ExpandToStuffed(p, PlaceAt(LowBits(f->width), f->start), selection);
    if (stuffBit) {
        for (uint32_t k = 0; k < kPackedWords; ++k) selection[k] &= p.stuff[k];
    }
    return FirstSet(selection);
}

void MarkPackedFieldMasks(const PackedFrame& p, const SendOptions& options, uint64_t* mask) {
    const Layout& layout = LayoutOf(p);
    const uint64_t bySource[kMaskedFields] = {options.idErrorMask,
                                              options.idErrorMask >> kIdBaseBits,  // ID_EXT index 0 is mask bit 11
                                              options.dlcErrorMask, options.dataErrorMask, options.crcErrorMask};
    Bits128 rawSelection;
    for (uint32_t m = 0; m < kMaskedFields; ++m) {
        const Field& f = layout.masked[m];
        rawSelection = rawSelection | PlaceAt(bySource[m] & LowBits(f.width), f.start);
    }
    ExpandToStuffed(p, rawSelection, mask);
}

}  // namespace candev
