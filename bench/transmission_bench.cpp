// SendFrame through a port that finishes at once: the first read-back holds
// status 0. Without options, and with errors enabled, every field mask full
// and a random bit drawn, so the error mask is built over every bit. Each
// also counts the heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstring>

#include "allocation_count.h"
#include "bench_frames.h"
#include "candev/can_device.h"
#include "candev/port_protocol.h"
#include "synth/injection.h"

namespace candev::bench {
namespace {

class InstantPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override {
        *status = 0;
        return 1;
    }
    int32_t WriteBlock(uint32_t, const uint32_t*) override { return 1; }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        std::memset(block, 0, BlockWords(code) * sizeof(uint32_t));  // finished
        return 1;
    }
    int32_t Transfer(TransferDescriptor*) override { return 1; }
};

constexpr uint64_t kEveryBit = ~uint64_t{0};
constexpr uint32_t kAlwaysRandomBit = 100;  // percent
constexpr uint32_t kBenchBitRate = 500000;

SendOptions EveryErrorMask() {
    SendOptions o{};
    o.repeatCount = 1;
    o.bitRate = kBenchBitRate;
    o.errorEnable = 1;
    o.randomErrorPercent = kAlwaysRandomBit;
    o.idErrorMask = o.dlcErrorMask = o.dataErrorMask = o.crcErrorMask = kEveryBit;
    return o;
}

void BM_SendFrame(benchmark::State& state) {
    const FrameImage& image = state.range(0) == 0 ? kStandardFrame : kExtendedFrame;
    const SendOptions errors = EveryErrorMask();
    const SendOptions* options = state.range(1) == 0 ? nullptr : &errors;
    InstantPort port;
    ICANDevice* device = CreateCANDevice(&port);
    const uint64_t allocationsBefore = HeapAllocations();
    for (auto _ : state) {
        if (device->SendFrame(image.data(), options) != 1) {
            state.SkipWithError("SendFrame did not finish");
            break;
        }
    }
    const uint64_t allocations = HeapAllocations() - allocationsBefore;
    device->Release();
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
    state.SetLabel(std::string(state.range(0) == 0 ? "standard" : "extended") +
                   (options == nullptr ? ", no options" : ", every error mask"));
}

BENCHMARK(BM_SendFrame)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
}  // namespace candev::bench
