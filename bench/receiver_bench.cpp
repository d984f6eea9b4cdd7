// The receiver on bus bits (one frame per call) and on sampled captures of
// many frames at the instrument's default 100 MHz sample rate: frames
// between idle stretches, a busy bus, and a busy bus with error frames.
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

// A busy bus: frames at the shortest spacing (three bits of intermission),
// acknowledged, standard and extended in turn; with errors, every tenth
// frame is cut by a stuff error and an error frame (six dominant bits of
// flag, the eight-bit delimiter and intermission) before the next.
constexpr int kBusyFrames = 200;
constexpr int kErrorEvery = 10;
constexpr int32_t kIntermissionBits = 3;
constexpr int32_t kDelimiterBits = 8;
constexpr int32_t kAckSlotFromEnd = 9;
constexpr int32_t kErrorAt = 17;  // the standard frame's DLC stuff bit, inverted

std::vector<uint8_t> BusyCapture(uint32_t samplesPerBit, bool errors) {
    FrameBits standard, extended;
    BuildFrame(standard, kStandardFrame.data());
    BuildFrame(extended, kExtendedFrame.data());
    std::vector<uint8_t> samples;
    const auto put = [&](uint32_t level, int32_t bits) {
        samples.insert(samples.end(), std::size_t{samplesPerBit} * static_cast<uint32_t>(bits),
                       level != 0 ? kRecessive : kDominant);
    };
    put(1, kIdleBitsBetweenFrames);
    for (int n = 0; n < kBusyFrames; ++n) {
        const FrameBits& f = n % 2 == 0 ? standard : extended;
        const bool broken = errors && n % kErrorEvery == 0;
        const int32_t end = broken ? kErrorAt + 1 : f.stuffed.count;
        for (int32_t i = 0; i < end; ++i) {
            uint32_t level = GetBit(f.stuffed, i);
            if (i == f.stuffed.count - kAckSlotFromEnd) level = 0;
            if (broken && i == kErrorAt) level ^= 1u;
            put(level, 1);
        }
        if (broken) {
            put(0, kErrorFlagBits);
            put(1, kDelimiterBits);
        }
        put(1, kIntermissionBits);
    }
    put(1, kIdleBitsBetweenFrames);
    return samples;
}

void BM_DecodeBusyCapture(benchmark::State& state) {
    constexpr uint32_t kBitRate = 500000;
    const bool errors = state.range(0) != 0;
    const std::vector<uint8_t> samples = BusyCapture(kSampleRate / kBitRate, errors);
    const SamplingConfig config{kSampleRate, kBitRate};
    for (auto _ : state) {
        CaptureDecoder decoder(samples.data(), static_cast<int64_t>(samples.size()), config);
        CapturedFrame frame;
        int frames = 0;
        int failed = 0;
        while (decoder.Next(frame)) {
            ++frames;
            failed += frame.frame.state == DecodeState::Failed ? 1 : 0;
        }
        if (frames != kBusyFrames || failed != (errors ? kBusyFrames / kErrorEvery : 0)) {
            state.SkipWithError("the capture did not decode to its frames");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size()));
    state.SetLabel(errors ? "busy, an error frame every tenth frame, samples/s" : "busy, samples/s");
}

BENCHMARK(BM_DecodeBits)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeBusyCapture)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeCapture)->Arg(500000)->Arg(1000000)->Arg(125000);

}  // namespace
}  // namespace candev::bench
