// Readable forms of FD frames and their bits for the FD codec tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "receiver/fd_bit_decoder.h"
#include "synth/fd_encoder.h"
#include "synth/fd_frame.h"
#include "synth/frame_image.h"

namespace candev::test {

// A classical FdFrame as the library's 13-byte image.
inline FrameImage ClassicalImage(const FdFrame& f) {
    FrameImage image{};
    image[0] = static_cast<uint8_t>((f.extended ? kInfoExtended : 0) | (f.remote ? kInfoRemote : 0) | (f.dlc & 0x0F));
    PutIdentifier(image.data(), f.identifier, f.extended ? kExtendedIdBytes : kStandardIdBytes);
    // At most the image's eight data bytes, as the compiler can see.
    const uint32_t length = f.Length() < kMaxDataBytes ? f.Length() : kMaxDataBytes;
    for (uint32_t j = 0; j < length; ++j) image[DataOffset(image.data()) + j] = f.data[j];
    return image;
}

inline std::string FdFlagNames(uint32_t flags) {
    static const char* const kNames[] = {"SOF", "ID_BASE", "SRR",   "IDE",       "ID_EXT",    "RTR", "R1",
                                         "R0",  "DLC",     "DATA",  "CRC",       "CRC_DELIM", "ACK_SLOT",
                                         "ACK_DELIM", "EOF", "STUFF", "FDF", "RES", "BRS", "ESI", "STUFF_COUNT"};
    std::string text;
    for (uint32_t bit = 0; bit < sizeof kNames / sizeof kNames[0]; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!text.empty()) text += "|";
        text += kNames[bit];
    }
    return text.empty() ? "0" : text;
}

// "123##1AABBCC" style, with E and R for extended and remote, DLC spelled out.
inline std::string FdFrameText(const FdFrame& f) {
    char head[48];
    std::snprintf(head, sizeof head, "%0*X%s%s dlc %u%s%s%s: ", f.extended ? 8 : 3, f.identifier,
                  f.fd ? " fd" : " classical", f.remote ? " remote" : "", static_cast<unsigned>(f.dlc),
                  f.brs ? " brs" : "", f.esi ? " esi" : "", f.extended ? " extended" : "");
    std::string s = head;
    for (uint32_t j = 0; j < f.Length(); ++j) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", f.data[j]);
        s += byte;
    }
    return s;
}

// A frame of the given kind from its fields.
inline FdFrame MakeFdFrame(uint32_t identifier, bool extended, bool fd, bool brs, bool esi, uint8_t dlc,
                           std::initializer_list<uint8_t> data = {}, bool remote = false) {
    FdFrame f;
    f.identifier = identifier;
    f.extended = extended;
    f.fd = fd;
    f.brs = brs;
    f.esi = esi;
    f.remote = remote;
    f.dlc = dlc;
    uint32_t j = 0;
    for (uint8_t b : data) f.data[j++] = b;
    return f;
}

}  // namespace candev::test

namespace candev {

inline void PrintTo(const BitTag& tag, std::ostream* os) { *os << test::FdFlagNames(tag.flags) << " " << tag.index; }

inline void PrintTo(const DetectedError& e, std::ostream* os) {
    *os << "{" << ErrorKindName(e.kind) << " at " << e.position << ", flag " << e.flagStart << ", ";
    PrintTo(e.tag, os);
    *os << "}";
}

inline void PrintTo(const FdFrame& f, std::ostream* os) { *os << test::FdFrameText(f); }

}  // namespace candev
