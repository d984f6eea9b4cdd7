// The capture decoder: the bit decoder behind a sampler with hard
// synchronisation and resynchronisation (ISO 11898-1 bit timing, simplified).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <tuple>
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
    // Recessive for a number of samples: a gap that is no whole number of bits.
    void IdleSamples(int32_t count) {
        samples.insert(samples.end(), static_cast<size_t>(count), kRecessive);
        bitClock_ += count;
    }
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

// The example frame's levels up to its first stuff bit, inverted (a stuff
// error there), then a receiver's six-bit error flag.
std::vector<uint8_t> BrokenAtFirstStuffBit() {
    constexpr int32_t kFirstStuffBit = 17;
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    std::vector<uint8_t> broken = LevelsOf(f.stuffed);
    broken[kFirstStuffBit] ^= 1;
    broken.resize(kFirstStuffBit + 1);
    broken.insert(broken.end(), kErrorFlagBits, kDominant);
    return broken;
}

// The example frame's levels, acknowledged.
std::vector<uint8_t> AcknowledgedExample() {
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    std::vector<uint8_t> good = LevelsOf(f.stuffed);
    good[good.size() - kAckSlotFromEnd] = kDominant;
    return good;
}

// After an error the decoder waits out the error frame: the error flag is no
// start of frame; eleven recessive bits later the next frame is taken.
TEST(SampledDecoding, SkipsTheErrorFrameAfterAnError) {
    constexpr double kSamplesPerBit = 16;
    constexpr int32_t kDelimiterAndIntermission = 11;
    FrameBits f;
    BuildFrame(f, kStandardExample.data());
    const std::vector<uint8_t> broken = BrokenAtFirstStuffBit();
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

// ISO 11898-1: error delimiter (eight recessive bits, the first recessive one
// after the flags and seven more) and intermission; a dominant third
// intermission bit is a start of frame, a dominant first or second one an
// overload condition. The next frame follows the error flag after gap
// recessive samples, 16 a bit: at the shortest spacing from a transmitter
// whose clock runs a little fast, or starting inside the third intermission
// bit, it is taken; a dominant level at the second intermission bit's sample
// point is no start of frame.
struct GapAfterError {
    const char* name;
    int32_t gapSamples;
    bool nextFrameTaken;
};

void PrintTo(const GapAfterError& gap, std::ostream* os) { *os << gap.name << " (" << gap.gapSamples << " samples)"; }

class GapAfterAnErrorFrame : public testing::TestWithParam<GapAfterError> {};

TEST_P(GapAfterAnErrorFrame, TakesAStartOfFrameFromTheThirdIntermissionBitOn) {
    constexpr int32_t kSamplesPerBit = 16;
    constexpr int32_t kIdleBits = 11;
    const std::vector<uint8_t> good = AcknowledgedExample();
    CaptureWriter writer(kSamplesPerBit, 0, kSeed);
    writer.Idle(kIdleBits);
    writer.Levels(BrokenAtFirstStuffBit());
    writer.IdleSamples(GetParam().gapSamples);
    writer.Levels(good);
    writer.Idle(kIdleBits);
    std::vector<Summary> got;
    for (const CapturedFrame& c :
         DecodeCapture(writer.samples.data(), static_cast<int64_t>(writer.samples.size()), {16000000, 1000000})) {
        got.push_back(Summarise(c.frame));
    }
    DecodedFrame broken;
    const std::vector<uint8_t> brokenLevels = BrokenAtFirstStuffBit();
    DecodeLevels(brokenLevels.data(), static_cast<int32_t>(brokenLevels.size()), broken);
    std::vector<Summary> expected{Summarise(broken)};
    if (GetParam().nextFrameTaken) {
        DecodedFrame next;
        DecodeLevels(good.data(), static_cast<int32_t>(good.size()), next);
        expected.push_back(Summarise(next));
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, GapAfterAnErrorFrame,
                         testing::Values(GapAfterError{"ShortestSpacingFastClock", 11 * 16 - 1, true},
                                         GapAfterError{"ShortestSpacing", 11 * 16, true},
                                         GapAfterError{"InThirdIntermissionBit", 10 * 16 + 4, true},
                                         GapAfterError{"AtSecondIntermissionSamplePoint", 9 * 16 + 8, false},
                                         GapAfterError{"InErrorDelimiter", 6 * 16, false}),
                         [](const testing::TestParamInfo<GapAfterError>& param) { return param.param.name; });

// ISO 11898-1 form check in a capture: the example frame, acknowledged,
// with one fixed-form bit dominant. Each is a form error but the last EOF
// bit, which a receiver takes as an overload condition.
struct DominantFixedFormBit {
    const char* name;
    int32_t position;  // stuffed bit of the example frame
    DecodeState state;
    DetectedError error;
    bool overload;
};

void PrintTo(const DominantFixedFormBit& row, std::ostream* os) { *os << row.name; }

class FixedFormBitInACapture : public testing::TestWithParam<DominantFixedFormBit> {};

TEST_P(FixedFormBitInACapture, IsAFormErrorOrAnOverload) {
    const DominantFixedFormBit& row = GetParam();
    std::vector<uint8_t> levels = AcknowledgedExample();
    levels[static_cast<size_t>(row.position)] = kDominant;
    CaptureWriter writer(16, 0, kSeed);
    writer.Idle(11);
    writer.Levels(levels);
    writer.Idle(11);
    const std::vector<CapturedFrame> frames =
        DecodeCapture(writer.samples.data(), static_cast<int64_t>(writer.samples.size()), {16000000, 1000000});
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].frame.state, row.state);
    EXPECT_EQ(frames[0].frame.error, row.error);
    EXPECT_EQ(frames[0].frame.overload, row.overload);
}

