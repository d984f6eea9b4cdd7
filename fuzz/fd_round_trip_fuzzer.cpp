// Frames of both formats of ISO 11898-1:2015 through the FD encoder and the
// FD receiver: every frame decodes to its canonical form with the encoder's
// tags, re-encodes to the same bits, and the receiver stays consistent on the
// frame with one bit inverted and on the input's own bits as bus levels.
//
// Input: byte 0 flags (bit 0 extended, 1 FD, 2 remote, 3 BRS, 4 ESI), byte 1
// the DLC (any value), bytes 2-5 the identifier little-endian, bytes 6-69 the
// data, bytes 70-71 a bit to invert (little-endian, modulo the frame's length).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "receiver/fd_bit_decoder.h"
#include "synth/fd_crc.h"
#include "synth/fd_encoder.h"

namespace {

using namespace candev;

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kFlipOffset = kHeaderBytes + kFdMaxDataBytes;
constexpr int32_t kStuffRun = 5;
constexpr int32_t kBitsPerByte = 8;

uint32_t Level(const BitVector& v, int32_t i) {
    return v.bytes[static_cast<std::size_t>(i / kBitsPerByte)] >> (i % kBitsPerByte) & 1u;
}

// The receiver's record agrees with itself whatever the levels were.
void CheckConsistent(const FdBitDecoder& decoder) {
    const FdDecodedFrame& d = decoder.Frame();
    if (d.state == DecodeState::Idle) {
        FUZZ_CHECK(d.tags.empty());
        return;
    }
    FUZZ_CHECK(d.start >= 0 && d.start < decoder.Position());
    FUZZ_CHECK(d.tags.size() == static_cast<std::size_t>(decoder.Position() - d.start));
    FUZZ_CHECK((d.state == DecodeState::Failed) == (d.error.kind != ErrorKind::None));
    if (d.state == DecodeState::Failed) {
        FUZZ_CHECK(d.error.position >= d.start && d.error.position <= decoder.Position());
        FUZZ_CHECK(d.error.flagStart >= d.error.position && d.error.flagStart <= d.error.position + 1);
    }
    FUZZ_CHECK(d.frame.dlc <= kFdMaxDlc);
    FUZZ_CHECK(d.frame.fd || (!d.frame.brs && !d.frame.esi));
    FUZZ_CHECK(!d.frame.fd || !d.frame.remote);
    FUZZ_CHECK(d.switchBackPosition == kNoPosition || d.switchPosition < d.switchBackPosition);
}

void Receive(FdBitDecoder& decoder, const BitVector& levels) {
    decoder.Reset();
    for (int32_t i = 0; i < levels.count; ++i) {
        if (IsFinished(decoder.Push(Level(levels, i)))) break;
    }
}

// ISO 11898-1:2015 10.5: dynamic stuffing up to the stuff count (the whole
// frame's body in classical frames), fixed stuff bits after it, none in the trailer.
void CheckEncoding(const FdFrame& frame, const FdFrameBits& f) {
    const FrameBits& b = f.bits;
    FUZZ_CHECK(b.tags.size() == static_cast<std::size_t>(b.stuffed.count));
    const int32_t delimiter = FindTag(b, CRC_DELIM);
    FUZZ_CHECK(delimiter > 0);
    int32_t run = 0;
    uint32_t last = 2;
    int32_t raw = 0;
    for (int32_t i = 0; i < delimiter; ++i) {
        const uint32_t bit = Level(b.stuffed, i);
        run = bit == last ? run + 1 : 1;
        last = bit;
        FUZZ_CHECK(run <= kStuffRun);
        if ((b.tags[static_cast<std::size_t>(i)].flags & STUFF) != 0) {
            FUZZ_CHECK(i > 0 && bit != Level(b.stuffed, i - 1));
            run = 1;
            continue;
        }
        FUZZ_CHECK(raw < b.raw.count && bit == Level(b.raw, raw));
        ++raw;
    }
    FUZZ_CHECK(raw == b.raw.count);
    for (int32_t i = delimiter; i < b.stuffed.count; ++i) {
        FUZZ_CHECK(Level(b.stuffed, i) == 1 && (b.tags[static_cast<std::size_t>(i)].flags & STUFF) == 0);
    }
    FUZZ_CHECK(f.crcBits == (frame.fd ? FdCrcBits(frame.Length()) : 15u));
    FUZZ_CHECK((f.switchBit != kNoSwitch) == frame.brs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    uint8_t input[kFlipOffset + 2] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);
    FdFrame frame;
    frame.extended = (input[0] & 1u) != 0;
    frame.fd = (input[0] & 2u) != 0;
    frame.remote = (input[0] & 4u) != 0;
    frame.brs = (input[0] & 8u) != 0;
    frame.esi = (input[0] & 16u) != 0;
    frame.dlc = input[1];
    std::memcpy(&frame.identifier, input + 2, sizeof frame.identifier);
    std::memcpy(frame.data.data(), input + kHeaderBytes, kFdMaxDataBytes);
    const FdFrame canonical = CanonicalFdFrame(frame);

    FdFrameBits f;
    BuildFdFrame(frame, f);
    CheckEncoding(canonical, f);

    FdBitDecoder decoder;
    Receive(decoder, f.bits.stuffed);
    const FdDecodedFrame& d = decoder.Frame();
    FUZZ_CHECK(d.state == DecodeState::Complete && d.start == 0);
    FUZZ_CHECK(d.frame == canonical);
    FUZZ_CHECK(d.tags == f.bits.tags);
    FUZZ_CHECK(d.ChecksMatch() && d.receivedCrc == f.crc && d.receivedStuffCount == f.stuffCount);
    FUZZ_CHECK(d.switchPosition == f.switchBit && d.switchBackPosition == f.switchBackBit);
    FUZZ_CHECK(!d.acknowledged && !d.overload);
    CheckConsistent(decoder);

    // The canonical form encodes to the same bits.
    FdFrameBits again;
    BuildFdFrame(canonical, again);
    FUZZ_CHECK(again.bits.stuffed.bytes == f.bits.stuffed.bytes && again.bits.tags == f.bits.tags);

    // One bit inverted, and the input itself as bus levels.
    const uint32_t flip = (uint32_t{input[kFlipOffset]} | uint32_t{input[kFlipOffset + 1]} << kBitsPerByte) %
                          static_cast<uint32_t>(f.bits.stuffed.count);
    ToggleBit(f.bits.stuffed, static_cast<int32_t>(flip));
    Receive(decoder, f.bits.stuffed);
    CheckConsistent(decoder);
    BitVector levels;
    AppendBits(levels, data, static_cast<uint32_t>(size < 4096 ? size : 4096) * kBitsPerByte);
    Receive(decoder, levels);
    CheckConsistent(decoder);
    return 0;
}
