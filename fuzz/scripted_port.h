// A driver port whose every answer is taken from the fuzz input, for the
// targets that drive device operations. Blocks cross the port through heap
// copies of exactly the command's length, so a library block shorter than its
// command, or a port call naming the wrong length, shows up under ASan.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "candev/device_port.h"
#include "candev/port_protocol.h"
#include "fuzz_check.h"

namespace candev::fuzz {

struct PortCallRecord {
    enum Op { QueryStatus, WriteBlock, ReadBlock, Transfer } op;
    uint32_t code = 0;
    int32_t result = 0;
    std::vector<uint32_t> words;  // the block as written or as read back
};

// Copies a block of the command's fixed length through a heap buffer of
// exactly that length.
inline std::vector<uint32_t> CopyOut(uint32_t code, const uint32_t* block) {
    const uint32_t words = BlockWords(code);
    FUZZ_CHECK(words != 0);
    const std::unique_ptr<uint32_t[]> heap(new uint32_t[words]);
    std::memcpy(heap.get(), block, words * sizeof(uint32_t));
    return std::vector<uint32_t>(heap.get(), heap.get() + words);
}

inline void CopyIn(uint32_t code, uint32_t* block, const std::vector<uint32_t>& words) {
    FUZZ_CHECK(words.size() == BlockWords(code));
    const std::unique_ptr<uint32_t[]> heap(new uint32_t[words.size()]);
    std::memcpy(heap.get(), words.data(), words.size() * sizeof(uint32_t));
    std::memcpy(block, heap.get(), words.size() * sizeof(uint32_t));
}

}  // namespace candev::fuzz