DominantFixedFormBit FormErrorAt(const char* name, int32_t position, uint32_t flags, int32_t index) {
    return {name, position, DecodeState::Failed, {ErrorKind::Form, position, position + 1, {flags, index}}, false};
}

INSTANTIATE_TEST_SUITE_P(Iso11898, FixedFormBitInACapture,
                         testing::Values(FormErrorAt("CrcDelimiter", 52, CRC_DELIM, 0),
                                         FormErrorAt("AckDelimiter", 54, ACK_DELIM, 0),
                                         FormErrorAt("FirstEofBit", 55, EOF, 0),
                                         FormErrorAt("LastButOneEofBit", 60, EOF, 5),
                                         DominantFixedFormBit{"LastEofBit", 61, DecodeState::Complete, {}, true}),
                         [](const testing::TestParamInfo<DominantFixedFormBit>& param) { return param.param.name; });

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

struct Located {
    int64_t startSample;
    int64_t endSample;
    Summary frame;
    friend bool operator==(const Located&, const Located&) = default;
};

void PrintTo(const Located& l, std::ostream* os) {
    *os << "samples " << l.startSample << "-" << l.endSample << " ";
    PrintTo(l.frame, os);
}

// Good frames with glitches between them, a frame broken by a stuff error
// and its error flag, and a frame cut off by the end of the capture.
std::vector<uint8_t> MixedCapture(double samplesPerBit) {
    constexpr int32_t kIdleBits = 11;
    constexpr int32_t kCutAfterBits = 30;
    std::vector<uint8_t> good = AcknowledgedExample();
    const std::vector<uint8_t> broken = BrokenAtFirstStuffBit();
    CaptureWriter writer(samplesPerBit, 1, kSeed);
    writer.Idle(kIdleBits);
    writer.Levels(good);
    writer.Idle(3);
    writer.Glitch();
    writer.Idle(3);
    writer.Levels(broken);
    writer.Idle(kIdleBits);
    writer.Levels(good);
    writer.Idle(kIdleBits);
    good.resize(kCutAfterBits);
    writer.Levels(good);
    return writer.samples;
}

enum class Feeding { Levels, Channel, InPlace };

// Feeds the levels as they are, or as bit 3 of bytes whose other bits toggle
// (copied in, or written into the decoder's own space).
std::vector<Located> DecodeInChunks(const std::vector<uint8_t>& samples, size_t chunk, const SamplingConfig& config,
                                    Feeding feeding = Feeding::Levels) {
    constexpr uint32_t kChannel = 3;
    CaptureDecoder decoder(config);
    std::vector<Located> got;
    CapturedFrame c;
    std::vector<uint8_t> bytes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[i] = static_cast<uint8_t>((samples[i] != 0 ? 1u : 0u) << kChannel | (i % 2 == 0 ? 0xF7u : 0x01u));
    }
    for (size_t at = 0; at < samples.size(); at += chunk) {
        const size_t n = std::min(chunk, samples.size() - at);
        if (feeding == Feeding::Levels) decoder.Feed(samples.data() + at, n);
        if (feeding == Feeding::Channel) decoder.FeedChannel(bytes.data() + at, n, kChannel);
        if (feeding == Feeding::InPlace) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, decoder.Space(n));
            decoder.CommitChannel(n, kChannel);
        }
        while (decoder.Next(c)) got.push_back({c.startSample, c.endSample, Summarise(c.frame)});
    }
    decoder.End();
    while (decoder.Next(c)) got.push_back({c.startSample, c.endSample, Summarise(c.frame)});
    return got;
}

