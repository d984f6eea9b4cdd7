// SendFrame (and the send flag before it) with arbitrary options against a
// port whose results and read-back blocks, and so the status and repeat count
// it echoes, come from the input. Checks: no crash or access outside a block,
// the poll budget of 1 write + 80 x (largest echoed repeat count) + 2 reads,
// the call order, the result, and the invariants of the block written.
//
// Input: 13-byte image, options flag byte, 64-byte options, send-flag byte and
// word, two rand() values, then answer records of 4 result bytes and a 60-byte
// block, used in a cycle so that short inputs can reach long polls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "candev/can_device.h"
#include "fake_platform.h"
#include "scripted_port.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/injection.h"

namespace {

using namespace candev;
using candev::fuzz::PortCallRecord;

constexpr std::size_t kBlockBytes = kInjectionWords * sizeof(uint32_t);
constexpr std::size_t kAnswerBytes = sizeof(int32_t) + kBlockBytes;
constexpr uint32_t kPollsPerRepeat = 80;
constexpr uint32_t kReadsBeyondBudget = 2;
constexpr uint32_t kBitsPerWord = 32;

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Fills n bytes, zero once the input is used up.
    void Take(void* out, std::size_t n) {
        auto* bytes = static_cast<uint8_t*>(out);
        for (std::size_t k = 0; k < n; ++k) bytes[k] = at_ < size_ ? data_[at_++] : 0;
    }
    uint32_t Word() {
        uint8_t b[4];
        Take(b, sizeof b);
        return LoadLe32(b);
    }
    const uint8_t* Rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    std::size_t RestSize() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Keeps only what the checks need of a poll that may run to 20402 reads: the
// first block written, the last call, and whether any earlier call ended the
// work (failed, or read back a finished status) without the library stopping.
class ScriptedInjectionPort final : public IDevicePort {
public:
    ScriptedInjectionPort(const uint8_t* answers, std::size_t size)
        : answers_(answers), answerCount_(size / kAnswerBytes) {}

    int32_t QueryStatus(uint32_t*) override {
        FUZZ_CHECK(!"SendFrame queries no status");
        return 0;
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        FUZZ_CHECK(code == kCmdInjection);
        const int32_t result = NextResult();
        Record({PortCallRecord::WriteBlock, code, result, fuzz::CopyOut(code, block)});
        ++writes;
        return result;
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        FUZZ_CHECK(code == kCmdInjection);
        const int32_t result = NextResult();
        std::vector<uint32_t> words(kInjectionWords);
        if (answerCount_ != 0) {
            const uint8_t* p = CurrentAnswer() + sizeof(int32_t);
            for (uint32_t w = 0; w < kInjectionWords; ++w) words[w] = LoadLe32(p + w * sizeof(uint32_t));
        }
        fuzz::CopyIn(code, block, words);
        maxEchoedRepeat = std::max(maxEchoedRepeat, RepeatCountOf(words[kBlockControl]));
        Record({PortCallRecord::ReadBlock, code, result, std::move(words)});
        ++reads;
        return result;
    }
    int32_t Transfer(TransferDescriptor*) override {
        FUZZ_CHECK(!"SendFrame makes no bulk read");
        return 0;
    }

    // Forgets the calls so far (the send flag's write) but not the answers used.
    void ForgetCalls() {
        writes = reads = 0;
        first = last = PortCallRecord{};
        endedEarly = false;
    }

    std::size_t writes = 0;
    std::size_t reads = 0;
    PortCallRecord first{};
    PortCallRecord last{};
    bool endedEarly = false;  // a call after one that failed or read back status 0
    uint32_t maxEchoedRepeat = 0;

private:
    void Record(PortCallRecord call) {
        if (writes + reads != 0 && Ends(last)) endedEarly = true;
        if (writes + reads == 0) first = call;
        last = std::move(call);
        ++next_;
    }
    static bool Ends(const PortCallRecord& call) {
        return call.result == 0 || (call.op == PortCallRecord::ReadBlock && call.words[kBlockStatus] == 0);
    }
    const uint8_t* CurrentAnswer() const { return answers_ + next_ % answerCount_ * kAnswerBytes; }
    // Without answers every call fails. Each call takes the next record; a
    // write uses only its result.
    int32_t NextResult() {
        if (answerCount_ == 0) return 0;
        return static_cast<int32_t>(LoadLe32(CurrentAnswer()));
    }

