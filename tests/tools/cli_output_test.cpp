// candev's outputs as a user gets them: the text of the documentation's two
// example frames and of one injection in full, the JSON field by field, the
// SVG as well-formed XML, the VCD edge by edge, a decoded capture and the demo.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::json;
using candev::FrameImage;
using candev::FrameBits;

// The documented SendFrame example's options (the tool's send flag is 0).
const std::vector<std::string> kInjection = {"frame",      "123#1122", "--toggle",   "CRC+STUFF", "--repeat",
                                             "3",          "--id-mask", "0x1",       "--dlc-mask", "0x4",
                                             "--crc-mask", "0x4000",   "--window",   "80,20"};

struct GoldenCase {
    const char* name;
    std::vector<std::string> args;
};

class GoldenOutput : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutput, MatchesInFull) {
    const RunResult run = RunCandev(GetParam().args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Golden(std::string(GetParam().name) + ".txt", run.out));
}

INSTANTIATE_TEST_SUITE_P(
    Candev, GoldenOutput,
    ::testing::Values(GoldenCase{"standard_frame", {"frame", "123#1122"}},
                      GoldenCase{"extended_frame", {"frame", "000F1E2D#AA"}},
                      GoldenCase{"injection", kInjection},
                      GoldenCase{"timing_word", {"timing", "0x1C00"}},
                      GoldenCase{"timing_bitrate", {"timing", "--bitrate", "500k"}},
                      GoldenCase{"timing_nearest", {"timing", "--bitrate", "83.333k"}}),
    [](const ::testing::TestParamInfo<GoldenCase>& p) { return std::string(p.param.name); });

Json RunJson(std::vector<std::string> args) {
    args.push_back("--json");
    const RunResult run = RunCandev(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return Json::parse(run.out, nullptr, false);
}

TEST(FrameJson, CarriesTheFrameItsBitsAndCounts) {
    const Json j = RunJson({"frame", "123#1122"});
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["frame"], Json::parse(R"({"notation":"123#1122","kind":"standard data frame","extended":false,
        "remote":false,"identifier":291,"dlc":2,"data":[17,34]})"));
    EXPECT_EQ(j["crc"], 0x04B7);
    EXPECT_EQ(j["bitRate"], 500000);
    EXPECT_EQ(j["bitCounts"], Json::parse(R"({"raw":50,"stuff":2,"trailer":10,"total":62})"));
    EXPECT_DOUBLE_EQ(j["durationUs"].get<double>(), 124.0);
    EXPECT_TRUE(j["injection"].is_null());
    // The stuffed pattern of the documented example, bit 0 first, and where its stuff bits are.
    const std::string pattern = "00010010001100000110000100010010001000001100101101111111111111";
    std::string levels;
    std::vector<int> stuffAt;
    for (const Json& bit : j["bits"]) {
        levels += std::to_string(bit["level"].get<int>());
        if (bit["stuff"].get<bool>()) stuffAt.push_back(bit["position"].get<int>());
    }
    EXPECT_EQ(levels, pattern);
    EXPECT_EQ(stuffAt, (std::vector<int>{17, 40}));
    EXPECT_EQ(j["bits"][40], Json::parse(R"({"position":40,"level":1,"field":"CRC","index":4,"stuff":true})"));
}

