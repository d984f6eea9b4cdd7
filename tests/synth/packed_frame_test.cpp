// The packed encoder against the tagged bit list built field by field: the
// same bits, tags, toggle targets and error masks for images of every info
// byte, and the same SendFrame blocks, draws and results for options of
// every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/injection.h"
#include "synth/packed_frame.h"
#include "tagged_injection.h"

namespace candev::test {
namespace {

constexpr uint32_t kSeed = 20251225;
constexpr int kRandomImagesPerInfo = 8;
constexpr uint32_t kDefaultTimingBitRate = 126984;  // timing word 0x0014, the device's default

// Identifier and data bytes for one info byte: all 0, all 1, two alternating
// patterns, then pseudo-random ones, so that runs of every length occur.
std::vector<FrameImage> ImagesOf(uint8_t info, std::mt19937& random) {
    std::vector<FrameImage> images;
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x55}, uint8_t{0xF0}}) {
        FrameImage image;
        image.fill(fill);
        image[0] = info;
        images.push_back(image);
    }
    for (int n = 0; n < kRandomImagesPerInfo; ++n) {
        FrameImage image;
        for (uint8_t& b : image) b = static_cast<uint8_t>(random());
        image[0] = info;
        images.push_back(image);
    }
    return images;
}

// Runs of four after every stuff bit, a stuff bit every fifth level: 25 in
// the extended 000C3C3C#3C3C3C3C3C3C3C3C (153 levels), 20 in the standard
// 078#3C3C3C3C3C3C3C3C.
const FrameImage kMostStuffed[] = {
    {0x88, 0x3C, 0x3C, 0x0C, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C},
    {0x08, 0x78, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C},
};

std::vector<FrameImage> EveryInfoByte(int perInfo) {
    std::mt19937 random(kSeed);
    std::vector<FrameImage> all;
    for (uint32_t info = 0; info < 256; ++info) {
        const std::vector<FrameImage> images = ImagesOf(static_cast<uint8_t>(info), random);
        all.insert(all.end(), images.begin(), images.begin() + perInfo);
    }
    all.insert(all.end(), std::begin(kMostStuffed), std::end(kMostStuffed));
    return all;
}

std::string Hex(const FrameImage& image) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s;
    for (const uint8_t b : image) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
        s += ' ';
    }
    return s;
}

// Every flag alone and with STUFF, STUFF alone, two fields, an unknown bit.
std::vector<uint32_t> ToggleMasks() {
    std::vector<uint32_t> masks = {0, STUFF, CRC | DLC, 0x10000, 0x10000 | STUFF, 0xFFFFFFFF};
    for (uint32_t flag = SOF; flag <= EOF; flag <<= 1) {
        masks.push_back(flag);
        masks.push_back(flag | STUFF);
    }
    return masks;
}

TEST(PackedEncoder, BuildFrameEqualsTheFieldByFieldBitsAndTags) {
    for (const FrameImage& image : EveryInfoByte(4 + kRandomImagesPerInfo)) {
        FrameBits packed, tagged;
        BuildFrame(packed, image.data());
        BuildTaggedFrame(tagged, image.data());
        ASSERT_EQ(packed.raw.count, tagged.raw.count) << Hex(image);
        ASSERT_EQ(packed.raw.bytes, tagged.raw.bytes) << Hex(image);
        ASSERT_EQ(packed.stuffed.count, tagged.stuffed.count) << Hex(image);
        ASSERT_EQ(packed.stuffed.bytes, tagged.stuffed.bytes) << Hex(image);
        ASSERT_EQ(packed.tags, tagged.tags) << Hex(image);
    }
}

TEST(PackedEncoder, ToggleTargetIsTheFirstTagCarryingTheMask) {
    const std::vector<uint32_t> masks = ToggleMasks();
    for (const FrameImage& image : EveryInfoByte(4 + kRandomImagesPerInfo)) {
        PackedFrame p;
        EncodePacked(image.data(), p);
        FrameBits tagged;
        BuildTaggedFrame(tagged, image.data());
        for (const uint32_t mask : masks) {
            FrameBits toggled = tagged;
            ASSERT_EQ(PackedToggleTarget(p, mask), ApplyToggle(toggled, mask))
                << Hex(image) << "mask 0x" << std::hex << mask;
        }
    }
}

