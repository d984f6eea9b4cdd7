// The bit time measured from a capture's edges: exact where the samples are,
// close where a bit is a fraction of samples, unmoved by a lone glitch or by
// how the capture is cut into chunks, and nothing where there is nothing to
// measure.
#include "receiver/bit_rate_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace candev {
namespace {

// Runs of 1 to 5 bits (as stuffing allows), drawn from a seeded generator,
// at samplesPerBit: sample i holds bit i / samplesPerBit. A glitch every
// glitchEvery bits (0: none) inverts the samples of bit tenths 4 and 5.
std::vector<uint8_t> Runs(double samplesPerBit, size_t bitCount, uint32_t glitchEvery = 0) {
    std::mt19937 random(11898);
    std::vector<uint8_t> bits;
    uint8_t level = 1;
    while (bits.size() < bitCount) {
        bits.insert(bits.end(), 1 + random() % 5, level);
        level ^= 1;
    }
    std::vector<uint8_t> samples;
    for (size_t i = 0;; ++i) {
        const double at = static_cast<double>(i) / samplesPerBit;
        const auto bit = static_cast<size_t>(at);
        if (bit >= bits.size()) break;
        const double within = at - static_cast<double>(bit);
        const bool glitched = glitchEvery != 0 && bit % glitchEvery == 0 && within >= 0.4 && within < 0.6;
        samples.push_back(static_cast<uint8_t>(bits[bit] ^ (glitched ? 1 : 0)));
    }
    return samples;
}

struct MeasureCase {
    const char* name;
    double samplesPerBit;
    uint32_t glitchEvery;
    double within;  // fraction of a sample the measurement may be off
};
void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class BitTimeIsMeasured : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(BitTimeIsMeasured, FromTheEdges) {
    const MeasureCase& c = GetParam();
    const std::vector<uint8_t> samples = Runs(c.samplesPerBit, 2000, c.glitchEvery);
    EdgeSpacings edges;
    edges.Feed(samples.data(), samples.size());
    const std::optional<BitTimeMeasurement> m = edges.Measure();
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->samplesPerBit, c.samplesPerBit, c.within);
    EXPECT_GT(m->spacings, edges.Count() / 2);
}

INSTANTIATE_TEST_SUITE_P(Receiver, BitTimeIsMeasured,
                         ::testing::Values(MeasureCase{"TwoSamplesPerBit", 2, 0, 1e-9},
                                           MeasureCase{"TwentySamplesPerBit", 20, 0, 1e-9},
                                           MeasureCase{"EightHundredSamplesPerBit", 800, 0, 1e-9},
                                           MeasureCase{"TwoAndAHalf", 2.5, 0, 0.01},
                                           MeasureCase{"AThirdOfASample", 33.3333, 0, 0.01},
                                           MeasureCase{"GlitchEveryFiftyBits", 20, 50, 0.01},
                                           MeasureCase{"GlitchEveryFiftyBitsAtAFraction", 12.5, 50, 0.02}),
                         [](const ::testing::TestParamInfo<MeasureCase>& p) { return std::string(p.param.name); });

TEST(BitTimeIsMeasured, TheSameWhateverTheChunksAndTheChannel) {
    const std::vector<uint8_t> samples = Runs(17.3, 600);
    EdgeSpacings whole;
    whole.Feed(samples.data(), samples.size());
    std::vector<uint8_t> onChannel5(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) onChannel5[i] = static_cast<uint8_t>(samples[i] << 5 | (i & 3u));
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{4093}}) {
        EdgeSpacings pieces;
        EdgeSpacings channel;
        for (size_t at = 0; at < samples.size(); at += chunk) {
            const size_t n = std::min(chunk, samples.size() - at);
            pieces.Feed(samples.data() + at, n);
            channel.FeedChannel(onChannel5.data() + at, n, 5);
        }
        EXPECT_EQ(pieces.Count(), whole.Count()) << chunk;
        EXPECT_EQ(channel.Count(), whole.Count()) << chunk;
        EXPECT_EQ(pieces.SamplesSeen(), samples.size()) << chunk;
        EXPECT_EQ(pieces.Measure()->samplesPerBit, whole.Measure()->samplesPerBit) << chunk;
        EXPECT_EQ(channel.Measure()->samplesPerBit, whole.Measure()->samplesPerBit) << chunk;
    }
}

TEST(BitTimeIsMeasured, StopsLookingOnceFull) {
    const std::vector<uint8_t> samples = Runs(4, 40000);
    EdgeSpacings edges;
    edges.Feed(samples.data(), samples.size());
    EXPECT_TRUE(edges.Full());
    EXPECT_EQ(edges.Count(), kBitRateSpacingsWanted);
    EXPECT_EQ(edges.SamplesSeen(), samples.size());
    EXPECT_NEAR(edges.Measure()->samplesPerBit, 4, 1e-9);
}

TEST(BitTimeIsMeasured, NotFromTooFewOrNoRecurringEdges) {
    EdgeSpacings quiet;
    const std::vector<uint8_t> idle(10000, 1);
    quiet.Feed(idle.data(), idle.size());
    EXPECT_FALSE(quiet.Measure().has_value());

    // Fifteen spacings: one fewer than needed.
    std::vector<uint8_t> few;
    for (int run = 0; run < 16; ++run) few.insert(few.end(), 20, static_cast<uint8_t>(run & 1));
    EdgeSpacings short_;
    short_.Feed(few.data(), few.size());
    EXPECT_EQ(short_.Count(), kBitRateSpacingsNeeded - 1);
    EXPECT_FALSE(short_.Measure().has_value());

    // Spacings growing by half each time: none recurs.
    std::vector<uint8_t> growing;
    double length = 2;
    for (int run = 0; run < 40; ++run, length *= 1.5) {
        growing.insert(growing.end(), static_cast<size_t>(length), static_cast<uint8_t>(run & 1));
    }
    EdgeSpacings spread;
    spread.Feed(growing.data(), growing.size());
    EXPECT_GE(spread.Count(), kBitRateSpacingsNeeded);
    EXPECT_FALSE(spread.Measure().has_value());
}

struct StandardCase {
    double measured;
    std::optional<uint32_t> standard;
};

TEST(StandardBitRate, IsTheNearestWithinTwoPercent) {
    const StandardCase cases[] = {{500000, 500000}, {509000, 500000}, {491000, 500000}, {511000, std::nullopt},
                                  {83000, 83333},   {125900, 125000}, {1019000, 1000000}, {400000, std::nullopt},
                                  {0, std::nullopt}, {-5, std::nullopt}, {NAN, std::nullopt}, {INFINITY, std::nullopt}};
    for (const StandardCase& c : cases) EXPECT_EQ(StandardBitRateNear(c.measured), c.standard) << c.measured;
}

}  // namespace
}  // namespace candev