TEST(FrameJson, CarriesTheInjectionBlockChangesAndVerdicts) {
    const Json j = RunJson(kInjection);
    const Json& in = j["injection"];
    ASSERT_TRUE(in.is_object());
    // The documented block, word for word, with the send flag bit of word 6 clear.
    const std::vector<uint32_t> block = {0x033E00C7, 0x48860C48, 0x3FFED204, 0, 0, 0, 0x36, 1, 0x002800A0,
                                         0x00060002, 0x00080000, 0, 0, 0, 1};
    EXPECT_EQ(in["block"].get<std::vector<uint32_t>>(), block);
    std::vector<std::string> changes;
    for (const Json& c : in["changes"]) {
        changes.push_back(std::to_string(c["position"].get<int>()) + " " + c["field"].get<std::string>() + " " +
                          c["cause"].get<std::string>() + " " + c["option"].get<std::string>());
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"1 ID_BASE disturbed --id-mask", "17 DLC disturbed --dlc-mask",
                                                 "18 DLC disturbed --dlc-mask", "40 CRC toggle --toggle",
                                                 "51 CRC disturbed --crc-mask"}));
    EXPECT_EQ(in["receiver"]["error"], Json::parse(R"({"kind":"stuff","position":17,"flagStart":18,"field":"DLC",
        "index":2,"stuff":true})"));
    EXPECT_EQ(in["transmitter"]["error"], Json::parse(R"({"kind":"bit","position":1,"flagStart":2,"field":"ID_BASE",
        "index":0,"stuff":false})"));
    EXPECT_EQ(j["bits"][40]["level"], 0) << "the toggled stuff bit as sent";
    EXPECT_EQ(in["windowMissesSamplePoint"], false);
}

// A window from 75 % for 10 % of the bit ends before the 87.5 % sample point:
// the masked bits are driven on the bus but read by no node, so only the
// toggled CRC stuff bit counts (a stuff error where it was due).
TEST(FrameJson, AWindowThatMissesTheSamplePointLeavesOnlyTheToggle) {
    std::vector<std::string> args = kInjection;
    args.back() = "75,10";
    const Json j = RunJson(args);
    const Json& in = j["injection"];
    EXPECT_EQ(in["block"][8], 0x00140096u);
    EXPECT_EQ(in["windowMissesSamplePoint"], true);
    EXPECT_EQ(in["receiver"]["error"], Json::parse(R"({"kind":"stuff","position":40,"flagStart":41,"field":"CRC",
        "index":4,"stuff":true})"));
}

// Well-formed XML in the small sense an SVG needs: every tag closed in order,
// attributes quoted, no bare '<' or '&' in text. Returns the first fault.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.'; }

// True when text is a run of name="value" pairs separated by white space.
bool AttributesQuoted(const std::string& text) {
    size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    };
    for (skipSpace(); i < text.size(); skipSpace()) {
        const size_t nameStart = i;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        if (i == nameStart || i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '"') return false;
        const size_t close = text.find('"', i + 2);
        if (close == std::string::npos || text.find('<', i + 2) < close) return false;
        i = close + 1;
        if (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

bool EntitiesOnly(const std::string& text) {
    for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
        const size_t semicolon = text.find(';', amp);
        const std::string entity = semicolon == std::string::npos ? "" : text.substr(amp, semicolon - amp + 1);
        if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" && entity != "&apos;") {
            return false;
        }
    }
    return true;
}

std::string XmlFault(const std::string& xml) {
    std::vector<std::string> open;
    size_t at = 0;
    while (at < xml.size()) {
        const size_t lt = xml.find('<', at);
        const std::string text = xml.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
        if (!EntitiesOnly(text)) return "bare & in: " + text;
        if (lt == std::string::npos) break;
        const size_t gt = xml.find('>', lt);
        if (gt == std::string::npos) return "unclosed tag at " + std::to_string(lt);
        const std::string tag = xml.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        if (tag.rfind("?", 0) == 0 || tag.rfind("!--", 0) == 0) continue;
        if (tag.rfind("/", 0) == 0) {
            if (open.empty() || open.back() != tag.substr(1)) return "</" + tag.substr(1) + "> closes nothing open";
            open.pop_back();
            continue;
        }
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        const std::string body = selfClosing ? tag.substr(0, tag.size() - 1) : tag;
        const size_t nameEnd = body.find_first_of(" \t\n");
        const std::string name = body.substr(0, nameEnd);
        if (name.empty()) return "tag without a name at " + std::to_string(lt);
        if (nameEnd != std::string::npos && !AttributesQuoted(body.substr(nameEnd))) {
            return "bad attributes in <" + tag + ">";
        }
        if (!selfClosing) open.push_back(name);
    }
    return open.empty() ? "" : "<" + open.back() + "> never closed";
}

