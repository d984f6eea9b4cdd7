// A device object created through the export on a virtual instrument, with
// the fake platform reset, and the steps most tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "candev/can_device.h"
#include "fake_platform.h"
#include "simulator/virtual_instrument.h"
#include "synth/frame_image.h"

namespace candev::test {

inline constexpr uint16_t kTiming500k = 0x1C00;  // TSEG1 12, TSEG2 1, BRP 0: 500 kbit/s, sample point 87.5%
inline constexpr uint32_t kBitRate500k = 500000;
inline constexpr uint32_t kSampleRate = 100000000;
inline constexpr uint32_t kSegmentLength500k = 72000;  // 360 bit times at 100 MS/s
inline constexpr uint32_t kMeasureTimeoutMs = 2000;
inline constexpr size_t kImageInRecord = 19;  // a normalised record holds the frame image from byte 19
inline constexpr size_t kSourceInRecord = 18;  // 1 for a frame the instrument sent itself

// The worked-example frame: standard data frame 0x123, DLC 2, data 11 22.
inline constexpr FrameImage kExampleFrame = {0x02, 0x23, 0x01, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0};

using Record = std::array<uint8_t, kRxRecordSize>;

class VirtualBench : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform::Reset();
        device = CreateCANDevice(&instrument);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { device->Release(); }

    void ConfigureAndStart() {
        ASSERT_NE(device->SetTiming(kTiming500k, kSampleRate), 0);
        ASSERT_NE(device->Start(), 0);
    }

    // Every waiting record, fetched and normalised by the library.
    std::vector<Record> ReadAll() {
        const uint32_t count = device->GetPendingFrameCount();
        std::vector<Record> records(count);
        if (count != 0) {
            EXPECT_NE(device->ReadFrames(records.data(), count), 0);
        }
        return records;
    }

    static FrameImage ImageOf(const Record& r) {
        FrameImage image{};
        std::copy_n(r.begin() + kImageInRecord, kFrameImageSize, image.begin());
        return image;
    }

    static SendOptions At500k(uint32_t repeatCount = 1) {
        SendOptions o{};
        o.repeatCount = repeatCount;
        o.bitRate = kBitRate500k;
        return o;
    }

    const sim::Transmission& LastTransmission() const { return instrument.Log().back(); }

    sim::VirtualInstrument instrument;
    ICANDevice* device = nullptr;
};

}  // namespace candev::test
