// What `candev decode` makes of its input before decoding, run as a user
// runs it: a file that is no capture refused in one line naming the tool
// that reads it; --bitrate auto measuring the rate from the edges (from a
// file, a pipe or a session); a stated rate the edges contradict warned of.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::cli::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 10;
constexpr int kIdleBits = 11;

// kFrames times 123#1122 as the bus carries it (ACK slot dominant), with
// idle bus around each, at samplesPerBit (a fraction allowed: sample i
// holds bit i / samplesPerBit); each sample is recessive or dominant.
std::vector<uint8_t> BusCapture(double samplesPerBit, uint8_t recessive = 1, uint8_t dominant = 0) {
    FrameBits bits;
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    BuildFrame(bits, image.data());
    const int32_t ackSlot = FindTag(bits, ACK_SLOT);
    std::vector<bool> levels(kIdleBits, true);
    for (int n = 0; n < kFrames; ++n) {
        for (int32_t i = 0; i < bits.stuffed.count; ++i) levels.push_back(i != ackSlot && GetBit(bits.stuffed, i) != 0);
        levels.insert(levels.end(), kIdleBits, true);
    }
    std::vector<uint8_t> samples;
    for (size_t i = 0;; ++i) {
        const auto bit = static_cast<size_t>(static_cast<double>(i) / samplesPerBit);
        if (bit >= levels.size()) break;
        samples.push_back(levels[bit] ? recessive : dominant);
    }
    return samples;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The rate after "decoding at " in the note, or 0.
double DecodedRate(const std::string& err) {
    const size_t at = err.find("decoding at ");
    return at == std::string::npos ? 0 : std::strtod(err.c_str() + at + 12, nullptr);
}

class DecodeInput : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTempFolder(); }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::string folder_;
};

// Each kind of file that is no capture: made as a user would make it, named
// for what it is, with the command or tool that reads it; status 2, one line.
struct NotACaptureCase {
    const char* name;
    const char* file;
    std::vector<std::string> make;  // candev arguments writing it, with {} for the file; or none
    const char* text;               // else the file's text
    const char* words;
};
void PrintTo(const NotACaptureCase& c, std::ostream* os) { *os << c.name; }

class NotACaptureIsRefused : public DecodeInput, public ::testing::WithParamInterface<NotACaptureCase> {
protected:
    std::string Make() {
        const NotACaptureCase& c = GetParam();
        const std::string file = Path(c.file);
        if (c.make.empty()) {
            WriteBytes(file, std::vector<uint8_t>(c.text, c.text + std::string(c.text).size()));
            return file;
        }
        std::vector<std::string> args;
        for (const std::string& a : c.make) args.push_back(a == "{}" ? file : a);
        const RunResult made = RunCandev(args);
        EXPECT_EQ(made.status, 0) << made.err;
        if (!fs::exists(file)) WriteBytes(file, std::vector<uint8_t>(made.out.begin(), made.out.end()));
        return file;
    }
};

