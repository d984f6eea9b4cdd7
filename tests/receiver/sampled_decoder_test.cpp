// The capture decoder: the bit decoder behind a sampler with hard
// synchronisation and resynchronisation (ISO 11898-1 bit timing, simplified).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "receiver/sampled_decoder.h"
#include "receiver_printers.h"
#include "synth/frame_encoder.h"

namespace candev {
namespace {

constexpr uint32_t kSeed = 0xC0FFEEu;
constexpr uint8_t kRecessive = 1;
constexpr uint8_t kDominant = 0;
constexpr int32_t kAckSlotFromEnd = 9;  // ACK slot, ACK delimiter, 7 EOF bits

struct Summary {
    DecodeState state;
    FrameImage image;
    std::vector<BitTag> tags;
    bool acknowledged;
    DetectedError error;

    friend bool operator==(const Summary&, const Summary&) = default;
};

void PrintTo(const Summary& s, std::ostream* os) {
    *os << StateName(s.state) << " " << Hex(s.image.data(), s.image.size()) << " " << s.tags.size() << " bits"
        << (s.acknowledged ? " ack " : " ");
    PrintTo(s.error, os);
}

Summary Summarise(const DecodedFrame& f) { return {f.state, f.image, f.tags, f.acknowledged, f.error}; }

// Writes bus levels into samples: bit k spans from its jittered edge to the next one.
class CaptureWriter {
public:
    CaptureWriter(double samplesPerBit, int32_t jitter, uint32_t seed)
        : samplesPerBit_(samplesPerBit), jitter_(-jitter, jitter), rng_(seed) {}

    void Levels(const std::vector<uint8_t>& levels) {
        for (uint8_t level : levels) {
            bitClock_ += samplesPerBit_;
            const int64_t end = static_cast<int64_t>(bitClock_) + jitter_(rng_);
            while (static_cast<int64_t>(samples.size()) < end) samples.push_back(level);
        }
    }
    void Idle(int32_t bits) { Levels(std::vector<uint8_t>(static_cast<size_t>(bits), kRecessive)); }
    // A dominant spike shorter than the sample point: no start of frame.
    void Glitch() {
        samples.push_back(kDominant);
        bitClock_ += 1;
    }

