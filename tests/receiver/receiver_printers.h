// Readable failure output for the receiver's records, and the two frames of
// the encoder's documentation that the fault tables are written against.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "receiver/bit_decoder.h"
#include "receiver/transmitter_view.h"
#include "synth/frame_image.h"

namespace candev {

inline std::string FlagNames(uint32_t flags) {
    static const char* const kNames[] = {"SOF", "ID_BASE", "SRR",       "IDE",      "ID_EXT",    "RTR", "R1",
                                         "R0",  "DLC",     "DATA",      "CRC",      "CRC_DELIM", "ACK_SLOT",
                                         "ACK_DELIM", "EOF", "STUFF", "FDF", "RES", "BRS", "ESI", "STUFF_COUNT"};
    std::string text;
    for (uint32_t bit = 0; bit < sizeof kNames / sizeof kNames[0]; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!text.empty()) text += "|";
        text += kNames[bit];
    }
    return text.empty() ? "0" : text;
}

inline void PrintTo(const BitTag& tag, std::ostream* os) { *os << FlagNames(tag.flags) << " " << tag.index; }

inline void PrintTo(const DetectedError& e, std::ostream* os) {
    *os << "{" << ErrorKindName(e.kind) << " at " << e.position << ", flag " << e.flagStart << ", ";
    PrintTo(e.tag, os);
    *os << "}";
}

inline const char* StateName(DecodeState state) {
    switch (state) {
        case DecodeState::Idle: return "idle";
        case DecodeState::InFrame: return "in frame";
        case DecodeState::Complete: return "complete";
        case DecodeState::Failed: return "failed";
    }
    return "?";
}

inline void PrintTo(DecodeState state, std::ostream* os) { *os << StateName(state); }

inline std::string Hex(const uint8_t* bytes, size_t n) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
        text += byte;
    }
    return text;
}

// Standard data frame, identifier 0x123, DLC 2, data 11 22: 62 stuffed bits,
// stuff bits at 17 (before DLC bit 2) and 40 (before CRC bit 4); CRC delimiter
// at 52, ACK slot 53, ACK delimiter 54, EOF 55..61.
inline constexpr FrameImage kStandardExample = {0x02, 0x23, 0x01, 0x11, 0x22};
// Extended data frame, identifier 0x0F1E2D, DLC 1, data AA: stuff bits at 5,
// 11 and 16; SRR at 14, IDE at 15.
inline constexpr FrameImage kExtendedExample = {0x81, 0x2D, 0x1E, 0x0F, 0x00, 0xAA};

}  // namespace candev
