// The acquisition operations (ReadFrames, GetSegmentInfo, ReadSegment,
// QueryAuxUnit, MeasureBitRate, and the pending count) in any order against a
// port whose results, blocks and bulk data come from the input, on the fake
// clock. Checks: no crash or access outside a block or buffer, outputs
// untouched whenever the port's answer gives a 0 result, and each result
// against what the port answered.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "candev/can_device.h"
#include "fake_platform.h"
#include "scripted_port.h"

namespace {

using namespace candev;
using candev::fuzz::PortCallRecord;

constexpr uint32_t kMaxRecordsPerRead = UINT32_MAX / kRxRecordSize;
constexpr uint32_t kMaxFuzzRecords = 64;
constexpr uint32_t kMaxTickStepMs = 100;
constexpr std::size_t kReadingsNeeded = 10;
constexpr uint64_t kEightTimesTimeBase = 800000000;  // 8 readings x 100 MHz
constexpr uint32_t kSegmentCountMask = 0xFFFFFEFF;
constexpr uint8_t kSentinelByte = 0xA5;
constexpr uint32_t kSentinel32 = 0xA5A5A5A5;
constexpr uint64_t kSentinel64 = 0xA5A5A5A5A5A5A5A5;
constexpr std::size_t kSegmentBufferBytes = 64;

class FuzzedPort final : public IDevicePort {
public:
    explicit FuzzedPort(FuzzedDataProvider& in) : in_(in) {}

    int32_t QueryStatus(uint32_t*) override {
        FUZZ_CHECK(!"acquisition queries no status");
        return 0;
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        const int32_t result = Result();
        calls.push_back({PortCallRecord::WriteBlock, code, result, fuzz::CopyOut(code, block)});
        return result;
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        const int32_t result = Result();
        std::vector<uint32_t> words(BlockWords(code));
        for (uint32_t& w : words) w = in_.ConsumeIntegral<uint32_t>();
        fuzz::CopyIn(code, block, words);
        calls.push_back({PortCallRecord::ReadBlock, code, result, words});
        return result;
    }
    int32_t Transfer(TransferDescriptor* d) override {
        const int32_t result = Result();
        lastDescriptor = *d;
        if (d->kind == kTransferRecords) {
            // Delivers up to the requested bytes; a short delivery leaves the rest as it was.
            const std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(d->byteCount);
            std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(d->buffer));
            const auto* buffer = static_cast<const uint8_t*>(d->buffer);
            delivered.assign(buffer, buffer + d->byteCount);
        } else if (in_.ConsumeBool()) {
            d->byteCount = in_.ConsumeIntegral<uint32_t>();  // bytes delivered, as the port reports them
        }
        calls.push_back({PortCallRecord::Transfer, 0, result, {d->byteCount}});
        return result;
    }

    std::vector<PortCallRecord> calls;
    TransferDescriptor lastDescriptor{};
    std::vector<uint8_t> delivered;  // the record buffer as the last bulk read left it

private:
    // 0 once the input is used up: every loop of the library ends.
    int32_t Result() { return static_cast<int32_t>(in_.ConsumeIntegral<uint32_t>()); }

    FuzzedDataProvider& in_;
};

