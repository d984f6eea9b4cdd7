// The virtual instrument through its port: any sequence of status queries,
// block writes and reads under any code, bulk reads of any kind and size,
// bus time, pacing and faults. Blocks cross through heap copies of exactly
// the command's length and bulk buffers are exactly the size asked for, so
// ASan sees any access beyond them. Checks: every answer within the protocol
// (the status word's bits, whole records, a reading's flag, the aux state
// bit, a transmission's status), and the sample layout read back as written.
//
// Input: an operation byte then its arguments, repeated. Transmissions are
// kept short (at most 3 repeats of a bit of at most 2047 ticks) so that a run
// stays fast; their patterns, masks and windows are the input's.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "candev/port_protocol.h"
#include "fuzz_check.h"
#include "simulator/virtual_instrument.h"

namespace {

using namespace candev;

constexpr uint32_t kMaxOperations = 48;
constexpr uint32_t kMaxBusMicroseconds = 500;
constexpr uint32_t kMaxTransferBytes = 64 * kRxRecordSize;
constexpr uint32_t kFuzzBitTicksMask = 0x7FF;
constexpr uint32_t kFuzzRepeatMask = 0x3;
constexpr uint32_t kStatusBits = kPortStatusConnected | kPortStatusConfigured | kPortStatusRunning;
constexpr uint32_t kReadingReserved = 0x7F000000;  // bits 24-30 of a bit-time reading
constexpr uint32_t kCodes[] = {kCmdBusTiming, kCmdReceiveQueue, kCmdSampleLayout, kCmdRunControl,
                               kCmdBitTime,   kCmdAuxUnit,      kCmdInjection,    kCmdRawBlock};

// A block's words for code: its fixed length, the raw block's words, none for unknown codes.
uint32_t WordsOf(uint32_t code) { return code == kCmdRawBlock ? sim::kRawBlockWords : BlockWords(code); }

uint32_t Code(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? kCodes[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodes) - 1)]
                            : in.ConsumeIntegral<uint32_t>();
}

// The words of a block, short transmissions in an injection block.
std::vector<uint32_t> Block(FuzzedDataProvider& in, uint32_t code) {
    std::vector<uint32_t> words(WordsOf(code));
    for (uint32_t& w : words) w = in.ConsumeIntegral<uint32_t>();
    if (code == kCmdInjection) {
        uint32_t& control = words[kBlockControl];
        const uint32_t repeat = control >> kControlRepeatShift & kFuzzRepeatMask;
        control = (control & (kControlByteMask << kControlCountShift)) | (control & kFuzzBitTicksMask) |
                  repeat << kControlRepeatShift;
        // Mostly a real command: submit, cancel or the send flag.
        if (in.ConsumeBool()) words[kBlockStatus] = in.ConsumeIntegralInRange<uint32_t>(0, kStatusSendFlag);
    }
    return words;
}

class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in_(in), instrument_(in.ConsumeIntegral<uint64_t>()) {}

    void Step() {
        switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: Status(); break;
            case 1:
            case 2: Write(); break;
            case 3:
            case 4: Read(); break;
            case 5: Bulk(); break;
            case 6: instrument_.RunBus(in_.ConsumeIntegralInRange<uint32_t>(0, kMaxBusMicroseconds)); break;
            case 7: Pacing(); break;
            case 8: Faults(); break;
            default: BusRate(); break;
        }
    }

