// The library end to end on the virtual instrument: measure, send, receive,
// capture, stop, and pseudo-random frames through the whole round trip.
#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <sstream>

#include "candev/port_protocol.h"
#include "receiver/canonical_image.h"
#include "receiver/sampled_decoder.h"
#include "virtual_bench.h"

namespace candev::test {
namespace {

constexpr uint32_t kMiddleReadings = 8;  // the measurement averages eight of ten readings
constexpr uint32_t kJitterTicks = 1;     // the instrument's default
constexpr uint32_t kTicks500k = 200;

TEST_F(VirtualBench, MeasuresTheBitRateAndReadsBackItsOwnFrame) {
    ConfigureAndStart();
    EXPECT_EQ(device->IsStatusMask7(), 1);

    uint32_t bitRate = 0;
    ASSERT_EQ(device->MeasureBitRate(&bitRate, kMeasureTimeoutMs), 1);
    EXPECT_GE(bitRate, kTicksPerSecond * kMiddleReadings / (kMiddleReadings * (kTicks500k + kJitterTicks)));
    EXPECT_LE(bitRate, kTicksPerSecond * kMiddleReadings / (kMiddleReadings * (kTicks500k - kJitterTicks)));

    ASSERT_NE(device->SetSendFlag(1), 0);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 1);
    const std::vector<Record> records = ReadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ImageOf(records[0]), kExampleFrame);
    EXPECT_EQ(records[0][kSourceInRecord], 1) << "an own frame";
    EXPECT_EQ(device->GetPendingFrameCount(), 0u);
}

TEST_F(VirtualBench, GivesNoBitTimeReadingOnAQuietBusOrWhileStopped) {
    uint32_t bitRate = 0;
    ASSERT_NE(device->SetTiming(kTiming500k, kSampleRate), 0);
    EXPECT_EQ(device->MeasureBitRate(&bitRate, kMeasureTimeoutMs), 0);  // not started
    ASSERT_NE(device->Start(), 0);
    instrument.SetBusBitRate(0);
    EXPECT_EQ(device->MeasureBitRate(&bitRate, kMeasureTimeoutMs), 0);
    EXPECT_EQ(bitRate, 0u);
}

TEST_F(VirtualBench, ACapturedSegmentDecodesToTheFrameSent) {
    ConfigureAndStart();
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 1);

    uint32_t length = 0;
    uint32_t segments = 0;
    ASSERT_NE(device->GetSegmentInfo(&length, &segments), 0);
    ASSERT_EQ(length, kSegmentLength500k);
    ASSERT_EQ(instrument.LatestSegment(), 0);
    std::vector<uint8_t> samples(length);
    ASSERT_EQ(device->ReadSegment(samples.data(), instrument.SegmentAddress(0), 0), length);

    const SamplingConfig config{kSampleRate, kBitRate500k, SamplePointOfTimingWord(kTiming500k)};
    const std::vector<CapturedFrame> frames = DecodeCapture(samples.data(), length, config);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.state, DecodeState::Complete);
    EXPECT_TRUE(frames[0].frame.acknowledged);
    EXPECT_EQ(frames[0].frame.image, kExampleFrame);
}

TEST_F(VirtualBench, AFrameFromAnotherNodeIsReceivedCountedAndCaptured) {
    const FrameImage extended = {0x88, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};
    ConfigureAndStart();
    ASSERT_NE(device->EnableAuxUnit(), 0);
    instrument.PutFrame(extended.data());

    const std::vector<Record> records = ReadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ImageOf(records[0]), extended);
    EXPECT_EQ(records[0][kSourceInRecord], 0) << "another node's frame";
    uint64_t transmitted = 0;
    uint64_t received = 0;
    uint32_t errors = 0;
    EXPECT_EQ(device->QueryAuxUnit(&transmitted, &received, &errors), 1);
    EXPECT_EQ((std::array<uint64_t, 3>{transmitted, received, errors}), (std::array<uint64_t, 3>{0, 1, 0}));

    std::vector<uint8_t> samples(kSegmentLength500k);
    ASSERT_EQ(device->ReadSegment(samples.data(), instrument.SegmentAddress(0), 0), kSegmentLength500k);
    const SamplingConfig config{kSampleRate, kBitRate500k, SamplePointOfTimingWord(kTiming500k)};
    const std::vector<CapturedFrame> frames = DecodeCapture(samples.data(), kSegmentLength500k, config);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.image, extended);
}

