#include "bus/record_normaliser.h"

#include "candev/can_device.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define CANDEV_WIDE_NORMALISER 1
#include <immintrin.h>
#endif

namespace candev {

namespace {

inline constexpr std::size_t kRecordBytes = kRxRecordSize;
inline constexpr std::size_t kGroup = kWideBatch;  // records per round of the wide form
using namespace record;

#ifdef CANDEV_WIDE_NORMALISER

// Every byte the normalisation changes or reads lies in bytes 14-45 of a
// record, so each record is one 32-byte load and one store. In the low
// 16 bytes (record bytes 14-29) a first shuffle lays out 32-bit lanes:
//   lane 0: bytes 16 17 14 15         the exchanged word, done
//   lane 1: bytes 18 19 22 23         kept as they are
//   lane 2: bytes 23 22 21 20         the big-endian word, shifted right by 3
//   lane 3: bytes 21 20 0 0           the big-endian half, shifted right by 5
// and a second shuffle, chosen by the info byte's sign, puts the extended or
// the standard form in place; bytes 24-45 stay, byte 39 gets bit 7.
struct WideConstants {
    __m256i layout, shifts, extendedPlace, standardPlace, keep, infoBroadcast, flag;
};

__attribute__((target("avx2"))) inline WideConstants MakeWideConstants() {
    constexpr char kZero = -1;  // a shuffle index with bit 7 set gives 0
    WideConstants c;
    c.layout = _mm256_setr_epi8(2, 3, 0, 1, 4, 5, 8, 9, 9, 8, 7, 6, 7, 6, kZero, kZero,  //
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    c.shifts = _mm256_setr_epi32(0, 0, rx_record::kExtendedIdPadBits, rx_record::kStandardIdPadBits, 0, 0, 0, 0);
    c.extendedPlace = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, kZero, kZero, kZero, kZero, kZero, kZero,  //
                                       kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                       kZero, kZero, kZero, kZero, kZero);
    c.standardPlace = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 12, 13, 6, 7, kZero, kZero, kZero, kZero, kZero, kZero,  //
                                       kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                       kZero, kZero, kZero, kZero, kZero);
    c.keep = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kZero, kZero, kZero, kZero, kZero, kZero,  //
                              kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                              kZero, kZero, kZero, kZero);
    c.infoBroadcast =
        _mm256_set1_epi8(static_cast<char>(rx_record::kImageOffset + frame_image::kInfoOffset - rx_record::kTimestampOffset));
    c.flag = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                              0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(kStatusHighNormalised), 0, 0, 0, 0, 0, 0);
    return c;
}

__attribute__((target("avx2"))) inline void NormaliseRecordWide(uint8_t* record, const WideConstants& c) {
    auto* at = reinterpret_cast<__m256i*>(record + rx_record::kTimestampOffset);
    const __m256i v = _mm256_loadu_si256(at);
    const __m256i lanes = _mm256_srlv_epi32(_mm256_shuffle_epi8(v, c.layout), c.shifts);
    const __m256i extended = _mm256_cmpgt_epi8(_mm256_setzero_si256(), _mm256_shuffle_epi8(v, c.infoBroadcast));
    const __m256i place = _mm256_blendv_epi8(c.standardPlace, c.extendedPlace, extended);
    const __m256i out = _mm256_blendv_epi8(_mm256_shuffle_epi8(lanes, place), v, c.keep);
    _mm256_storeu_si256(at, _mm256_or_si256(out, c.flag));
}

// Two records by vector, the third by words: the vector and the integer
// units work side by side, which beats either alone.
__attribute__((target("avx2"))) void NormaliseWide(uint8_t* records, std::size_t count) {
    const WideConstants c = MakeWideConstants();
    std::size_t i = 0;
    for (; i + kGroup <= count; i += kGroup) {
        uint8_t* group = records + i * kRecordBytes;
        NormaliseRecordWide(group, c);
        NormaliseRecordWide(group + kRecordBytes, c);
        NormaliseRecord(group + 2 * kRecordBytes);
    }
    for (; i < count; ++i) NormaliseRecord(records + i * kRecordBytes);
}

