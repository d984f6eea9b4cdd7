// Fuzz target: the sigrok session writer read back by the reader. Any sample
// rate, channel names and samples: the writer refuses exactly what the
// metadata cannot carry (CheckStorable), and whatever it writes opens with
// the same rate, names, one-byte samples and every sample in order.
//
// Input: the sample rate (8 bytes), the channel count (1 byte, up to 9),
// each name (a length byte, then its bytes), the rest the samples
// (FuzzedDataProvider: integers from the end, bytes from the front).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sigrok_session.h"

namespace {

std::string ScratchPath() { return "/tmp/candev-sigrok-round-trip-fuzz-" + std::to_string(getpid()) + ".sr"; }

constexpr size_t kMaxChannels = 9;  // one beyond what one-byte samples hold
constexpr size_t kMaxNameBytes = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const uint64_t rate = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : in.ConsumeIntegral<uint32_t>();
    std::vector<std::string> channels(in.ConsumeIntegralInRange<size_t>(0, kMaxChannels));
    for (std::string& name : channels) name = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, kMaxNameBytes));
    const std::vector<uint8_t> samples = in.ConsumeRemainingBytes<uint8_t>();

    const std::string path = ScratchPath();
    const candev::cli::Checked storable = candev::capture::CheckStorable(rate, channels);
    const candev::cli::Checked written = candev::capture::WriteSession(path, rate, channels, samples);
    FUZZ_CHECK(static_cast<bool>(written) == static_cast<bool>(storable));
    if (!written) {
        FUZZ_CHECK(access(path.c_str(), F_OK) != 0);  // nothing left behind
        return 0;
    }
    const candev::cli::Parsed<std::unique_ptr<candev::capture::SessionReader>> opened =
        candev::capture::OpenSession(path);
    FUZZ_CHECK(opened);
    const candev::capture::SessionInfo& info = (*opened.value)->Info();
    FUZZ_CHECK(info.sampleRate == rate);
    FUZZ_CHECK(info.unitSize == 1);
    FUZZ_CHECK(info.channels == channels);
    std::vector<uint8_t> back;
    const candev::cli::Checked read = (*opened.value)->ReadSamples(
        [&](const uint8_t* chunk, std::size_t n) { back.insert(back.end(), chunk, chunk + n); });
    FUZZ_CHECK(read);
    FUZZ_CHECK(back == samples);
    unlink(path.c_str());
    return 0;
}