TEST_F(VirtualBench, StopSwitchesTheAuxUnitOffAndCancelsTheTransmission) {
    ConfigureAndStart();
    ASSERT_NE(device->EnableAuxUnit(), 0);
    instrument.SetNeverFinish(true);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 0);
    instrument.PutFrame(kExampleFrame.data());  // another node's frame meanwhile
    const sim::Transmission& ours = instrument.Log().front();
    ASSERT_EQ(ours.state, sim::TransmissionState::Pending);

    ASSERT_NE(device->Stop(), 0);
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t third = 0;
    EXPECT_EQ(device->QueryAuxUnit(&first, &second, &third), 0);
    EXPECT_EQ(ours.state, sim::TransmissionState::Cancelled);
    EXPECT_EQ(ours.framesOnBus, 0u);
    EXPECT_EQ(device->IsStatusMask7(), 0);
    EXPECT_EQ(device->IsStatusMask3(), 1);
}

TEST_F(VirtualBench, SendFrameGivesUpAfterItsPollBudget) {
    constexpr uint32_t kRepeats = 3;
    constexpr uint32_t kPollsPerRepeat = 80;
    constexpr uint32_t kFirstReads = 2;
    ConfigureAndStart();
    instrument.SetNeverFinish(true);
    const SendOptions options = At500k(kRepeats);
    EXPECT_EQ(device->SendFrame(kExampleFrame.data(), &options), 0);
    EXPECT_EQ(instrument.Calls(sim::PortOperation::ReadBlock, 18), kPollsPerRepeat * kRepeats + kFirstReads);
    EXPECT_EQ(instrument.Calls(sim::PortOperation::WriteBlock, 18), 1u);
    EXPECT_EQ(LastTransmission().framesOnBus, 0u);
}

TEST_F(VirtualBench, SendFrameWaitsTheReadsTheInstrumentTakes) {
    constexpr uint32_t kReads = 5;
    ConfigureAndStart();
    instrument.SetReadsUntilFinished(kReads);
    const SendOptions options = At500k(2);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), &options), 1);
    EXPECT_EQ(instrument.Calls(sim::PortOperation::ReadBlock, 18), kReads);
    EXPECT_EQ(LastTransmission().state, sim::TransmissionState::Finished);
    EXPECT_EQ(LastTransmission().framesOnBus, 2u);
}

std::string Hex(const FrameImage& image) {
    std::ostringstream out;
    for (uint8_t b : image) out << std::hex << std::setw(2) << std::setfill('0') << int{b} << ' ';
    return out.str();
}

// Pseudo-random frames of every kind, DLC and bit rate, sent with
// self-reception, fetched in one batch and normalised.
TEST_F(VirtualBench, PseudoRandomFramesRoundTrip) {
    constexpr uint32_t kSeed = 20240607;
    constexpr int kFrames = 300;
    constexpr uint32_t kBitRates[] = {125000, 250000, 500000, 1000000};
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<uint32_t> byte(0, 0xFF);
    ConfigureAndStart();
    ASSERT_NE(device->SetSendFlag(1), 0);

    std::vector<FrameImage> sent;
    for (int i = 0; i < kFrames; ++i) {
        FrameImage image{};
        for (uint8_t& b : image) b = static_cast<uint8_t>(byte(random));
        SendOptions options = At500k();
        options.bitRate = kBitRates[random() % std::size(kBitRates)];
        ASSERT_EQ(device->SendFrame(image.data(), &options), 1) << "seed " << kSeed << " frame " << i;
        sent.push_back(CanonicalImage(image.data()));
    }
    const std::vector<Record> records = ReadAll();
    ASSERT_EQ(records.size(), sent.size()) << "seed " << kSeed;
    for (size_t i = 0; i < sent.size(); ++i) {
        const FrameImage got = ImageOf(records[i]);
        if (got == sent[i]) continue;
        size_t first = 0;
        while (got[first] == sent[i][first]) ++first;
        FAIL() << "seed " << kSeed << " frame " << i << ": sent " << Hex(sent[i]) << "got " << Hex(got)
               << "first difference at image byte " << first;
    }
}

}  // namespace
}  // namespace candev::test