TEST(XmlFault, FindsWhatMakesXmlIllFormed) {
    EXPECT_EQ(XmlFault("<svg a=\"1\"><g><rect/></g></svg>"), "");
    EXPECT_NE(XmlFault("<svg><g></svg>"), "");
    EXPECT_NE(XmlFault("<svg a=1></svg>"), "");
    EXPECT_NE(XmlFault("<svg>a & b</svg>"), "");
    EXPECT_NE(XmlFault("<svg>"), "");
    EXPECT_NE(XmlFault("<svg a=\"1\"b=\"2\"></svg>"), "");
    EXPECT_EQ(XmlFault("<svg>a &amp; b</svg>"), "");
}

TEST(FrameSvg, IsWellFormedAndMarksEveryKindOfBit) {
    const std::string folder = MakeTempFolder();
    std::vector<std::string> args = kInjection;
    args.insert(args.end(), {"--svg", folder + "/frame.svg"});
    const RunResult run = RunCandev(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadText(folder + "/frame.svg");
    EXPECT_EQ(XmlFault(svg), "");
    const RunResult plain = RunCandev({"frame", "123#1122", "--svg", folder + "/plain.svg"});
    const std::string plainSvg = ReadText(folder + "/plain.svg");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(XmlFault(plainSvg), "");
    EXPECT_NE(plainSvg.find("class=\"stuff\""), std::string::npos);
    EXPECT_EQ(plainSvg.find("class=\"error\""), std::string::npos) << "no error without injection";
    // Bit 17: a stuff bit, disturbed, where the receiver detects the error
    // (two letters a line under the bit); bit 40: a stuff bit, toggled.
    for (const char* part : {">ID_BASE<", ">DATA 0<", ">CRC<", ">EOF<", ">0x04B7<", ">SD</text>", ">E</text>",
                             ">ST</text>",
                             // The window from 80 % of the bit to its end: the last fifth of 20 px is disturbed.
                             "width=\"4.0\" height=\"42\" fill=\"url(#disturbed)\"",
                             // The error marker starts below the first row's band (56 + 18 + 60), clear of its labels.
                             "y1=\"134\" x2=",
                             "class=\"toggled\"", "class=\"disturbed\"", "class=\"error\"",
                             "E receiver: stuff error at bit 17</text>", "E transmitter: bit error at bit 1</text>",
                             // The receiver's flags within the frame, and its last delimiter and
                             // intermission after it (ISO 11898-1 error frame).
                             "class=\"after\"", ">error delimiter</text>", ">intermission</text>"}) {
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    }
}

// Times (ns) at which the VCD changes the identifier's signal.
std::vector<long> ChangeTimes(const std::string& vcd, const std::string& id) {
    std::vector<long> times;
    long now = -1;
    std::istringstream lines(vcd);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '#') now = std::stol(line.substr(1));
        if (line.size() == 1 + id.size() && (line[0] == '0' || line[0] == '1') && line.substr(1) == id) {
            times.push_back(now);
        }
    }
    return times;
}

TEST(FrameVcd, ChangesTheLevelOncePerBitEdge) {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"frame", "123#1122", "--vcd", folder + "/frame.vcd"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string vcd = ReadText(folder + "/frame.vcd");
    std::filesystem::remove_all(folder);
    ASSERT_NE(vcd.find("$var wire 1 ! tx $end"), std::string::npos) << vcd;
    // One-bit wires only (libsigrok skips string signals), one per field.
    EXPECT_EQ(vcd.find("$var string"), std::string::npos) << vcd;
    ASSERT_NE(vcd.find("$var wire 1 H CRC $end"), std::string::npos) << vcd;

    FrameBits bits;
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    BuildFrame(bits, image.data());
    constexpr long kBitNs = 2000;  // 500 kbit/s
    constexpr long kIdleNs = 11 * kBitNs;  // idle bus before the start of frame
    std::vector<long> edges = {0, kIdleNs};  // idle from time 0, then the start of frame
    for (int32_t i = 1; i < bits.stuffed.count; ++i) {
        if (GetBit(bits.stuffed, i) != GetBit(bits.stuffed, i - 1)) edges.push_back(kIdleNs + i * kBitNs);
    }
    EXPECT_EQ(ChangeTimes(vcd, "!"), edges);
    EXPECT_EQ(ChangeTimes(vcd, "H"), (std::vector<long>{0, kIdleNs + 36 * kBitNs, kIdleNs + 52 * kBitNs}));
    EXPECT_NE(vcd.find("#102000\n1!\n1$\n"), std::string::npos) << "bit 40: a stuff bit 1";
}

