// The capture decoder on FD captures: the listen-only node takes FD frames
// when given a data bit rate, its sample points at the data rate from BRS's
// sample point to the CRC delimiter's (ISO 11898-1:2015, bit-rate switching).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "receiver/sampled_decoder.h"
#include "receiver_printers.h"
#include "synth/fd_encoder.h"

namespace candev {
namespace {

constexpr uint32_t kSampleRate = 40'000'000;
constexpr uint32_t kNominalRate = 500'000;
constexpr uint32_t kDataRate = 2'000'000;
constexpr double kSwitchAt = 0.8;  // the transmitter's sample point, both phases
constexpr uint32_t kIdleBits = 11;
constexpr int32_t kAckSlotFromEnd = 9;  // ACK slot, ACK delimiter, 7 EOF bits

struct Rates {
    uint32_t sample = kSampleRate;
    uint32_t nominal = kNominalRate;
    uint32_t data = kDataRate;
};

SamplingConfig FdSampling(const Rates& r = {}) {
    SamplingConfig c{r.sample, r.nominal};
    c.samplePoint = kSwitchAt;
    c.dataBitRate = r.data;
    c.dataSamplePoint = kSwitchAt;
    return c;
}

// The bus levels of the frame as a transmitter with a receiver's ACK sends
// them: each bit at its rate, BRS and the CRC delimiter switching at the
// sample point; invert: a stuffed bit index driven the other way.
std::vector<uint8_t> FdSamples(const FdFrame& frame, int32_t invert = -1, const Rates& r = {}) {
    FdFrameBits f;
    BuildFdFrame(frame, f);
    const double nominal = static_cast<double>(r.sample) / r.nominal;
    const double data = static_cast<double>(r.sample) / r.data;
    std::vector<uint8_t> out;
    double at = 0;
    const auto put = [&](double length, uint8_t level) {
        at += length;
        while (static_cast<double>(out.size()) < at) out.push_back(level);
    };
    put(kIdleBits * nominal, 1);
    const auto bits = static_cast<int32_t>(f.bits.tags.size());
    for (int32_t i = 0; i < bits; ++i) {
        auto level = static_cast<uint8_t>(GetBit(f.bits.stuffed, i));
        if (i == bits - kAckSlotFromEnd) level = 0;
        if (i == invert) level ^= 1u;
        switch (RateOf(f, i)) {
            case BitRate::Nominal: put(nominal, level); break;
            case BitRate::Data: put(data, level); break;
            case BitRate::NominalThenData: put(kSwitchAt * nominal + (1 - kSwitchAt) * data, level); break;
            case BitRate::DataThenNominal: put(kSwitchAt * data + (1 - kSwitchAt) * nominal, level); break;
        }
    }
    put(kIdleBits * nominal, 1);
    return out;
}

FdFrame MakeFrame(bool extended, uint8_t dlc, bool brs) {
    FdFrame f;
    f.identifier = extended ? 0x12345678u : 0x5A5u;
    f.extended = extended;
    f.brs = brs;
    f.dlc = dlc;
    for (uint32_t i = 0; i < kFdMaxDataBytes; ++i) f.data[i] = static_cast<uint8_t>(0x3Du * i + dlc);
    return CanonicalFdFrame(f);
}

struct FdCase {
    bool extended;
    uint8_t dlc;
    bool brs;
};

std::string CaseName(const ::testing::TestParamInfo<FdCase>& p) {
    return std::string(p.param.extended ? "Extended" : "Base") + "Dlc" + std::to_string(p.param.dlc) +
           (p.param.brs ? "Brs" : "NoBrs");
}

std::vector<FdCase> EveryFormat() {
    std::vector<FdCase> cases;
    for (const bool extended : {false, true}) {
        for (uint8_t dlc = 0; dlc <= kFdMaxDlc; ++dlc) {
            for (const bool brs : {false, true}) cases.push_back({extended, dlc, brs});
        }
    }
    return cases;
}

class SampledFd : public ::testing::TestWithParam<FdCase> {};

// ISO 11898-1:2015: FD frame formats, DLC 0..15, bit-rate switch.
TEST_P(SampledFd, DecodesTheFrameAtBothRates) {
    const FdFrame frame = MakeFrame(GetParam().extended, GetParam().dlc, GetParam().brs);
    const std::vector<uint8_t> samples = FdSamples(frame);
    const std::vector<CapturedFrame> got =
        DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), FdSampling());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].fd);
    EXPECT_EQ(got[0].fdFrame.state, DecodeState::Complete);
    EXPECT_EQ(got[0].frame.state, DecodeState::Complete);
    EXPECT_EQ(got[0].fdFrame.frame, frame);
    EXPECT_TRUE(got[0].fdFrame.acknowledged);
}

