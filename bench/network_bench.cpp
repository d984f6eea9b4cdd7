// A busy simulated network: eight nodes at 500 kbit/s, each always with a
// frame waiting, so arbitration, acknowledgement and every node's receiving
// run on every bit; with ideal clocks and with one clock 2 % off, each as the
// network steps it and quantum by quantum. And a busy FD bus: eight
// FD-enabled nodes at 500 kbit/s nominal and 2 Mbit/s data, 64-byte frames
// with the bit-rate switch.
#include <benchmark/benchmark.h>

#include <array>

#include "network/network.h"
#include "synth/fd_frame.h"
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

constexpr int32_t kOffPpm = 20000;  // the one clock that is off: 2 % fast

// The cases, as BM_BusySecond's argument.
enum Case : int64_t {
    kWholeFrames = 0,  // ideal clocks, as the network steps them
    kQuanta = 1,       // ideal clocks, every quantum
    kOffClock = 2,     // one clock 2 % off, as the network steps it (sample points)
    kOffQuanta = 3,    // one clock 2 % off, every quantum
    kWholeBits = 4,    // ideal clocks, whole bits without whole frames
};

// One iteration: one second of bus.
void BM_BusySecond(benchmark::State& state) {
    const int64_t which = state.range(0);
    CountingSink sink;
    net::Network network(&sink);
    network.SetStepping(which == kQuanta || which == kOffQuanta ? net::Stepping::Quanta
                        : which == kWholeBits                   ? net::Stepping::Bits
                                                                : net::Stepping::Frames);
    std::array<FrameImage, kNodes> frames{};
    for (uint32_t n = 0; n < kNodes; ++n) {
        net::NodeConfig config;
        if ((which == kOffClock || which == kOffQuanta) && n == kNodes - 1) config.timing.clockPpm = kOffPpm;
        network.AddNode(config);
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
    static const char* const kLabels[] = {"8 nodes, ideal clocks", "8 nodes, ideal clocks, every quantum",
                                          "8 nodes, one clock 2 % off", "8 nodes, one clock 2 % off, every quantum",
                                          "8 nodes, ideal clocks, whole bits"};
    state.SetLabel(kLabels[which]);
}
BENCHMARK(BM_BusySecond)->DenseRange(kWholeFrames, kWholeBits)->Unit(benchmark::kMillisecond);

FdFrame FdFrameOf(uint32_t node) {
    FdFrame f;
    f.identifier = 0x100 + node * 0x11;
    f.brs = true;
    f.dlc = 15;  // 64 bytes
    for (uint32_t k = 0; k < kFdMaxDataBytes; ++k) f.data[k] = static_cast<uint8_t>(0x5A ^ (node * 7 + k));
    return f;
}

// One iteration: one second of a busy FD bus (16 quanta a nominal bit, 4 a
// data bit); argument 0 as the network steps it, 1 every quantum.
void BM_BusyFdSecond(benchmark::State& state) {
    CountingSink sink;
    net::Network network(&sink);
    if (state.range(0) == 1) network.SetStepping(net::Stepping::Quanta);
    std::array<FdFrame, kNodes> frames{};
    for (uint32_t n = 0; n < kNodes; ++n) {
        net::NodeConfig config;
        config.fd = net::FdMode::Enabled;
        config.dataTiming = net::BitTiming{2, 1, 1, 0};
        network.AddNode(config);
        frames[n] = FdFrameOf(n);
    }
    for (auto _ : state) {
        for (int64_t bit = 0; bit < kBitRate; bit += kTopUpBits) {
            for (uint32_t n = 0; n < kNodes; ++n) {
                while (network.At(n).Pending() < net::kTxQueueSlots) network.At(n).QueueFd(frames[n]);
            }
            network.Run(kTopUpBits);
        }
    }
    state.counters["bus_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(sink.events);
    state.SetLabel(state.range(0) == 1 ? "8 FD nodes, 500 kbit/s and 2 Mbit/s, 64 bytes with BRS, every quantum"
                                       : "8 FD nodes, 500 kbit/s and 2 Mbit/s, 64 bytes with BRS");
}
BENCHMARK(BM_BusyFdSecond)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace candev::bench
