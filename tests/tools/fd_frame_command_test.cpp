// `candev frame` on FD frames (ISO 11898-1:2015), as a user runs it: the bit
// table, the diagram's two bit widths, the JSON, the traffic formats, the
// sampled bus and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "sigrok_session.h"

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
    const std::string opening = "<polyline points=\"";
    const size_t from = text.find(opening);
    ASSERT_NE(from, std::string::npos);
    const size_t to = text.find('"', from + opening.size());
    ASSERT_NE(to, std::string::npos);
    // Points come in pairs, a bit's start and end at its level: "x,y x,y ...".
    const std::string points = text.substr(from + opening.size(), to - from - opening.size());
    std::vector<double> xs;
    std::istringstream pairs(points);
    for (std::string pair; pairs >> pair;) {
        const size_t comma = pair.find(',');
        ASSERT_NE(comma, std::string::npos) << pair;
        xs.push_back(std::stod(pair.substr(0, comma)));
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

using Json = nlohmann::ordered_json;

class FdFrameFiles : public testing::Test {
protected:
    void SetUp() override { folder_ = MakeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // The frame's JSON document, from a run expected to succeed.
    static Json FrameJson(std::vector<std::string> args) {
        args.emplace_back("--json");
        const RunResult run = RunCandev(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return Json::parse(run.out, nullptr, false);
    }
    std::string folder_;
};

// Every bit with its field, index, level, kind of stuff bit and the rate of
// its phase; the bits follow each other on a real time axis.
TEST_F(FdFrameFiles, JsonGivesEveryBitWithItsPhasesRate) {
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Golden("fd_frame_brs.json", run.out));
    const Json j = Json::parse(run.out);
    EXPECT_EQ(j.begin().key(), "format");
    EXPECT_EQ(j["format"], "candev.fd-frame/1");
    EXPECT_EQ(j["frame"]["notation"], "123##5AABBCC");
    EXPECT_EQ(j["frame"]["brs"], true);
    EXPECT_EQ(j["crc"], 0x1BBA3);
    EXPECT_EQ(j["bitCounts"]["total"], 83);
    double at = 0;
    int fixed = 0;
    for (const Json& bit : j["bits"]) {
        EXPECT_NEAR(bit["startUs"].get<double>(), at, 1e-9) << bit.dump();
        at += bit["durationUs"].get<double>();
        fixed += bit["fixedStuff"].get<bool>() ? 1 : 0;
    }
    EXPECT_NEAR(at, j["durationUs"].get<double>(), 1e-9);
    EXPECT_EQ(fixed, j["bitCounts"]["fixedStuff"]);
    // ISO 11898-1:2015 10.8: the rate switches at BRS's sample point and back
    // at the CRC delimiter's; BRS is of the arbitration phase, the CRC
    // delimiter of the data phase.
    const Json& brs = j["bits"][16];
    EXPECT_EQ(brs["field"], "BRS");
    EXPECT_EQ(brs["rate"], "switch");
    EXPECT_EQ(brs["bitRate"], 500000);
    EXPECT_DOUBLE_EQ(brs["durationUs"].get<double>(), 0.8 * 2 + 0.2 * 0.5);
    const Json& back = j["bits"][73];
    EXPECT_EQ(back["field"], "CRC_DELIM");
    EXPECT_EQ(back["rate"], "back");
    EXPECT_EQ(back["bitRate"], 2000000);
    // The fixed stuff bit before the stuff count, and the one between CRC bits 3 and 4.
    EXPECT_EQ(j["bits"][46]["field"], "STUFF_COUNT");
    EXPECT_EQ(j["bits"][46]["fixedStuff"], true);
    EXPECT_EQ(j["bits"][56]["fixedStuff"], true);
}

struct FdTrafficCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;
};

const FdTrafficCase kFdTraffic[] = {
    {"Candump", {"frame", "123##1AABBCC", "--data-bitrate", "2M", "--format", "candump"},
     "(1703462400.000000) can0 123##5AABBCC\n"},
    {"CandumpExtendedErrorPassiveNoBrs", {"frame", "1F345678##2", "--format", "candump"},
     "(1703462400.000000) can0 1F345678##6\n"},
    {"JsonLines", {"frame", "123##3AABBCC", "--data-bitrate", "2M", "--format", "jsonl"},
     R"({"type":"frame","timeNs":0,"notation":"123##7AABBCC","identifier":291,"extended":false,"remote":false,)"
     R"("dlc":3,"data":[170,187,204],"fd":true,"brs":true,"esi":true,"acknowledged":true})"
     "\n"},
    {"JsonLinesSixtyFourBytes", {"frame", "7FF##0" + std::string(128, '0'), "--format", "jsonl"},
     R"({"type":"frame","timeNs":0,"notation":"7FF##4)" "00000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000"
     R"(","identifier":2047,"extended":false,"remote":false,"dlc":15,"data":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,)"
     "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"
     R"("fd":true,"brs":false,"esi":false,"acknowledged":true})"
     "\n"},
};

