// What the virtual instrument keeps and reports: status bits, read-backs,
// the auxiliary unit's counters, record layout and delivery, sample memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "candev/port_protocol.h"
#include "receiver/sampled_decoder.h"
#include "virtual_bench.h"

namespace candev::test {
namespace {

TEST_F(VirtualBench, StatusBitsFollowConfigurationAndRunControl) {
    std::vector<uint32_t> seen = {instrument.StatusWord()};
    ASSERT_NE(device->SetTiming(kTiming500k, kSampleRate), 0);
    seen.push_back(instrument.StatusWord());
    ASSERT_NE(device->Start(), 0);
    seen.push_back(instrument.StatusWord());
    EXPECT_EQ(device->IsStatusMask7(), 1);
    ASSERT_NE(device->Stop(), 0);
    seen.push_back(instrument.StatusWord());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1, 0x3, 0x7, 0x3}));
}

struct LayoutCase {
    uint16_t timingWord;
    uint32_t segmentLength;
    uint32_t segmentCount;
};

// Printed by its fields: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "timing word 0x" << std::hex << c.timingWord << std::dec << ": " << c.segmentCount << " segments of "
        << c.segmentLength;
}

class LayoutReadBack : public VirtualBench, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutReadBack, AnswersTheLayoutAsWritten) {
    const LayoutCase& c = GetParam();
    ASSERT_NE(device->SetTiming(c.timingWord, kSampleRate), 0);
    uint32_t length = 0;
    uint32_t count = 0;
    ASSERT_NE(device->GetSegmentInfo(&length, &count), 0);
    EXPECT_EQ((std::array<uint32_t, 2>{length, count}), (std::array<uint32_t, 2>{c.segmentLength, c.segmentCount}));
}

INSTANTIATE_TEST_SUITE_P(VirtualBench, LayoutReadBack,
                         ::testing::Values(LayoutCase{0x1C00, 72000, 6710}, LayoutCase{0x0014, 283496, 1704},
                                           LayoutCase{0x1C01, 144000, 3099}));

TEST_F(VirtualBench, TheAuxUnitCountsWhileOnAndClearsWhenSwitchedOn) {
    ConfigureAndStart();
    ASSERT_NE(device->SetSendFlag(1), 0);
    ASSERT_NE(device->EnableAuxUnit(), 0);
    const SendOptions threeTimes = At500k(3);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), &threeTimes), 1);
    SendOptions toggled = At500k();
    toggled.toggleMask = CRC;
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), &toggled), 1);

    auto query = [this] {
        uint64_t transmitted = 0;
        uint64_t received = 0;
        uint32_t errors = 0;
        const int32_t on = device->QueryAuxUnit(&transmitted, &received, &errors);
        return std::array<uint64_t, 4>{static_cast<uint64_t>(on), transmitted, received, errors};
    };
    EXPECT_EQ(query(), (std::array<uint64_t, 4>{1, 4, 3, 1}));
    ASSERT_NE(device->DisableAuxUnit(), 0);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 1);
    EXPECT_EQ(query(), (std::array<uint64_t, 4>{0, 4, 3, 1}));
    ASSERT_NE(device->EnableAuxUnit(), 0);
    EXPECT_EQ(query(), (std::array<uint64_t, 4>{1, 0, 0, 0}));
}

TEST_F(VirtualBench, KeepsTheRawBlockForInspection) {
    const uint32_t block[sim::kRawBlockWords] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11};
    ASSERT_NE(device->WriteRawBlock(block), 0);
    EXPECT_EQ(instrument.RawBlock(), (std::array<uint32_t, sim::kRawBlockWords>{0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11}));
    EXPECT_EQ(instrument.RawBlockWrites(), 1u);
}

TEST_F(VirtualBench, SetSendFlagStoresTheFlagAndTouchesNoTransmission) {
    ConfigureAndStart();
    ASSERT_NE(device->SetSendFlag(1), 0);
    EXPECT_EQ(instrument.SendFlag(), 1u);
    EXPECT_TRUE(instrument.Log().empty());
    ASSERT_NE(device->SetSendFlag(0), 0);
    EXPECT_EQ(instrument.SendFlag(), 0u);
}

TEST_F(VirtualBench, NothingIsRecordedOrCapturedWhileStopped) {
    ASSERT_NE(device->SetTiming(kTiming500k, kSampleRate), 0);
    ASSERT_NE(device->SetSendFlag(1), 0);
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 1);
    instrument.PutFrame(kExampleFrame.data());
    EXPECT_EQ(device->GetPendingFrameCount(), 0u);
    EXPECT_EQ(instrument.LatestSegment(), sim::kNoSegment);
    EXPECT_EQ(instrument.Log().size(), 2u);
}

