// Multi-byte fields at arbitrary byte positions of instrument records. The
// records sit at any address with fields off their natural alignment, so
// every access is an unaligned one (memcpy, a single load or store where the
// processor allows it); byte order is explicit, never the host's.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace candev {

inline uint32_t ToLittleEndian(uint32_t v) {
    return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

inline uint32_t LoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return ToLittleEndian(v);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    v = ToLittleEndian(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t LoadBe32(const uint8_t* p) { return __builtin_bswap32(LoadLe32(p)); }

}  // namespace candev
