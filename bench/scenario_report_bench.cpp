// What `candev scenario` costs to print per frame: the text report against
// the JSON lines, on the same stream of frames of a 32-node bus, each frame
// with every node's counters, written to /dev/null. The JSON lines are held
// to 1.5 times the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scenario_report.h"

namespace candev::bench {
namespace {

constexpr uint32_t kNodes = 32;
constexpr int kFrames = 256;

net::Scenario BusOf32() {
    net::Scenario s;
    s.name = "bench";
    s.durationUs = 1000000;
    for (uint32_t n = 0; n < kNodes; ++n) s.nodes.push_back({"node-" + std::to_string(n), {}, {}});
    return s;
}

std::vector<net::BusFrameOutcome> Frames() {
    std::vector<net::BusFrameOutcome> frames(kFrames);
    for (int k = 0; k < kFrames; ++k) {
        net::BusFrameOutcome& f = frames[static_cast<size_t>(k)];
        f.index = static_cast<uint64_t>(k + 1);
        f.timeMs = 0.23 * k;
        f.sender = k % static_cast<int>(kNodes);
        f.image[0] = 8;
        f.image[1] = static_cast<uint8_t>(k);
        f.outcome = k % 8 == 0 ? net::FrameOutcome::Failed : net::FrameOutcome::Delivered;
        if (k % 8 == 0) f.errors.push_back({1, ErrorKind::Bit, {DATA, 3}, 27});
        for (uint32_t n = 0; n < kNodes; ++n) f.after.push_back({n * 3 % 140, n % 7, net::NodeState::ErrorActive});
    }
    return frames;
}

// One iteration: kFrames frames through the report.
void BM_ScenarioReport(benchmark::State& state) {
    const net::Scenario s = BusOf32();
    const std::vector<net::BusFrameOutcome> frames = Frames();
    std::FILE* sink = std::fopen("/dev/null", "wb");
    const auto report = state.range(0) == 0 ? cli::MakeTextReport(s, sink) : cli::MakeJsonLinesReport(s, sink);
    for (auto _ : state) {
        for (const net::BusFrameOutcome& f : frames) report->Frame(f);
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetLabel(state.range(0) == 0 ? "text, 32 nodes" : "JSON lines, 32 nodes");
}
BENCHMARK(BM_ScenarioReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace candev::bench
