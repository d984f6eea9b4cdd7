// candev_long_scenario: a long run of a busy bus through RunScenario with a
// sink that keeps nothing, for the wall time and the peak memory of hours of
// bus time (run it under /usr/bin/time -v). Built by the native preset,
// never run by the tests.
//
//   candev_long_scenario [bus seconds, default 60] [nodes, default 32] [shortest period ms, default 1] [disturb]
//
// Every node sends two frames of its own at 500 kbit/s, with periods of 1 to
// 10 times the shortest: from 1 ms, more than the bus carries (queues
// overflow, the bus is never idle); from 4 ms, about four fifths of it.
// With "disturb", the instrument disturbs node 0's CRC over 80..100 % of
// the bit every 10 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network/scenario.h"
#include "synth/frame_layout.h"

namespace {

using namespace candev;
using namespace candev::net;

constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint32_t kFramesPerNode = 2;
constexpr uint64_t kUsPerMs = 1000;
constexpr uint32_t kPeriodSteps = 10;
constexpr uint64_t kDisturbPeriodUs = 10000;
constexpr uint32_t kDisturbFromPercent = 80;
constexpr uint32_t kDisturbForPercent = 20;

class Discard final : public ScenarioSink {
public:
    void OnFrame(const BusFrameOutcome& frame) override {
        delivered += frame.Delivered() ? 1 : 0;
        driven += frame.drivenBy != kNoAction ? 1 : 0;
    }
    uint64_t delivered = 0;
    uint64_t driven = 0;
};

FrameImage FrameOf(uint32_t id, uint32_t bytes) {
    FrameImage image{};
    image[0] = static_cast<uint8_t>(bytes);
    PutIdentifier(image.data(), id, kStandardIdBytes);
    for (uint32_t k = 0; k < bytes; ++k) image[DataOffset(image.data()) + k] = static_cast<uint8_t>(id * 7 + k);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 60;
    const uint32_t nodes = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 32;
    const uint64_t shortestUs = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1) * kUsPerMs;
    Scenario s;
    s.name = "long";
    s.durationUs = seconds * kUsPerSecond;
    for (uint32_t n = 0; n < nodes; ++n) {
        ScenarioNode node;
        node.name = "node" + std::to_string(n);
        for (uint32_t f = 0; f < kFramesPerNode; ++f) {
            const uint32_t k = n * kFramesPerNode + f;
            // Ten periods, spread over the nodes.
            node.frames.push_back({FrameOf(0x100 + k, 1 + k % 8), shortestUs * (1 + k % kPeriodSteps), 37 * k});
        }
        s.nodes.push_back(node);
    }
    if (argc > 4 && std::string(argv[4]) == "disturb") {
        InstrumentAction a;
        a.kind = ActionKind::Attack;
        a.victim = 0;
        a.hasFrame = false;
        a.periodUs = kDisturbPeriodUs;
        a.injects = true;
        a.injection.errorEnable = 1;
        a.injection.crcErrorMask = 1;
        a.injection.percentLowHalf = kDisturbFromPercent;
        a.injection.percentHighHalf = kDisturbForPercent;
        s.actions.push_back(a);
    }
    if (const std::string bad = CheckScenario(s); !bad.empty()) {
        std::fprintf(stderr, "%s\n", bad.c_str());
        return 2;
    }
    Discard sink;
    const auto start = std::chrono::steady_clock::now();
    const ScenarioSummary summary = RunScenario(s, sink);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%u nodes, %llu s of bus time: %llu frames (%llu delivered, %llu driven by the instrument), bus load "
                "%.1f %%, %.2f s wall, %.1f x real time\n",
                nodes, static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(summary.frames),
                static_cast<unsigned long long>(sink.delivered), static_cast<unsigned long long>(sink.driven),
                summary.busLoad * 100, wall,
                static_cast<double>(seconds) / wall);
    return 0;
}