// The receive-buffer layout before the library normalises it: the worked
// example frame from another node, first on the bus.
TEST_F(VirtualBench, RecordsArriveInTheInstrumentsRawLayout) {
    ConfigureAndStart();
    instrument.PutFrame(kExampleFrame.data());
    instrument.PutFrame(kExampleFrame.data());
    ASSERT_EQ(instrument.WaitingRecords().size(), 2u);
    sim::RawRecord expected{};
    expected[0] = 1;                  // sequence
    // Timestamp: the host's node starts each frame in the bit after it is
    // handed it: 1 + 62 bits of the first frame + 3 of intermission + 1 = 67
    // bits of 2 us = 134 us, halves exchanged.
    expected[14] = 0x00;
    expected[15] = 0x00;
    expected[16] = 134;
    expected[17] = 0x00;
    expected[19] = 0x02;              // info: standard data frame, DLC 2
    expected[20] = 0x24;              // 0x123 << 5, big-endian
    expected[21] = 0x60;
    expected[22] = 0x11;
    expected[23] = 0x22;
    expected[38] = 62;                // bits on the bus; bit 15 clear
    EXPECT_EQ(instrument.WaitingRecords()[1], expected);
}

TEST_F(VirtualBench, ARecordTransferDeliversWholeRecordsOldestFirst) {
    constexpr uint32_t kTwoAndAHalfRecords = 120;
    ConfigureAndStart();
    for (int i = 0; i < 3; ++i) instrument.PutFrame(kExampleFrame.data());
    std::vector<uint8_t> buffer(kTwoAndAHalfRecords, 0xEE);
    TransferDescriptor d{kTransferRecords, buffer.data(), kTwoAndAHalfRecords, 0, 0, 0};
    ASSERT_EQ(instrument.Transfer(&d), 1);
    EXPECT_EQ(d.byteCount, 2 * kRxRecordSize);
    EXPECT_EQ((std::array<uint8_t, 3>{buffer[0], buffer[kRxRecordSize], buffer[2 * kRxRecordSize]}),
              (std::array<uint8_t, 3>{0, 1, 0xEE}));  // sequences 0 and 1; the rest untouched
    EXPECT_EQ(device->GetPendingFrameCount(), 1u);
}

TEST_F(VirtualBench, SampleMemoryKeepsTheMostRecentSegments) {
    const SamplingConfig config{kSampleRate, kBitRate500k, SamplePointOfTimingWord(kTiming500k)};
    ConfigureAndStart();
    for (size_t i = 0; i <= sim::kKeptSegments; ++i) instrument.PutFrame(kExampleFrame.data());
    EXPECT_EQ(instrument.LatestSegment(), static_cast<int64_t>(sim::kKeptSegments));

    std::vector<uint8_t> samples(kSegmentLength500k);
    ASSERT_EQ(device->ReadSegment(samples.data(), instrument.SegmentAddress(0), 0), kSegmentLength500k);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](uint8_t s) { return s == 1; })) << "evicted: idle bus";
    ASSERT_EQ(device->ReadSegment(samples.data(), instrument.SegmentAddress(1), 0), kSegmentLength500k);
    EXPECT_EQ(DecodeCapture(samples.data(), kSegmentLength500k, config).size(), 1u);
}

// Segment numbers run modulo the segments that fit the area: with room for
// three, the fourth frame's segment is number 0 again, and holds that frame.
TEST_F(VirtualBench, SegmentNumbersWrapAroundTheArea) {
    constexpr uint32_t kSegmentsInArea = 3;
    const SamplingConfig config{kSampleRate, kBitRate500k, SamplePointOfTimingWord(kTiming500k)};
    ConfigureAndStart();
    uint32_t layout[6] = {};
    ASSERT_EQ(instrument.ReadBlock(2, layout), 1);
    layout[3] = layout[2] + kSegmentsInArea * layout[1];  // end of the area
    ASSERT_EQ(instrument.WriteBlock(2, layout), 1);
    const FrameImage last = {0x01, 0x45, 0x03, 0x99};
    for (uint32_t i = 0; i < kSegmentsInArea; ++i) instrument.PutFrame(kExampleFrame.data());
    instrument.PutFrame(last.data());
    EXPECT_EQ(instrument.LatestSegment(), 0);

    std::vector<uint8_t> samples(kSegmentLength500k);
    ASSERT_EQ(device->ReadSegment(samples.data(), instrument.SegmentAddress(0), 0), kSegmentLength500k);
    const std::vector<CapturedFrame> frames = DecodeCapture(samples.data(), kSegmentLength500k, config);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.image, last);
}

}  // namespace
}  // namespace candev::test