private:
    void Status() {
        uint32_t status = 0xFFFFFFFF;
        if (instrument_.QueryStatus(&status) != 0) FUZZ_CHECK((status & ~kStatusBits) == 0);
    }

    void Write() {
        const uint32_t code = Code(in_);
        const std::vector<uint32_t> words = Block(in_, code);
        const std::unique_ptr<uint32_t[]> heap(new uint32_t[words.size()]);
        if (!words.empty()) std::memcpy(heap.get(), words.data(), words.size() * sizeof(uint32_t));
        const int32_t result = instrument_.WriteBlock(code, heap.get());
        if (result != 0 && code == kCmdSampleLayout) layout_.assign(words.begin(), words.end());
        if (WordsOf(code) == 0 || code == kCmdBitTime) FUZZ_CHECK(result == 0);
    }

    void Read() {
        const uint32_t code = Code(in_);
        const uint32_t n = WordsOf(code);
        const std::unique_ptr<uint32_t[]> heap(new uint32_t[n]);
        for (uint32_t i = 0; i < n; ++i) heap[i] = 0xA5A5A5A5;
        const int32_t result = instrument_.ReadBlock(code, heap.get());
        if (n == 0 || code == kCmdBusTiming || code == kCmdRunControl || code == kCmdRawBlock) {
            FUZZ_CHECK(result == 0);
            return;
        }
        if (result == 0) return;
        const uint32_t* b = heap.get();
        switch (code) {
            case kCmdReceiveQueue:
                FUZZ_CHECK(b[kPendingBytesWord] % kRxRecordSize == 0);
                FUZZ_CHECK(b[kPendingBytesWord] / kRxRecordSize <= sim::kMaxWaitingRecords);
                FUZZ_CHECK(b[kPendingBytesWord] / kRxRecordSize == instrument_.WaitingRecords().size());
                FUZZ_CHECK(b[0] == 0 && b[kPendingRefusedWord] == 0);
                break;
            case kCmdSampleLayout:
                if (layout_.empty()) layout_.assign(kSampleLayoutWords, 0);
                FUZZ_CHECK(std::memcmp(b, layout_.data(), kSampleLayoutWords * sizeof(uint32_t)) == 0);
                break;
            case kCmdBitTime: FUZZ_CHECK(b[0] == 0 || ((b[0] & kReadingValid) != 0 && (b[0] & kReadingReserved) == 0)); break;
            case kCmdAuxUnit:
                FUZZ_CHECK((b[kAuxStateWord] & ~kAuxUnitOn) == 0);
                FUZZ_CHECK((b[kAuxStateWord] != 0) == instrument_.AuxUnitOn());
                break;
            case kCmdInjection: FUZZ_CHECK(b[kBlockStatus] == kStatusFinished || b[kBlockStatus] == kStatusSubmit); break;
            default: break;
        }
    }

    void Bulk() {
        TransferDescriptor d{};
        d.kind = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint32_t>(kTransferRecords, kTransferSegment)
                                   : in_.ConsumeIntegral<uint32_t>();
        const uint32_t requested = in_.ConsumeIntegralInRange<uint32_t>(0, kMaxTransferBytes);
        d.byteCount = requested;
        d.address = in_.ConsumeBool() ? instrument_.SegmentAddress(in_.ConsumeIntegralInRange<uint32_t>(0, 4))
                                      : in_.ConsumeIntegral<uint32_t>();
        d.param = in_.ConsumeIntegral<uint32_t>();
        d.segment = in_.ConsumeIntegralInRange<uint32_t>(0, 8);
        const std::unique_ptr<uint8_t[]> buffer(new uint8_t[requested == 0 ? 1 : requested]);
        d.buffer = requested == 0 ? nullptr : buffer.get();
        const size_t waiting = instrument_.WaitingRecords().size();
        const int32_t result = instrument_.Transfer(&d);
        if (d.kind != kTransferRecords && d.kind != kTransferSegment) return;
        if (result == 0) return;
        FUZZ_CHECK(d.byteCount <= requested);
        if (d.kind == kTransferRecords) {
            FUZZ_CHECK(d.byteCount % kRxRecordSize == 0);
            FUZZ_CHECK(instrument_.WaitingRecords().size() == waiting - d.byteCount / kRxRecordSize);
        }
    }

    void Pacing() {
        if (in_.ConsumeBool()) {
            instrument_.SetReadsUntilFinished(in_.ConsumeIntegralInRange<uint32_t>(0, 4));
        } else {
            instrument_.SetNeverFinish(in_.ConsumeBool());
        }
    }

    void Faults() {
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: instrument_.Unplug(); break;
            case 1: instrument_.Plug(); break;
            default: {
                const auto op = static_cast<sim::PortOperation>(in_.ConsumeIntegralInRange<int>(0, 3));
                instrument_.FailNextCalls(op, Code(in_), in_.ConsumeIntegralInRange<uint32_t>(0, 3));
            }
        }
    }

    void BusRate() {
        const uint32_t rates[] = {sim::kBusFollowsTiming, 0, 125000, 500000, 1000000};
        instrument_.SetBusBitRate(in_.ConsumeBool() ? rates[in_.ConsumeIntegralInRange<size_t>(0, std::size(rates) - 1)]
                                                    : in_.ConsumeIntegralInRange<uint32_t>(10000, 2000000));
    }

    FuzzedDataProvider& in_;
    sim::VirtualInstrument instrument_;
    std::vector<uint32_t> layout_;  // the last sample layout written successfully
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session session(in);
    for (uint32_t i = 0; i < kMaxOperations && in.remaining_bytes() > 0; ++i) session.Step();
    return 0;
}
