// Zip archives built byte by byte, for sessions no honest writer makes: a
// member's sizes, CRC, compression method and flags are whatever the test
// says, and members may repeat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace candev::cli::test {

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;
inline constexpr uint16_t kLzma = 14;
inline constexpr uint16_t kEncryptedFlag = 1;

struct RawMember {
    std::string name;
    std::string stored;  // the bytes as they are in the archive
    uint16_t method = kStored;
    uint32_t crc = 0;
    uint32_t size = 0;  // uncompressed, as the archive states it
    uint16_t flags = 0;
};

// A member holding text as it is, its CRC and size true.
RawMember StoredMember(const std::string& name, const std::string& text);
// A member of count zero bytes, deflated in repeated blocks: a few bytes
// per MiB, its CRC and size true unless size is given.
RawMember DeflatedZeros(const std::string& name, uint64_t count);

std::string RawZip(const std::vector<RawMember>& members);

}  // namespace candev::cli::test
