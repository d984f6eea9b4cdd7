// BuildFrame against the reference encoder, into a record kept between frames
// (the encoder's own work) and into a fresh record per frame (as SendFrame
// builds it, allocations included).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "bench_frames.h"
#include "reference_encoder.h"
#include "synth/frame_encoder.h"

namespace candev::bench {
namespace {

// The reference must give BuildFrame's bits and tags, or the comparison means nothing.
bool SameAsBuildFrame(const FrameImage& image) {
    FrameBits f;
    BuildFrame(f, image.data());
    ReferenceFrame r;
    ReferenceEncode(image.data(), r);
    const auto packed = [](int32_t count) { return static_cast<std::size_t>((count + 7) / 8); };
    return f.raw.count == r.rawCount && f.stuffed.count == r.stuffedCount &&
           std::memcmp(f.raw.bytes.data(), r.raw, packed(r.rawCount)) == 0 &&
           std::memcmp(f.stuffed.bytes.data(), r.stuffed, packed(r.stuffedCount)) == 0 &&
           std::equal(f.tags.begin(), f.tags.end(), r.tags);
}

const FrameImage& ImageOf(const benchmark::State& state) {
    return state.range(0) == 0 ? kStandardFrame : kExtendedFrame;
}

void Label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "standard" : "extended"); }

void BM_ReferenceEncoder(benchmark::State& state) {
    const FrameImage& image = ImageOf(state);
    if (!SameAsBuildFrame(image)) {
        state.SkipWithError("the reference encoder disagrees with BuildFrame");
        return;
    }
    ReferenceFrame r;
    for (auto _ : state) {
        ReferenceEncode(image.data(), r);
        benchmark::DoNotOptimize(r);
    }
    Label(state);
}

void BM_BuildFrame(benchmark::State& state) {
    const FrameImage& image = ImageOf(state);
    FrameBits f;
    for (auto _ : state) {
        BuildFrame(f, image.data());
        benchmark::DoNotOptimize(f.stuffed.bytes.data());
    }
    Label(state);
}

void BM_BuildFrameFresh(benchmark::State& state) {
    const FrameImage& image = ImageOf(state);
    for (auto _ : state) {
        FrameBits f;
        BuildFrame(f, image.data());
        benchmark::DoNotOptimize(f.stuffed.bytes.data());
    }
    Label(state);
}

BENCHMARK(BM_ReferenceEncoder)->Arg(0)->Arg(1);
BENCHMARK(BM_BuildFrame)->Arg(0)->Arg(1);
BENCHMARK(BM_BuildFrameFresh)->Arg(0)->Arg(1);

}  // namespace
}  // namespace candev::bench
