// Command codes of the driver port and the fixed length of each one's block.
#pragma once

#include <cstdint>

namespace candev {

// Commands, with their block lengths in 32-bit words.
inline constexpr uint32_t kCmdBusTiming = 0;     // write 7
inline constexpr uint32_t kCmdReceiveQueue = 1;  // write 3 (fixed block), read 3 (pending bytes)
inline constexpr uint32_t kCmdSampleLayout = 2;  // write 6, read 6
inline constexpr uint32_t kCmdRunControl = 5;    // write 2
inline constexpr uint32_t kCmdBitTime = 10;      // read 1
inline constexpr uint32_t kCmdAuxUnit = 17;      // write 8, read 8
inline constexpr uint32_t kCmdInjection = 18;    // write 15, read 15
inline constexpr uint32_t kCmdRawBlock = 20;     // the caller's block

inline constexpr uint32_t kBusTimingWords = 7;
inline constexpr uint32_t kReceiveQueueWords = 3;
inline constexpr uint32_t kSampleLayoutWords = 6;
inline constexpr uint32_t kRunControlWords = 2;
inline constexpr uint32_t kBitTimeWords = 1;
inline constexpr uint32_t kAuxUnitWords = 8;
inline constexpr uint32_t kInjectionWords = 15;

// Words of a fixed-length command's block; 0 for command 20 and unknown codes.
constexpr uint32_t BlockWords(uint32_t code) {
    switch (code) {
        case kCmdBusTiming: return kBusTimingWords;
        case kCmdReceiveQueue: return kReceiveQueueWords;
        case kCmdSampleLayout: return kSampleLayoutWords;
        case kCmdRunControl: return kRunControlWords;
        case kCmdBitTime: return kBitTimeWords;
        case kCmdAuxUnit: return kAuxUnitWords;
        case kCmdInjection: return kInjectionWords;
        default: return 0;
    }
}

// Bulk-read kinds of a TransferDescriptor.
inline constexpr uint32_t kTransferRecords = 0;
inline constexpr uint32_t kTransferSegment = 1;

}  // namespace candev