// Four records (192 bytes, three 512-bit words) a round: the bytes the
// normalisation changes, record bytes 14-29 of each, are gathered into one
// word, a 128-bit lane per record, by two two-source byte permutations; the
// lanes are worked as the 256-bit form works its low half; one masked
// permutation per word puts them back, and the status bits are or-ed in.
// Where the 256-bit form spends some ten operations a record, this spends six.
constexpr std::size_t kRound = 4;
constexpr std::size_t kWordBytes = 64;
constexpr std::size_t kLaneBytes = 16;
constexpr std::size_t kSpan = kLaneBytes;  // record bytes 14-29 per lane
constexpr uint8_t kNoByte = 0x80;          // a byte shuffle index giving 0

// The record bytes of a round, as positions in its 192 bytes.
constexpr std::size_t SpanStart(std::size_t k) { return k * kRecordBytes + rx_record::kTimestampOffset; }
constexpr std::size_t FlagAt(std::size_t k) { return k * kRecordBytes + kStatusHighOffset; }

struct WidestTables {
    alignas(64) uint8_t gatherLow[kWordBytes];   // lanes 0-1 from words 0 and 1
    alignas(64) uint8_t gatherHigh[kWordBytes];  // lanes 2-3 from words 1 and 2
    alignas(64) uint8_t layout[kWordBytes];
    alignas(64) uint32_t shifts[kWordBytes / 4];
    alignas(64) uint8_t extendedPlace[kWordBytes];
    alignas(64) uint8_t standardPlace[kWordBytes];
    alignas(64) uint8_t infoBroadcast[kWordBytes];
    alignas(64) uint8_t scatter[3][kWordBytes];  // each word's bytes from the lanes
    alignas(64) uint8_t flags[3][kWordBytes];
    uint64_t scatterMask[3];
    uint64_t keepMask;  // lane bytes 10-15 (record bytes 24-29) as they were
};

constexpr WidestTables MakeWidestTables() {
    WidestTables t{};
    constexpr uint8_t kLayout[kLaneBytes] = {2, 3, 0, 1, 4, 5, 8, 9, 9, 8, 7, 6, 7, 6, kNoByte, kNoByte};
    constexpr uint8_t kExtended[kLaneBytes] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11,  //
                                               kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte};
    constexpr uint8_t kStandard[kLaneBytes] = {0, 1, 2, 3, 4, 5, 12, 13, 6, 7,  //
                                               kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte};
    constexpr uint32_t kShifts[4] = {0, 0, rx_record::kExtendedIdPadBits, rx_record::kStandardIdPadBits};
    constexpr std::size_t kInfoInLane =
        rx_record::kImageOffset + frame_image::kInfoOffset - rx_record::kTimestampOffset;
    constexpr std::size_t kKeptFrom = 10;
    for (std::size_t j = 0; j < kWordBytes; ++j) {
        const std::size_t lane = j / kLaneBytes;
        const std::size_t at = j % kLaneBytes;
        // A two-source permutation indexes 128 bytes: the first word, then the second.
        t.gatherLow[j] = static_cast<uint8_t>(lane < 2 ? SpanStart(lane) + at : 0);
        t.gatherHigh[j] = static_cast<uint8_t>(lane >= 2 ? SpanStart(lane) + at - kWordBytes : 0);
        t.layout[j] = kLayout[at];
        t.extendedPlace[j] = kExtended[at];
        t.standardPlace[j] = kStandard[at];
        t.infoBroadcast[j] = static_cast<uint8_t>(kInfoInLane);
        if (at >= kKeptFrom) t.keepMask |= uint64_t{1} << j;
    }
    for (std::size_t j = 0; j < kWordBytes / 4; ++j) t.shifts[j] = kShifts[j % 4];
    for (std::size_t k = 0; k < kRound; ++k) {
        for (std::size_t at = 0; at < kSpan; ++at) {
            const std::size_t position = SpanStart(k) + at;
            const std::size_t word = position / kWordBytes;
            const std::size_t byte = position % kWordBytes;
            t.scatter[word][byte] = static_cast<uint8_t>(k * kLaneBytes + at);
            t.scatterMask[word] |= uint64_t{1} << byte;
        }
        t.flags[FlagAt(k) / kWordBytes][FlagAt(k) % kWordBytes] = kStatusHighNormalised;
    }
    return t;
}

constexpr WidestTables kWidest = MakeWidestTables();

#define CANDEV_WIDEST_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

CANDEV_WIDEST_TARGET inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

