// Bad input to candev: one line on stderr naming the bad part and how to
// write it, exit status 2, nothing on stdout, whatever the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"

namespace candev::cli::test {
namespace {

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* words;
};

void ExpectRejected(const BadInput& bad) {
    const RunResult run = RunCandev(bad.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(bad.words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

class BadInputIsRejected : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputIsRejected, WithStatus2AndOneLine) { ExpectRejected(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Candev, BadInputIsRejected,
    ::testing::Values(
        BadInput{"BadHex", {"frame", "123#11ZZ"}, "'Z' in data '11ZZ' is not a hex digit"},
        BadInput{"StandardIdTooLarge", {"frame", "800#11"},
                 "identifier 0x800 is too large for a standard frame (at most 0x7FF); use 8 hex digits"},
        BadInput{"ExtendedIdTooLarge", {"frame", "20000000#11"}, "at most 0x1FFFFFFF"},
        BadInput{"NineDataBytes", {"frame", "123#112233445566778899"}, "more than 8 bytes"},
        BadInput{"OddHexDigits", {"frame", "123#112"}, "odd number of hex digits"},
        BadInput{"UnknownField", {"frame", "123#11", "--toggle", "CRC+STUF"}, "unknown field 'STUF'"},
        BadInput{"FrameBitRateZero", {"frame", "123#11", "--bitrate", "0"}, "bit rate 0 is not allowed"},
        BadInput{"DecodeBitRateZero", {"decode", "x.bin", "--bitrate", "0", "--sample-rate", "1M"},
                 "bit rate 0 is not allowed"},
        BadInput{"TimingBitRateZero", {"timing", "--bitrate", "0"}, "bit rate 0 is not allowed"},
        BadInput{"UnreadableFile", {"decode", "/nonexistent/capture.bin", "--bitrate", "500k", "--sample-rate", "10M"},
                 "cannot read '/nonexistent/capture.bin'"},
        BadInput{"UnwritableSvg", {"frame", "123#11", "--svg", "/nonexistent/f.svg"}, "cannot write '/nonexistent/f.svg'"},
        BadInput{"BadMask", {"frame", "123#11", "--crc-mask", "0xG"}, "--crc-mask '0xG' is not a number"},
        BadInput{"BadWindow", {"frame", "123#11", "--window", "75"}, "--window '75' must be LOW,HIGH"},
        BadInput{"RepeatTooLarge", {"frame", "123#11", "--repeat", "256"}, "--repeat 256 is too large (at most 255)"},
        BadInput{"RawDlcWithoutEightBytes", {"frame", "123#11", "--dlc", "12"}, "needs eight data bytes"},
        BadInput{"BadTimingWord", {"timing", "0x1C000"}, "timing word '0x1C000' must be 16 bits in hex"},
        BadInput{"SampleRateTooLow", {"timing", "0x0000", "--sample-rate", "1000"}, "--sample-rate 59260 or more"},
        BadInput{"TooFewSamplesPerBit", {"decode", "x.bin", "--bitrate", "1M", "--sample-rate", "1M"},
                 "at least 2 samples per bit"},
        BadInput{"ChannelBeyondAByte", {"decode", "x.bin", "--bitrate", "1M", "--sample-rate", "10M", "--channel", "8"},
                 "--channel 8 is too large (at most 7)"},
        BadInput{"UnknownOption", {"frame", "123#11", "--frob"}, "--frob"},
        BadInput{"NoSubcommand", {}, "subcommand is required"},
        BadInput{"NoFrame", {"frame"}, "FRAME is required"},
        BadInput{"UnknownSubcommand", {"frob"}, "candev: unknown subcommand 'frob'; the subcommands are frame, timing"},
        BadInput{"UnknownHelpTopic", {"help", "frob"}, "candev help: no command 'frob'; the commands are frame, timing"},
        BadInput{"CliMessageNamesTheSubcommandsHelp", {"frame", "123#11", "--frob"},
                 "candev frame: the following argument was not expected: --frob; see candev frame --help"},
        BadInput{"NumberBeyond64BitsIsTooLarge", {"frame", "123#11", "--repeat", "99999999999999999999999"},
                 "--repeat 99999999999999999999999 is too large (at most 255)"},
        BadInput{"BitRateFinerThanOneBitPerSecond", {"timing", "--bitrate", "83.3333k"},
                 "bit rate '83.3333k' has a fraction of a bit/s; give whole bit/s"},
        BadInput{"BitRateFractionWithoutSuffix", {"frame", "123#11", "--bitrate", "83333.5"},
                 "bit rate '83333.5' has a fraction of a bit/s"},
        BadInput{"BitRateHalfANumber", {"decode", "x.bin", "--bitrate", "33.k", "--sample-rate", "10M"},
                 "bit rate '33.k' is not a number"},
        BadInput{"ToleranceBeyondTenPercent", {"timing", "--bitrate", "83333", "--tolerance", "10.5"},
                 "--tolerance '10.5' must be a percentage of the bit rate from 0 to 10"},
        BadInput{"ToleranceWithoutBitRate", {"timing", "0x1C00", "--tolerance", "1"}, "--tolerance goes with --bitrate"},
        BadInput{"BitRateTooLarge", {"frame", "123#11", "--bitrate", "200M"}, "bit rate 200M is too large; at most"},
        BadInput{"SampleRateTooLarge", {"timing", "0x1C00", "--sample-rate", "5G"},
                 "sample rate 5G is too large (at most 4294967295 samples/s)"},
        BadInput{"OverlongArgumentIsCut", {"frame", "123#" + std::string(100, 'Z')},
                 "'Z' in data 'ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ...' is not a hex digit"},
        BadInput{"PastedCandumpLine", {"frame", "(1703462400.000040) can0 123#1122"},
                 "this is a candump log line; the frame is 123#1122"},
        BadInput{"PastedCandumpLineUnquoted", {"frame", "(1703462400.000040)", "can0", "123#1122"},
                 "this is a candump log line; the frame is 123#1122"},
        BadInput{"SamplePointOutOfRange", {"decode", "x.bin", "--bitrate", "1M", "--sample-rate", "10M", "--sample-point", "100"},
                 "--sample-point '100' must be a percentage of the bit above 0 and below 100"},
        BadInput{"UnknownFormat", {"frame", "123#11", "--format", "asc"}, "--format 'asc' is not one of text, candump"},
        BadInput{"JsonAndFormat", {"frame", "123#11", "--json", "--format", "jsonl"}, "either --json or --format"},
        BadInput{"UnwritableOutput", {"frame", "123#11", "--format", "candump", "--output", "/nonexistent/f.log"},
                 "cannot write '/nonexistent/f.log': No such file or directory"}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

// Bad input around pcap and sigrok files, and a folder only a Linux host
// refuses: the native tool's cases (a build without libpcap or libzip says
// those are not built in).
class FileInputIsRejected : public ::testing::TestWithParam<BadInput> {};

TEST_P(FileInputIsRejected, WithStatus2AndOneLine) { ExpectRejected(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Candev, FileInputIsRejected,
    ::testing::Values(
        BadInput{"SessionTooLarge", {"frame", "123#11", "--bitrate", "10", "--sr", "/tmp/never.sr"},
                 "--sample-rate 100000000 is too large for this frame at 10 bit/s: 750000000 samples, at most 67108864"},
        BadInput{"SessionBelowTwoSamplesPerBit", {"frame", "123#11", "--sr", "/tmp/never.sr", "--sample-rate", "999k"},
                 "--sample-rate 999000 gives fewer than 2 samples per bit at 500000 bit/s"},
        BadInput{"UnwritablePcap", {"frame", "123#11", "--format", "pcap", "--output", "/nonexistent/f.pcap"},
                 "cannot write '/nonexistent/f.pcap'"},
        BadInput{"DemoFolderNotWritable", {"demo", "--dir", "/proc"}, "cannot write in '/proc'"},
        // Sixteen probes named but one byte a sample: channel 15 would read past the sample.
        BadInput{"SessionChannelBeyondItsSamples",
                 {"decode", CANDEV_GOLDEN_DIR "/sixteen_probes_one_byte.sr", "--bitrate", "100k", "--channel", "15"},
                 "--channel 15 is too large (at most 7)"},
        BadInput{"NotASigrokSession", {"decode", CANDEV_GOLDEN_DIR "/not_a_session.zip", "--bitrate", "500k"},
                 "is a zip archive without the metadata of a sigrok session"}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace candev::cli::test
