// The public frame-image and record helpers (candev/frame_image.h,
// candev/received_record.h) against the library and the virtual instrument:
// frames a host builds with them go out as meant, and records it reads with
// them give back identifier, data, timestamp and flags.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "virtual_bench.h"

namespace candev::test {
namespace {

struct BuiltFrame {
    const char* name;
    uint32_t identifier;
    bool extended;
    bool remote;
    uint8_t dlc;
    std::vector<uint8_t> data;
    FrameImage image;  // what Build must write
};

// So that a failing case prints as its name, not as the struct's bytes.
void PrintTo(const BuiltFrame& c, std::ostream* os) { *os << c.name; }

class PublicFrameImage : public VirtualBench, public ::testing::WithParamInterface<BuiltFrame> {};

TEST_P(PublicFrameImage, BuildsTheImageAndTheFrameRoundTripsThroughARecord) {
    const BuiltFrame& c = GetParam();
    FrameImage image;
    image.fill(0xA5);  // every byte is written
    frame_image::Build(image.data(), c.identifier, c.extended, c.remote, c.dlc, c.data.data());
    ASSERT_EQ(image, c.image);

    ConfigureAndStart();
    ASSERT_NE(device->SetSendFlag(1), 0);
    ASSERT_EQ(device->SendFrame(image.data(), nullptr), 1);
    ASSERT_EQ(instrument.WaitingRecords().size(), 1u);
    const sim::RawRecord raw = instrument.WaitingRecords().front();
    const std::vector<Record> records = ReadAll();
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* record = rx_record::At(records.data(), 0);
    const uint8_t* got = rx_record::Image(record);

    const uint32_t wantId = c.identifier & (c.extended ? 0x1FFFFFFFu : 0x7FFu);
    const uint32_t wantLength = c.remote ? 0u : std::min<uint32_t>(c.dlc & 0xF, 8u);
    EXPECT_EQ(frame_image::Identifier(got), wantId);
    EXPECT_EQ(frame_image::IsExtended(got), c.extended);
    EXPECT_EQ(frame_image::IsRemote(got), c.remote);
    EXPECT_EQ(frame_image::Dlc(got), c.dlc & 0xF);
    ASSERT_EQ(frame_image::DataLength(got), wantLength);
    EXPECT_EQ(std::vector<uint8_t>(frame_image::Data(got), frame_image::Data(got) + wantLength),
              std::vector<uint8_t>(c.data.begin(), c.data.begin() + wantLength));
    // The virtual instrument's stamp: its own frame, the first on the bus
    // (time 0), and the library's normalisation bit over the bus bits.
    EXPECT_EQ(rx_record::Flags(record), 1);
    EXPECT_EQ(rx_record::Timestamp(record), 0u);
    EXPECT_EQ(rx_record::Status(record), (uint32_t{raw[38]} | uint32_t{raw[39]} << 8) | rx_record::kNormalised);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PublicFrameImage,
    ::testing::Values(
        BuiltFrame{"StandardData", 0x123, false, false, 2, {0x11, 0x22},
                   {0x02, 0x23, 0x01, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0}},
        BuiltFrame{"StandardRemote", 0x7FF, false, true, 4, {}, {0x44, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        BuiltFrame{"StandardIdentifierMasked", 0xFFFF, false, false, 0, {},
                   {0x00, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        BuiltFrame{"ExtendedData", 0x12345678, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8},
                   {0x88, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}},
        BuiltFrame{"ExtendedRemote", 0x1FFFFFFF, true, true, 1, {}, {0xC1, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}},
        BuiltFrame{"ExtendedDlc12CarriesEightBytes", 0xFFFFFFFF, true, false, 12, {9, 8, 7, 6, 5, 4, 3, 2},
                   {0x8C, 0xFF, 0xFF, 0xFF, 0x1F, 9, 8, 7, 6, 5, 4, 3, 2}}),
    [](const ::testing::TestParamInfo<BuiltFrame>& p) { return std::string(p.param.name); });

TEST_F(VirtualBench, PublicRecordHelpersReadTimestampFlagsAndStatusOfEachRecord) {
    ConfigureAndStart();
    const std::array<FrameImage, 2> sent = {kExampleFrame,
                                            FrameImage{0x81, 0x78, 0x56, 0x34, 0x12, 0xEE, 0, 0, 0, 0, 0, 0, 0}};
    for (const FrameImage& image : sent) instrument.PutFrame(image.data());
    const std::deque<sim::RawRecord> raw = instrument.WaitingRecords();
    ASSERT_EQ(raw.size(), 2u);
    const std::vector<Record> records = ReadAll();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const uint8_t* record = rx_record::At(records.data(), i);
        const sim::RawRecord& r = raw[i];
        // The instrument's raw layout: timestamp halves exchanged at 14-17,
        // flag byte 18, bus bits at 38-39.
        const uint32_t stamp = uint32_t{r[16]} | uint32_t{r[17]} << 8 | uint32_t{r[14]} << 16 | uint32_t{r[15]} << 24;
        EXPECT_EQ(rx_record::Timestamp(record), stamp);
        EXPECT_EQ(rx_record::Flags(record), 0);  // another node's frame
        EXPECT_EQ(rx_record::Status(record), (uint32_t{r[38]} | uint32_t{r[39]} << 8) | rx_record::kNormalised);
        const FrameImage image = ImageOf(records[i]);
        EXPECT_EQ(frame_image::Identifier(image.data()), i == 0 ? 0x123u : 0x12345678u);
        const std::vector<uint8_t> want = i == 0 ? std::vector<uint8_t>{0x11, 0x22} : std::vector<uint8_t>{0xEE};
        EXPECT_EQ(std::vector<uint8_t>(frame_image::Data(image.data()),
                                       frame_image::Data(image.data()) + frame_image::DataLength(image.data())),
                  want);
    }
    EXPECT_LT(rx_record::Timestamp(rx_record::At(records.data(), 0)),
              rx_record::Timestamp(rx_record::At(records.data(), 1)));
}

}  // namespace
}  // namespace candev::test
