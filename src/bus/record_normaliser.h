// Normalisation of received 48-byte records in place: bytes 14-17 have their
// 16-bit halves exchanged, the left-aligned big-endian identifier at byte 20
// becomes a little-endian integer (4 bytes when bit 7 of the info byte at 19
// is set, else 2), and bit 7 of byte 39 is set. Every other byte is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/byte_fields.h"

namespace candev {

namespace record {
// Byte positions within one record.
inline constexpr std::size_t kExchangedWordOffset = 14;  // 32-bit word, 16-bit halves arrive exchanged
inline constexpr std::size_t kInfoOffset = 19;           // frame info byte, first byte of the frame image
inline constexpr std::size_t kIdentifierOffset = 20;
inline constexpr std::size_t kFlagsHighOffset = 39;  // high byte of the 16-bit flags word at 38

inline constexpr uint8_t kInfoExtendedFrame = 0x80;
inline constexpr uint8_t kFlagsNormalised = 0x80;  // bit 15 of the flags word: set on every record read
inline constexpr uint32_t kUpperHalf = 0xFFFF0000;
inline constexpr unsigned kHalfWordBits = 16;
// The controller left-aligns identifiers; these low bits carry no identifier.
inline constexpr unsigned kExtendedIdentifierPadBits = 3;  // 29-bit identifier in 32 bits
inline constexpr unsigned kStandardIdentifierPadBits = 5;  // 11-bit identifier in 16 bits
}  // namespace record

// One record with 32-bit words. Both identifier forms come from one word at
// byte 20 and the info byte picks one without a branch, so mixed batches cost
// no mispredictions. Extended: the big-endian word shifted right by 3.
// Standard: its high half shifted right by 5, bytes 22-23 kept. Only the
// extended-frame bit decides, never the remote bit or DLC.
inline void NormaliseRecord(uint8_t* r) {
    using namespace record;
    const uint32_t exchanged = LoadLe32(r + kExchangedWordOffset);
    const uint32_t word = LoadLe32(r + kIdentifierOffset);
    const uint32_t bigEndian = __builtin_bswap32(word);  // the bytes read most significant first
    const uint32_t extended = bigEndian >> kExtendedIdentifierPadBits;
    const uint32_t standard = (word & kUpperHalf) | bigEndian >> (kHalfWordBits + kStandardIdentifierPadBits);
    const bool isExtended = (r[kInfoOffset] & kInfoExtendedFrame) != 0;
    StoreLe32(r + kExchangedWordOffset, exchanged << kHalfWordBits | exchanged >> kHalfWordBits);
    StoreLe32(r + kIdentifierOffset, isExtended ? extended : standard);
    r[kFlagsHighOffset] = static_cast<uint8_t>(r[kFlagsHighOffset] | kFlagsNormalised);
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

}  // namespace candev
