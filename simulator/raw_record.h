// The virtual instrument's own 48-byte record of one received frame, in the
// receive-buffer layout the library's normalisation turns into a frame image.
#pragma once

#include <array>
#include <cstdint>

#include "candev/can_device.h"
#include "synth/frame_image.h"

namespace candev::sim {

using RawRecord = std::array<uint8_t, kRxRecordSize>;

struct RecordStamp {
    uint32_t sequence = 0;     // records made since the instrument was created
    uint32_t timestampUs = 0;  // simulated bus time of the start of frame, microseconds
    bool ownFrame = false;     // the instrument sent it itself (self-reception)
    uint32_t busBits = 0;      // bits the frame occupied on the bus, stuff bits included
};

// Layout:
//   bytes 0-3    sequence, little-endian
//   bytes 14-17  timestampUs, little-endian with its 16-bit halves exchanged
//   byte 18      1 for an own frame, 0 for another node's
//   byte 19      info byte (extended, remote, DLC)
//   bytes 20-21  standard: identifier << 5 as a big-endian 16-bit word, data from byte 22
//   bytes 20-23  extended: identifier << 3 as a big-endian 32-bit word, data from byte 24
//   bytes 38-39  busBits, little-endian, bit 15 clear
//   every other byte 0
// image is the canonical image a receiver decoded.
RawRecord EncodeRawRecord(const FrameImage& image, const RecordStamp& stamp);

}  // namespace candev::sim