    std::vector<uint8_t> samples;

private:
    double samplesPerBit_;
    double bitClock_ = 0;
    std::uniform_int_distribution<int32_t> jitter_;
    std::mt19937 rng_;
};

std::vector<uint8_t> LevelsOf(const BitVector& v) {
    std::vector<uint8_t> levels;
    for (int32_t i = 0; i < v.count; ++i) levels.push_back(static_cast<uint8_t>(GetBit(v, i)));
    return levels;
}

// Each edge moves independently by up to jitter samples either way; sampled
// at 87.5% of the bit after the last resynchronising edge, that leaves a
// margin of an eighth of a bit for twice the jitter plus a sample of rounding.
struct Rate {
    uint32_t sampleRate;
    uint32_t bitRate;
    int32_t jitter;
    int32_t busOffPerMille = 0;  // the bus runs this much faster than the configured bit rate
};

class SampledDecoding : public testing::TestWithParam<Rate> {};

// Acknowledged frames of every kind, idle gaps with glitches between them:
// the capture decodes to the frames the bit decoder gives for the same levels.
TEST_P(SampledDecoding, DecodesTheSameFramesAsTheBitDecoder) {
    constexpr int kFrames = 60;
    constexpr int32_t kMinGap = 3;   // intermission
    constexpr int32_t kMaxGap = 20;
    const Rate rate = GetParam();
    std::mt19937 rng(kSeed);
    const double busBitRate = rate.bitRate * (1.0 + rate.busOffPerMille / 1000.0);
    CaptureWriter writer(rate.sampleRate / busBitRate, rate.jitter, kSeed);
    std::vector<Summary> expected;
    FrameBits f;
    DecodedFrame bitLevel;
    writer.Idle(kMaxGap);
    for (int n = 0; n < kFrames; ++n) {
        FrameImage image;
        for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
        BuildFrame(f, image.data());
        std::vector<uint8_t> levels = LevelsOf(f.stuffed);
        levels[levels.size() - kAckSlotFromEnd] = kDominant;
        DecodeLevels(levels.data(), static_cast<int32_t>(levels.size()), bitLevel);
        expected.push_back(Summarise(bitLevel));
        writer.Levels(levels);
        writer.Idle(kMinGap + static_cast<int32_t>(rng() % (kMaxGap - kMinGap)));
        if (n % 2 == 0) writer.Glitch();
        writer.Idle(kMinGap);
    }
    SamplingConfig config{rate.sampleRate, rate.bitRate};
    std::vector<Summary> got;
    for (const CapturedFrame& c : DecodeCapture(writer.samples.data(), static_cast<int64_t>(writer.samples.size()), config)) {
        got.push_back(Summarise(c.frame));
    }
    EXPECT_EQ(got, expected) << "seed " << kSeed;
}

INSTANTIATE_TEST_SUITE_P(Rates, SampledDecoding,
                         testing::Values(Rate{4000000, 1000000, 0}, Rate{8000000, 500000, 0},
                                         Rate{50000000, 1000000, 2}, Rate{16000000, 250000, 3},
                                         Rate{10000000, 125000, 4}, Rate{100000000, 666666, 8},
                                         // A bus 1 % off its configured rate drifts a bit in a
                                         // hundred: only resynchronisation on its edges keeps up.
                                         Rate{16000000, 500000, 0, 10}, Rate{16000000, 500000, 0, -10}),
                         [](const testing::TestParamInfo<Rate>& param) {
                             const int32_t off = param.param.busOffPerMille;
                             return std::to_string(param.param.sampleRate) + "sps_" +
                                    std::to_string(param.param.bitRate) + "bps" +
                                    (off == 0 ? "" : (off > 0 ? "_fast" : "_slow") + std::to_string(std::abs(off)));
                         });

// After an error the decoder waits out the error frame: the error flag is no
// start of frame; eleven recessive bits later the next frame is taken.
TEST(SampledDecoding, SkipsTheErrorFrameAfterAnError) {
    constexpr double kSamplesPerBit = 16;
    constexpr int32_t kErrorFlagBits = 6;
    constexpr int32_t kDelimiterAndIntermission = 11;
    constexpr int32_t kFirstStuffBit = 17;
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    std::vector<uint8_t> broken = LevelsOf(f.stuffed);
    broken[kFirstStuffBit] ^= 1;
    broken.resize(kFirstStuffBit + 1);
    broken.insert(broken.end(), kErrorFlagBits, kDominant);
    std::vector<uint8_t> good = LevelsOf(f.stuffed);
    CaptureWriter writer(kSamplesPerBit, 0, kSeed);
    writer.Idle(kDelimiterAndIntermission);
    writer.Levels(broken);
    writer.Idle(kDelimiterAndIntermission);
    writer.Levels(good);
    writer.Idle(kDelimiterAndIntermission);
    const std::vector<CapturedFrame> frames =
        DecodeCapture(writer.samples.data(), static_cast<int64_t>(writer.samples.size()), {16000000, 1000000});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.error, (DetectedError{ErrorKind::Stuff, 17, 18, {DLC | STUFF, 2}}));
    EXPECT_EQ(frames[1].frame.state, DecodeState::Complete);
    EXPECT_EQ(frames[1].frame.image, kStandardExample);
}

// A sample point so early that it falls before the start-of-frame edge's own
// sample (20 % of a 2-sample bit) samples at the edge instead: the frame is
// decoded, and the decoder never returns to the idle level before the edge.
TEST(SampledDecoding, AnEarlySamplePointStillFindsTheFrame) {
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    CaptureWriter writer(2, 0, kSeed);
    writer.Idle(3);
    writer.Levels(LevelsOf(f.stuffed));
    writer.Idle(3);
    SamplingConfig config{1000000, 500000};
    config.samplePoint = 0.2;
    const std::vector<CapturedFrame> frames =
        DecodeCapture(writer.samples.data(), static_cast<int64_t>(writer.samples.size()), config);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.state, DecodeState::Complete);
    EXPECT_EQ(frames[0].frame.image, kStandardExample);
}

TEST(SampledDecoding, SamplePointOfTimingWord) {
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x1C00), 14.0 / 16.0);  // TSEG1 12, TSEG2 1
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x0014), 2.0 / 3.0);    // TSEG1 0, TSEG2 0
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x2F00), 17.0 / 20.0);  // TSEG1 15, TSEG2 2
}

}  // namespace
}  // namespace candev