INSTANTIATE_TEST_SUITE_P(Formats, SampledFd, ::testing::ValuesIn(EveryFormat()), CaseName);

// Random FD frames at random rates (the data phase 1 to 8 times the nominal
// rate, 4 to 40 samples a data bit, switch points off the sample grid), two
// frames back to back: each comes back as sent, whole or fed in pieces.
TEST(SampledFdProperty, RandomFramesAtRandomRatesComeBack) {
    std::mt19937 rng(0xFDu);
    for (int run = 0; run < 300; ++run) {
        FdFrame f;
        f.extended = (rng() & 1u) != 0;
        f.identifier = rng();
        f.brs = (rng() & 1u) != 0;
        f.esi = (rng() & 1u) != 0;
        f.dlc = static_cast<uint8_t>(rng() % (kFdMaxDlc + 1));
        for (uint8_t& b : f.data) b = static_cast<uint8_t>(rng());
        f = CanonicalFdFrame(f);
        Rates r;
        r.nominal = 125'000 + rng() % 875'000;
        r.data = f.brs ? r.nominal * (1 + rng() % 8) : r.nominal;
        r.sample = r.data * (4 + rng() % 37) + rng() % r.data;
        std::vector<uint8_t> samples = FdSamples(f, -1, r);
        const std::vector<uint8_t> second = FdSamples(f, -1, r);
        samples.insert(samples.end(), second.begin(), second.end());
        SCOPED_TRACE(::testing::Message() << "run " << run << ", " << r.sample << " samples/s, " << r.nominal << "/"
                                          << r.data << " bit/s, DLC " << int{f.dlc});
        const std::vector<CapturedFrame> got =
            DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), FdSampling(r));
        ASSERT_EQ(got.size(), 2u);
        for (const CapturedFrame& c : got) {
            EXPECT_TRUE(c.fd);
            EXPECT_EQ(c.fdFrame.state, DecodeState::Complete);
            EXPECT_EQ(c.fdFrame.frame, f);
        }
        CaptureDecoder streamed(FdSampling(r));
        const size_t chunk = 1 + rng() % 997;
        std::vector<CapturedFrame> pieces;
        CapturedFrame c;
        for (size_t at = 0; at < samples.size(); at += chunk) {
            streamed.Feed(samples.data() + at, std::min(chunk, samples.size() - at));
            while (streamed.Next(c)) pieces.push_back(c);
        }
        streamed.End();
        while (streamed.Next(c)) pieces.push_back(c);
        ASSERT_EQ(pieces.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(pieces[k].startSample, got[k].startSample);
            EXPECT_EQ(pieces[k].fdFrame.frame, got[k].fdFrame.frame);
        }
        if (HasFailure()) return;
    }
}

// Without a data bit rate the node knows no FD: it reads FDF as the reserved
// bit, either level accepted, and the FD frame's later bits fail it as a
// classical frame's (ISO 11898-1:2015, a node unaware of FD on an FD bus).
TEST(SampledFdNode, WithoutADataRateTheFrameFails) {
    const std::vector<uint8_t> samples = FdSamples(MakeFrame(false, 3, true));
    SamplingConfig classical = FdSampling();
    classical.dataBitRate = 0;
    const std::vector<CapturedFrame> got =
        DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), classical);
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(got[0].fd);
    EXPECT_EQ(got[0].frame.state, DecodeState::Failed);
    EXPECT_NE(got[0].frame.error.kind, ErrorKind::None);
}

// A data bit driven the other way, in the data phase: the node's error (its
// CRC or stuff check), reported on the FD frame.
TEST(SampledFdNode, DisturbedDataBitGivesTheNodesError) {
    const FdFrame frame = MakeFrame(false, 4, true);
    FdFrameBits f;
    BuildFdFrame(frame, f);
    const int32_t dataBit = FindTag(f.bits, DATA) + 3;
    ASSERT_EQ(RateOf(f, dataBit), BitRate::Data);
    const std::vector<uint8_t> samples = FdSamples(frame, dataBit);
    const std::vector<CapturedFrame> got =
        DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), FdSampling());
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].fd);
    EXPECT_EQ(got[0].frame.state, DecodeState::Failed);
    EXPECT_EQ(got[0].fdFrame.state, DecodeState::Failed);
    EXPECT_NE(got[0].fdFrame.error.kind, ErrorKind::None);
    EXPECT_EQ(got[0].fdFrame.error, got[0].frame.error);
}

}  // namespace
}  // namespace candev
