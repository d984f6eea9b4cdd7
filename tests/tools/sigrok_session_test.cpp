// Sigrok sessions no honest writer makes, read by `candev decode`: each is
// refused in one line naming what is wrong, and a metadata bomb in bounded
// memory; the sample rate's text read exactly or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"
#include "raw_zip.h"
#include "sigrok_session.h"

namespace candev::cli::test {
namespace {

// The tool's resident memory bound for a refused session; AddressSanitizer's
// shadow memory adds its own to an instrumented build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CANDEV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CANDEV_TEST_ASAN)
// Builds sigrok session archives in memory, most of them malformed, writes them to a temporary
// folder and runs the command-line tool on them. Metadata and Samples supply good contents, With
// and Sized falsify a member's header, and RawZip writes the members as given. The parameterised
// cases check the exit status and the single error line; a separate test measures the tool's peak
// memory on archives that inflate hugely. The remaining tests cover sample rates, once through the
// tool and otherwise by calling the parser directly.
constexpr long kMaxResidentKiB = 160 * 1024;
#else
// In KiB, the unit in which Linux reports peak resident memory. 64 MiB is far below the 2 GiB that
// the bombs inflate to, so a tool that held the inflated metadata would exceed it.
constexpr long kMaxResidentKiB = 64 * 1024;
#endif

// The defaults describe a readable session of one probe at one byte per sample. Both arguments go
// in unescaped, so a case can put a rate or name there that no writer would. The capturefile entry
// is why the sample members are named logic-1-N.
std::string Metadata(const std::string& sampleRate = "10 MHz", const std::string& probe = "can") {
    return "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=" + sampleRate +
           "\ntotal analog=0\nprobe1=" + probe + "\nunitsize=1\n";
}

// Built from iterators, which keeps zero bytes; building from a character pointer would stop at
// the first one.
std::string Samples() {
    const std::vector<uint8_t> bytes = ExampleCapture();
    return std::string(bytes.begin(), bytes.end());
}

// Changes what the header claims, not the contents: a stored member marked as LZMA still holds
// plain bytes. The refusal therefore has to come from the method or flag, before any attempt to
// decode.
RawMember With(RawMember m, uint16_t method, uint16_t flags = 0) {
    m.method = method;
    m.flags = flags;
    return m;
}

// Overrides the stated size only, so that it can disagree with what the data inflates to.
RawMember Sized(RawMember m, uint32_t size) {
    m.size = size;
    return m;
}

// The name also becomes part of the test's name, so it must be unique and made of letters and
// digits. The words are a piece of the error line, since the full line contains a temporary path.
struct SessionCase {
    const char* name;
    std::vector<RawMember> members;
    const char* words;
};
// Printed by name: GoogleTest would print the padding's bytes too.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class OddSession : public ::testing::TestWithParam<SessionCase> {
protected:
    void SetUp() override { folder_ = MakeTempFolder(); }
    // Runs after a failed check too, so no archive is left behind.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_P(OddSession, IsRefusedInOneLine) {
    const std::string path = folder_ + "/s.sr";
    std::ofstream(path, std::ios::binary) << RawZip(GetParam().members);
    // The channel does not exist on purpose. LongProbeName needs it: that session is otherwise
    // readable and is refused only because the channel is unknown, with the long name in the list
    // of those it has.
    const RunResult run = RunCandev({"decode", path, "--bitrate", "500k", "--channel", "nope"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().words), std::string::npos) << run.err.substr(0, 400);
    // The first newline must be the last character, which rules out both a second line and a
    // missing line end. An empty message has already failed the search for the words.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
    // A bad value is quoted cut short, however long it is.
    EXPECT_LT(run.err.size(), 400u) << run.err.substr(0, 400);
}

// Long enough to flood an error line, yet below the metadata limit of 64 KiB (65536 bytes)
// together with the other entries, so the refusal is about the channel and not the size.
const std::string kLongName(60000, 'p');

// The numbers sit just past limits. 18446744074 GHz exceeds 64 bits: multiplied out without an
// overflow check it would wrap to 290448384 Hz, which looks like a valid rate. 5 GHz fits 64 bits
// but not the tool's limit of 4294967295 Hz. The name logic-1-01 would read as a second chunk 1 if
// its number were parsed loosely, and chunks 1 and 3 leave a gap at 2.
INSTANTIATE_TEST_SUITE_P(
    Candev, OddSession,
    ::testing::Values(
        SessionCase{"MetadataBomb", {DeflatedZeros("metadata", 1u << 31)}, "has metadata of more than 64 KiB"},
        // Stated small, inflating large: caught as it is read.
        SessionCase{"MetadataLargerThanStated", {Sized(DeflatedZeros("metadata", 8u << 20), 100)}, "metadata"},
        SessionCase{"SampleRateBeyond64Bits",
                    {StoredMember("metadata", Metadata("18446744074 GHz")), StoredMember("logic-1-1", Samples())},
                    "gives samplerate '18446744074 GHz', no sample rate of 1 Hz to 4294967295 Hz"},
        SessionCase{"SampleRateBeyondTheTool",
                    {StoredMember("metadata", Metadata("5 GHz")), StoredMember("logic-1-1", Samples())},
                    "gives samplerate '5 GHz'"},
        SessionCase{"SampleRateOfNoUnit",
                    {StoredMember("metadata", Metadata("10 parsecs")), StoredMember("logic-1-1", Samples())},
                    "gives samplerate '10 parsecs'"},
        SessionCase{"ChunkWithLeadingZero",
                    {StoredMember("metadata", Metadata()), StoredMember("logic-1-1", Samples()),
                     StoredMember("logic-1-01", Samples())},
                    "has a member 'logic-1-01', which is no chunk name"},
        SessionCase{"ChunkWithSign",
                    {StoredMember("metadata", Metadata()), StoredMember("logic-1-+1", Samples())},
                    "has a member 'logic-1-+1', which is no chunk name"},
        SessionCase{"ChunkTwice",
                    {StoredMember("metadata", Metadata()), StoredMember("logic-1-1", Samples()),
                     StoredMember("logic-1-1", Samples())},
                    "holds logic-1-1 twice"},
        SessionCase{"ChunkMissing",
                    {StoredMember("metadata", Metadata()), StoredMember("logic-1-1", Samples()),
                     StoredMember("logic-1-3", Samples())},
                    "has chunks up to logic-1-3 but no logic-1-2"},
        SessionCase{"LzmaMetadata", {With(StoredMember("metadata", Metadata()), kLzma)},
                    "has metadata that is compressed with LZMA (method 14), which this candev's libzip cannot read"},
        SessionCase{"LzmaChunk",
                    {StoredMember("metadata", Metadata()), With(StoredMember("logic-1-1", Samples()), kLzma)},
                    "logic-1-1 of '"},
        SessionCase{"EncryptedMetadata", {With(StoredMember("metadata", Metadata()), kStored, kEncryptedFlag)},
                    "has metadata that is encrypted"},
        SessionCase{"NoMetadata", {StoredMember("logic-1-1", Samples())}, "without the metadata of a sigrok session"},
        SessionCase{"LongProbeName",
                    {StoredMember("metadata", Metadata("10 MHz", kLongName)), StoredMember("logic-1-1", Samples())},
                    "--channel 'nope' is no channel of this session; it has pppp"}),
    [](const ::testing::TestParamInfo<SessionCase>& p) { return std::string(p.param.name); });

// The largest resident memory of the tool run with args, in KiB, and its
// status: measured by a fresh interpreter that runs it, so that nothing of
// this test program's own memory (under Valgrind, large) is counted.
std::pair<long, int> PeakResidentKiB(const std::vector<std::string>& args) {
    std::string list;
    // Each argument becomes a Python string in single quotes inside a shell string in double
    // quotes, so arguments must be free of quotes, backslashes and dollar signs.
    for (const std::string& arg : args) list += "'" + arg + "',";
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, which
    // subprocess.run sees to before the usage is read.
    const RunResult run = RunShell("/usr/bin/python3 -c \"import resource, subprocess, sys; "
                                   "s = subprocess.run(['" CANDEV_CLI_PATH "', " + list + "], stdout=subprocess.DEVNULL, "
                                   "stderr=subprocess.DEVNULL).returncode; "
                                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, s)\"");
    // These values stay when the interpreter fails and prints nothing to parse, so the caller sees
    // a failed measurement and not a small one.
    long kib = -1;
    int status = -1;
    std::sscanf(run.out.c_str(), "%ld %d", &kib, &status);
    return {kib, status};
}