TEST_P(NotACaptureIsRefused, NamingWhatReadsIt) {
    const std::string file = Make();
    const RunResult run = RunCandev({"decode", file, "--bitrate", "500k", "--sample-rate", "10M"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("candev: '" + file + "' looks like ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}


INSTANTIATE_TEST_SUITE_P(
    Candev, NotACaptureIsRefused,
    ::testing::Values(
        NotACaptureCase{"CandumpLog", "bus.log", {"frame", "123#1122", "--format", "candump", "--output", "{}"}, "",
                        "a candump log (can-utils), frames already decoded, not a capture of samples: replay it with "
                        "canplayer"},
        NotACaptureCase{"Vcd", "frame.vcd", {"frame", "123#1122", "--vcd", "{}"}, "",
                        "a VCD waveform (as candev frame --vcd writes), not a capture of samples: make it a sigrok "
                        "session and decode that: sigrok-cli -i"},
        NotACaptureCase{"Pcap", "bus.pcap", {"frame", "123#1122", "--format", "pcap", "--output", "{}"}, "",
                        "a pcap file of traffic"},
        NotACaptureCase{"JsonLines", "bus.jsonl", {"scenario", "bus-off", "--format", "jsonl", "--duration", "1"}, "",
                        "JSON lines"},
        NotACaptureCase{"CandevJson", "frame.json", {"frame", "123#1122", "--json"}, "",
                        "candev's own JSON output (candev.frame/1)"},
        NotACaptureCase{"Scenario", "ecu.json", {},
                        "{\n  \"name\": \"ecu\",\n  \"nodes\": [{\"name\": \"ecu\", \"frames\": [{\"frame\": \"123#11\"}]}]\n}\n",
                        "a scenario in JSON, not a capture of samples: run it with candev scenario"},
        NotACaptureCase{"Svg", "frame.svg", {"frame", "123#1122", "--svg", "{}"}, "", "an SVG picture"},
        NotACaptureCase{"Text", "notes.txt", {}, "Bus capture from the test bench, 500 kbit/s.\nSee bus.bin.\n",
                        "text (its first line: 'Bus capture from the test bench, 500 kbi...')"}),
    [](const ::testing::TestParamInfo<NotACaptureCase>& p) { return std::string(p.param.name); });

// From standard input too, before --bitrate auto reads on.
TEST_F(DecodeInput, NotACaptureFromStandardInputIsRefused) {
    const std::string log = "(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 7FF#R\n";
    WriteBytes(Path("bus.log"), std::vector<uint8_t>(log.begin(), log.end()));
    const RunResult run =
        RunShell(CandevCommand({"decode", "-", "--bitrate", "auto", "--sample-rate", "10M"}) + " < '" + Path("bus.log") + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("candev: standard input looks like a candump log", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("canplayer -I FILE"), std::string::npos) << run.err;
}

// Genuine captures of every shape are decoded as before.
struct CaptureCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> options;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class GenuineCaptureIsDecoded : public DecodeInput, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(GenuineCaptureIsDecoded, EveryFrame) {
    WriteBytes(Path("c.bin"), GetParam().bytes);
    std::vector<std::string> args = {"decode", Path("c.bin"), "--bitrate", "500k", "--sample-rate", "10M",
                                     "--format", "candump"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const RunResult run = RunCandev(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, " can0 123#1122\n"), size_t{kFrames}) << run.out;
    EXPECT_EQ(run.err, "");
}

// Eight probes with CAN on probe 3 and the others held or toggling.
std::vector<uint8_t> AnalyserBytes() {
    std::vector<uint8_t> bytes = BusCapture(20, 0x08, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(bytes[i] | 0x60 | (i & 1u) | (i >> 3 & 2u));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Candev, GenuineCaptureIsDecoded,
    ::testing::Values(CaptureCase{"ZeroAndOneBytes", BusCapture(20), {}},
                      CaptureCase{"ZeroAndFfBytes", BusCapture(20, 0xFF, 0), {}},
                      CaptureCase{"AsciiDigits", BusCapture(20, '1', '0'), {}},
                      CaptureCase{"AnalyserProbes", AnalyserBytes(), {"--channel", "3"}}),
    [](const ::testing::TestParamInfo<CaptureCase>& p) { return std::string(p.param.name); });

// --bitrate auto: the rate the edges give, snapped to the standard rate
// within 2 %, else the measured one; every frame decoded at it.
struct AutoCase {
    const char* name;
    uint32_t bitRate;     // the bus's
    uint32_t sampleRate;
    uint32_t decodedAt;   // 0: the measured rate, within 0.5 % of bitRate
};
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

class AutoBitRate : public DecodeInput, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutoBitRate, IsMeasuredAndSaid) {
    const AutoCase& c = GetParam();
    WriteBytes(Path("c.bin"), BusCapture(static_cast<double>(c.sampleRate) / c.bitRate));
    const std::string rate = std::to_string(c.sampleRate);
    const RunResult run =
        RunCandev({"decode", Path("c.bin"), "--bitrate", "auto", "--sample-rate", rate, "--format", "candump"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("candev: --bitrate auto: the capture's edges give ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    if (c.decodedAt != 0) {
        EXPECT_NE(run.err.find("decoding at " + std::to_string(c.decodedAt) + " bit/s, the standard rate within 2 %"),
                  std::string::npos)
            << run.err;
    } else {
        EXPECT_NE(run.err.find("no standard rate within 2 %"), std::string::npos) << run.err;
        EXPECT_NEAR(DecodedRate(run.err), c.bitRate, c.bitRate * 0.005) << run.err;
    }
    EXPECT_EQ(Count(run.out, " can0 123#1122\n"), size_t{kFrames}) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Candev, AutoBitRate,
                         ::testing::Values(AutoCase{"At125k", 125000, 10000000, 125000},
                                           AutoCase{"At250k", 250000, 10000000, 250000},
                                           AutoCase{"At500k", 500000, 10000000, 500000},
                                           AutoCase{"At1M", 1000000, 10000000, 1000000},
                                           AutoCase{"At1MThreeSamplesPerBit", 1000000, 3000000, 1000000},
                                           AutoCase{"At500kOnePercentFast", 505000, 10000000, 500000},
                                           AutoCase{"At83k333", 83333, 1000000, 83333},
                                           AutoCase{"AtAnOdd300k", 300000, 10000000, 0},
                                           AutoCase{"AtAnOdd400k", 400000, 10000000, 0}),
                         [](const ::testing::TestParamInfo<AutoCase>& p) { return std::string(p.param.name); });

// Streamed through a pipe: the prefix read first, then decoded with the rest,
// as from the file.
TEST_F(DecodeInput, AutoBitRateOfAStream) {
    for (const double samplesPerBit : {20.0, 33.3333}) {
        WriteBytes(Path("c.bin"), BusCapture(samplesPerBit));
        const std::vector<std::string> args = {"decode", "-", "--bitrate", "auto", "--sample-rate", "10M", "--format",
                                               "candump"};
        const RunResult piped = RunShell("cat '" + Path("c.bin") + "' | " + CandevCommand(args));
        std::vector<std::string> fromFile = args;
        fromFile[1] = Path("c.bin");
        const RunResult run = RunCandev(fromFile);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(Count(piped.out, " can0 123#1122\n"), size_t{kFrames}) << piped.out;
        EXPECT_EQ(piped.out, run.out);
        EXPECT_EQ(piped.err, run.err);
    }
}

TEST_F(DecodeInput, AutoBitRateReadsASessionsRateAndChannel) {
    ASSERT_EQ(RunCandev({"frame", "123#1122", "--bitrate", "125k", "--sr", Path("f.sr"), "--sample-rate", "10M"}).status, 0);
    const RunResult run = RunCandev({"decode", Path("f.sr"), "--bitrate", "auto", "--channel", "can", "--format", "candump"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("decoding at 125000 bit/s"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.out, " can0 123#1122\n"), 1u) << run.out;
}

// A disturbance inside a bit (a glitch of a fifth of a bit) neither moves
// the measured rate nor contradicts the stated one.
TEST_F(DecodeInput, AGlitchLeavesTheBitRateAlone) {
    ASSERT_EQ(RunCandev({"frame", "123#1122", "--crc-mask", "0x4000", "--window", "40,20", "--sr", Path("g.sr")}).status, 0);
    const RunResult measured = RunCandev({"decode", Path("g.sr"), "--bitrate", "auto", "--format", "candump"});
    EXPECT_EQ(measured.status, 0) << measured.err;
    EXPECT_NE(measured.err.find("decoding at 500000 bit/s"), std::string::npos) << measured.err;
    const RunResult stated = RunCandev({"decode", Path("g.sr"), "--bitrate", "500k", "--format", "candump"});
    EXPECT_EQ(stated.status, 0) << stated.err;
    EXPECT_EQ(stated.err, "");
    EXPECT_EQ(stated.out, measured.out);
}

TEST_F(DecodeInput, AutoBitRateWithoutEdgesAsksForTheRate) {
    WriteBytes(Path("quiet.bin"), std::vector<uint8_t>(100000, 1));
    const RunResult run = RunCandev({"decode", Path("quiet.bin"), "--bitrate", "auto", "--sample-rate", "10M"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "candev: --bitrate auto: 0 edge spacings in the first 100000 samples, too few to measure the bit rate (at "
              "least 16: a quiet bus, or the wrong --channel?); give it with --bitrate, for instance --bitrate 500k\n");
}

TEST_F(DecodeInput, AutoBitRateBelowTwoSamplesPerBitIsRefused) {
    std::vector<uint8_t> toggling(1000);
    for (size_t i = 0; i < toggling.size(); ++i) toggling[i] = static_cast<uint8_t>(i & 1u);
    WriteBytes(Path("fast.bin"), toggling);
    const RunResult run = RunCandev({"decode", Path("fast.bin"), "--bitrate", "auto", "--sample-rate", "10M"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("1.00 samples per bit over"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("below the 2 samples per bit a capture needs"), std::string::npos) << run.err;
}

// A stated rate that the edges contradict by more than 2 % is warned of,
// with the measured rate; decoding goes on at the stated one.
struct StatedCase {
    const char* name;
    const char* stated;
    const char* warning;  // in stderr; nullptr: none
};
void PrintTo(const StatedCase& c, std::ostream* os) { *os << c.name; }

class StatedBitRate : public DecodeInput, public ::testing::WithParamInterface<StatedCase> {};

TEST_P(StatedBitRate, IsCheckedAgainstTheEdges) {
    WriteBytes(Path("c.bin"), BusCapture(20));  // 500 kbit/s at 10 MS/s
    const StatedCase& c = GetParam();
    // The half-rate case from a pipe as well: the edges are watched as they are decoded.
    const bool alsoPiped = std::string(c.name) == "HalfTheRate";
    for (const bool piped : {false, true}) {
        if (piped && !alsoPiped) break;
        const std::vector<std::string> args = {"decode", piped ? "-" : Path("c.bin"), "--bitrate", c.stated,
                                               "--sample-rate", "10M", "--format", "candump"};
        const RunResult run = piped ? RunShell(CandevCommand(args) + " < '" + Path("c.bin") + "'") : RunCandev(args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.warning == nullptr) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(Count(run.out, " can0 123#1122\n"), size_t{kFrames}) << run.out;
        } else {
            EXPECT_EQ(run.err.rfind("candev: warning: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
            EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Candev, StatedBitRate,
    ::testing::Values(StatedCase{"Agrees", "500k", nullptr}, StatedCase{"OnePercentOff", "505k", nullptr},
                      StatedCase{"HalfTheRate", "250k",
                                 "--bitrate 250000 is 50.0 % off the 500000 bit/s the capture's edges give (20.00 samples "
                                 "per bit over"},
                      StatedCase{"FourPercentOff", "520k", "--bitrate 520000 is 4.0 % off the 500000 bit/s"},
                      StatedCase{"TwiceTheRate", "1M", "decoding at 1000000 bit/s as given (--bitrate auto decodes at "
                                                       "the measured rate)"}),
    [](const ::testing::TestParamInfo<StatedCase>& p) { return std::string(p.param.name); });

TEST_F(DecodeInput, AStatedRateIsCheckedInASessionToo) {
    ASSERT_EQ(RunCandev({"frame", "123#1122", "--sr", Path("f.sr"), "--sample-rate", "10M"}).status, 0);
    const RunResult run = RunCandev({"decode", Path("f.sr"), "--bitrate", "125k"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("candev: warning: --bitrate 125000 is 75.0 % off the 500000 bit/s"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace candev::cli::test