// Fed in pieces of any size, down to one sample, as levels or as a bit of
// each byte, a capture gives the frames it gives whole, at the same samples.
TEST(SampledDecoding, ChunksGiveTheFramesOfTheWholeCapture) {
    const SamplingConfig config{16000000, 1000000};
    const std::vector<uint8_t> samples = MixedCapture(16);
    std::vector<Located> whole;
    for (const CapturedFrame& c : DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), config)) {
        whole.push_back({c.startSample, c.endSample, Summarise(c.frame)});
    }
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1].frame.state, DecodeState::Failed);
    EXPECT_EQ(whole[3].frame.state, DecodeState::InFrame);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{16}, size_t{17}, size_t{333}, samples.size()}) {
        EXPECT_EQ(DecodeInChunks(samples, chunk, config), whole) << "chunks of " << chunk;
        EXPECT_EQ(DecodeInChunks(samples, chunk, config, Feeding::Channel), whole) << "channel, chunks of " << chunk;
        EXPECT_EQ(DecodeInChunks(samples, chunk, config, Feeding::InPlace), whole) << "in place, chunks of " << chunk;
    }
}

// An output that shows no bit fields gets the same records without their
// tags, from frames taken whole and bit by bit alike.
TEST(SampledDecoding, RecordsLeftWithoutTagsAreOtherwiseTheSame) {
    const SamplingConfig config{16000000, 1000000};
    const std::vector<uint8_t> samples = MixedCapture(16);
    const std::vector<CapturedFrame> full = DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), config);
    CaptureDecoder decoder(config);
    decoder.LeaveOutTags();
    decoder.Feed(samples.data(), samples.size());
    decoder.End();
    std::vector<CapturedFrame> bare;
    CapturedFrame c;
    while (decoder.Next(c)) bare.push_back(c);
    ASSERT_EQ(bare.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_FALSE(full[i].frame.tags.empty()) << "frame " << i;
        EXPECT_TRUE(bare[i].frame.tags.empty()) << "frame " << i;
        DecodedFrame expected = full[i].frame;
        expected.tags.clear();
        EXPECT_EQ(Summarise(bare[i].frame), Summarise(expected)) << "frame " << i;
        EXPECT_EQ(bare[i].after, full[i].after) << "frame " << i;
        EXPECT_EQ(std::tie(bare[i].startSample, bare[i].endSample, bare[i].endPosition),
                  std::tie(full[i].startSample, full[i].endSample, full[i].endPosition))
            << "frame " << i;
    }
}

// An endless capture costs no memory beyond a chunk and a frame's reach:
// idle bus, a bus stuck dominant after an error, and back-to-back frames.
TEST(SampledDecoding, KeepsOnlyTheSamplesItMayStillRead) {
    constexpr size_t kChunk = 4096;
    constexpr int kChunks = 2000;
    const SamplingConfig config{16000000, 1000000};
    const std::vector<uint8_t> frames = MixedCapture(16);
    const std::vector<std::vector<uint8_t>> patterns = {std::vector<uint8_t>(kChunk, kRecessive),
                                                        std::vector<uint8_t>(kChunk, kDominant), frames};
    for (const std::vector<uint8_t>& pattern : patterns) {
        CaptureDecoder decoder(config);
        CapturedFrame c;
        size_t most = 0;
        for (int i = 0; i < kChunks; ++i) {
            decoder.Feed(pattern.data(), pattern.size());
            while (decoder.Next(c)) {
            }
            most = std::max(most, decoder.SamplesHeld());
        }
        EXPECT_LE(most, 2 * pattern.size() + 2 * 16);
    }
}

// A bus stuck dominant: one error, and then the decoder is still waiting for
// the idle bus at the end.
TEST(SampledDecoding, TellsWhenTheBusNeverWentIdle) {
    const std::vector<uint8_t> stuck(10000, kDominant);
    CaptureDecoder decoder(stuck.data(), static_cast<int64_t>(stuck.size()), {16000000, 1000000});
    CapturedFrame c;
    ASSERT_TRUE(decoder.Next(c));
    EXPECT_EQ(c.frame.state, DecodeState::Failed);
    EXPECT_FALSE(decoder.Next(c));
    EXPECT_TRUE(decoder.WaitingForIdle());
    // The same error followed by eleven idle bit times at the end: no longer waiting.
    std::vector<uint8_t> recovered = stuck;
    recovered.insert(recovered.end(), 11 * 16, kRecessive);
    CaptureDecoder settled(recovered.data(), static_cast<int64_t>(recovered.size()), {16000000, 1000000});
    ASSERT_TRUE(settled.Next(c));
    EXPECT_FALSE(settled.Next(c));
    EXPECT_FALSE(settled.WaitingForIdle());
    const std::vector<uint8_t> idle(10000, kRecessive);
    CaptureDecoder quiet(idle.data(), static_cast<int64_t>(idle.size()), {16000000, 1000000});
    EXPECT_FALSE(quiet.Next(c));
    EXPECT_FALSE(quiet.WaitingForIdle());
}

TEST(SampledDecoding, SamplePointOfTimingWord) {
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x1C00), 14.0 / 16.0);  // TSEG1 12, TSEG2 1
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x0014), 2.0 / 3.0);    // TSEG1 0, TSEG2 0
    EXPECT_DOUBLE_EQ(SamplePointOfTimingWord(0x2F00), 17.0 / 20.0);  // TSEG1 15, TSEG2 2
}

}  // namespace
}  // namespace candev
