#include "sigrok_session.h"

#include <fmt/format.h>

#if CANDEV_HAVE_ZIP
#include <zip.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>

#include "cli_options.h"
#include "output_file.h"

namespace candev::capture {

namespace {

constexpr std::array<uint8_t, 4> kZipMagic = {'P', 'K', 3, 4};
constexpr uint64_t kKilo = 1000;
constexpr uint64_t kMega = 1000000;
constexpr uint64_t kGiga = 1000000000;
[[maybe_unused]] constexpr size_t kReadChunk = 1 << 16;
// Samples are inflated in larger pieces: fewer calls, and a piece still
// stays in the second-level cache while the decoder scans it.
[[maybe_unused]] constexpr size_t kSampleChunk = 1 << 18;
[[maybe_unused]] constexpr const char* kChunkPrefix = "logic-1-";
[[maybe_unused]] constexpr uint64_t kMaxChunks = 1000000;
constexpr size_t kBitsPerSample = 8;  // the writer's one-byte samples
// Far more than any session's few hundred bytes, read whole; a larger member
// is refused before it is inflated.
[[maybe_unused]] constexpr size_t kMaxMetadataBytes = 64 * 1024;

std::string Trim(const std::string& text) {
    size_t a = 0;
    size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])) != 0) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])) != 0) --b;
    return text.substr(a, b - a);
}

// A count in the metadata; 0 when unreadable.
[[maybe_unused]] uint32_t CountOf(const std::string& text) {
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The keys of the INI text's "[device 1]" section.
[[maybe_unused]] std::map<std::string, std::string> DeviceSection(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inDevice = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            inDevice = line == "[device 1]";
            continue;
        }
        const size_t equals = line.find('=');
        if (inDevice && equals != std::string::npos) keys[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return keys;
}

}  // namespace

bool LooksLikeZip(const uint8_t* bytes, size_t count) {
    return count >= kZipMagic.size() && std::equal(kZipMagic.begin(), kZipMagic.end(), bytes);
}

cli::Checked CheckStorable(uint64_t sampleRate, const std::vector<std::string>& channels) {
    if (sampleRate == 0 || sampleRate > kMaxSampleRate) {
        return cli::Checked::Fail(fmt::format("sample rate {} is not 1 to {} samples/s", sampleRate, kMaxSampleRate));
    }
    if (channels.size() > kBitsPerSample) {
        return cli::Checked::Fail(fmt::format("{} channels do not fit one-byte samples (at most {})", channels.size(),
                                              kBitsPerSample));
    }
    for (const std::string& name : channels) {
        const bool edgeSpace = !name.empty() && (std::isspace(static_cast<unsigned char>(name.front())) != 0 ||
                                                 std::isspace(static_cast<unsigned char>(name.back())) != 0);
        if (edgeSpace || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            return cli::Checked::Fail(fmt::format("channel name '{}' cannot be a line of the metadata (a line break, a "
                                                  "zero byte, or white space at an end)",
                                                  cli::Echo(name)));
        }
    }
    return cli::Succeeded();
}

std::string SampleRateText(uint64_t rate) {
    if (rate != 0 && rate % kGiga == 0) return fmt::format("{} GHz", rate / kGiga);
    if (rate != 0 && rate % kMega == 0) return fmt::format("{} MHz", rate / kMega);
    if (rate != 0 && rate % kKilo == 0) return fmt::format("{} kHz", rate / kKilo);
    return fmt::format("{} Hz", rate);
}