TEST(PackedEncoder, FieldMasksMarkWhatTheTagsSelect) {
    std::mt19937_64 random(kSeed);
    for (const FrameImage& image : EveryInfoByte(6)) {
        PackedFrame p;
        EncodePacked(image.data(), p);
        FrameBits tagged;
        BuildTaggedFrame(tagged, image.data());
        // One field's mask at a time, every mask full, and random masks.
        std::vector<SendOptions> cases(7);
        cases[0].idErrorMask = random();
        cases[1].dlcErrorMask = random();
        cases[2].dataErrorMask = random();
        cases[3].crcErrorMask = random();
        cases[4].idErrorMask = cases[4].dlcErrorMask = cases[4].dataErrorMask = cases[4].crcErrorMask = ~uint64_t{0};
        for (std::size_t k = 5; k < cases.size(); ++k) {
            cases[k].idErrorMask = random() & random();
            cases[k].dlcErrorMask = random();
            cases[k].dataErrorMask = random() | random();
            cases[k].crcErrorMask = random();
        }
        for (const SendOptions& options : cases) {
            uint64_t mask[kPackedWords] = {};
            MarkPackedFieldMasks(p, options, mask);
            FrameBits expected = tagged;
            std::fill(expected.stuffed.bytes.begin(), expected.stuffed.bytes.end(), uint8_t{0});
            MarkFieldMaskBits(expected.tags, options, expected.stuffed);
            uint32_t words[kBlockBitmapWords] = {};
            PutBitmapWords(mask, words);
            uint32_t expectedWords[kBlockBitmapWords] = {};
            PackIntoBlockWords(expected.stuffed, expectedWords);
            ASSERT_EQ(std::vector<uint32_t>(words, words + kBlockBitmapWords),
                      std::vector<uint32_t>(expectedWords, expectedWords + kBlockBitmapWords))
                << Hex(image) << "masks " << std::hex << options.idErrorMask << ' ' << options.dlcErrorMask << ' '
                << options.dataErrorMask << ' ' << options.crcErrorMask;
        }
    }
}

// SendFrame, with and without options, against the block the tagged bit
// list gives: every word, the rand draws and the result.
class SendFrameDifferential : public DeviceTest {
protected:
    void Compare(const FrameImage& image, const SendOptions* options, int32_t sendFlag, std::deque<int32_t> draws) {
        fake_platform::Reset();
        fake_platform::ScriptRand(draws);
        port.calls.clear();
        port.readBacks[kCmdInjection] = {std::vector<uint32_t>(kInjectionWords, 0)};
        std::size_t expectedDraws = 0;
        const InjectionWords expected =
            TaggedInjectionBlock(image.data(), options, kDefaultTimingBitRate, sendFlag, [&] {
                ++expectedDraws;
                if (draws.empty()) return 0;
                const int32_t r = draws.front();
                draws.pop_front();
                return r;
            });
        ASSERT_EQ(device->SendFrame(image.data(), options), 1) << Hex(image);
        ASSERT_EQ(port.calls.size(), 2u) << Hex(image);
        ASSERT_EQ(port.calls[0], Write(kCmdInjection, std::vector<uint32_t>(expected.begin(), expected.end())))
            << Hex(image);
        ASSERT_EQ(fake_platform::RandCalls(), expectedDraws) << Hex(image);
    }
};

TEST_F(SendFrameDifferential, EveryImageKindWithoutOptions) {
    for (const FrameImage& image : EveryInfoByte(3)) Compare(image, nullptr, 0, {});
}

TEST_F(SendFrameDifferential, EveryImageKindWithOptionsOfEveryKind) {
    std::mt19937_64 random(kSeed);
    const std::vector<uint32_t> toggles = ToggleMasks();
    const uint32_t percents[] = {0, 1, 50, 99, 100, 250, 0xFFFFFFFF};
    const int32_t sendFlags[] = {0, 1, 2, -1};
    for (const FrameImage& image : EveryInfoByte(4)) {
        const auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
        SendOptions o{};
        o.repeatCount = static_cast<uint32_t>(random());
        o.toggleMask = pick(toggles);
        o.bitRate = static_cast<uint32_t>(random() % 2 == 0 ? random() % 2000000 + 1 : random() | 1);
        o.reserved = static_cast<uint32_t>(random());
        o.errorEnable = random() % 4 == 0 ? 0u : static_cast<uint32_t>(random() | 1);
        o.percentLowHalf = static_cast<uint32_t>(random() % 300);
        o.percentHighHalf = static_cast<uint32_t>(random());
        o.randomErrorPercent = pick(percents);
        o.idErrorMask = random();
        o.dlcErrorMask = random() % 2 == 0 ? random() : ~uint64_t{0};
        o.dataErrorMask = random() & random();
        o.crcErrorMask = random();
        const int32_t sendFlag = pick(sendFlags);
        ASSERT_EQ(device->SetSendFlag(sendFlag), 1);
        Compare(image, &o, sendFlag,
                {static_cast<int32_t>(random() & 0x7FFFFFFF), static_cast<int32_t>(random() & 0x7FFFFFFF)});
    }
}

}  // namespace
}  // namespace candev::test