// ISO 11898-1: a CRC error flag from the bit after the ACK delimiter, the
// error delimiter's eight recessive bits, three bits of intermission. A data
// bit the transmitter sends inverted leaves the CRC wrong: the receiver does
// not acknowledge and flags at 55; the bus wire carries its flag and then
// what the instrument keeps driving, until the bus is idle again.
const std::vector<std::string> kToggledDataBit = {"frame", "123#1122", "--toggle", "DATA"};
constexpr int32_t kToggledBit = 20;

TEST(FrameJson, GivesTheBusAfterTheReceiversFlag) {
    const Json j = RunJson(kToggledDataBit);
    const Json& bus = j["injection"]["bus"];
    EXPECT_EQ(bus["firstFlag"], 55);
    EXPECT_EQ(bus["patternBits"], 62);
    EXPECT_EQ(bus["after"], Json::parse(R"([
        {"first":55,"last":60,"node":"receiver","what":"active error flag","cause":"crc"},
        {"first":61,"last":68,"node":"receiver","what":"error delimiter","cause":null},
        {"first":69,"last":71,"node":"receiver","what":"intermission","cause":null}])"));
    EXPECT_EQ(bus["levels"].size(), 72u);
}

TEST(FrameVcd, TheBusWireCarriesTheReceiversFlagAndWhatFollows) {
    const std::string folder = MakeTempFolder();
    std::vector<std::string> args = kToggledDataBit;
    args.insert(args.end(), {"--vcd", folder + "/frame.vcd"});
    const RunResult run = RunCandev(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string vcd = ReadText(folder + "/frame.vcd");
    std::filesystem::remove_all(folder);
    ASSERT_NE(vcd.find("$var wire 1 \" bus $end"), std::string::npos) << vcd;
    ASSERT_NE(vcd.find("$var wire 1 % rx_active_flag $end"), std::string::npos) << vcd;

    FrameBits bits;
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    BuildFrame(bits, image.data());
    ToggleBit(bits.stuffed, kToggledBit);
    constexpr int32_t kFlag = 55;
    constexpr int32_t kFlagBits = 6;
    constexpr int32_t kQuietUntil = 72;  // error delimiter and intermission, then idle
    std::vector<uint32_t> levels;
    for (int32_t i = 0; i < kQuietUntil; ++i) {
        const uint32_t sent = i < bits.stuffed.count ? GetBit(bits.stuffed, i) : 1;
        levels.push_back(i >= kFlag && i < kFlag + kFlagBits ? 0 : sent);
    }
    constexpr long kBitNs = 2000;  // 500 kbit/s
    constexpr long kIdleNs = 11 * kBitNs;
    std::vector<long> edges = {0, kIdleNs};
    for (size_t i = 1; i < levels.size(); ++i) {
        if (levels[i] != levels[i - 1]) edges.push_back(kIdleNs + static_cast<long>(i) * kBitNs);
    }
    EXPECT_EQ(ChangeTimes(vcd, "\""), edges);
    EXPECT_EQ(ChangeTimes(vcd, "%"), (std::vector<long>{0, kIdleNs + kFlag * kBitNs, kIdleNs + 61 * kBitNs}));
    EXPECT_EQ(ChangeTimes(vcd, "("), (std::vector<long>{0, kIdleNs + 61 * kBitNs, kIdleNs + 69 * kBitNs}));
    // Intermission to the end of the dump, where the bus is idle.
    EXPECT_EQ(ChangeTimes(vcd, ")"), (std::vector<long>{0, kIdleNs + 69 * kBitNs}));
    EXPECT_EQ(vcd.substr(vcd.size() - 8), "#" + std::to_string(kIdleNs + kQuietUntil * kBitNs) + "\n");
}

// Output that names a temporary folder, with the folder named FOLDER.
std::string WithFolderNamed(std::string out, const std::string& folder) {
    for (size_t at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) {
        out.replace(at, folder.size(), "FOLDER");
    }
    return out;
}

// Whether the tool under test writes sigrok sessions, as it says by trying.
bool WritesSigrokSessions() {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"frame", "123#1122", "--sr", folder + "/probe.sr"});
    std::filesystem::remove_all(folder);
    return run.status == 0;
}