    const uint8_t* answers_;
    std::size_t answerCount_;
    std::size_t next_ = 0;
};

// Bits past count in packed block words are 0.
void CheckPackedTail(const uint32_t* words, int32_t count) {
    for (uint32_t bit = static_cast<uint32_t>(count); bit < kBlockBitmapWords * kBitsPerWord; ++bit) {
        FUZZ_CHECK((words[bit / kBitsPerWord] >> (bit % kBitsPerWord) & 1u) == 0);
    }
}

void CheckWrittenBlock(const std::vector<uint32_t>& block, const uint8_t* image, const SendOptions* options,
                       int32_t sendFlag) {
    FrameBits f;
    BuildFrame(f, image);
    const int32_t count = f.stuffed.count;
    FUZZ_CHECK((block[kBlockControl] >> kControlCountShift & kControlByteMask) == static_cast<uint32_t>(count));
    FUZZ_CHECK(block[kBlockLengthFlags] == LengthFlags(count, sendFlag));
    FUZZ_CHECK(block[kBlockStatus] == kStatusSubmit);
    CheckPackedTail(&block[kBlockPattern], count);
    CheckPackedTail(&block[kBlockErrorMask], count);
    const bool errors = options != nullptr && options->errorEnable != 0;
    FUZZ_CHECK(block[kBlockErrorEnable] == (options != nullptr ? options->errorEnable : 0u));
    if (!errors) {
        for (uint32_t w = 0; w < kBlockBitmapWords; ++w) FUZZ_CHECK(block[kBlockErrorMask + w] == 0);
    }
    // With errors on, the mask holds exactly the bits the field masks select,
    // plus at most the one random bit.
    if (errors) {
        int32_t extra = 0;
        for (int32_t i = 0; i < count; ++i) {
            const bool marked = (block[kBlockErrorMask + static_cast<uint32_t>(i) / kBitsPerWord] >>
                                     (static_cast<uint32_t>(i) % kBitsPerWord) & 1u) != 0;
            const bool selected = FieldMasksSelect(f.tags[static_cast<std::size_t>(i)], *options);
            FUZZ_CHECK(marked || !selected);
            extra += marked && !selected ? 1 : 0;
        }
        FUZZ_CHECK(extra <= 1);
    }
    // Without a toggle the pattern is the encoder's, bit for bit.
    if (options == nullptr || options->toggleMask == 0) {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t bit = block[kBlockPattern + static_cast<uint32_t>(i) / kBitsPerWord] >>
                                     (static_cast<uint32_t>(i) % kBitsPerWord) & 1u;
            FUZZ_CHECK(bit == GetBit(f.stuffed, i));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Reader in(data, size);
    FrameImage image{};
    in.Take(image.data(), image.size());
    uint8_t optionsGiven = 0;
    in.Take(&optionsGiven, 1);
    SendOptions options{};
    in.Take(&options, sizeof options);
    uint8_t setFlag = 0;
    in.Take(&setFlag, 1);
    const int32_t sendFlag = static_cast<int32_t>(in.Word());
    const int32_t firstDraw = static_cast<int32_t>(in.Word());
    const int32_t secondDraw = static_cast<int32_t>(in.Word());
    const SendOptions* opts = (optionsGiven & 1) != 0 ? &options : nullptr;

    test::fake_platform::Reset();
    test::fake_platform::ScriptRand({firstDraw, secondDraw});
    ScriptedInjectionPort port(in.Rest(), in.RestSize());
    ICANDevice* device = CreateCANDevice(&port);
    FUZZ_CHECK(device != nullptr);

    int32_t storedFlag = 0;
    if ((setFlag & 1) != 0) {
        const int32_t result = device->SetSendFlag(sendFlag);
        storedFlag = sendFlag;
        FUZZ_CHECK(port.writes == 1 && port.reads == 0);
        FUZZ_CHECK(result == port.first.result);
        FUZZ_CHECK(port.first.words[kBlockStatus] == kStatusSendFlag);
        port.ForgetCalls();
    }

    const int32_t result = device->SendFrame(image.data(), opts);
    device->Release();

    FUZZ_CHECK(result == 0 || result == 1);
    if (opts != nullptr && opts->bitRate == 0) {
        FUZZ_CHECK(result == 0 && port.writes + port.reads == 0);
        return 0;
    }
    // One write, then reads only, the work going on until the last call.
    FUZZ_CHECK(port.writes == 1 && port.first.op == PortCallRecord::WriteBlock);
    FUZZ_CHECK(!port.endedEarly);
    CheckWrittenBlock(port.first.words, image.data(), opts, storedFlag);
    FUZZ_CHECK(port.writes + port.reads <= 1 + kPollsPerRepeat * port.maxEchoedRepeat + kReadsBeyondBudget);
    const PortCallRecord& last = port.last;
    const bool finished = last.op == PortCallRecord::ReadBlock && last.result != 0 && last.words[kBlockStatus] == 0;
    FUZZ_CHECK(result == (finished ? 1 : 0));
    const std::size_t draws = test::fake_platform::RandCalls();
    FUZZ_CHECK(opts != nullptr && opts->errorEnable != 0 ? (draws == 1 || draws == 2) : draws == 0);
    return 0;
}
