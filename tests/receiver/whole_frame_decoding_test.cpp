// The capture decoder carries a frame without error through at once where
// the samples hold it whole (the network's whole-frame jumps for its
// listen-only node); fed in pieces shorter than a bit it takes every bit in
// turn. Both give the same records, field for field and event for event.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/sampled_decoder.h"
#include "receiver_printers.h"
#include "synth/frame_encoder.h"

namespace candev {
namespace {

constexpr uint8_t kRecessive = 1;
constexpr uint8_t kDominant = 0;
constexpr int32_t kAckSlotFromEnd = 9;
constexpr int32_t kLastEofFromEnd = 1;
constexpr int32_t kR0OfStandard = 14;  // SOF, 11 identifier bits, RTR, IDE, r0 (before any stuff bit)

// A record in full, every field, as one line.
std::string Describe(const CapturedFrame& c) {
    std::ostringstream os;
    const DecodedFrame& f = c.frame;
    os << "samples " << c.startSample << "-" << c.endSample << " to bit " << c.endPosition << ": "
       << StateName(f.state) << " at " << f.start << " " << Hex(f.image.data(), f.image.size()) << " fields "
       << f.decodedFields << " crc " << f.receivedCrc << "/" << f.computedCrc << (f.acknowledged ? " ack" : "")
       << (f.overload ? " overload" : "") << " error ";
    PrintTo(f.error, &os);
    os << " tags";
    for (const BitTag& t : f.tags) os << " " << t.flags << ":" << t.index;
    for (const BusEvent& b : c.after) {
        os << " | " << BusEventKindName(b.kind) << " " << b.position << " " << b.sample << " " << b.bits << " "
           << static_cast<int>(b.cause) << " ";
        PrintTo(b.error, &os);
    }
    return os.str();
}

std::vector<std::string> Decode(const std::vector<uint8_t>& samples, size_t chunk, const SamplingConfig& config) {
    CaptureDecoder decoder(config);
    std::vector<std::string> got;
    CapturedFrame c;
    for (size_t at = 0; at < samples.size(); at += chunk) {
        decoder.Feed(samples.data() + at, std::min(chunk, samples.size() - at));
        while (decoder.Next(c)) got.push_back(Describe(c));
    }
    decoder.End();
    while (decoder.Next(c)) got.push_back(Describe(c));
    return got;
}

// A busy bus with a clock off the decoder's and jittered edges (so the
// decoder resynchronises), seeded: varied frames, acknowledged or not, some
// with a bit inverted, a recessive r0, a dominant last EOF bit, glitches in
// the gaps, and gaps from two bits (a start of frame in intermission's last
// bit) to idle bus.
std::vector<uint8_t> BusyCapture(double samplesPerBit, int32_t jitter, uint32_t seed, int32_t& complete) {
    std::mt19937 rng(seed);
    const auto chance = [&](uint32_t percent) { return rng() % 100 < percent; };
    std::vector<uint8_t> samples;
    double clock = 0;
    std::uniform_int_distribution<int32_t> shift(-jitter, jitter);
    const auto put = [&](uint8_t level) {
        clock += samplesPerBit;
        const int64_t end = static_cast<int64_t>(clock) + shift(rng);
        while (static_cast<int64_t>(samples.size()) < end) samples.push_back(level);
    };
    for (int i = 0; i < 11; ++i) put(kRecessive);
    complete = 0;
    for (int n = 0; n < 120; ++n) {
        FrameImage image{};
        const bool extended = chance(50);
        const uint32_t dlc = rng() % 9;
        image[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (chance(10) ? kInfoRemote : 0) | dlc);
        PutIdentifier(image.data(), rng() & (extended ? 0x1FFFFFFFu : 0x7FFu), extended ? kExtendedIdBytes : kStandardIdBytes);
        for (uint32_t j = 0; j < dlc; ++j) image[DataOffset(image.data()) + j] = static_cast<uint8_t>(rng());
        FrameBits f;
        BuildFrame(f, image.data());
        std::vector<uint8_t> levels;
        for (int32_t k = 0; k < f.stuffed.count; ++k) levels.push_back(static_cast<uint8_t>(GetBit(f.stuffed, k)));
        const size_t count = levels.size();
        if (chance(80)) levels[count - kAckSlotFromEnd] = kDominant;
        bool spoilt = false;
        if (chance(8)) {
            levels[rng() % count] ^= 1u;
            spoilt = true;
        }
        if (!extended && chance(5)) {
            levels[kR0OfStandard] = kRecessive;
            spoilt = true;
        }
        if (chance(5)) levels[count - kLastEofFromEnd] = kDominant;
        complete += spoilt ? 0 : 1;
        for (uint8_t level : levels) put(level);
        const int gap = chance(20) ? 2 : 3 + static_cast<int>(rng() % 12);
        for (int k = 0; k < gap; ++k) {
            put(kRecessive);
            if (chance(5)) samples.push_back(kDominant);  // a glitch of one sample
        }
    }
    return samples;
}

TEST(WholeFrameDecoding, GivesTheRecordsOfTheBitPath) {
    constexpr uint32_t kSampleRate = 100000000;
    constexpr uint32_t kBitRate = 500000;
    constexpr size_t kShorterThanABit = 61;
    struct Case {
        double samplesPerBit;
        int32_t jitter;
        uint32_t seed;
    };
    for (const Case c : {Case{200, 0, 1}, Case{199.3, 2, 2}, Case{200.9, 3, 3}, Case{200, 6, 4}}) {
        int32_t complete = 0;
        const std::vector<uint8_t> samples = BusyCapture(c.samplesPerBit, c.jitter, c.seed, complete);
        const SamplingConfig config{kSampleRate, kBitRate};
        const std::vector<std::string> whole = Decode(samples, samples.size(), config);
        ASSERT_GE(whole.size(), 100u) << "seed " << c.seed;
        const std::vector<std::string> bits = Decode(samples, kShorterThanABit, config);
        ASSERT_EQ(whole.size(), bits.size()) << "seed " << c.seed;
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], bits[i]) << "seed " << c.seed << ", record " << i;
        EXPECT_GT(complete, 80);
    }
}

}  // namespace
}  // namespace candev
