// `candev frame` on FD frames (ISO 11898-1:2015), as a user runs it: the bit
// table, the diagram's two bit widths, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_run.h"

namespace candev::cli::test {
namespace {

TEST(FdFrameCommand, ExplainsTheFrameBitByBit) {
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Golden("fd_frame_brs.txt", run.out));
}

// ISO 11898-1:2015 10.4.2.6: the CRC-17 and the whole frame as a separate
// bit-string model of the standard gives them for 123##1AABBCC.
TEST(FdFrameCommand, GivesTheCrcAndLengthOfASeparateModel) {
    const RunResult run = RunCandev({"frame", "123##1AABBCC"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("CRC-17 0x1BBA3; stuff count 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("= 83 on the wire"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("46-50    STUFF_COUNT 0-3     {1}0000"), std::string::npos) << run.out;
}

// The diagram's time axis is real: a data bit at 2 Mbit/s is a quarter of a
// nominal bit at 500 kbit/s wide, and the waveform has both widths.
TEST(FdFrameCommand, DrawsEachPhaseAtItsOwnBitWidth) {
    const std::string folder = MakeTempFolder();
    const std::string svg = folder + "/fd.svg";
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--svg", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = ReadText(svg);
    ASSERT_EQ(text.rfind("<svg ", 0), 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("<polyline points=\"([^\"]*)\"")));
    // Points come in pairs, a bit's start and end at its level.
    std::vector<double> xs;
    const std::string points = m[1];
    const std::regex number("([0-9.]+),[0-9]+");
    for (auto it = std::sregex_iterator(points.begin(), points.end(), number); it != std::sregex_iterator(); ++it) {
        xs.push_back(std::stod((*it)[1]));
    }
    ASSERT_EQ(xs.size() % 2, 0u);
    std::set<long> widths;
    for (size_t k = 0; k + 1 < xs.size(); k += 2) widths.insert(std::lround((xs[k + 1] - xs[k]) * 100));
    EXPECT_TRUE(widths.count(1600) == 1 && widths.count(400) == 1) << points;
    // BRS: 80 % of a nominal bit and 20 % of a data bit; the CRC delimiter the other way round.
    EXPECT_EQ(widths.count(1360), 1u) << points;
    EXPECT_EQ(widths.count(640), 1u) << points;
    EXPECT_NE(text.find("data phase, 2 Mbit/s"), std::string::npos);
}

struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

const Refused kRefused[] = {
    {"NoFlagsDigit", {"frame", "123##"}, "needs a flags digit 0..7 after '##'"},
    {"FlagsBeyondSeven", {"frame", "123##8AA"}, "needs a flags digit 0..7"},
    {"LengthNoFdFrameHas", {"frame", "123##1112233445566778899"}, "data of 9 bytes: an FD frame carries 0..8, 12"},
    {"MoreThan64Bytes", {"frame", "123##0" + std::string(130, 'A')}, "more than 64 bytes"},
    {"OddDigits", {"frame", "123##0ABC"}, "odd number of hex digits"},
    {"IdentifierTooLarge", {"frame", "800##0"}, "too large for a standard frame"},
    {"InjectionIsClassical", {"frame", "123##1AA", "--toggle", "CRC"}, "--toggle is not for FD frames"},
    {"DlcFollowsTheLength", {"frame", "123##1AA", "--dlc", "9"}, "--dlc is not for FD frames"},
    {"DataRateWithoutBrs", {"frame", "123##0AA", "--data-bitrate", "2M"}, "--data-bitrate needs BRS"},
    {"DataRateBelowNominal", {"frame", "123##1AA", "--bitrate", "1M", "--data-bitrate", "500k"}, "is below the nominal"},
    {"DataRateNotARate", {"frame", "123##1AA", "--data-bitrate", "fast"}, "--data-bitrate"},
    {"DataRateOnAClassicalFrame", {"frame", "123#AA", "--data-bitrate", "2M"}, "--data-bitrate is for FD frames"},
};

class FdFrameRefused : public testing::TestWithParam<Refused> {};

TEST_P(FdFrameRefused, WithOneLineAndStatusTwo) {
    const RunResult run = RunCandev(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Candev, FdFrameRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace candev::cli::test
