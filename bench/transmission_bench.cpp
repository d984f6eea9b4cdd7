// SendFrame of the loaded library through a port that finishes at once: the
// first read-back holds status 0. Without options, and with errors enabled,
// every field mask full and a random bit drawn with the C run-time's rand(),
// so the error mask is built over every bit. On the standard frame, the
// extended frame, and frame after frame of the varied pool; each also counts
// the heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "allocation_count.h"
#include "bench_frames.h"
#include "candev/can_device.h"
#include "candev/port_protocol.h"
#include "loaded_library.h"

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
    const CreateCANDeviceFunction create = LoadedCreate();
    if (create == nullptr) {
        state.SkipWithError(LoadError());
        return;
    }
    const std::vector<FrameImage> frames = FramesOfCase(state.range(0));
    const std::size_t last = frames.size() - 1;  // the frame count is a power of two
    const SendOptions errors = EveryErrorMask();
    const SendOptions* options = state.range(1) == 0 ? nullptr : &errors;
    InstantPort port;
    const uint64_t beforeCreate = HeapAllocations();
    ICANDevice* device = create(&port);
    if (device == nullptr || HeapAllocations() == beforeCreate) {
        // The library's operator new must be this program's, or its allocations go uncounted.
        state.SkipWithError("the loaded library's allocations are not counted");
        if (device != nullptr) device->Release();
        return;
    }
    std::size_t next = 0;
    const uint64_t allocationsBefore = HeapAllocations();
    for (auto _ : state) {
        if (device->SendFrame(frames[next++ & last].data(), options) != 1) {
            state.SkipWithError("SendFrame did not finish");
            break;
        }
    }
    const uint64_t allocations = HeapAllocations() - allocationsBefore;
    device->Release();
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
    state.SetLabel(std::string(CaseName(state.range(0))) + (options == nullptr ? ", no options" : ", every error mask"));
}

BENCHMARK(BM_SendFrame)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
}  // namespace candev::bench
