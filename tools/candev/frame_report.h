// Everything `candev frame` knows about one frame: the encoder's bits, the
// counts and duration, and with injection options the library's command 18
// block, what a receiver and the transmitter make of the injected frame, and
// what the bus carries after it.
// The text, JSON, SVG and VCD renderings all read this one record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "candev/can_device.h"
#include "cli_options.h"
#include "candev/port_protocol.h"
#include "frame_bus.h"
#include "network/explain.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev::cli {

inline constexpr uint32_t kDefaultSeed = 1;  // what rand() starts from when nobody seeds it

struct InjectionReport {
    SendOptions options{};
    uint32_t seed = kDefaultSeed;
    // The stuffed bit the random draw marks, or kNoRandomBit when the draw
    // misses or no random percentage was given.
    int32_t randomBit = kNoRandomBit;
    std::array<uint32_t, kInjectionWords> block{};  // as SendFrame writes it
    Explanation explanation;
    FrameBus bus;  // the bus from the start of frame, the receiver's flags and what follows included
};

struct FrameReport {
    FrameImage image{};
    uint32_t bitRate = kDefaultBitRate;
    FrameBits bits;  // the encoder's frame, before any toggle
    uint16_t crc = 0;
    int32_t rawBits = 0;
    int32_t stuffBits = 0;
    int32_t totalBits = 0;  // on the wire: raw, stuff and trailer
    std::optional<InjectionReport> injection;

    // The levels the transmitter drives: with a toggle, the toggled pattern.
    const FrameBits& Sent() const { return injection ? injection->explanation.sent : bits; }
};

// Builds the report. With choice.requested the library's SendFrame runs
// against a capturing port (rand() seeded with seed first, and again for the
// tool's own copy of the draw, so both see the same numbers).
FrameReport BuildFrameReport(const FrameImage& image, const InjectionChoice& choice, uint32_t seed);

// "standard data frame", "extended remote frame", ...
std::string FrameKindName(const FrameImage& image);
// 0x123 for a standard identifier, 0x000F1E2D for an extended one.
std::string IdentifierText(const FrameImage& image);
double BitTimeMicroseconds(uint32_t bitRate);

// Which option put a disturbed or toggled bit there ("--toggle", "--crc-mask", "--random-percent").
std::string ChangeSource(const ChangedBit& change);

}  // namespace candev::cli