TEST(Decode, FindsEveryFrameAndErrorOnTheChosenChannel) {
    const std::string folder = MakeTempFolder();
    const std::vector<uint8_t> levels = ExampleCapture();
    std::ofstream(folder + "/plain.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(levels.data()), static_cast<std::streamsize>(levels.size()));
    // A logic analyser's export: CAN on bit 3, a toggling neighbour on bit 0.
    std::vector<uint8_t> analyser(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) analyser[i] = static_cast<uint8_t>(levels[i] << 3 | (i & 1));
    std::ofstream(folder + "/analyser.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(analyser.data()), static_cast<std::streamsize>(analyser.size()));

    const std::vector<std::string> common = {"--bitrate", "500k", "--sample-rate", "10M"};
    std::vector<std::string> plain = {"decode", folder + "/plain.bin"};
    plain.insert(plain.end(), common.begin(), common.end());
    std::vector<std::string> onChannel = {"decode", folder + "/analyser.bin", "--channel", "3"};
    onChannel.insert(onChannel.end(), common.begin(), common.end());
    const RunResult a = RunCandev(plain);
    const RunResult b = RunCandev(onChannel);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string plainOut = WithFolderNamed(a.out, folder);
    const std::string channelOut = WithFolderNamed(b.out, folder);
    EXPECT_EQ(plainOut, Golden("decode_plain.txt", plainOut));
    EXPECT_EQ(channelOut, Golden("decode_channel_3.txt", channelOut));
}

// ISO 11898-1 bit timing: a disturbed CRC bit whose window misses the
// sample point is no error, one whose window holds it is read; `candev
// frame` says which, and `candev decode` of the bus it samples agrees.
// (Windows that open shortly before the sample point are left out: their
// edge resynchronises a receiver by the jump width, which the frame
// command's verdict does not model.)
struct WindowRow {
    const char* window;
    bool received;
    friend void PrintTo(const WindowRow& r, std::ostream* out) { *out << r.window; }
};

class DisturbanceWindow : public testing::TestWithParam<WindowRow> {};

TEST_P(DisturbanceWindow, DecodeAgreesWithTheFramesVerdict) {
    if (!WritesSigrokSessions()) GTEST_SKIP() << "built without sigrok sessions";
    const std::string folder = MakeTempFolder();
    const std::string sr = folder + "/frame.sr";
    const RunResult frame = RunCandev({"frame", "123#1122", "--crc-mask", "0x4000", "--window", GetParam().window, "--sr", sr});
    const RunResult decode = RunCandev({"decode", sr, "--bitrate", "500k"});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(frame.status, 0) << frame.err;
    ASSERT_EQ(decode.status, 0) << decode.err;
    const bool frameSays = frame.out.find("receiver:    received 123#1122 without error") != std::string::npos;
    const bool decodeSays = decode.out.find("1 frame: 1 without error") != std::string::npos;
    EXPECT_EQ(frameSays, GetParam().received) << frame.out;
    EXPECT_EQ(decodeSays, GetParam().received) << decode.out;
}

INSTANTIATE_TEST_SUITE_P(Iso11898BitTiming, DisturbanceWindow,
                         testing::Values(WindowRow{"40,20", true}, WindowRow{"10,20", true}, WindowRow{"50,30", true},
                                         WindowRow{"90,10", true}, WindowRow{"80,15", false},
                                         WindowRow{"85,10", false}),
                         [](const testing::TestParamInfo<WindowRow>& row) {
                             std::string name = row.param.window;
                             name[name.find(',')] = '_';
                             return std::string("from") + name;
                         });

// ISO 11898-1 overload frame after an error frame (a dominant last bit of
// the error delimiter): the text tells the flags and the overload frame,
// candump gives SocketCAN's stuff error and CAN_ERR_PROT_OVERLOAD.
TEST(Decode, AnOverloadFrameAfterAnErrorFrame) {
    constexpr int kSamplesPerBit = 20;
    constexpr int32_t kStuffBit = 17;  // 123#1122's DLC stuff bit
    FrameBits bits;
    const FrameImage image = {0x02, 0x23, 0x01, 0x11, 0x22};
    BuildFrame(bits, image.data());
    std::vector<uint8_t> levels(11, 1);
    for (int32_t i = 0; i <= kStuffBit; ++i) levels.push_back(static_cast<uint8_t>(GetBit(bits.stuffed, i) ^ (i == kStuffBit ? 1 : 0)));
    // The flag, seven recessive bits, then the delimiter's last bit dominant and six more.
    for (const uint8_t level : {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}) levels.push_back(level);
    levels.insert(levels.end(), 8 + 3 + 11, 1);  // the overload delimiter, intermission, idle
    std::vector<uint8_t> samples;
    for (const uint8_t level : levels) samples.insert(samples.end(), kSamplesPerBit, level);
    const std::string folder = MakeTempFolder();
    const std::string capture = folder + "/overload.bin";
    WriteBytes(capture, samples);
    const RunResult text = RunCandev({"decode", capture, "--bitrate", "500k", "--sample-rate", "10M"});
    const RunResult candump = RunCandev({"decode", capture, "--bitrate", "500k", "--sample-rate", "10M", "--format", "candump"});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  bits 18-23    error flag: 6 dominant bits (one flag)\n"
                            "  bits 24-31    error delimiter\n"
                            "  bits 32-37    overload flag (dominant last delimiter bit): 6 dominant bits (one flag)\n"
                            "  bits 38-45    overload delimiter\n"
                            "  bits 46-48    intermission, then the bus is idle\n"),
              std::string::npos)
        << text.out;
    ASSERT_EQ(candump.status, 0) << candump.err;
    EXPECT_NE(candump.out.find("can0 20000088#0000040B00000000"), std::string::npos) << candump.out;  // stuff, DLC
    EXPECT_NE(candump.out.find("can0 20000008#0000201A00000000"), std::string::npos) << candump.out;  // overload
}

TEST(Demo, RunsToTheEndAndItsFrameRoundTrips) {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"demo"}, folder);
    const std::string svg = ReadText(folder + "/demo-frame.svg");
    const std::string where = std::filesystem::canonical(folder).string() + "/demo-frame.svg";
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The narration in full; the sigrok session is written where the tool
    // was built with sigrok sessions (candev.exe is built without).
    const std::string out = WithFolderNamed(run.out, std::filesystem::path(where).parent_path().string());
    std::string expected = Golden("demo.txt", out);
    if (!WritesSigrokSessions()) {
        const std::string session = "The sample-memory segments, as a sigrok session (PulseView), are in\n"
                                    "FOLDER/demo-capture.sr\n";
        if (const size_t at = expected.find(session); at != std::string::npos) expected.erase(at, session.size());
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(XmlFault(svg), "");
    // The README shows docs/demo-frame.svg: the demo's picture as it is now.
    EXPECT_EQ(svg, GoldenFile(CANDEV_DOCS_DIR "/demo-frame.svg", svg));
}

}  // namespace
}  // namespace candev::cli::test
