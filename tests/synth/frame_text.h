// Readable forms of frame bits for the synthesis tests: bit strings in
// transmission order and runs of tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev::test {

// The valid bits of v as '0'/'1' characters, bit 0 first.
inline std::string BitString(const BitVector& v) {
    std::string s;
    for (int32_t i = 0; i < v.count; ++i) {
        s += GetBit(v, i) != 0 ? '1' : '0';
    }
    return s;
}

// Drops the spaces a literal uses to group bits by field.
inline std::string Bits(std::string grouped) {
    std::erase(grouped, ' ');
    return grouped;
}

// Tags {flags, from} ... {flags, to}, appended to list.
inline std::vector<BitTag>& AddTags(std::vector<BitTag>& list, uint32_t flags, int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) {
        list.push_back({flags, i});
    }
    return list;
}

// The ten trailer tags every frame ends with.
inline void TrailerTags(std::vector<BitTag>& list) {
    AddTags(list, CRC_DELIM, 0, 0);
    AddTags(list, ACK_SLOT, 0, 0);
    AddTags(list, ACK_DELIM, 0, 0);
    AddTags(list, EOF, 0, 6);
}

}  // namespace candev::test
