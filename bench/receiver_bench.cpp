// The receiver on bus bits (one frame per call) and on a sampled capture of
// many frames at the instrument's default 100 MHz sample rate.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_frames.h"
#include "receiver/bit_decoder.h"
#include "receiver/sampled_decoder.h"
#include "synth/frame_encoder.h"
#include "synth/frame_layout.h"

namespace candev::bench {
namespace {

constexpr uint32_t kSampleRate = 100000000;  // samples/s, the instrument's default
constexpr uint32_t kIdleBitsBetweenFrames = 11;
constexpr int kCaptureFrames = 64;

void BM_DecodeBits(benchmark::State& state) {
    const FrameImage& image = state.range(0) == 0 ? kStandardFrame : kExtendedFrame;
    FrameBits f;
    BuildFrame(f, image.data());
    DecodedFrame out;
    for (auto _ : state) {
        if (DecodeBits(f.stuffed, out) != DecodeState::Complete) {
            state.SkipWithError("the frame did not decode");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * f.stuffed.count);
    state.SetLabel(state.range(0) == 0 ? "standard, bits/s" : "extended, bits/s");
}

// Frames alternating standard and extended, each after an idle stretch.
std::vector<uint8_t> Capture(uint32_t samplesPerBit) {
    FrameBits standard, extended;
    BuildFrame(standard, kStandardFrame.data());
    BuildFrame(extended, kExtendedFrame.data());
    std::vector<uint8_t> samples;
    for (int n = 0; n < kCaptureFrames; ++n) {
        const FrameBits& f = n % 2 == 0 ? standard : extended;
        samples.insert(samples.end(), std::size_t{kIdleBitsBetweenFrames} * samplesPerBit, kRecessive);
        for (int32_t i = 0; i < f.stuffed.count; ++i) {
            samples.insert(samples.end(), samplesPerBit, GetBit(f.stuffed, i) != 0 ? kRecessive : kDominant);
        }
    }
    return samples;
}

void BM_DecodeCapture(benchmark::State& state) {
    const auto bitRate = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> samples = Capture(kSampleRate / bitRate);
    const SamplingConfig config{kSampleRate, bitRate};
    for (auto _ : state) {
        const std::vector<CapturedFrame> frames =
            DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), config);
        if (frames.size() != kCaptureFrames) {
            state.SkipWithError("the capture did not decode to its frames");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size()));
    state.SetLabel("samples/s");
}

BENCHMARK(BM_DecodeBits)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeCapture)->Arg(500000)->Arg(1000000)->Arg(125000);

}  // namespace
}  // namespace candev::bench