void FuzzPendingCount(ICANDevice& device, FuzzedPort& port) {
    const uint32_t count = device.GetPendingFrameCount();
    FUZZ_CHECK(port.calls.size() == 1 && port.calls[0].code == kCmdReceiveQueue);
    const PortCallRecord& read = port.calls[0];
    const uint32_t expected = read.result != 0 && read.words[2] == 0 ? read.words[1] / kRxRecordSize : 0;
    FUZZ_CHECK(count == expected);
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// Normalising touches only bytes 14-17, 20-23 and 39: it exchanges the halves
// of the word at 14, sets bit 7 of byte 39 and turns the left-aligned
// big-endian identifier into a little-endian integer.
void CheckNormalised(const uint8_t* before, const uint8_t* after) {
    constexpr std::size_t kExchanged = 14, kInfo = 19, kIdentifier = 20, kWordBytes = 4, kHalfBytes = 2,
                          kFlagsHigh = 39;
    constexpr uint8_t kExtended = 0x80, kNormalisedBit = 0x80;
    constexpr unsigned kExtendedPad = 3, kStandardPad = 5;
    const bool extended = (before[kInfo] & kExtended) != 0;
    const std::size_t idBytes = extended ? kWordBytes : kHalfBytes;
    for (std::size_t b = 0; b < kRxRecordSize; ++b) {
        const bool rewritten = (b >= kExchanged && b < kExchanged + kWordBytes) ||
                               (b >= kIdentifier && b < kIdentifier + idBytes) || b == kFlagsHigh;
        if (!rewritten) FUZZ_CHECK(before[b] == after[b]);
    }
    FUZZ_CHECK(after[kFlagsHigh] == (before[kFlagsHigh] | kNormalisedBit));
    FUZZ_CHECK(std::equal(before + kExchanged, before + kExchanged + kHalfBytes, after + kExchanged + kHalfBytes));
    FUZZ_CHECK(std::equal(before + kExchanged + kHalfBytes, before + kExchanged + kWordBytes, after + kExchanged));
    if (extended) {
        FUZZ_CHECK(Le32(after + kIdentifier) == Be32(before + kIdentifier) >> kExtendedPad);
    } else {
        const uint32_t be16 = uint32_t{before[kIdentifier]} << 8 | before[kIdentifier + 1];
        const uint32_t le16 = uint32_t{after[kIdentifier + 1]} << 8 | after[kIdentifier];
        FUZZ_CHECK(le16 == be16 >> kStandardPad);
    }
}

void FuzzReadFrames(ICANDevice& device, FuzzedPort& port, FuzzedDataProvider& in) {
    const bool oversized = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
    // A count past the descriptor's byte count with a one-record buffer: refused untouched.
    const uint32_t count = oversized ? in.ConsumeIntegralInRange<uint32_t>(kMaxRecordsPerRead + 1, UINT32_MAX)
                                     : in.ConsumeIntegralInRange<uint32_t>(0, kMaxFuzzRecords);
    const std::size_t bytes = oversized ? kRxRecordSize : std::size_t{count} * kRxRecordSize;
    std::vector<uint8_t> initial = in.ConsumeBytes<uint8_t>(bytes);
    initial.resize(bytes, kSentinelByte);
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes == 0 ? 1 : bytes]);
    std::copy(initial.begin(), initial.end(), buffer.get());
    const int32_t result = device.ReadFrames(buffer.get(), count);
    if (count == 0 || oversized) {
        FUZZ_CHECK(result == 0 && port.calls.empty());
        FUZZ_CHECK(std::equal(initial.begin(), initial.end(), buffer.get()));
        return;
    }
    FUZZ_CHECK(port.calls.size() == 1 && port.calls[0].op == PortCallRecord::Transfer);
    FUZZ_CHECK(result == port.calls[0].result);
    const TransferDescriptor& d = port.lastDescriptor;
    FUZZ_CHECK(d.kind == kTransferRecords && d.buffer == buffer.get() && d.byteCount == bytes);
    FUZZ_CHECK(d.address == 0 && d.param == 0 && d.segment == 0);
    // A failed transfer leaves the buffer as the port left it; otherwise every record is normalised.
    FUZZ_CHECK(port.delivered.size() == bytes);
    if (result == 0) {
        FUZZ_CHECK(std::equal(port.delivered.begin(), port.delivered.end(), buffer.get()));
        return;
    }
    for (std::size_t offset = 0; offset < bytes; offset += kRxRecordSize) {
        CheckNormalised(port.delivered.data() + offset, buffer.get() + offset);
    }
}

void FuzzSegmentInfo(ICANDevice& device, FuzzedPort& port) {
    uint32_t length = kSentinel32;
    uint32_t count = kSentinel32;
    const int32_t result = device.GetSegmentInfo(&length, &count);
    FUZZ_CHECK(port.calls.size() == 1 && port.calls[0].code == kCmdSampleLayout);
    const PortCallRecord& read = port.calls[0];
    const std::vector<uint32_t>& w = read.words;
    if (read.result == 0 || w[1] == 0) {
        FUZZ_CHECK(result == 0 && length == kSentinel32 && count == kSentinel32);
        return;
    }
    FUZZ_CHECK(result == read.result);
    FUZZ_CHECK(length == w[1] && count == ((w[3] - w[2]) / w[1] & kSegmentCountMask));
}

