#include "example_capture.h"

#include <fstream>

#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::cli::test {

std::vector<uint8_t> ExampleCapture() {
    constexpr int kSamplesPerBit = 20;
    constexpr int kIdleSamples = 400;
    constexpr int32_t kAckSlot = 53;
    constexpr int32_t kCrcStuffBit = 40;
    FrameBits bits;
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    BuildFrame(bits, image.data());
    std::vector<uint8_t> samples(kIdleSamples, 1);
    for (const int32_t broken : {-1, kCrcStuffBit}) {
        for (int32_t i = 0; i < bits.stuffed.count; ++i) {
            uint8_t level = static_cast<uint8_t>(GetBit(bits.stuffed, i));
            if (i == kAckSlot) level = 0;
            if (i == broken) level ^= 1;
            samples.insert(samples.end(), kSamplesPerBit, level);
        }
        samples.insert(samples.end(), kIdleSamples, 1);
    }
    return samples;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace candev::cli::test