void PrintTo(const FdTrafficCase& c, std::ostream* os) { *os << c.name; }

class FdFrameTraffic : public testing::TestWithParam<FdTrafficCase> {};

// The frame as traffic: the receivers' frame, acknowledged, at the logs' epoch.
TEST_P(FdFrameTraffic, IsOneFdFrameEvent) {
    const RunResult run = RunCandev(GetParam().args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Candev, FdFrameTraffic, testing::ValuesIn(kFdTraffic),
                         [](const testing::TestParamInfo<FdTrafficCase>& p) { return std::string(p.param.name); });

// Little-endian 32-bit word at offset.
uint32_t Word(const std::string& bytes, size_t offset) {
    uint32_t w = 0;
    for (size_t k = 4; k-- > 0;) w = w << 8 | static_cast<uint8_t>(bytes[offset + k]);
    return w;
}

// pcap: a snap length for canfd_frames, and the frame as one of 72 bytes
// with CANFD_BRS and CANFD_FDF in its flags.
TEST_F(FdFrameFiles, PcapRecordIsACanFdFrame) {
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--format", "pcap", "--output",
                                     Path("f.pcap")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pcap = ReadText(Path("f.pcap"));
    ASSERT_EQ(pcap.size(), 24u + 16u + 72u);
    EXPECT_EQ(Word(pcap, 16), 72u);   // snap length
    EXPECT_EQ(Word(pcap, 24 + 8), 72u);  // the record's captured length
    EXPECT_EQ(static_cast<uint8_t>(pcap[40 + 4]), 3u);     // length
    EXPECT_EQ(static_cast<uint8_t>(pcap[40 + 5]), 0x05u);  // CANFD_BRS | CANFD_FDF
    EXPECT_EQ(pcap.substr(40 + 8, 3), "\xAA\xBB\xCC");
}

// --format text with --output: the explanation in the file, the notes of the
// other files on standard error.
TEST_F(FdFrameFiles, TextToAFileLeavesTheNotesOnStandardError) {
    const RunResult plain = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M"});
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--output", Path("f.txt"),
                                     "--svg", Path("f.svg")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadText(Path("f.txt")), plain.out);
    EXPECT_EQ(run.err, "timing diagram written to " + Path("f.svg") + "\n");
}

