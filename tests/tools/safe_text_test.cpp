// Text from outside made fit for the tool's formats: UTF-8 checked and
// repaired byte by byte, XML and VCD names escaped, and candev's JSON valid
// whatever the file, folder or probe names are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"
#include "raw_zip.h"
#include "safe_text.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::json;

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
    std::string repaired;
};
// Printed by name: GoogleTest would print the padding's bytes too.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsCheckedAndRepairedByteByByte) {
    EXPECT_EQ(IsUtf8(GetParam().text), GetParam().valid);
    EXPECT_EQ(ValidUtf8(GetParam().text), GetParam().repaired);
    EXPECT_TRUE(IsUtf8(ValidUtf8(GetParam().text)));
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Candev, Utf8,
    ::testing::Values(Utf8Case{"Ascii", "bus.log", true, "bus.log"},
                      Utf8Case{"TwoBytes", "caf\xC3\xA9", true, "caf\xC3\xA9"},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
                      Utf8Case{"FourBytes", "\xF0\x9D\x84\x9E", true, "\xF0\x9D\x84\x9E"},
                      Utf8Case{"Latin1Byte", "caf\xE9.sr", false, "caf" + kFffd + ".sr"},
                      Utf8Case{"Overlong", "\xC0\xAF", false, kFffd + kFffd},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
                      Utf8Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
                      Utf8Case{"CutShort", "a\xE2\x82", false, "a" + kFffd + kFffd},
                      Utf8Case{"LoneContinuation", "\x80z", false, kFffd + "z"}),
    [](const ::testing::TestParamInfo<Utf8Case>& p) { return std::string(p.param.name); });

TEST(XmlText, EscapesMarkupAndWhatXmlCannotCarry) {
    EXPECT_EQ(XmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(XmlText(std::string("x\x01y\tz", 5)), "x" + kFffd + "y\tz");
    EXPECT_EQ(XmlText("caf\xE9"), "caf" + kFffd);
}

TEST(VcdName, IsOneWordOfPrintableAscii) {
    EXPECT_EQ(VcdName("bus wire"), "bus_wire");
    EXPECT_EQ(VcdName("caf\xC3\xA9"), "caf__");
    EXPECT_EQ(VcdName(""), "_");
    EXPECT_EQ(VcdName("tx"), "tx");
}

class NamesNotUtf8 : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The JSON text, parsed strictly: nlohmann refuses invalid UTF-8.
    static Json Parsed(const RunResult& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        return Json::parse(run.out, nullptr, false);
    }
    std::string folder_;
};

// An accented name, valid UTF-8, as it is: on Windows too, where the command
// line comes in the ANSI code page (the Windows tool runs this case under Wine).
TEST_F(NamesNotUtf8, AnAccentedFileNameStaysAsItIs) {
    const std::string path = folder_ + "/caf\xC3\xA9 d\xC3\xA9" "cod\xC3\xA9.bin";
    WriteBytes(path, ExampleCapture());
    const Json j = Parsed(RunCandev({"decode", path, "--bitrate", "500k", "--sample-rate", "10M", "--json"}));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["file"], path);
    EXPECT_FALSE(j.contains("invalidUtf8"));
    EXPECT_EQ(j["frames"], 2);
    const RunResult text = RunCandev({"decode", path, "--bitrate", "500k", "--sample-rate", "10M"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The text names the file in the system's own encoding (the ANSI code page on Windows).
    EXPECT_NE(text.out.find(".bin: 10000000 samples/s\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2 frames: 1 without error"), std::string::npos) << text.out;
}

TEST_F(NamesNotUtf8, AFileNameInDecodeJson) {
    const std::string path = folder_ + "/caf\xE9.bin";
    WriteBytes(path, ExampleCapture());
    const Json j = Parsed(RunCandev({"decode", path, "--bitrate", "500k", "--sample-rate", "10M", "--json"}));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["file"], folder_ + "/caf" + kFffd + ".bin");
    EXPECT_EQ(j["invalidUtf8"], Json::array({"file"}));
    EXPECT_EQ(j["frames"], 2);
}

TEST_F(NamesNotUtf8, AProbeNameInDecodeJson) {
    const std::vector<uint8_t> samples = ExampleCapture();
    std::ofstream(folder_ + "/s.sr", std::ios::binary) << RawZip(
        {StoredMember("metadata", "[device 1]\ntotal probes=1\nsamplerate=10 MHz\nprobe1=r\xFFx\nunitsize=1\n"),
         StoredMember("logic-1-1", std::string(samples.begin(), samples.end()))});
    const Json j = Parsed(RunCandev({"decode", folder_ + "/s.sr", "--bitrate", "500k", "--json"}));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["channelName"], "r" + kFffd + "x");
    EXPECT_EQ(j["invalidUtf8"], Json::array({"channelName"}));
}

TEST_F(NamesNotUtf8, AFolderInDemoJson) {
    const std::string folder = folder_ + "/d\xE9mo";
    std::filesystem::create_directory(folder);
    const Json j = Parsed(RunCandev({"demo", "--dir", folder, "--json"}));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["files"]["svg"], folder_ + "/d" + kFffd + "mo/demo-frame.svg");
    EXPECT_EQ(j["files"]["invalidUtf8"][0], "svg");
    EXPECT_TRUE(std::filesystem::exists(folder + "/demo-frame.svg"));
}

}  // namespace
}  // namespace candev::cli::test