void FuzzReadSegment(ICANDevice& device, FuzzedPort& port, FuzzedDataProvider& in) {
    const uint32_t address = in.ConsumeIntegral<uint32_t>();
    const int32_t param = in.ConsumeIntegral<int32_t>();
    // The port never writes the segment buffer: the library must not either.
    std::array<uint8_t, kSegmentBufferBytes> buffer;
    buffer.fill(kSentinelByte);
    const uint32_t result = device.ReadSegment(buffer.data(), address, param);
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kSentinelByte; }));
    FUZZ_CHECK(!port.calls.empty() && port.calls[0].op == PortCallRecord::ReadBlock &&
               port.calls[0].code == kCmdSampleLayout);
    const PortCallRecord& read = port.calls[0];
    const uint32_t length = read.words[1];
    if (read.result == 0 || length == 0) {
        FUZZ_CHECK(result == 0 && port.calls.size() == 1);
        return;
    }
    FUZZ_CHECK(port.calls.size() == 2 && port.calls[1].op == PortCallRecord::Transfer);
    const TransferDescriptor& d = port.lastDescriptor;
    FUZZ_CHECK(d.kind == kTransferSegment && d.buffer == buffer.data() && d.byteCount == length);
    FUZZ_CHECK(d.address == address && d.param == static_cast<uint32_t>(param));
    FUZZ_CHECK(d.segment == (address - read.words[2] + 1) / length);
    // Never more than was asked for, whatever count the port reports.
    FUZZ_CHECK(result == (port.calls[1].result != 0 ? std::min(port.calls[1].words[0], length) : 0u));
}

void FuzzAuxUnit(ICANDevice& device, FuzzedPort& port) {
    uint64_t first = kSentinel64;
    uint64_t second = kSentinel64;
    uint32_t third = kSentinel32;
    const int32_t result = device.QueryAuxUnit(&first, &second, &third);
    FUZZ_CHECK(port.calls.size() == 1 && port.calls[0].code == kCmdAuxUnit);
    const PortCallRecord& read = port.calls[0];
    if (read.result == 0) {
        FUZZ_CHECK(result == 0 && first == kSentinel64 && second == kSentinel64 && third == kSentinel32);
        return;
    }
    const std::vector<uint32_t>& w = read.words;
    FUZZ_CHECK(result == static_cast<int32_t>(w[0] & 1));
    FUZZ_CHECK(first == (uint64_t{w[2]} << 32 | w[1]) && second == (uint64_t{w[4]} << 32 | w[3]) && third == w[5]);
}

void FuzzBitRate(ICANDevice& device, FuzzedPort& port, FuzzedDataProvider& in) {
    test::fake_platform::SetTick(in.ConsumeIntegral<uint32_t>());
    test::fake_platform::SetTickStep(in.ConsumeIntegralInRange<uint32_t>(0, kMaxTickStepMs));
    const uint32_t timeoutMs = in.ConsumeIntegral<uint32_t>();
    uint32_t bitRate = kSentinel32;
    const int32_t result = device.MeasureBitRate(&bitRate, timeoutMs);
    FUZZ_CHECK(result == 0 || result == 1);
    std::vector<uint32_t> readings;
    for (const PortCallRecord& call : port.calls) {
        FUZZ_CHECK(call.op == PortCallRecord::ReadBlock && call.code == kCmdBitTime);
        if (call.result != 0 && (call.words[0] & kReadingValid) != 0) readings.push_back(call.words[0] & kReadingTicks);
    }
    if (result == 0) {
        FUZZ_CHECK(bitRate == kSentinel32);
        return;
    }
    // Ten valid readings, the last one from the last read; the eight middle ones give the rate.
    FUZZ_CHECK(readings.size() == kReadingsNeeded && port.calls.back().result != 0);
    std::sort(readings.begin(), readings.end());
    const uint64_t sum = std::accumulate(readings.begin() + 1, readings.end() - 1, uint64_t{0});
    FUZZ_CHECK(sum != 0 && bitRate == kEightTimesTimeBase / sum);
    for (const uint32_t ms : test::fake_platform::Sleeps()) FUZZ_CHECK(ms == 50);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    test::fake_platform::Reset();
    FuzzedPort port(in);
    ICANDevice* device = CreateCANDevice(&port);
    FUZZ_CHECK(device != nullptr);
    while (in.remaining_bytes() > 0) {
        port.calls.clear();
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 5)) {
            case 0: FuzzReadFrames(*device, port, in); break;
            case 1: FuzzSegmentInfo(*device, port); break;
            case 2: FuzzReadSegment(*device, port, in); break;
            case 3: FuzzAuxUnit(*device, port); break;
            case 4: FuzzBitRate(*device, port, in); break;
            default: FuzzPendingCount(*device, port); break;
        }
    }
    device->Release();
    return 0;
}