// A 2 MB session whose metadata inflates to 2 GiB, stated or not: refused in a few megabytes.
TEST(SessionBomb, StaysInBoundedMemory) {
    const std::string folder = MakeTempFolder();
    std::ofstream(folder + "/bomb.sr", std::ios::binary) << RawZip({DeflatedZeros("metadata", 1u << 31)});
    // States 64 bytes for the same 2 GiB, so a check of the stated size alone lets it through and
    // the limit must hold while inflating.
    std::ofstream(folder + "/lying.sr", std::ios::binary) << RawZip({Sized(DeflatedZeros("metadata", 1u << 31), 64)});
    for (const char* name : {"/bomb.sr", "/lying.sr"}) {
        const auto [kib, status] = PeakResidentKiB({"decode", folder + name, "--bitrate", "500k"});
        EXPECT_EQ(status, 2) << name;
        // Without this a failed measurement of -1 would pass the upper bound below.
        EXPECT_GT(kib, 0) << name;
        EXPECT_LT(kib, kMaxResidentKiB) << name;
    }
    std::filesystem::remove_all(folder);
}

// A session made by hand, as sigrok reads it: a fraction of its unit.
TEST(SessionSampleRate, AFractionOfItsUnit) {
    const std::string folder = MakeTempFolder();
    std::ofstream(folder + "/s.sr", std::ios::binary)
        << RawZip({StoredMember("metadata", Metadata("1.5 MHz")), StoredMember("logic-1-1", Samples())});
    // At 1500000 samples/s and 50 kbit/s a bit is 30 samples long. No channel is named, as the
    // session has a single probe.
    const RunResult run = RunCandev({"decode", folder + "/s.sr", "--bitrate", "50k"});
    // The output is already held in run, so the folder can go before the checks.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": 1500000 samples/s, sigrok session"), std::string::npos) << run.out;
}

