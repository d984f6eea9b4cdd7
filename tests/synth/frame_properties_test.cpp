// Properties of the encoder over many pseudo-random images of every kind and DLC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "frame_text.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::test {
namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kImages = 100000;
constexpr int32_t kTrailerBits = 10;
constexpr int32_t kStuffRun = 5;

std::string Hex(const FrameImage& image) {
    std::string s;
    char byte[4];
    for (uint8_t b : image) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        s += byte;
    }
    return s;
}

std::string At(const char* what, int32_t position) { return std::string(what) + " at " + std::to_string(position); }

// Storage holds exactly count / 8 + 2 bytes and nothing beyond count is set.
std::string CheckStorage(const char* name, const BitVector& v) {
    if (v.bytes.size() != static_cast<std::size_t>(v.count / 8 + 2)) {
        return std::string(name) + " storage size " + std::to_string(v.bytes.size());
    }
    for (int32_t i = v.count; i < static_cast<int32_t>(v.bytes.size()) * 8; ++i) {
        if ((v.bytes[static_cast<std::size_t>(i / 8)] >> (i % 8) & 1) != 0) return At(name, i);
    }
    return {};
}

// Walks the stuffed bits as a receiver does and reports the first broken property.
std::string CheckFrame(const FrameImage& image, const FrameBits& f) {
    const uint8_t* p = image.data();
    const int32_t expectedRaw = (IsExtended(p) ? 54 : 34) + 8 * static_cast<int32_t>(DataBytesSent(p));
    if (f.raw.count != expectedRaw) return "raw count " + std::to_string(f.raw.count);
    if (static_cast<int32_t>(f.tags.size()) != f.stuffed.count) return "tag count " + std::to_string(f.tags.size());
    if (std::string e = CheckStorage("raw", f.raw); !e.empty()) return e;
    if (std::string e = CheckStorage("stuffed", f.stuffed); !e.empty()) return e;

    const int32_t bodyEnd = f.stuffed.count - kTrailerBits;
    std::string destuffed;
    int32_t run = 0;
    uint32_t last = 2;
    for (int32_t i = 0; i < bodyEnd; ++i) {
        const uint32_t bit = GetBit(f.stuffed, i);
        const bool isStuff = (f.tags[static_cast<std::size_t>(i)].flags & STUFF) != 0;
        const bool mustBeStuff = run == kStuffRun;
        if (isStuff != mustBeStuff) return At(isStuff ? "stray STUFF tag" : "missing stuff bit", i);
        run = bit == last ? run + 1 : 1;
        last = bit;
        if (run > kStuffRun) return At("six equal bits ending", i);
        if (isStuff) {
            // A stuff bit names the field bit after it, or repeats the last CRC bit's tag.
            const std::size_t source = static_cast<std::size_t>(i + 1 < bodyEnd ? i + 1 : i - 1);
            const BitTag copied{f.tags[source].flags | STUFF, f.tags[source].index};
            if (!(f.tags[static_cast<std::size_t>(i)] == copied)) return At("stuff tag not a copy", i);
            run = 1;
        } else {
            destuffed += bit != 0 ? '1' : '0';
        }
    }
    if (run == kStuffRun) return "missing stuff bit after the last CRC bit";
    if (destuffed != BitString(f.raw)) return "destuffed bits differ from raw";
    for (int32_t i = bodyEnd; i < f.stuffed.count; ++i) {
        if (GetBit(f.stuffed, i) != 1) return At("trailer bit 0", i);
        if ((f.tags[static_cast<std::size_t>(i)].flags & STUFF) != 0) return At("stuffed trailer", i);
    }
    return {};
}

// ISO 11898-1 bit stuffing: every image, all four frame kinds and every DLC.
TEST(FrameEncoderProperties, StuffingTagsAndLengthsHoldForRandomImages) {
    std::mt19937 rng(kSeed);
    FrameBits f;  // reused, as BuildFrame empties it first
    for (int n = 0; n < kImages; ++n) {
        FrameImage image;
        for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
        const uint32_t kind = static_cast<uint32_t>(n) % 4;
        const uint32_t dlc = static_cast<uint32_t>(n) / 4 % 16;
        image[0] = static_cast<uint8_t>(kind << 6 | (image[0] & 0x30) | dlc);
        // Long runs are where stuffing goes wrong: make some images mostly 0s or 1s.
        if (n % 3 == 0) {
            for (std::size_t j = 1; j < image.size(); ++j) image[j] &= static_cast<uint8_t>(rng() | rng());
        } else if (n % 3 == 1) {
            for (std::size_t j = 1; j < image.size(); ++j) image[j] |= static_cast<uint8_t>(rng() & rng());
        }
        BuildFrame(f, image.data());
        const std::string failure = CheckFrame(image, f);
        ASSERT_TRUE(failure.empty()) << "seed " << kSeed << ", image " << n << ": " << Hex(image) << "\n"
                                     << failure << "\nstuffed " << BitString(f.stuffed);
    }
}

}  // namespace
}  // namespace candev::test