// The session's samples: at 10 MHz a nominal bit of 500 kbit/s is 20
// samples, a data bit of 2 Mbit/s 5; every bit of the JSON holds its level
// (the ACK slot the receivers') from its start to its end on the time axis,
// after 11 bit times of idle bus.
TEST_F(FdFrameFiles, SessionSamplesEachPhaseAtItsRate) {
    if (!capture::SigrokAvailable()) GTEST_SKIP() << capture::kSigrokNotBuilt;
    const std::vector<std::string> frame = {"frame", "123##1AABBCC", "--data-bitrate", "2M", "--sample-rate", "10M"};
    std::vector<std::string> args = frame;
    args.insert(args.end(), {"--sr", Path("f.sr")});
    const RunResult run = RunCandev(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Parsed<std::unique_ptr<capture::SessionReader>> session = capture::OpenSession(Path("f.sr"));
    ASSERT_TRUE(session) << session.error;
    EXPECT_EQ((*session.value)->Info().sampleRate, 10000000u);
    std::vector<uint8_t> samples;
    ASSERT_TRUE((*session.value)->ReadSamples([&](const uint8_t* s, size_t n) { samples.insert(samples.end(), s, s + n); }));
    const Json j = FrameJson(frame);
    constexpr double kIdleUs = 22;
    EXPECT_EQ(samples.size(), static_cast<size_t>(std::lround((2 * kIdleUs + j["durationUs"].get<double>()) * 10)));
    for (const Json& bit : j["bits"]) {
        const auto from = static_cast<size_t>(std::lround((kIdleUs + bit["startUs"].get<double>()) * 10));
        const auto to = static_cast<size_t>(
            std::lround((kIdleUs + bit["startUs"].get<double>() + bit["durationUs"].get<double>()) * 10));
        const uint8_t level = bit["field"] == "ACK_SLOT" ? 0 : bit["level"].get<uint8_t>();
        for (size_t s = from; s < to; ++s) ASSERT_EQ(samples.at(s), level) << bit.dump() << " at sample " << s;
    }
    for (size_t s = 0; s < 220; ++s) ASSERT_EQ(samples[s], 1u) << s;
}

struct CoarseSession {
    const char* name;
    std::vector<std::string> args;  // the frame and its rates
    double sampleRate;
};

const CoarseSession kCoarseSessions[] = {
    {"SixtyFourBytesTwoSamplesPerDataBit",
     {"frame", "12345678##3" + std::string(128, 'C'), "--data-bitrate", "8M", "--sample-rate", "16M"}, 16e6},
    {"EdgesBetweenSamples", {"frame", "123##1" + std::string(24, '0'), "--data-bitrate", "3M", "--sample-rate", "7M"}, 7e6},
    {"NoBrsOneRate", {"frame", "7FF##2FFFF", "--bitrate", "1M", "--sample-rate", "2500k"}, 2.5e6},
};

void PrintTo(const CoarseSession& c, std::ostream* os) { *os << c.name; }

class FdFrameCoarseSession : public FdFrameFiles, public testing::WithParamInterface<CoarseSession> {};

// Where bit edges fall between samples, the sample in the middle of each bit
// (at least one sample from either edge with two samples a bit) has its level.
TEST_P(FdFrameCoarseSession, HoldsEachBitsLevelAtItsMiddle) {
    if (!capture::SigrokAvailable()) GTEST_SKIP() << capture::kSigrokNotBuilt;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--sr", Path("f.sr")});
    const RunResult run = RunCandev(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Parsed<std::unique_ptr<capture::SessionReader>> session = capture::OpenSession(Path("f.sr"));
    ASSERT_TRUE(session) << session.error;
    std::vector<uint8_t> samples;
    ASSERT_TRUE((*session.value)->ReadSamples([&](const uint8_t* s, size_t n) { samples.insert(samples.end(), s, s + n); }));
    const Json j = FrameJson(GetParam().args);
    const double perUs = GetParam().sampleRate / 1e6;
    const double idleUs = 11e6 / j["nominalBitRate"].get<double>();
    EXPECT_EQ(samples.size(), static_cast<size_t>(std::ceil((2 * idleUs + j["durationUs"].get<double>()) * perUs - 1e-6)));
    for (const Json& bit : j["bits"]) {
        const double middle = idleUs + bit["startUs"].get<double>() + bit["durationUs"].get<double>() / 2;
        const auto s = static_cast<size_t>(std::floor(middle * perUs));
        const uint8_t level = bit["field"] == "ACK_SLOT" ? 0 : bit["level"].get<uint8_t>();
        ASSERT_EQ(samples.at(s), level) << bit.dump() << " at sample " << s;
    }
    EXPECT_EQ(samples.back(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Candev, FdFrameCoarseSession, testing::ValuesIn(kCoarseSessions),
                         [](const testing::TestParamInfo<CoarseSession>& p) { return std::string(p.param.name); });

// The VCD's wires change at the samples of --sample-rate: the data phase from
// BRS's sample point, 22 us of idle bus + 16 bits + 80 % of BRS = 55.6 us.
TEST_F(FdFrameFiles, VcdSwitchesTheDataPhaseAtBrsSamplePoint) {
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--vcd", Path("f.vcd")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string vcd = ReadText(Path("f.vcd"));
    EXPECT_EQ(vcd, Golden("fd_frame_brs.vcd", vcd));
    EXPECT_NE(vcd.find("$var wire 1 & data_phase $end"), std::string::npos);
    EXPECT_NE(vcd.find("\n#55600\n1&\n"), std::string::npos) << vcd;
    // At 4 MHz a sample every 250 ns: the switch at the first one after it,
    // together with the edge from BRS to ESI 100 ns later.
    const RunResult coarse = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--vcd", Path("g.vcd"),
                                        "--sample-rate", "4M"});
    ASSERT_EQ(coarse.status, 0) << coarse.err;
    const std::string g = ReadText(Path("g.vcd"));
    const size_t at = g.find("\n#55750\n");
    ASSERT_NE(at, std::string::npos) << g;
    EXPECT_EQ(g.substr(at + 1, g.find('#', at + 2) - at - 1), "#55750\n0!\n0\"\n1&\n0G\n1H\n");
}

// The classical decoder takes the session of an FD frame without failing
// (FDF recessive is none of its frames).
TEST_F(FdFrameFiles, DecodeTakesTheSession) {
    if (!capture::SigrokAvailable()) GTEST_SKIP() << capture::kSigrokNotBuilt;
    const RunResult run = RunCandev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--sample-rate", "10M", "--sr",
                                     Path("f.sr")});
    ASSERT_EQ(run.status, 0) << run.err;
    const RunResult decoded = RunCandev({"decode", Path("f.sr"), "--bitrate", "500k"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("1 frame"), std::string::npos) << decoded.out;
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
    {"IdMaskIsClassical", {"frame", "123##1AA", "--id-mask", "0x1"},
     "--id-mask is not for FD frames (123##1AA): it goes with classical frames only"},
    {"DlcMaskIsClassical", {"frame", "123##1AA", "--dlc-mask", "0x1"}, "--dlc-mask is not for FD frames"},
    {"DataMaskIsClassical", {"frame", "123##1AA", "--data-mask", "0x1"}, "--data-mask is not for FD frames"},
    {"CrcMaskIsClassical", {"frame", "123##1AA", "--crc-mask", "0x1"}, "--crc-mask is not for FD frames"},
    {"RandomPercentIsClassical", {"frame", "123##1AA", "--random-percent", "10"}, "--random-percent is not for FD frames"},
    {"RepeatIsClassical", {"frame", "123##1AA", "--repeat", "2"}, "--repeat is not for FD frames"},
    {"WindowIsClassical", {"frame", "123##1AA", "--window", "2"}, "--window is not for FD frames"},
    {"SeedIsClassical", {"frame", "123##1AA", "--seed", "7"}, "--seed is not for FD frames"},
    {"DataRateWithoutBrs", {"frame", "123##0AA", "--data-bitrate", "2M"}, "--data-bitrate needs BRS"},
    {"DataRateBelowNominal", {"frame", "123##1AA", "--bitrate", "1M", "--data-bitrate", "500k"}, "is below the nominal"},
    {"DataRateNotARate", {"frame", "123##1AA", "--data-bitrate", "fast"}, "--data-bitrate"},
    {"CandumpLinePastedWhole", {"frame", "(1703462400.000040) can0 123##1AABB"},
     "this is a candump log line; the frame is 123##1AABB"},
    {"DataRateOnAClassicalFrame", {"frame", "123#AA", "--data-bitrate", "2M"}, "--data-bitrate is for FD frames"},
    {"JsonAndFormat", {"frame", "123##1AA", "--json", "--format", "jsonl"}, "give either --json or --format"},
    {"NoSuchFormat", {"frame", "123##1AA", "--format", "asc"}, "--format 'asc' is not one of"},
    {"SessionTooCoarseForTheDataPhase",
     {"frame", "123##1AA", "--data-bitrate", "2M", "--sample-rate", "3M", "--sr", "never-written.sr"},
     "--sample-rate 3000000 gives fewer than 2 samples per bit at 2000000 bit/s (the data phase)"},
    {"VcdTooCoarse", {"frame", "123##0AA", "--sample-rate", "999999", "--vcd", "never-written.vcd"},
     "fewer than 2 samples per bit at 500000 bit/s"},
    {"SessionTooLarge", {"frame", "123##0AA", "--bitrate", "1k", "--sample-rate", "4G", "--sr", "never-written.sr"},
     "is too large for this frame"},
    {"OutputIsTheSession", {"frame", "123##1AA", "--sr", "same.sr", "--output", "same.sr"}, "writes too"},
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