struct RateText {
    const char* text;
    uint64_t rate;  // 0: refused
};
// The quotes make leading and trailing spaces and the empty text visible in a failure.
void PrintTo(const RateText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SampleRateText : public ::testing::TestWithParam<RateText> {};

TEST_P(SampleRateText, IsReadExactlyOrNotAtAll) {
    EXPECT_EQ(capture::ParseSampleRateText(GetParam().text), GetParam().rate) << GetParam().text;
}

// The limit is tried from both sides: 4.294967295 GHz is exactly 4294967295 Hz and is read, while
// 4294967296 Hz is refused. 1.0000000001 GHz would be 1000000000.1 Hz, no whole number, so it
// gives 0 instead of being rounded. 18446744073709551616 is 2 to the power of 64 and would wrap to
// 0.
INSTANTIATE_TEST_SUITE_P(Candev, SampleRateText,
                         ::testing::Values(RateText{"10 MHz", 10000000}, RateText{" 250 kHz ", 250000},
                                           RateText{"12345 Hz", 12345}, RateText{"12345", 12345},
                                           RateText{"1G", 1000000000}, RateText{"1.5 MHz", 1500000},
                                           RateText{"4.294967295 GHz", 4294967295}, RateText{"4294967295 Hz", 4294967295},
                                           RateText{"4294967296 Hz", 0}, RateText{"4.3 GHz", 0},
                                           RateText{"18446744074 GHz", 0}, RateText{"18446744073709551616 Hz", 0},
                                           RateText{"0.5 Hz", 0}, RateText{"1.0000000001 GHz", 0},
                                           RateText{"1. MHz", 0}, RateText{"1e6 Hz", 0}, RateText{"-1 Hz", 0},
                                           RateText{"10 THz", 0}, RateText{"", 0}));

// The writer's sample rate read back as written, for every rate the tool takes.
TEST(SampleRateText, RoundTrips) {
    // Includes both sides of the step from Hz to kHz, a rate that is a fraction of MHz, and the
    // smallest and largest rates allowed.
    for (const uint64_t rate : {uint64_t{1}, uint64_t{999}, uint64_t{1000}, uint64_t{1500000}, uint64_t{100000000},
                                uint64_t{1000000000}, uint64_t{4000000000}, uint64_t{4294967295}}) {
        EXPECT_EQ(capture::ParseSampleRateText(capture::SampleRateText(rate)), rate) << rate;
    }
}

}  // namespace
}  // namespace candev::cli::test
