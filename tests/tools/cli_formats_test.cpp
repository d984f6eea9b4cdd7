// candev's traffic formats and JSON as a user gets them: decode's JSON lines
// and JSON object, standard input, timing and demo as JSON, failed writes,
// and decode's memory on endless input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::json;

class CaptureFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTempFolder();
        capture_ = folder_ + "/c.bin";
        WriteBytes(capture_, ExampleCapture());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::vector<std::string> Decode(std::vector<std::string> more) const {
        std::vector<std::string> args = {"decode", capture_, "--bitrate", "500k", "--sample-rate", "10M"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string folder_;
    std::string capture_;
};

TEST_F(CaptureFile, JsonLinesOnePerFrameOrError) {
    const RunResult run = RunCandev(Decode({"--format", "jsonl"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              R"({"type":"frame","timeNs":40000,"startSample":400,"endSample":1637,"notation":"123#1122","identifier":291,)"
              R"("extended":false,"remote":false,"dlc":2,"data":[17,34],"acknowledged":true})"
              "\n"
              R"({"type":"error","timeNs":204000,"startSample":2040,"endSample":2857,"kind":"stuff","field":"CRC",)"
              R"("index":4,"stuff":true,"position":40,"flagStart":41,"detector":"receiver","identifier":291})"
              "\n"
              // What followed the error, as the receiver took it: the capture
              // carries the frame's own bits on where the flag would be.
              R"({"type":"error-flag","timeNs":287700,"sample":2877,"position":41,"dominantBits":3})"
              "\n"
              R"({"type":"error-delimiter","timeNs":299700,"sample":2997,"position":47})"
              "\n"
              R"({"type":"further-error","timeNs":301700,"sample":3017,"position":48,"kind":"form","index":1})"
              "\n"
              R"({"type":"error-flag","timeNs":303700,"sample":3037,"position":49,"dominantBits":1})"
              "\n"
              R"({"type":"error-delimiter","timeNs":315700,"sample":3157,"position":55})"
              "\n"
              R"({"type":"intermission","timeNs":331700,"sample":3317,"position":63})"
              "\n"
              R"({"type":"bus-idle","timeNs":337700,"sample":3377,"position":66})"
              "\n");
}

TEST_F(CaptureFile, JsonObjectWithSettingsEventsAndCounts) {
    const RunResult run = RunCandev(Decode({"--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const Json j = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << run.out;
    EXPECT_EQ(j["sampleRate"], 10000000);
    EXPECT_EQ(j["bitRate"], 500000);
    EXPECT_EQ(j["channel"], 0);
    // The frame, the error, then what the bus did after the error: the
    // capture carries the frame's own bits on where the flag would be.
    ASSERT_GE(j["events"].size(), 3u);
    EXPECT_EQ(j["events"][0]["notation"], "123#1122");
    EXPECT_EQ(j["events"][1]["kind"], "stuff");
    EXPECT_EQ(j["events"][2]["type"], "error-flag");
    EXPECT_EQ(j["events"][2]["position"], 41);
    EXPECT_EQ(j["events"][2]["dominantBits"], 3);
    EXPECT_EQ(j["events"].back()["type"], "bus-idle");
    EXPECT_EQ(j["samples"], 3680);
    EXPECT_EQ(j["frames"], 2);
    EXPECT_EQ(j["withoutError"], 1);
    EXPECT_EQ(j["neverIdle"], false);
}

// "-" reads standard input: the same frames as from the file.
TEST_F(CaptureFile, StandardInput) {
    const RunResult file = RunCandev(Decode({"--format", "candump"}));
    const RunResult piped = RunShell(
        CandevCommand({"decode", "-", "--bitrate", "500k", "--sample-rate", "10M", "--format", "candump"}) + " < '" +
        capture_ + "'");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, file.out);
    EXPECT_NE(piped.out.find("can0 123#1122"), std::string::npos);
}

// A zip archive needs random access: a sigrok session is read from a file.
TEST_F(CaptureFile, SigrokSessionNotFromStandardInput) {
    ASSERT_EQ(RunCandev({"frame", "123#11", "--sr", folder_ + "/f.sr"}).status, 0);
    const RunResult run =
        RunShell(CandevCommand({"decode", "-", "--bitrate", "500k"}) + " < '" + folder_ + "/f.sr'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "candev: a sigrok session is read from a file, not from standard input\n");
}

// The session of an injection is the bus as the instrument drives it, its
// whole pattern whatever happens, with the receiver's flag: a toggled data
// bit gives the CRC error flag from the bit after the ACK delimiter
// (ISO 11898-1), not a reacting transmitter's ACK error flag before it.
TEST_F(CaptureFile, SessionOfAnInjectionCarriesTheReceiversFlag) {
    ASSERT_EQ(RunCandev({"frame", "123#1122", "--toggle", "DATA", "--sr", folder_ + "/t.sr"}).status, 0);
    const RunResult run = RunCandev({"decode", folder_ + "/t.sr", "--bitrate", "500k"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frame 1  samples 2200-13174 (22.00-131.74 us)\n"
                           "  error: crc error at bit 55 (EOF index 0), error flag from bit 55,\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("18800 samples (188.00 us); 1 frame"), std::string::npos) << run.out;
}

TEST_F(CaptureFile, OutputFile) {
    const RunResult run = RunCandev(Decode({"--format", "candump", "--output", folder_ + "/c.log"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadText(folder_ + "/c.log"),
              "(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 20000088#0000040800000000\n");
}

// A full disk is an error: status 2 and a message, for every output.
TEST_F(CaptureFile, FailedWritesAreReported) {
    for (const char* format : {"text", "candump", "jsonl"}) {
        const RunResult run = RunShell(CandevCommand(Decode({"--format", format})) + " > /dev/full");
        EXPECT_EQ(run.status, 2) << format;
        EXPECT_EQ(run.err, "candev: cannot write standard output: No space left on device\n") << format;
        const RunResult toFile = RunCandev(Decode({"--format", format, "--output", "/dev/full"}));
        EXPECT_EQ(toFile.status, 2) << format;
        EXPECT_EQ(toFile.err, "candev: cannot write '/dev/full': No space left on device\n") << format;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frame", "123#11"}, {"frame", "123#11", "--json"}, {"timing", "0x1C00"}}) {
        const RunResult run = RunShell(CandevCommand(args) + " > /dev/full");
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
}

// Endless dominant input: one error, then the hint; memory stays a few
// megabytes whatever the input's size.
TEST(DecodeStreams, EndlessInputInBoundedMemory) {
    constexpr long kInputMiB = 128;
    constexpr long kMaxResidentKiB = 96 * 1024;
    const std::string out = MakeTempFolder() + "/out.txt";
    const std::string command = "head -c " + std::to_string(kInputMiB) + "M /dev/zero | " +
                                CandevCommand({"decode", "-", "--bitrate", "500k", "--sample-rate", "10M"}) + " > '" +
                                out + "'";
    // This run's peak alone: the shell and what it waited for, not every
    // child the test program has had.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = ReadText(out);
    EXPECT_NE(text.find("134217728 samples"), std::string::npos) << text;
    EXPECT_NE(text.find("hint: after its last error the bus never stayed recessive"), std::string::npos);
    // Under Valgrind the forked copy of this program, before it becomes the
    // shell, is larger than the limit itself: the peak says nothing there.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::string(preload).find("vgpreload") == std::string::npos) {
        EXPECT_LT(usage.ru_maxrss, kMaxResidentKiB);
    }
}

TEST_F(CaptureFile, SamplePointWithDecimals) {
    const RunResult run = RunCandev(Decode({"--sample-point", "62.5"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("500000 bit/s, sample point 62.5 %"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  123#1122  standard data frame, CRC 0x04B7 ok, acknowledged\n"), std::string::npos);
}

TEST(Version, NamesTheTool) {
    const RunResult run = RunCandev({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("candev ", 0), 0u) << run.out;
}

// 1G samples/s: 2000 samples per bit at 500 kbit/s.
TEST(FrameSession, SampleRateWithGigaSuffix) {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"frame", "123#11", "--sr", folder + "/f.sr", "--sample-rate", "1G"});
    const RunResult back = RunCandev({"decode", folder + "/f.sr", "--bitrate", "500k"});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(channel can, 1000000000 samples/s)"), std::string::npos) << run.out;
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("  123#11  standard data frame"), std::string::npos) << back.out;
}

struct WarningCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> warnings;
};

class InjectionWarning : public ::testing::TestWithParam<WarningCase> {};

// The frame is still shown (exit status 0); stderr tells what the instrument
// will really do.
TEST_P(InjectionWarning, TellsWhatTheInstrumentDoes) {
    std::vector<std::string> args = {"frame", "123#11"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult run = RunCandev(args);
    EXPECT_EQ(run.status, 0);
    std::string lines;
    for (const std::string& warning : GetParam().warnings) lines += "candev: warning: " + warning + "\n";
    EXPECT_EQ(run.err, lines);
    args.push_back("--json");
    const RunResult json = RunCandev(args);
    EXPECT_EQ(Json::parse(json.out)["warnings"], Json(GetParam().warnings));
}

INSTANTIATE_TEST_SUITE_P(
    Candev, InjectionWarning,
    ::testing::Values(
        WarningCase{"IdMaskBeyondTheIdentifier", {"--id-mask", "0x800"},
                    {"--id-mask 0x800 has bits beyond the 11 identifier bits of this frame; the instrument disturbs no "
                     "bit for them"}},
        WarningCase{"DataMaskBeyondTheData", {"--data-mask", "0x100"},
                    {"--data-mask 0x100 has bits beyond the 8 data bits of this frame; the instrument disturbs no bit "
                     "for them"}},
        WarningCase{"WindowWithoutMask", {"--window", "10,20"},
                    {"--window has no effect: no --id-mask, --dlc-mask, --data-mask, --crc-mask or --random-percent "
                     "disturbs a bit"}},
        WarningCase{"BitTimeBeyondSixteenBits", {"--bitrate", "1000", "--crc-mask", "1"},
                    {"bit rate 1000 bit/s: its bit time of 100000 ticks does not fit the instrument's 16-bit field "
                     "(1526 bit/s or more); the instrument keeps 34464 ticks and sends at 2901 bit/s"}},
        WarningCase{"WindowRoundsToZeroTicks", {"--bitrate", "100M", "--crc-mask", "1", "--window", "10,20"},
                    {"100000000 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1",
                     "--window 10,20 at 100000000 bit/s: the length rounds to 0 of the bit's 1 ticks, which the "
                     "instrument takes as up to the end of the bit: it disturbs from tick 0 to the end"}},
        // ISO 11898-1: classical CAN runs at 1 Mbit/s at most.
        WarningCase{"BitRateAboveClassicalCan", {"--bitrate", "2M"},
                    {"2000000 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1"}}),
    [](const ::testing::TestParamInfo<WarningCase>& p) { return std::string(p.param.name); });

TEST(InjectionWarning, NoneForOptionsThatFit) {
    const RunResult run = RunCandev({"frame", "123#1122", "--crc-mask", "0x4000", "--window", "80,20", "--bitrate", "1526"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(TimingJson, WordAndBitRate) {
    const RunResult word = RunCandev({"timing", "0x1C00", "--json"});
    ASSERT_EQ(word.status, 0) << word.err;
    const Json w = Json::parse(word.out);
    EXPECT_EQ(w["bitRate"], 500000);
    EXPECT_EQ(w["samplePoint"], 0.875);
    EXPECT_EQ(w["fields"], Json::parse(R"({"brp":0,"sjw":0,"tseg1":12,"tseg2":1,"sam":0})"));
    EXPECT_EQ(w["sampleMemory"]["segmentLength"], 72000);
    const RunResult rate = RunCandev({"timing", "--bitrate", "500k", "--json"});
    ASSERT_EQ(rate.status, 0) << rate.err;
    const Json r = Json::parse(rate.out);
    ASSERT_FALSE(r["words"].empty());
    EXPECT_EQ(r["words"][0]["word"], 0x1C00);
    EXPECT_EQ(r["exact"], true);
    EXPECT_EQ(r["words"][0]["errorPpm"], 0.0);
    // 4 quanta per bit gives 500 kbit/s too, but lies outside ISO 11898-1's 8 to 25: listed last.
    EXPECT_EQ(r["words"].back()["quantaPerBit"], 4);
    EXPECT_EQ(r["words"].back()["withinIso11898"], false);
}

// No exact word: the nearest within the tolerance, with their error.
TEST(TimingJson, NearestWordsWithinTheTolerance) {
    const RunResult near = RunCandev({"timing", "--bitrate", "83333", "--json"});
    ASSERT_EQ(near.status, 0) << near.err;
    const Json n = Json::parse(near.out);
    EXPECT_EQ(n["exact"], false);
    EXPECT_EQ(n["tolerancePpm"], 5000);
    ASSERT_FALSE(n["words"].empty());
    EXPECT_EQ(n["words"][0]["word"], 0x1C05);  // BRP 5, 16 quanta: 83333.3 bit/s
    EXPECT_NEAR(n["words"][0]["errorPpm"].get<double>(), 4.0, 0.01);
    for (const Json& w : n["words"]) EXPECT_LE(std::fabs(w["errorPpm"].get<double>()), 5000.0) << w;
    // Nothing within 0.5 %: exit status 1, an empty list on stdout, or the nearest named on stderr.
    const RunResult none = RunCandev({"timing", "--bitrate", "990k", "--json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(Json::parse(none.out)["words"], Json::array());
    const RunResult text = RunCandev({"timing", "--bitrate", "990k"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "candev: no timing word gives 990000 bit/s within 0.5 %; the nearest, 0x0500, gives "
                        "1000000.0 bit/s (+10101 ppm): allow it with --tolerance 1.02\n");
    const RunResult wider = RunCandev({"timing", "--bitrate", "990k", "--tolerance", "1.02", "--json"});
    ASSERT_EQ(wider.status, 0) << wider.err;
    EXPECT_EQ(Json::parse(wider.out)["words"][0]["word"], 0x0500);
    // Below the slowest word (0xFFFF, 5000 bit/s) no tolerance reaches.
    const RunResult slow = RunCandev({"timing", "--bitrate", "1000"});
    EXPECT_EQ(slow.status, 1);
    EXPECT_EQ(slow.err, "candev: no timing word gives 1000 bit/s within 0.5 %; the nearest, 0x7F3F, gives 5000.0 "
                        "bit/s (+4000000 ppm): beyond the 10 % --tolerance allows\n");
}

struct IsoCase {
    const char* name;
    std::vector<std::string> args;
    const char* warning;  // nullptr: none
};

class IsoRangeWarning : public ::testing::TestWithParam<IsoCase> {};

// ISO 11898-1: classical CAN has 8 to 25 time quanta per bit and runs at
// 1 Mbit/s at most. Beyond, each command that takes the word or rate still
// answers (exit status 0) and warns on stderr.
TEST_P(IsoRangeWarning, OnStderrOfEveryCommand) {
    const RunResult run = RunCandev(GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = GetParam().warning == nullptr ? "" : std::string("candev: warning: ") + GetParam().warning + "\n";
    EXPECT_EQ(run.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Candev, IsoRangeWarning,
    ::testing::Values(
        IsoCase{"WordOfFourQuanta", {"timing", "0x0103"},
                "timing word 0x0103: 4 time quanta per bit is outside the 8 to 25 of ISO 11898-1"},
        IsoCase{"WordOfEightQuanta", {"timing", "0x0501"}, nullptr},
        IsoCase{"WordOfTwentyFiveQuanta", {"timing", "0x7F00"}, nullptr},
        IsoCase{"WordOfOneMegabit", {"timing", "0x0500"}, nullptr},
        IsoCase{"RateAboveOneMegabit", {"timing", "--bitrate", "2M"},
                "2000000 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1"},
        IsoCase{"RateOfOneMegabit", {"timing", "--bitrate", "1M"}, nullptr},
        IsoCase{"FrameAboveOneMegabit", {"frame", "123#11", "--bitrate", "1000001"},
                "1000001 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1"}),
    [](const ::testing::TestParamInfo<IsoCase>& p) { return std::string(p.param.name); });

TEST(IsoRangeWarning, DecodeAboveOneMegabit) {
    const std::string folder = MakeTempFolder();
    const RunResult made = RunCandev({"frame", "123#11", "--bitrate", "2M", "--sr", folder + "/f.sr"});
    const RunResult run = RunCandev({"decode", folder + "/f.sr", "--bitrate", "2M"});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "candev: warning: 2000000 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1\n");
    EXPECT_NE(run.out.find("123#11"), std::string::npos) << run.out;
}

TEST(IsoRangeWarning, InTheTimingWordsJson) {
    const Json j = Json::parse(RunCandev({"timing", "0x0000", "--json"}).out);
    EXPECT_EQ(j["warnings"], Json::parse(R"(["timing word 0x0000: 3 time quanta per bit is outside the 8 to 25 of ISO 11898-1",
        "timing word 0x0000: 2666666 bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1"])"));
}

TEST(DemoJson, StepsAndFiles) {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"demo", "--json"}, folder);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json j = Json::parse(run.out);
    ASSERT_EQ(j["steps"].size(), 9u);
    EXPECT_EQ(j["steps"][5]["title"], "Send a frame and read it back");
    EXPECT_EQ(j["ok"], true);
    for (const char* kind : {"svg", "candump", "sigrok"}) EXPECT_TRUE(j["files"].contains(kind)) << kind;
}

}  // namespace
}  // namespace candev::cli::test
