// Readable forms of FD frames and their bits for the FD codec tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "../receiver/receiver_printers.h"  // flag names, BitTag and DetectedError printers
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

inline void PrintTo(const FdFrame& f, std::ostream* os) { *os << test::FdFrameText(f); }

}  // namespace candev
