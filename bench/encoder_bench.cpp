// The compact encoder, the yardstick of the SendFrame goals, and BuildFrame,
// the tagged bit list the tools and the receiver use, into a record kept
// between frames.
#include <benchmark/benchmark.h>

#include "bench_frames.h"
#include "reference_encoder.h"
#include "synth/frame_encoder.h"

namespace candev::bench {
namespace {

// The yardstick must send BuildFrame's bits, or the comparison means nothing.
bool SameAsBuildFrame(const FrameImage& image) {
    FrameBits f;
    BuildFrame(f, image.data());
    CompactFrame c;
    CompactEncode(image.data(), c);
    if (c.count != f.stuffed.count) return false;
    for (int32_t i = 0; i < c.count; ++i) {
        if (c.bits[i] != GetBit(f.stuffed, i)) return false;
    }
    return true;
}

const FrameImage& ImageOf(const benchmark::State& state) {
    return state.range(0) == 0 ? kStandardFrame : kExtendedFrame;
}

void Label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "standard" : "extended"); }

void BM_CompactEncoder(benchmark::State& state) {
    const FrameImage& image = ImageOf(state);
    if (!SameAsBuildFrame(image)) {
        state.SkipWithError("the compact encoder disagrees with BuildFrame");
        return;
    }
    CompactFrame c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.data());
        CompactEncode(image.data(), c);
        benchmark::DoNotOptimize(c);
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

BENCHMARK(BM_CompactEncoder)->Arg(0)->Arg(1);
BENCHMARK(BM_BuildFrame)->Arg(0)->Arg(1);

}  // namespace
}  // namespace candev::bench
