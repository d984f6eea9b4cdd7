// The packed encoder against the tagged bit list built field by field, on any
// image and any options: BuildFrame's bits and tags, the toggle target, and
// the whole block SendFrame writes with its rand draws.
//
// Input: 13-byte image, options flag byte, 64-byte options, send-flag word,
// two rand() values; missing bytes read as 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "candev/can_device.h"
#include "fake_platform.h"
#include "fuzz_check.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/injection.h"
#include "synth/packed_frame.h"
#include "tagged_injection.h"

namespace {

using namespace candev;

constexpr uint32_t kDefaultTimingBitRate = 126984;  // timing word 0x0014, the device's default

// Keeps the first block written; every read-back says finished.
class FinishingPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t*) override { return 1; }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        if (code == kCmdInjection && block[kBlockStatus] == kStatusSubmit) {
            FUZZ_CHECK(writes == 0);
            std::memcpy(written.data(), block, sizeof written);
            ++writes;
        }
        return 1;
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        std::memset(block, 0, BlockWords(code) * sizeof(uint32_t));
        return 1;
    }
    int32_t Transfer(TransferDescriptor*) override { return 1; }

    test::InjectionWords written{};
    int writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    uint8_t input[sizeof(FrameImage) + 1 + sizeof(SendOptions) + 3 * sizeof(int32_t)] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);
    const uint8_t* at = input;
    FrameImage image;
    std::memcpy(image.data(), at, image.size());
    at += image.size();
    const bool optionsGiven = (*at++ & 1) != 0;
    SendOptions options;
    std::memcpy(&options, at, sizeof options);
    at += sizeof options;
    int32_t sendFlag, firstDraw, secondDraw;
    std::memcpy(&sendFlag, at, sizeof sendFlag);
    std::memcpy(&firstDraw, at + 4, sizeof firstDraw);
    std::memcpy(&secondDraw, at + 8, sizeof secondDraw);

    FrameBits packed, tagged;
    BuildFrame(packed, image.data());
    test::BuildTaggedFrame(tagged, image.data());
    FUZZ_CHECK(packed.raw.count == tagged.raw.count && packed.raw.bytes == tagged.raw.bytes);
    FUZZ_CHECK(packed.stuffed.count == tagged.stuffed.count && packed.stuffed.bytes == tagged.stuffed.bytes);
    FUZZ_CHECK(packed.tags == tagged.tags);

    PackedFrame p;
    EncodePacked(image.data(), p);
    FUZZ_CHECK(PackedToggleTarget(p, options.toggleMask) == ApplyToggle(tagged, options.toggleMask));

    const SendOptions* opts = optionsGiven ? &options : nullptr;
    if (opts != nullptr && opts->bitRate == 0) return 0;  // no bit time: no block at all
    std::deque<int32_t> draws = {firstDraw, secondDraw};
    std::size_t expectedDraws = 0;
    const test::InjectionWords expected =
        test::TaggedInjectionBlock(image.data(), opts, kDefaultTimingBitRate, sendFlag, [&] {
            ++expectedDraws;
            const int32_t r = draws.empty() ? 0 : draws.front();
            if (!draws.empty()) draws.pop_front();
            return r;
        });

    test::fake_platform::Reset();
    test::fake_platform::ScriptRand({firstDraw, secondDraw});
    FinishingPort port;
    ICANDevice* device = CreateCANDevice(&port);
    FUZZ_CHECK(device != nullptr);
    device->SetSendFlag(sendFlag);
    const int32_t result = device->SendFrame(image.data(), opts);
    device->Release();
    FUZZ_CHECK(result == 1 && port.writes == 1);
    FUZZ_CHECK(port.written == expected);
    FUZZ_CHECK(test::fake_platform::RandCalls() == expectedDraws);
    return 0;
}