uint64_t ParseSampleRateText(const std::string& text) {
    const std::string t = Trim(text);
    const char* at = t.data();
    const char* const end = t.data() + t.size();
    uint64_t whole = 0;
    const auto [afterWhole, ec] = std::from_chars(at, end, whole);
    if (ec != std::errc() || afterWhole == at) return 0;
    at = afterWhole;
    // sigrok writes a fraction where the rate is no whole number of its unit ("1.5 MHz").
    uint64_t fraction = 0;
    uint64_t fractionScale = 1;
    if (at != end && *at == '.') {
        ++at;
        const char* digits = at;
        while (at != end && std::isdigit(static_cast<unsigned char>(*at)) != 0) {
            if (fractionScale >= kGiga) return 0;  // finer than a hertz of a gigahertz
            fraction = fraction * 10 + static_cast<uint64_t>(*at - '0');
            fractionScale *= 10;
            ++at;
        }
        if (at == digits) return 0;
    }
    std::string unit = Trim(std::string(at, end));
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    uint64_t scale = 0;
    if (unit == "ghz" || unit == "g") scale = kGiga;
    if (unit == "mhz" || unit == "m") scale = kMega;
    if (unit == "khz" || unit == "k") scale = kKilo;
    if (unit == "hz" || unit.empty()) scale = 1;
    if (scale == 0 || whole > kMaxSampleRate / scale) return 0;
    // fraction < fractionScale <= 10^9 and scale <= 10^9: no overflow.
    if (fraction * scale % fractionScale != 0) return 0;  // not a whole number of hertz
    const uint64_t rate = whole * scale + fraction * scale / fractionScale;
    return rate <= kMaxSampleRate ? rate : 0;
}

#if CANDEV_HAVE_ZIP

namespace {

const char* MethodName(zip_int32_t method) {
    switch (method) {
        case ZIP_CM_BZIP2: return "bzip2";
        case ZIP_CM_LZMA: return "LZMA";
        case ZIP_CM_LZMA2: return "LZMA2";
        case ZIP_CM_XZ: return "xz";
        case 93: return "Zstandard";  // ZIP_CM_ZSTD in later libzip
        case ZIP_CM_IMPLODE: return "implode";
        case ZIP_CM_DEFLATE64: return "deflate64";
        default: return "an unknown method";
    }
}

// Why the member cannot be read as it is stored, or empty when it can: a
// compression method or an encryption libzip does not read.
std::string UnreadableStorage(const zip_stat_t& st) {
    if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && zip_compression_method_supported(st.comp_method, 0) == 0) {
        return fmt::format("is compressed with {} (method {}), which this candev's libzip cannot read", MethodName(st.comp_method),
                           st.comp_method);
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
        return "is encrypted; a sigrok session is not";
    }
    return {};
}

// Reads the metadata member whole, at most kMaxMetadataBytes of it (a size
// the archive understates is caught as it is read); fails with the message.
cli::Checked ReadMetadata(zip_t* archive, const std::string& path, std::string& text) {
    const auto fail = [&](const std::string& why) { return cli::Checked::Fail(fmt::format("'{}' {}", path, why)); };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, "metadata", 0, &st) != 0) return fail("is a zip archive without the metadata of a sigrok session");
    if (const std::string why = UnreadableStorage(st); !why.empty()) return fail("has metadata that " + why);
    const std::string tooLarge = fmt::format("has metadata of more than {} KiB; a sigrok session's is a few hundred bytes",
                                             kMaxMetadataBytes / 1024);
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxMetadataBytes) return fail(tooLarge);
    zip_file_t* file = zip_fopen(archive, "metadata", 0);
    if (file == nullptr) return fail(fmt::format("has metadata that cannot be read: {}", zip_strerror(archive)));
    std::array<char, kReadChunk> buffer{};
    zip_int64_t got = 0;
    bool over = false;
    while (!over && (got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<size_t>(got));
        over = text.size() > kMaxMetadataBytes;
    }
    std::string error = got < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (over) return fail(tooLarge);
    if (!error.empty()) return fail("has metadata that cannot be read: " + error);
    return cli::Succeeded();
}

class ZipSessionReader final : public SessionReader {
public:
    ZipSessionReader(zip_t* archive, SessionInfo info, std::vector<std::string> chunks)
        : archive_(archive), info_(std::move(info)), chunks_(std::move(chunks)) {}
    ~ZipSessionReader() override { zip_discard(archive_); }
    ZipSessionReader(const ZipSessionReader&) = delete;
    ZipSessionReader& operator=(const ZipSessionReader&) = delete;

    const SessionInfo& Info() const override { return info_; }

