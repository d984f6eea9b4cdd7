// ReadFrames of the loaded library with a port whose bulk read returns at
// once, so only the normalisation of the records is measured, against memcpy
// of as many bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "candev/can_device.h"
#include "loaded_library.h"

namespace candev::bench {
namespace {

class InstantTransferPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t*) override { return 1; }
    int32_t WriteBlock(uint32_t, const uint32_t*) override { return 1; }
    int32_t ReadBlock(uint32_t, uint32_t*) override { return 1; }
    int32_t Transfer(TransferDescriptor*) override { return 1; }
};

// Alternating standard and extended records, so both identifier widths are converted.
std::vector<uint8_t> Records(uint32_t count) {
    constexpr std::size_t kInfo = 19;
    constexpr uint8_t kExtendedInfo = 0x88, kStandardInfo = 0x02;
    std::vector<uint8_t> records(std::size_t{count} * kRxRecordSize);
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t r = 0; r < count; ++r) records[r * kRxRecordSize + kInfo] = r % 2 != 0 ? kExtendedInfo : kStandardInfo;
    return records;
}

void SetRates(benchmark::State& state, uint32_t count) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * static_cast<int64_t>(kRxRecordSize));
}

void BM_ReadFrames(benchmark::State& state) {
    const CreateCANDeviceFunction create = LoadedCreate();
    if (create == nullptr) {
        state.SkipWithError(LoadError());
        return;
    }
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> records = Records(count);
    InstantTransferPort port;
    ICANDevice* device = create(&port);
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->ReadFrames(records.data(), count));
        benchmark::ClobberMemory();
    }
    device->Release();
    SetRates(state, count);
}

void BM_MemcpyRecords(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> source = Records(count);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetRates(state, count);
}

BENCHMARK(BM_ReadFrames)->Arg(1)->Arg(64)->Arg(4096);
BENCHMARK(BM_MemcpyRecords)->Arg(1)->Arg(64)->Arg(4096);

}  // namespace
}  // namespace candev::bench
