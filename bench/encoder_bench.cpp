// The compact encoder, the yardstick of the SendFrame goals, and BuildFrame,
// the tagged bit list the tools and the receiver use, into a record kept
// between frames. Each on the standard frame, the extended frame, and frame
// after frame of the varied pool.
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

void BM_CompactEncoder(benchmark::State& state) {
    const std::vector<FrameImage> frames = FramesOfCase(state.range(0));
    for (const FrameImage& image : frames) {
        if (!SameAsBuildFrame(image)) {
            state.SkipWithError("the compact encoder disagrees with BuildFrame");
            return;
        }
    }
    const std::size_t last = frames.size() - 1;  // the frame count is a power of two
    std::size_t next = 0;
    CompactFrame c;
    for (auto _ : state) {
        const uint8_t* image = frames[next++ & last].data();
        benchmark::DoNotOptimize(image);
        CompactEncode(image, c);
        benchmark::DoNotOptimize(c);
    }
    state.SetLabel(CaseName(state.range(0)));
}

void BM_BuildFrame(benchmark::State& state) {
    const std::vector<FrameImage> frames = FramesOfCase(state.range(0));
    const std::size_t last = frames.size() - 1;
    std::size_t next = 0;
    FrameBits f;
    for (auto _ : state) {
        BuildFrame(f, frames[next++ & last].data());
        benchmark::DoNotOptimize(f.stuffed.bytes.data());
    }
    state.SetLabel(CaseName(state.range(0)));
}

BENCHMARK(BM_CompactEncoder)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_BuildFrame)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace candev::bench