    cli::Checked ReadSamples(const std::function<void(const uint8_t*, size_t)>& take) override {
        std::vector<uint8_t> buffer(kSampleChunk);
        size_t carried = 0;  // bytes of a sample split across reads
        for (const std::string& name : chunks_) {
            zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
            if (file == nullptr) return cli::Checked::Fail(fmt::format("cannot read {}: {}", name, zip_strerror(archive_)));
            zip_int64_t got = 0;
            while ((got = zip_fread(file, buffer.data() + carried, buffer.size() - carried)) > 0) {
                const size_t have = carried + static_cast<size_t>(got);
                const size_t whole = have - have % info_.unitSize;
                take(buffer.data(), whole / info_.unitSize);
                carried = have - whole;
                std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                          buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
            }
            const bool failed = got < 0;
            zip_fclose(file);
            if (failed) return cli::Checked::Fail(fmt::format("cannot read {}: damaged archive", name));
        }
        return cli::Succeeded();
    }

private:
    zip_t* archive_;
    SessionInfo info_;
    std::vector<std::string> chunks_;
};

// The number N of a chunk "logic-1-N", written as sigrok does: decimal, no
// sign, no leading zero, 1..kMaxChunks. nullopt for another member; 0 for a
// name that begins as a chunk's and is none.
std::optional<uint64_t> ChunkNumber(std::string_view name) {
    const std::string_view prefix = kChunkPrefix;
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 7 || digits.front() == '0') return 0;
    uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return number <= kMaxChunks ? number : 0;
}

}  // namespace

bool SigrokAvailable() { return true; }

cli::Parsed<std::unique_ptr<SessionReader>> OpenSession(const std::string& path) {
    using Opened = cli::Parsed<std::unique_ptr<SessionReader>>;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string error = fmt::format("cannot read '{}' as a sigrok session: {}", path, zip_error_strerror(&e));
        zip_error_fini(&e);
        return Opened::Fail(error);
    }
    const auto fail = [&](const std::string& error) {
        zip_discard(archive);
        return Opened::Fail(error);
    };
    std::string metadata;
    if (const cli::Checked read = ReadMetadata(archive, path, metadata); !read) return fail(read.error);
    const std::map<std::string, std::string> keys = DeviceSection(metadata);
    SessionInfo info;
    if (auto it = keys.find("samplerate"); it != keys.end()) {
        info.sampleRate = ParseSampleRateText(it->second);
        if (info.sampleRate == 0) {
            return fail(fmt::format("'{}' gives samplerate '{}', no sample rate of 1 Hz to {} Hz; give the capture's with "
                                    "--sample-rate after correcting it",
                                    path, it->second, kMaxSampleRate));
        }
    }
    if (auto it = keys.find("unitsize"); it != keys.end()) info.unitSize = CountOf(it->second);
    constexpr uint32_t kMaxProbes = 64;
    uint32_t probes = 0;
    if (auto it = keys.find("total probes"); it != keys.end()) probes = std::min(CountOf(it->second), kMaxProbes);
    for (uint32_t i = 1; i <= probes; ++i) {
        const auto it = keys.find(fmt::format("probe{}", i));
        info.channels.push_back(it == keys.end() ? std::string() : it->second);
    }
    std::map<uint64_t, std::string> numbered;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
            continue;
        }
        const std::string name = st.name;
        const std::optional<uint64_t> n = ChunkNumber(name);
        if (!n) continue;
        if (*n == 0) {
            return fail(fmt::format("'{}' has a member '{}', which is no chunk name; sigrok's are logic-1-1, logic-1-2, ...",
                                    path, name));
        }
        if (!numbered.emplace(*n, name).second) return fail(fmt::format("'{}' holds {} twice", path, name));
        if (const std::string why = UnreadableStorage(st); !why.empty()) return fail(fmt::format("{} of '{}' {}", name, path, why));
    }
    if (numbered.empty() || info.unitSize == 0 || info.unitSize > sizeof(uint64_t)) {
        return fail(fmt::format("'{}' holds no logic samples a sigrok session would (logic-1-1, ...)", path));
    }
    // sigrok reads chunks 1, 2, ... up to the first missing one: a gap is a damaged session.
    if (numbered.rbegin()->first != numbered.size()) {
        uint64_t missing = 1;
        while (numbered.count(missing) != 0) ++missing;
        return fail(fmt::format("'{}' has chunks up to {} but no {}{}", path, numbered.rbegin()->second, kChunkPrefix, missing));
    }
    std::vector<std::string> chunks;
    for (auto& [n, name] : numbered) chunks.push_back(std::move(name));
    return Opened::Ok(std::make_unique<ZipSessionReader>(archive, std::move(info), std::move(chunks)));
}

