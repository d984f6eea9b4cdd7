// Frame images through the encoder and the receiver: every image encodes to a
// frame that keeps the encoder's invariants, and decoding that frame gives the
// image's canonical form back with the encoder's own tags.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "receiver/bit_decoder.h"
#include "receiver/canonical_image.h"
#include "synth/frame_encoder.h"

namespace {

using namespace candev;

constexpr int32_t kTrailerBits = 10;  // CRC delimiter, ACK slot, ACK delimiter, 7 EOF
constexpr int32_t kStuffRun = 5;      // ISO 11898-1: a sixth equal bit is never sent
constexpr int32_t kStandardRawBits = 34;
constexpr int32_t kExtendedRawBits = 54;
constexpr int32_t kBitsPerByte = 8;
constexpr std::size_t kSpareBytes = 2;

// Storage of a vector emptied and refilled: count / 8 + 2 bytes, all bits past count 0.
void CheckStorage(const BitVector& v) {
    FUZZ_CHECK(v.bytes.size() == static_cast<std::size_t>(v.count / kBitsPerByte) + kSpareBytes);
    for (std::size_t bit = static_cast<std::size_t>(v.count); bit < v.bytes.size() * kBitsPerByte; ++bit) {
        FUZZ_CHECK((v.bytes[bit / kBitsPerByte] >> (bit % kBitsPerByte) & 1u) == 0);
    }
}

void CheckEncoding(const uint8_t* image, const FrameBits& f) {
    const int32_t rawBits = (IsExtended(image) ? kExtendedRawBits : kStandardRawBits) +
                            kBitsPerByte * static_cast<int32_t>(DataBytesSent(image));
    FUZZ_CHECK(f.raw.count == rawBits);
    FUZZ_CHECK(f.tags.size() == static_cast<std::size_t>(f.stuffed.count));
    CheckStorage(f.raw);
    CheckStorage(f.stuffed);

    // ISO 11898-1 bit stuffing: SOF through CRC never holds six equal bits in a
    // row, and dropping the bit after every fifth equal one gives the raw bits.
    const int32_t stuffedEnd = f.stuffed.count - kTrailerBits;
    int32_t run = 0;
    uint32_t last = 2;  // no level yet
    int32_t raw = 0;
    bool stuffDue = false;
    for (int32_t i = 0; i < stuffedEnd; ++i) {
        const uint32_t bit = GetBit(f.stuffed, i);
        run = bit == last ? run + 1 : 1;
        last = bit;
        FUZZ_CHECK(run <= kStuffRun);
        const bool isStuff = (f.tags[static_cast<std::size_t>(i)].flags & STUFF) != 0;
        FUZZ_CHECK(isStuff == stuffDue);
        if (stuffDue) {
            stuffDue = false;
            run = 1;
        } else {
            FUZZ_CHECK(raw < f.raw.count && bit == GetBit(f.raw, raw));
            ++raw;
        }
        if (run == kStuffRun) {
            stuffDue = true;
        }
    }
    FUZZ_CHECK(raw == f.raw.count);
    // The trailer is never stuffed; a stuff bit due after the last CRC bit is the
    // last bit before it, so none is pending here.
    FUZZ_CHECK(!stuffDue);
    for (int32_t i = stuffedEnd; i < f.stuffed.count; ++i) {
        FUZZ_CHECK(GetBit(f.stuffed, i) == 1);
        FUZZ_CHECK((f.tags[static_cast<std::size_t>(i)].flags & STUFF) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FrameImage image{};
    std::memcpy(image.data(), data, size < image.size() ? size : image.size());

    FrameBits f;
    BuildFrame(f, image.data());
    CheckEncoding(image.data(), f);

    DecodedFrame decoded;
    FUZZ_CHECK(DecodeBits(f.stuffed, decoded) == DecodeState::Complete);
    FUZZ_CHECK(decoded.start == 0);
    FUZZ_CHECK(decoded.image == CanonicalImage(image.data()));
    FUZZ_CHECK(decoded.tags == f.tags);
    FUZZ_CHECK(decoded.receivedCrc == decoded.computedCrc);
    FUZZ_CHECK(!decoded.acknowledged && !decoded.overload);

    // The canonical form encodes to the same bits, and a record built twice
    // holds the same content both times.
    FrameBits again = f;
    BuildFrame(again, decoded.image.data());
    FUZZ_CHECK(again.stuffed.bytes == f.stuffed.bytes && again.stuffed.count == f.stuffed.count);
    FUZZ_CHECK(again.raw.bytes == f.raw.bytes && again.tags == f.tags);
    return 0;
}
