// decode(encode(frame)) over pseudo-random frames of all four formats and every DLC.
#include <gtest/gtest.h>

#include <random>

#include "fd_text.h"
#include "frame_text.h"
#include "receiver/fd_bit_decoder.h"
#include "synth/fd_encoder.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CANDEV_FD_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CANDEV_FD_TEST_SANITIZED 1
#endif

namespace candev::test {
namespace {

constexpr uint32_t kSeed = 0x11898115u;

// A million natively, in shards CTest runs side by side; instrumented runs
// and the 32-bit build under Wine take fewer, each shard from its own seed.
constexpr int kShards = 8;

int FramesToTry() {
#if defined(RUNNING_ON_VALGRIND)
    if (RUNNING_ON_VALGRIND) return 20000;
#endif
#if defined(CANDEV_FD_TEST_SANITIZED)
    return 100000;
#elif defined(_WIN32)
    return 200000;
#else
    return 1000000;
#endif
}

// Hands every sent bit to the decoder until it finishes.
void Receive(FdBitDecoder& decoder, const BitVector& bits) {
    decoder.Reset();
    for (int32_t i = 0; i < bits.count; ++i) {
        const uint32_t level = bits.bytes[static_cast<size_t>(i) / 8] >> (i % 8) & 1u;
        if (IsFinished(decoder.Push(level))) return;
    }
}

FdFrame RandomFrame(std::mt19937& rng, int n) {
    FdFrame f;
    const uint32_t r = rng();
    f.identifier = rng();
    f.extended = (r & 1) != 0;
    f.fd = (r & 2) != 0 || (r & 4) != 0;  // three FD frames in four
    f.brs = (r & 8) != 0;
    f.esi = (r & 16) != 0;
    f.remote = (r & 32) != 0;
    f.dlc = static_cast<uint8_t>(static_cast<uint32_t>(n) % 16);
    // Long runs are where stuffing goes wrong: make some frames mostly 0s or 1s.
    for (uint32_t j = 0; j < f.Length(); ++j) {
        const uint32_t v = rng();
        f.data[j] = static_cast<uint8_t>(n % 3 == 0 ? v & v >> 8 : n % 3 == 1 ? v | v >> 8 : v);
    }
    return f;
}

// ISO 11898-1:2015 10.5 on the sent bits: no six equal bits from SOF to the
// CRC delimiter, the stuff bits where the tags say, nothing but field bits in raw.
std::string CheckStuffing(const FdFrameBits& out) {
    const FrameBits& b = out.bits;
    if (static_cast<int32_t>(b.tags.size()) != b.stuffed.count) return "tag count";
    const int32_t delimiter = FindTag(b, CRC_DELIM);
    int32_t run = 0;
    uint32_t last = 2;
    int32_t raw = 0;
    for (int32_t i = 0; i < delimiter; ++i) {
        const uint32_t bit = GetBit(b.stuffed, i);
        run = bit == last ? run + 1 : 1;
        last = bit;
        if (run > 5) return "six equal bits ending at " + std::to_string(i);
        if ((b.tags[static_cast<size_t>(i)].flags & STUFF) != 0) {
            if (i == 0 || GetBit(b.stuffed, i - 1) == bit) return "stuff bit equal to the one before at " + std::to_string(i);
            continue;
        }
        if (raw >= b.raw.count || GetBit(b.raw, raw) != bit) return "raw differs at " + std::to_string(i);
        ++raw;
    }
    if (raw != b.raw.count) return "raw count";
    return {};
}

class FdCodecRoundTrip : public testing::TestWithParam<int> {};

TEST_P(FdCodecRoundTrip, DecodesEveryEncodedFrameToItsCanonicalFormWithTheEncodersTags) {
    const uint32_t seed = kSeed + static_cast<uint32_t>(GetParam());
    std::mt19937 rng(seed);
    FdFrameBits out;
    FdBitDecoder decoder;
    const int frames = FramesToTry() / kShards;
    for (int n = 0; n < frames; ++n) {
        const FdFrame f = RandomFrame(rng, n);
        BuildFdFrame(f, out);
        Receive(decoder, out.bits.stuffed);
        const FdDecodedFrame& d = decoder.Frame();
        const bool same = d.state == DecodeState::Complete && d.start == 0 && d.frame == CanonicalFdFrame(f) &&
                          d.tags == out.bits.tags && d.receivedCrc == out.crc && d.computedCrc == out.crc &&
                          d.crcBits == out.crcBits && d.receivedStuffCount == out.stuffCount &&
                          d.switchPosition == out.switchBit && d.switchBackPosition == out.switchBackBit &&
                          !d.acknowledged && !d.overload && decoder.Position() == out.bits.stuffed.count;
        ASSERT_TRUE(same) << "seed " << seed << ", frame " << n << ": " << FdFrameText(f) << "\n  decoded "
                          << FdFrameText(d.frame) << ", error " << testing::PrintToString(d.error) << "\n  stuffed "
                          << BitString(out.bits.stuffed);
        if (n % 16 == 0) {
            const std::string failure = CheckStuffing(out);
            ASSERT_TRUE(failure.empty()) << "frame " << n << ": " << FdFrameText(f) << ": " << failure;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FdCodecRoundTrip, testing::Range(0, kShards));

// ISO 11898-1:2015 10.4.2.6: with the stuff count, a single flipped data bit
// is detected even where it adds or removes a stuff bit.
TEST(FdCodecProperties, EverySingleFlippedDataBitOfAnFdFrameIsDetected) {
    std::mt19937 rng(kSeed + 1);
    FdFrameBits out;
    FdBitDecoder decoder;
    const int frames = FramesToTry() / 10;
    for (int n = 0; n < frames; ++n) {
        FdFrame f = RandomFrame(rng, n);
        f.fd = true;
        if (f.Length() == 0) f.dlc = 1;
        BuildFdFrame(f, out);
        const int32_t first = FindTag(out.bits, DATA);
        const int32_t end = FindTag(out.bits, STUFF_COUNT | STUFF);
        const int32_t flip = first + static_cast<int32_t>(rng() % static_cast<uint32_t>(end - first));
        ToggleBit(out.bits.stuffed, flip);
        Receive(decoder, out.bits.stuffed);
        ASSERT_EQ(decoder.Frame().state, DecodeState::Failed)
            << "frame " << n << ": " << FdFrameText(f) << ", bit " << flip << " flipped";
    }
}

}  // namespace
}  // namespace candev::test
