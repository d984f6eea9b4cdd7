// Fuzz target: reading a sigrok session. The input is split at its first
// zero byte into the metadata text and the samples of logic-1-1; the archive
// is built with libzip, opened with OpenSession and read whole. An archive
// with a metadata member opens or gives a message; reading hands over whole
// samples only, and no more bytes than the chunk holds.
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sigrok_session.h"

namespace {

std::string ScratchPath() { return "/tmp/candev-sigrok-fuzz-" + std::to_string(getpid()) + ".sr"; }

bool WriteArchive(const std::string& path, const std::string& metadata, const uint8_t* samples, std::size_t count) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return false;
    zip_source_t* meta = zip_source_buffer(archive, metadata.data(), metadata.size(), 0);
    zip_source_t* logic = zip_source_buffer(archive, samples, count, 0);
    if (meta == nullptr || logic == nullptr || zip_file_add(archive, "metadata", meta, 0) < 0 ||
        zip_file_add(archive, "logic-1-1", logic, 0) < 0) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint8_t* split = std::find(data, data + size, uint8_t{0});
    const std::string metadata(data, split);
    const uint8_t* samples = split == data + size ? split : split + 1;
    const auto count = static_cast<std::size_t>(data + size - samples);
    const std::string path = ScratchPath();
    if (!WriteArchive(path, metadata, samples, count)) return 0;

    const candev::cli::Parsed<std::unique_ptr<candev::capture::SessionReader>> opened =
        candev::capture::OpenSession(path);
    if (!opened) {
        FUZZ_CHECK(!opened.error.empty());
        unlink(path.c_str());
        return 0;
    }
    const std::unique_ptr<candev::capture::SessionReader>& reader = *opened.value;
    const candev::capture::SessionInfo& info = reader->Info();
    FUZZ_CHECK(info.unitSize >= 1 && info.unitSize <= sizeof(uint64_t));
    std::size_t read = 0;
    const candev::cli::Checked readAll = reader->ReadSamples([&](const uint8_t* chunk, std::size_t n) {
        // Every byte handed over is touched, so that ASan sees a read past the data.
        uint8_t sum = 0;
        for (std::size_t i = 0; i < n * info.unitSize; ++i) sum = static_cast<uint8_t>(sum + chunk[i]);
        (void)sum;
        read += n;
    });
    FUZZ_CHECK(!readAll ? !readAll.error.empty() : read == count / info.unitSize);
    unlink(path.c_str());
    return 0;
}
