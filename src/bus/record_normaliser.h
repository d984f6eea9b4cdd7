// Normalisation of received 48-byte records in place: bytes 14-17 have their
// 16-bit halves exchanged, the left-aligned big-endian identifier at byte 20
// becomes a little-endian integer (4 bytes when bit 7 of the info byte at 19
// is set, else 2), and bit 7 of byte 39 is set. Every other byte is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/byte_fields.h"
#include "candev/received_record.h"

namespace candev {

namespace record {
// The record's fields are named in candev/received_record.h; these are the
// pieces of them that the word operations below work on.
inline constexpr std::size_t kStatusHighOffset = rx_record::kStatusOffset + 1;  // high byte of the status word
inline constexpr uint8_t kStatusHighNormalised = rx_record::kNormalised >> 8;  // bit 15 of the status word
inline constexpr uint32_t kUpperHalf = 0xFFFF0000;
inline constexpr unsigned kHalfWordBits = 16;
}  // namespace record

// One record with 32-bit words. Both identifier forms come from one word at
// byte 20 and the info byte picks one without a branch, so mixed batches cost
// no mispredictions. Extended: the big-endian word shifted right by 3.
// Standard: its high half shifted right by 5, bytes 22-23 kept. Only the
// extended-frame bit decides, never the remote bit or DLC.
inline void NormaliseRecord(uint8_t* r) {
    using namespace record;
    const uint32_t exchanged = LoadLe32(r + rx_record::kTimestampOffset);
    const uint32_t word = LoadLe32(r + rx_record::kIdentifierOffset);
    const uint32_t bigEndian = __builtin_bswap32(word);  // the bytes read most significant first
    const uint32_t extended = bigEndian >> rx_record::kExtendedIdPadBits;
    const uint32_t standard = (word & kUpperHalf) | bigEndian >> (kHalfWordBits + rx_record::kStandardIdPadBits);
    const bool isExtended = frame_image::IsExtended(r + rx_record::kImageOffset);
    StoreLe32(r + rx_record::kTimestampOffset, exchanged << kHalfWordBits | exchanged >> kHalfWordBits);
    StoreLe32(r + rx_record::kIdentifierOffset, isExtended ? extended : standard);
    r[kStatusHighOffset] = static_cast<uint8_t>(r[kStatusHighOffset] | kStatusHighNormalised);
}

// Below this many records, NormaliseRecord one by one is the faster form.
inline constexpr std::size_t kWideBatch = 3;

// Normalises count records back to back from records (any address), with the
// widest form the processor offers for the count.
void NormaliseRecords(uint8_t* records, std::size_t count);
// The same with 32-bit words only, on every processor.
void NormaliseRecordsPortable(uint8_t* records, std::size_t count);
// The same with 256-bit vectors for two records in three; false, and nothing
// done, where the processor or the build has no such form.
bool NormaliseRecordsWide(uint8_t* records, std::size_t count);
// The same with 512-bit vectors, four records a round (AVX-512 with its byte
// permutations); false, and nothing done, where there is no such form.
bool NormaliseRecordsWidest(uint8_t* records, std::size_t count);

}  // namespace candev