CANDEV_WIDEST_TARGET void NormaliseWidest(uint8_t* records, std::size_t count) {
    const __m512i gatherLow = Load(kWidest.gatherLow);
    const __m512i gatherHigh = Load(kWidest.gatherHigh);
    const __m512i layout = Load(kWidest.layout);
    const __m512i shifts = Load(kWidest.shifts);
    const __m512i extendedPlace = Load(kWidest.extendedPlace);
    const __m512i standardPlace = Load(kWidest.standardPlace);
    const __m512i infoBroadcast = Load(kWidest.infoBroadcast);
    const __m512i scatter0 = Load(kWidest.scatter[0]);
    const __m512i scatter1 = Load(kWidest.scatter[1]);
    const __m512i scatter2 = Load(kWidest.scatter[2]);
    const __m512i flags0 = Load(kWidest.flags[0]);
    const __m512i flags1 = Load(kWidest.flags[1]);
    const __m512i flags2 = Load(kWidest.flags[2]);
    constexpr __mmask64 kHighLanes = 0xFFFFFFFF00000000u;
    // A buffer at a multiple of 16 (as allocators give) has a record at a
    // multiple of 64 among its first four: from there on no word of a round
    // straddles two cache lines. The ones before it go by words.
    std::size_t i = 0;
    while (i < count && i < kRound && reinterpret_cast<std::uintptr_t>(records + i * kRecordBytes) % kWordBytes != 0) {
        ++i;
    }
    if (i == kRound || i == count) i = 0;  // none: every round as it falls
    for (std::size_t k = 0; k < i; ++k) NormaliseRecord(records + k * kRecordBytes);
    for (; i + kRound <= count; i += kRound) {
        uint8_t* round = records + i * kRecordBytes;
        const __m512i a = Load(round);
        const __m512i b = Load(round + kWordBytes);
        const __m512i c = Load(round + 2 * kWordBytes);
        const __m512i spans = _mm512_mask_blend_epi8(kHighLanes, _mm512_permutex2var_epi8(a, gatherLow, b),
                                                     _mm512_permutex2var_epi8(b, gatherHigh, c));
        // The zero-masked form: the plain one trips GCC 12's uninitialised-value warning.
        const __m512i lanes = _mm512_maskz_srlv_epi32(0xFFFF, _mm512_shuffle_epi8(spans, layout), shifts);
        const __mmask64 extended = _mm512_movepi8_mask(_mm512_shuffle_epi8(spans, infoBroadcast));
        const __m512i place = _mm512_mask_blend_epi8(extended, standardPlace, extendedPlace);
        const __m512i out = _mm512_mask_blend_epi8(kWidest.keepMask, _mm512_shuffle_epi8(lanes, place), spans);
        const __m512i a2 = _mm512_mask_permutexvar_epi8(a, kWidest.scatterMask[0], scatter0, out);
        const __m512i b2 = _mm512_mask_permutexvar_epi8(b, kWidest.scatterMask[1], scatter1, out);
        const __m512i c2 = _mm512_mask_permutexvar_epi8(c, kWidest.scatterMask[2], scatter2, out);
        _mm512_storeu_si512(round, _mm512_or_si512(a2, flags0));
        _mm512_storeu_si512(round + kWordBytes, _mm512_or_si512(b2, flags1));
        _mm512_storeu_si512(round + 2 * kWordBytes, _mm512_or_si512(c2, flags2));
    }
    for (; i < count; ++i) NormaliseRecord(records + i * kRecordBytes);
}

#endif

}  // namespace

bool NormaliseRecordsWidest([[maybe_unused]] uint8_t* records, [[maybe_unused]] std::size_t count) {
#ifdef CANDEV_WIDE_NORMALISER
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
        NormaliseWidest(records, count);
        return true;
    }
#endif
    return false;
}

void NormaliseRecordsPortable(uint8_t* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) NormaliseRecord(records + i * kRecordBytes);
}

bool NormaliseRecordsWide([[maybe_unused]] uint8_t* records, [[maybe_unused]] std::size_t count) {
#ifdef CANDEV_WIDE_NORMALISER
    if (__builtin_cpu_supports("avx2")) {
        NormaliseWide(records, count);
        return true;
    }
#endif
    return false;
}

void NormaliseRecords(uint8_t* records, std::size_t count) {
    // Fewer records than a round: the words alone, without the vectors' set-up.
    if (count < kGroup) {
        NormaliseRecordsPortable(records, count);
        return;
    }
    if (!NormaliseRecordsWidest(records, count) && !NormaliseRecordsWide(records, count)) {
        NormaliseRecordsPortable(records, count);
    }
}

}  // namespace candev
