// Turns a frame of either format of ISO 11898-1:2015 (FdFrame) into the
// complete bit pattern on the bus, one tag per bit: classical frames as the
// classical encoder sends them, FD frames with their control field (FDF, res,
// BRS, ESI), dynamic stuffing through the data field, the stuff count, the
// fixed stuff bits of the CRC field and CRC-17 or CRC-21.
#pragma once

#include <cstdint>

#include "synth/fd_frame.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"

namespace candev {

inline constexpr int32_t kNoSwitch = -1;

// The work record of one frame of either format.
struct FdFrameBits {
    // tags and stuffed: every bus bit, SOF through the last EOF bit. raw: the
    // field bits SOF through the last CRC bit, without stuff bits of either kind.
    FrameBits bits;
    uint32_t crc = 0;              // the CRC sequence sent
    uint32_t crcBits = 0;          // 15 (classical), 17 or 21 (FD)
    uint32_t dynamicStuffBits = 0; // stuff bits the five-bit rule inserted
    uint32_t stuffCount = 0;       // FD: the stuff count field as sent (Gray code and parity); classical 0
    // With BRS recessive: the BRS bit, at whose sample point the data bit rate
    // starts, and the CRC delimiter, at whose sample point the nominal rate
    // returns. Both kNoSwitch otherwise.
    int32_t switchBit = kNoSwitch;
    int32_t switchBackBit = kNoSwitch;
};

// The bit rate of one bus bit of a frame.
enum class BitRate : uint8_t {
    Nominal,
    NominalThenData,  // BRS: nominal up to its sample point, the data rate after it
    Data,
    DataThenNominal,  // CRC delimiter: the data rate up to its sample point, nominal after it
};

// Rate of stuffed bit i of f (Nominal outside the frame).
BitRate RateOf(const FdFrameBits& f, int32_t i);
// True when stuffed bit i of f is a fixed stuff bit of an FD frame's CRC field
// (a stuff bit tagged STUFF_COUNT or CRC); a classical frame has none.
bool IsFixedStuffBit(const FdFrameBits& f, int32_t i);

// What the bus carries of a frame: the DLC's four bits, an identifier of 11
// or 29 bits, no remote flag in FD frames, no BRS or ESI in classical ones,
// and zero bytes past Length().
FdFrame CanonicalFdFrame(const FdFrame& frame);

// The library's 13-byte image of what a classical reading holds of frame:
// identifier, format, remote flag (classical frames), DLC and the first
// bytes, eight at most.
FrameImage ClassicalImageOf(const FdFrame& frame);

// Empties out and fills it from frame's canonical form: a classical frame as
// the classical encoder (BuildFrame) sends it. Accepts every frame.
void BuildFdFrame(const FdFrame& frame, FdFrameBits& out);

}  // namespace candev
