// Fuzz target: any bytes as a sigrok session file, for the archives no
// writer makes: truncated, with lying sizes or CRCs, odd or repeated member
// names, unreadable compression, metadata and logic bombs. Opening either
// fails with a message or gives a session whose samples are whole and
// within its chunks; the metadata is never read past its cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "sigrok_session.h"

namespace {

std::string ScratchPath() { return "/tmp/candev-sigrok-archive-fuzz-" + std::to_string(getpid()) + ".sr"; }

constexpr uint64_t kMaxReadBytes = uint64_t{1} << 31;  // a logic bomb is streamed, never held

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = ScratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    const candev::cli::Parsed<std::unique_ptr<candev::capture::SessionReader>> opened =
        candev::capture::OpenSession(path);
    if (!opened) {
        FUZZ_CHECK(!opened.error.empty() && opened.error.find('\n') == std::string::npos);
        unlink(path.c_str());
        return 0;
    }
    const candev::capture::SessionInfo& info = (*opened.value)->Info();
    FUZZ_CHECK(info.unitSize >= 1 && info.unitSize <= sizeof(uint64_t));
    FUZZ_CHECK(info.sampleRate <= candev::capture::kMaxSampleRate);
    FUZZ_CHECK(info.channels.size() <= 64);
    uint64_t bytes = 0;
    const candev::cli::Checked read = (*opened.value)->ReadSamples([&](const uint8_t* chunk, std::size_t n) {
        // Every byte handed over is touched, so that ASan sees a read past the data.
        uint8_t sum = 0;
        for (std::size_t i = 0; i < n * info.unitSize; ++i) sum = static_cast<uint8_t>(sum + chunk[i]);
        (void)sum;
        bytes += n * info.unitSize;
        FUZZ_CHECK(bytes <= kMaxReadBytes);
    });
    FUZZ_CHECK(read || !read.error.empty());
    unlink(path.c_str());
    return 0;
}
