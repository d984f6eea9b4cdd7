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

#endif

}  // namespace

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
    if (count < kGroup || !NormaliseRecordsWide(records, count)) NormaliseRecordsPortable(records, count);
}

}  // namespace candev
