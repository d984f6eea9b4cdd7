// A frame's stuffed bits as packed 64-bit words, built without per-bit work:
// the form SendFrame sends, and the one BuildFrame's tagged bit list is
// expanded from. Field tags are derived from the fixed field layout only
// where they are asked for: the toggle's target and the field masks.
#pragma once

#include <cstdint>

#include "candev/can_device.h"
#include "synth/frame_bits.h"

namespace candev {

// 157 stuffed bits at most (an extended frame with 8 data bytes), plus one
// word for a 64-bit placement to spill into.
inline constexpr uint32_t kPackedWords = 4;
inline constexpr uint32_t kMostStuffBits = 29;

struct PackedFrame {
    uint64_t bits[kPackedWords];   // stuffed bit i in bit i % 64 of word i / 64, trailer included; 0 past count
    uint64_t stuff[kPackedWords];  // bit i set where stuffed bit i is a stuff bit
    uint64_t raw[2];               // SOF through the last CRC bit, unstuffed, in the same order
    uint8_t stuffAfter[kMostStuffBits];  // for each stuff bit in turn, the raw bit it follows
    uint32_t stuffCount;
    uint32_t rawCount;      // SOF through the last CRC bit, unstuffed
    uint32_t stuffedCount;  // raw bits + stuff bits + the ten trailer bits
    uint32_t extended;      // 1 for a 29-bit identifier
    uint32_t dataBytes;     // data bytes sent
};

// Encodes the 13-byte image: fields, CRC-15, stuffing and trailer, the bits
// BuildFrame gives. Accepts every image.
void EncodePacked(const uint8_t* image, PackedFrame& p);
// The tagged bit list of the same frame, as BuildFrame fills it (f emptied first).
void ExpandPacked(const PackedFrame& p, FrameBits& f);
// The position ApplyToggle would invert for toggleMask: the first stuffed bit
// whose tag carries every flag of it; -1 when toggleMask is 0 or nothing matches.
int32_t PackedToggleTarget(const PackedFrame& p, uint32_t toggleMask);
// Or-s into mask (kPackedWords words, stuffed positions) every bit that the
// four field masks of options select, as MarkFieldMaskBits does on the tags.
void MarkPackedFieldMasks(const PackedFrame& p, const SendOptions& options, uint64_t* mask);

}  // namespace candev
