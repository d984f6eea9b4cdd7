// decode(encode(image)) over pseudo-random images of every kind and DLC.
#include <gtest/gtest.h>

#include <random>

#include "receiver/bit_decoder.h"
#include "receiver/canonical_image.h"
#include "receiver_printers.h"
#include "synth/frame_encoder.h"

namespace candev {
namespace {

constexpr uint32_t kSeed = 0x1189801u;
constexpr int kImages = 100000;

FrameImage RandomImage(std::mt19937& rng) {
    FrameImage image;
    for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
    return image;
}

int32_t FirstTagDifference(const std::vector<BitTag>& a, const std::vector<BitTag>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(a[i] == b[i])) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(n);
}

TEST(ReceiverRoundTrip, DecodesEveryEncodedImageToItsCanonicalFormWithTheEncodersTags) {
    std::mt19937 rng(kSeed);
    FrameBits f;
    DecodedFrame out;
    for (int n = 0; n < kImages; ++n) {
        const FrameImage image = RandomImage(rng);
        BuildFrame(f, image.data());
        DecodeBits(f.stuffed, out);
        const bool same = out.state == DecodeState::Complete && out.start == 0 && out.error == DetectedError{} &&
                          out.image == CanonicalImage(image.data()) && out.tags == f.tags &&
                          out.receivedCrc == out.computedCrc && !out.acknowledged && !out.overload;
        ASSERT_TRUE(same) << "seed " << kSeed << ", image " << n << ": " << Hex(image.data(), image.size())
                          << "\n  state " << StateName(out.state) << ", error " << testing::PrintToString(out.error)
                          << "\n  decoded " << Hex(out.image.data(), out.image.size()) << "\n  expected "
                          << Hex(CanonicalImage(image.data()).data(), image.size())
                          << "\n  first tag difference at bit " << FirstTagDifference(out.tags, f.tags) << " of "
                          << out.tags.size() << " / " << f.tags.size();
    }
}

// The canonical form keeps exactly what the bus carries.
TEST(ReceiverRoundTrip, CanonicalImageClearsWhatIsNotSent) {
    struct Case {
        FrameImage image;
        FrameImage canonical;
    };
    const Case cases[] = {
        // Standard data, DLC 2: info bits 5..4 and identifier bits 15..11 dropped, bytes past the data zero.
        {{0x32, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x02, 0xFF, 0x07, 1, 2}},
        // Standard remote, DLC 8: no data bytes.
        {{0x48, 0x23, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x48, 0x23, 0x01}},
        // Extended data, DLC 12: identifier bits 31..29 dropped, 8 data bytes.
        {{0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, {0x8C, 0xFF, 0xFF, 0xFF, 0x1F, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonicalImage(c.image.data()), c.canonical) << Hex(c.image.data(), c.image.size());
    }
}

// Idle bits before the start of frame shift positions, not the frame.
TEST(ReceiverRoundTrip, HardSynchronisesOnTheFirstDominantBit) {
    constexpr int32_t kIdleBits = 9;
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    std::vector<uint8_t> levels(kIdleBits, 1);
    for (int32_t i = 0; i < f.stuffed.count; ++i) levels.push_back(static_cast<uint8_t>(GetBit(f.stuffed, i)));
    DecodedFrame out;
    ASSERT_EQ(DecodeLevels(levels.data(), static_cast<int32_t>(levels.size()), out), DecodeState::Complete);
    EXPECT_EQ(out.start, kIdleBits);
    EXPECT_EQ(out.image, kStandardExample);
    EXPECT_EQ(out.tags, f.tags);
}

}  // namespace
}  // namespace candev
