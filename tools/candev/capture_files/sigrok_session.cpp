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

namespace candev::capture {

namespace {

constexpr std::array<uint8_t, 4> kZipMagic = {'P', 'K', 3, 4};
constexpr uint64_t kKilo = 1000;
constexpr uint64_t kMega = 1000000;
constexpr uint64_t kGiga = 1000000000;
[[maybe_unused]] constexpr size_t kReadChunk = 1 << 16;
[[maybe_unused]] constexpr const char* kChunkPrefix = "logic-1-";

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

std::string SampleRateText(uint64_t rate) {
    if (rate != 0 && rate % kGiga == 0) return fmt::format("{} GHz", rate / kGiga);
    if (rate != 0 && rate % kMega == 0) return fmt::format("{} MHz", rate / kMega);
    if (rate != 0 && rate % kKilo == 0) return fmt::format("{} kHz", rate / kKilo);
    return fmt::format("{} Hz", rate);
}

uint64_t ParseSampleRateText(const std::string& text) {
    const std::string t = Trim(text);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc()) return 0;
    std::string unit = Trim(std::string(end, t.data() + t.size()));
    std::transform(unit.begin(), unit.end(), unit.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (unit == "ghz" || unit == "g") return value * kGiga;
    if (unit == "mhz" || unit == "m") return value * kMega;
    if (unit == "khz" || unit == "k") return value * kKilo;
    if (unit == "hz" || unit.empty()) return value;
    return 0;
}

#if CANDEV_HAVE_ZIP

namespace {

// Reads one member of the archive whole (the small text members).
bool ReadMember(zip_t* archive, const char* name, std::string& text) {
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (file == nullptr) return false;
    std::array<char, kReadChunk> buffer{};
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), static_cast<size_t>(got));
    zip_fclose(file);
    return got == 0;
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
        std::vector<uint8_t> buffer(kReadChunk);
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

// Chunk number of "logic-1-N", or 0 for another member.
uint64_t ChunkNumber(const char* name) {
    const std::string n(name);
    if (n.rfind(kChunkPrefix, 0) != 0) return 0;
    uint64_t number = 0;
    const char* first = n.data() + std::char_traits<char>::length(kChunkPrefix);
    const auto [end, ec] = std::from_chars(first, n.data() + n.size(), number);
    return ec == std::errc() && end == n.data() + n.size() ? number : 0;
}

}  // namespace

bool SigrokAvailable() { return true; }

cli::Parsed<std::unique_ptr<SessionReader>> OpenSession(const std::string& path) {
    using Opened = cli::Parsed<std::unique_ptr<SessionReader>>;
    std::string error;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = fmt::format("cannot read '{}' as a sigrok session: {}", path, zip_error_strerror(&e));
        zip_error_fini(&e);
        return Opened::Fail(error);
    }
    std::string metadata;
    if (!ReadMember(archive, "metadata", metadata)) {
        zip_discard(archive);
        error = fmt::format("'{}' is a zip archive without the metadata of a sigrok session", path);
        return Opened::Fail(error);
    }
    const std::map<std::string, std::string> keys = DeviceSection(metadata);
    SessionInfo info;
    if (auto it = keys.find("samplerate"); it != keys.end()) info.sampleRate = ParseSampleRateText(it->second);
    if (auto it = keys.find("unitsize"); it != keys.end()) info.unitSize = CountOf(it->second);
    constexpr uint32_t kMaxProbes = 64;
    uint32_t probes = 0;
    if (auto it = keys.find("total probes"); it != keys.end()) probes = std::min(CountOf(it->second), kMaxProbes);
    for (uint32_t i = 1; i <= probes; ++i) {
        const auto it = keys.find(fmt::format("probe{}", i));
        info.channels.push_back(it == keys.end() ? std::string() : it->second);
    }
    std::vector<std::pair<uint64_t, std::string>> numbered;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) continue;
        if (const uint64_t n = ChunkNumber(name); n != 0) numbered.emplace_back(n, name);
    }
    if (numbered.empty() || info.unitSize == 0 || info.unitSize > sizeof(uint64_t)) {
        zip_discard(archive);
        error = fmt::format("'{}' holds no logic samples a sigrok session would (logic-1-1, ...)", path);
        return Opened::Fail(error);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> chunks;
    for (auto& [n, name] : numbered) chunks.push_back(std::move(name));
    return Opened::Ok(std::make_unique<ZipSessionReader>(archive, std::move(info), std::move(chunks)));
}

cli::Checked WriteSession(const std::string& path, uint64_t sampleRate, const std::vector<std::string>& channels,
                          const std::vector<uint8_t>& samples) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string error = fmt::format("cannot write '{}': {}", path, zip_error_strerror(&e));
        zip_error_fini(&e);
        return cli::Checked::Fail(error);
    }
    std::string metadata = fmt::format(
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes={}\nsamplerate={}\n"
        "total analog=0\n",
        channels.size(), SampleRateText(sampleRate));
    for (size_t i = 0; i < channels.size(); ++i) metadata += fmt::format("probe{}={}\n", i + 1, channels[i]);
    metadata += "unitsize=1\n";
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
            std::string error = fmt::format("cannot write '{}': {}", path, zip_strerror(archive));
            zip_discard(archive);
            return cli::Checked::Fail(error);
        }
    }
    if (zip_close(archive) != 0) {
        std::string error = fmt::format("cannot write '{}': {}", path, zip_strerror(archive));
        zip_discard(archive);
        return cli::Checked::Fail(error);
    }
    return cli::Succeeded();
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
