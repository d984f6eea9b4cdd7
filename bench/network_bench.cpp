// A busy simulated network: eight nodes at 500 kbit/s, each always with a
// frame waiting, so arbitration, acknowledgement and every node's receiving
// run on every bit; whole-bit steps (ideal clocks) and time-quantum steps.
#include <benchmark/benchmark.h>

#include <array>

#include "network/network.h"
#include "synth/frame_image.h"

namespace candev::bench {
namespace {

constexpr uint32_t kNodes = 8;
constexpr int64_t kBitRate = 500000;  // bit/s: one second of bus is this many bits
constexpr int64_t kTopUpBits = 1000;  // bits between refills of the transmit queues (four frames each)

class CountingSink final : public net::EventSink {
public:
    void OnEvent(const net::Event&) override { ++events; }
    uint64_t events = 0;
};

FrameImage FrameOf(uint32_t node) {
    FrameImage image{};
    image[0] = 8;
    PutIdentifier(image.data(), 0x100 + node * 0x11, kStandardIdBytes);
    for (uint32_t k = 0; k < 8; ++k) image[3 + k] = static_cast<uint8_t>(0x5A ^ (node * 7 + k));
    return image;
}

// One iteration: one second of bus.
void BM_BusySecond(benchmark::State& state) {
    const bool quanta = state.range(0) != 0;
    CountingSink sink;
    net::Network network(&sink);
    network.StepQuanta(quanta);
    std::array<FrameImage, kNodes> frames{};
    for (uint32_t n = 0; n < kNodes; ++n) {
        network.AddNode({});
        frames[n] = FrameOf(n);
    }
    uint64_t delivered = 0;
    for (auto _ : state) {
        for (int64_t bit = 0; bit < kBitRate; bit += kTopUpBits) {
            for (uint32_t n = 0; n < kNodes; ++n) {
                while (network.At(n).Pending() < net::kTxQueueSlots) network.At(n).Queue(frames[n].data());
            }
            network.Run(kTopUpBits);
        }
    }
    delivered = sink.events;
    state.counters["bus_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(delivered);
    state.SetLabel(quanta ? "8 nodes, 16 quanta per bit" : "8 nodes, whole bits");
}
BENCHMARK(BM_BusySecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace candev::bench