namespace {

// The archive's bytes, built in memory: written whole to the file afterwards.
cli::Parsed<std::string> SessionArchive(const std::string& metadata, const std::vector<uint8_t>& samples) {
    using Built = cli::Parsed<std::string>;
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &e);
    zip_t* archive = memory == nullptr ? nullptr : zip_open_from_source(memory, ZIP_TRUNCATE, &e);
    if (archive == nullptr) {
        std::string error = zip_error_strerror(&e);
        zip_error_fini(&e);
        if (memory != nullptr) zip_source_free(memory);
        return Built::Fail(error);
    }
    zip_error_fini(&e);
    zip_source_keep(memory);  // kept past zip_close, which fills it
    static constexpr char kVersion[] = "2";
    struct Member {
        const char* name;
        const void* data;
        size_t size;
    };
    const Member members[] = {{"version", kVersion, sizeof kVersion - 1},
                              {"metadata", metadata.data(), metadata.size()},
                              {"logic-1-1", samples.data(), samples.size()}};
    for (const Member& m : members) {
        zip_source_t* source = zip_source_buffer(archive, m.data, m.size, 0);
        if (source == nullptr || zip_file_add(archive, m.name, source, ZIP_FL_OVERWRITE) < 0) {
            if (source != nullptr) zip_source_free(source);
            std::string error = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(memory);
            return Built::Fail(error);
        }
    }
    if (zip_close(archive) != 0) {
        std::string error = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(memory);
        return Built::Fail(error);
    }
    std::string bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    bool read = zip_source_stat(memory, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && zip_source_open(memory) == 0;
    if (read) {
        bytes.resize(static_cast<size_t>(st.size));
        read = zip_source_read(memory, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(memory);
    }
    std::string error = read ? "" : zip_error_strerror(zip_source_error(memory));
    zip_source_free(memory);
    return read ? Built::Ok(std::move(bytes)) : Built::Fail(error);
}

}  // namespace

cli::Checked WriteSession(const std::string& path, uint64_t sampleRate, const std::vector<std::string>& channels,
                          const std::vector<uint8_t>& samples) {
    if (const cli::Checked storable = CheckStorable(sampleRate, channels); !storable) {
        return cli::Checked::Fail(fmt::format("cannot write '{}': {}", path, storable.error));
    }
    std::string metadata = fmt::format(
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes={}\nsamplerate={}\n"
        "total analog=0\n",
        channels.size(), SampleRateText(sampleRate));
    for (size_t i = 0; i < channels.size(); ++i) metadata += fmt::format("probe{}={}\n", i + 1, channels[i]);
    metadata += "unitsize=1\n";
    const cli::Parsed<std::string> archive = SessionArchive(metadata, samples);
    if (!archive) return cli::Checked::Fail(fmt::format("cannot write '{}': {}", path, archive.error));
    return cli::WriteWholeFile(path, *archive.value);
}

#else

bool SigrokAvailable() { return false; }

cli::Parsed<std::unique_ptr<SessionReader>> OpenSession(const std::string&) {
    return cli::Parsed<std::unique_ptr<SessionReader>>::Fail(kSigrokNotBuilt);
}

cli::Checked WriteSession(const std::string&, uint64_t, const std::vector<std::string>&, const std::vector<uint8_t>&) {
    return cli::Checked::Fail(kSigrokNotBuilt);
}

#endif

}  // namespace candev::capture
