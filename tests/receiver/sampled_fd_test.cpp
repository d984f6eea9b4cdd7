// The capture decoder on FD captures: the listen-only node takes FD frames
// when given a data bit rate, its sample points at the data rate from BRS's
// sample point to the CRC delimiter's (ISO 11898-1:2015, bit-rate switching).
#include <gtest/gtest.h>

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

SamplingConfig FdSampling() {
    SamplingConfig c{kSampleRate, kNominalRate};
    c.samplePoint = kSwitchAt;
    c.dataBitRate = kDataRate;
    c.dataSamplePoint = kSwitchAt;
    return c;
}

// The bus levels of the frame as a transmitter with a receiver's ACK sends
// them: each bit at its rate, BRS and the CRC delimiter switching at the
// sample point; invert: a stuffed bit index driven the other way.
std::vector<uint8_t> FdSamples(const FdFrame& frame, int32_t invert = -1) {
    FdFrameBits f;
    BuildFdFrame(frame, f);
    const double nominal = static_cast<double>(kSampleRate) / kNominalRate;
    const double data = static_cast<double>(kSampleRate) / kDataRate;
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
