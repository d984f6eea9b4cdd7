// Fuzz target: sigrok session files no writer makes. The first byte picks
// how the rest becomes the file: as it is (truncated archives, lying sizes
// and CRCs, any bytes), or as a recipe for an archive built byte by byte
// here with true or lying CRCs and sizes: members named like a session's
// or its near misses (logic-1-01, logic-1-+1, a chunk twice or missing),
// stored, deflated (inflating far beyond their size: bombs) or marked with a
// method libzip cannot read, optionally encrypted, the metadata a session's
// text with fuzzed sample rates, unit sizes, probe counts and names.
// Opening either fails with a one-line message or gives a session whose
// samples are whole and within its chunks.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "raw_zip.h"
#include "sigrok_session.h"

namespace {

std::string ScratchPath() { return "/tmp/candev-sigrok-archive-fuzz-" + std::to_string(getpid()) + ".sr"; }

constexpr uint64_t kMaxReadBytes = uint64_t{1} << 31;  // a logic bomb is streamed, never held
constexpr size_t kMaxMembers = 6;
constexpr size_t kMaxBombBytes = 256 << 10;  // four times the metadata cap: fast, and still refused

using candev::cli::test::RawMember;
using Member = RawMember;

std::string Deflate(const std::string& bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size())) + 16;
    std::string out(length, '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

std::string Zip(const std::vector<Member>& members) { return candev::cli::test::RawZip(members); }

std::string Metadata(FuzzedDataProvider& in) {
    static const char* const kRates[] = {"10 MHz", "1.5 MHz", "250 kHz", "12345", "1 GHz", "4.294967295 GHz",
                                         "18446744074 GHz", "0 Hz", "1.0000000001 GHz", "5 THz", ""};
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n";
    text += "total probes=" + std::to_string(in.ConsumeIntegralInRange<int>(0, 70)) + "\n";
    text += "samplerate=" + (in.ConsumeBool() ? std::string(kRates[in.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)])
                                              : in.ConsumeRandomLengthString(24)) + "\n";
    const int probes = in.ConsumeIntegralInRange<int>(0, 9);
    for (int i = 1; i <= probes; ++i) text += "probe" + std::to_string(i) + "=" + in.ConsumeRandomLengthString(16) + "\n";
    text += "unitsize=" + std::to_string(in.ConsumeIntegralInRange<int>(0, 10)) + "\n";
    if (in.ConsumeBool()) text += in.ConsumeRandomLengthString(64);
    return text;
}

std::string Recipe(FuzzedDataProvider& in) {
    static const char* const kNames[] = {"metadata", "version",   "logic-1-1", "logic-1-2",  "logic-1-3", "logic-1-01",
                                         "logic-1-", "logic-1-+1", "logic-1-1000001", "logic-1-1x", "logic-2-1"};
    static const uint16_t kMethods[] = {0, 8, 8, 12, 14, 93, 95, 99};
    std::vector<Member> members(in.ConsumeIntegralInRange<size_t>(0, kMaxMembers));
    for (Member& m : members) {
        m.name = in.ConsumeBool() ? kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)]
                                  : in.ConsumeRandomLengthString(20);
        std::string content;
        if (m.name == "metadata" && in.ConsumeBool()) {
            content = Metadata(in);
        } else if (in.ConsumeBool()) {
            content = std::string(in.ConsumeIntegralInRange<size_t>(0, kMaxBombBytes),
                                  static_cast<char>(in.ConsumeIntegral<uint8_t>()));  // deflated: a bomb
        } else {
            content = in.ConsumeRandomLengthString(512);
        }
        m.method = kMethods[in.ConsumeIntegralInRange<size_t>(0, std::size(kMethods) - 1)];
        m.stored = m.method == 8 ? Deflate(content) : content;
        m.flags = in.ConsumeBool() ? 1 : 0;  // bit 0: encrypted
        m.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                            static_cast<uInt>(content.size())));
        if (in.ConsumeBool()) m.crc ^= in.ConsumeIntegral<uint32_t>();
        m.size = static_cast<uint32_t>(content.size());
        if (in.ConsumeBool()) m.size = in.ConsumeIntegral<uint32_t>();  // a size that lies
    }
    return Zip(members);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string bytes;
    if (data[0] % 2 == 0) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        FuzzedDataProvider in(data + 1, size - 1);
        bytes = Recipe(in);
    }
    const std::string path = ScratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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
    uint64_t read = 0;
    const candev::cli::Checked all = (*opened.value)->ReadSamples([&](const uint8_t* chunk, std::size_t n) {
        // Every byte handed over is touched, so that ASan sees a read past the data.
        uint8_t sum = 0;
        for (std::size_t i = 0; i < n * info.unitSize; ++i) sum = static_cast<uint8_t>(sum + chunk[i]);
        (void)sum;
        read += n * info.unitSize;
        FUZZ_CHECK(read <= kMaxReadBytes);
    });
    FUZZ_CHECK(all || !all.error.empty());
    unlink(path.c_str());
    return 0;
}
