// candev scenario as a user runs it: the two built-in scenarios in full
// (golden text), their counter sequences read from the JSON, the counter
// plot, a scenario file of the user's own, and bad scenarios.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_run.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::json;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class ScenarioGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ScenarioGolden, MatchesInFull) {
    const RunResult run = RunCandev({"scenario", GetParam()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Golden(std::string("scenario_") + GetParam() + ".txt", run.out));
}

INSTANTIATE_TEST_SUITE_P(Candev, ScenarioGolden, ::testing::Values("bus-off", "faulty-receiver"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// The JSON lines of a run: the scenario, the frames, the summary.
struct JsonRun {
    Json scenario;
    std::vector<Json> frames;
    Json summary;
};

JsonRun ScenarioJson(const std::vector<std::string>& args) {
    const RunResult run = RunCandev(args);
    EXPECT_EQ(run.status, 0) << run.err;
    JsonRun out;
    size_t at = 0;
    while (at < run.out.size()) {
        const size_t end = run.out.find('\n', at);
        const Json line = Json::parse(run.out.substr(at, end - at), nullptr, false);
        EXPECT_TRUE(line.is_object()) << run.out.substr(at, end - at);
        const std::string record = line.value("record", "");
        if (record == "scenario") out.scenario = line;
        if (record == "frame") out.frames.push_back(line);
        if (record == "summary") out.summary = line;
        at = end == std::string::npos ? run.out.size() : end + 1;
    }
    return out;
}

// ISO 11898-1: fault confinement. The victim's transmit counter climbs by 8
// per attacked frame, error passive from 128, bus off at 256; once the
// attack has stopped it is back, error active with both counters 0, and its
// frames go through.
TEST(ScenarioJson, BusOffClimbsByEightThenRecovers) {
    const JsonRun doc = ScenarioJson({"scenario", "bus-off", "--json"});
    EXPECT_EQ(doc.scenario["format"], "candev.scenario/2");
    EXPECT_EQ(doc.scenario["nodes"], (Json{"victim", "gateway", "logger"}));
    std::vector<int> attacked;
    std::vector<std::string> states;
    for (const Json& frame : doc.frames) {
        const Json& victim = frame["nodes"]["victim"];
        if (frame["drivenBy"] == 0) attacked.push_back(victim["tec"].get<int>());
        if (states.empty() || states.back() != victim["state"].get<std::string>()) {
            states.push_back(victim["state"].get<std::string>());
        }
    }
    std::vector<int> climb;
    for (int k = 1; k <= 32; ++k) climb.push_back(8 * k);
    EXPECT_EQ(attacked, climb);
    EXPECT_EQ(states, (std::vector<std::string>{"error-active", "error-passive", "bus-off", "error-active"}));
    ASSERT_FALSE(doc.frames.empty());
    const Json& last = doc.frames.back();
    EXPECT_EQ(last["sender"], "victim");
    EXPECT_EQ(last["outcome"], "delivered");
    EXPECT_EQ(last["nodes"]["victim"], (Json{{"tec", 0}, {"rec", 0}, {"state", "error-active"}}));
    const Json& victim = doc.summary["nodes"]["victim"];
    EXPECT_EQ(doc.summary["frames"].get<size_t>(), doc.frames.size());
    EXPECT_EQ(victim["errors"]["bit"], 32);
    EXPECT_GT(victim["msInState"]["busOff"].get<double>(), 0);
    EXPECT_GE(victim["longestPassiveOrBusOffMs"].get<double>(), victim["msInState"]["busOff"].get<double>());
}

// ISO 11898-1: fault confinement. The receiver with the fast clock goes
// error passive (+1 per error and +8 for the flags after its own), every
// other node stays error active throughout.
TEST(ScenarioJson, FaultyReceiverGoesPassiveAlone) {
    const JsonRun doc = ScenarioJson({"scenario", "faulty-receiver", "--json"});
    bool passive = false;
    for (const Json& frame : doc.frames) {
        for (const auto& [name, node] : frame["nodes"].items()) {
            if (name == "faulty") {
                passive = passive || node["state"] == "error-passive";
            } else {
                EXPECT_EQ(node["state"], "error-active") << name << " at frame " << frame["index"];
            }
        }
    }
    EXPECT_TRUE(passive);
    ASSERT_FALSE(doc.frames.empty());
    EXPECT_EQ(doc.frames.back()["nodes"]["faulty"]["state"], "error-passive");
    EXPECT_GT(doc.frames.back()["nodes"]["faulty"]["rec"].get<int>(), 127);
}

// --output takes the JSON lines too, and --duration overrides the file's.
TEST(ScenarioJson, GoesToTheOutputFileForTheDurationGiven) {
    const std::string folder = MakeTempFolder();
    const RunResult run =
        RunCandev({"scenario", "bus-off", "--json", "--duration", "2", "--output", folder + "/run.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string text = ReadText(folder + "/run.jsonl");
    const Json first = Json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(first["durationMs"], 2);
    const Json last = Json::parse(text.substr(text.rfind('\n', text.size() - 2) + 1));
    EXPECT_EQ(last["record"], "summary");
    EXPECT_EQ(last["busTimeMs"], 2);
}

// The plot's points are few per pixel column, whatever the bus time; every
// text in it is escaped.
TEST(ScenarioSvg, PlotsCountersWithTicksBandsAndALegend) {
    const std::string folder = MakeTempFolder();
    WriteText(folder + "/names.json", R"({"name": "a&b", "duration_ms": 2000, "nodes": [
                    {"name": "</text><script>", "frames": [{"frame": "123#11", "period_ms": 1}]},
                    {"name": "rx & co"}],
                    "instrument": [{"attack": "</text><script>", "frame": "123#01", "until_ms": 4}]})");
    const RunResult run = RunCandev({"scenario", folder + "/names.json", "--svg", folder + "/counters.svg",
                                     "--format", "candump", "--output", folder + "/bus.log"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "counter plot written to " + folder + "/counters.svg\n");
    const std::string svg = ReadText(folder + "/counters.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    for (const char* text : {"error passive (128 or more)", "bus off (TEC 256 or more)", ">128</text>", ">256</text>",
                             ">2000</text>", "bus time, ms", "scenario a&amp;b:", ">&lt;/text&gt;&lt;script&gt;</text>",
                             ">rx &amp; co</text>"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    size_t polylines = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++polylines;
    EXPECT_EQ(polylines, 4u);  // transmit and receive counter of each of two nodes
    EXPECT_LT(svg.size(), 200000u) << "two seconds of bus at a frame a millisecond";
}

TEST(ScenarioFile, RunsAScenarioOfTheUsersOwn) {
    const std::string folder = MakeTempFolder();
    WriteText(folder + "/two.json", R"({"name": "two", "duration_ms": 1, "nodes": [
                    {"name": "a", "frames": [{"frame": "123#1122", "period_ms": 2}]},
                    {"name": "b", "sample_point": 75}]})");
    const RunResult run = RunCandev({"scenario", folder + "/two.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "scenario two: 2 nodes at 500000 bit/s for 1.000 ms\n"
              "1         0.022 ms  123#1122 from a: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n"
              "summary: 1 frames on the bus in 1.000 ms, bus load 13.0 %\n"
              "        a            sent 1  received 0  errors: bit 0, stuff 0, crc 0, form 0, ack 0\n"
              "                     error active 1.000 ms  error passive 0.000 ms  bus off 0.000 ms  longest passive or "
              "bus off 0.000 ms\n"
              "                     at the end: tec 0  rec 0  error-active\n"
              "        b            sent 0  received 1  errors: bit 0, stuff 0, crc 0, form 0, ack 0\n"
              "                     error active 1.000 ms  error passive 0.000 ms  bus off 0.000 ms  longest passive or "
              "bus off 0.000 ms\n"
              "                     at the end: tec 0  rec 0  error-active\n");
}

// ISO 11898-1: arbitration. The instrument's frame starts at the first idle
// bit, with node a's: 0x100 wins, a receives it and sends its own after.
TEST(ScenarioFile, TheInstrumentSendsAtAStartOfFrameOpportunity) {
    const std::string folder = MakeTempFolder();
    WriteText(folder + "/send.json", R"({"name": "send", "duration_ms": 0.8, "nodes": [
                    {"name": "a", "frames": [{"frame": "123#1122", "period_ms": 1}]}, {"name": "b"}],
                    "instrument": [{"send": "100#AA", "at_ms": 0}, {"send": "7FF#", "at_ms": 0.5}]})");
    const RunResult run = RunCandev({"scenario", folder + "/send.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string frames = run.out.substr(0, run.out.find("summary:"));
    EXPECT_EQ(frames,
              "scenario send: 2 nodes at 500000 bit/s for 0.800 ms\n"
              "1         0.022 ms  100#AA from the instrument (instrument[0], send), won arbitration over a: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n"
              "2         0.136 ms  123#1122 from a: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n"
              "3         0.500 ms  7FF# from the instrument (instrument[1], send): delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n");
}

// Each node's error is on an interface of its own in candump logs and names
// its node in JSON lines, so the victim's error is told from the logger's.
TEST(ScenarioTraffic, NamesTheNodeOfEveryEvent) {
    const RunResult candump = RunCandev({"scenario", "bus-off", "--duration", "0.1", "--format", "candump"});
    ASSERT_EQ(candump.status, 0) << candump.err;
    EXPECT_EQ(candump.out,
              "(1703462400.000022) victim 20000088#0000810A00000000\n"
              "(1703462400.000022) gateway 20000088#0000040A00000000\n"
              "(1703462400.000022) logger 20000088#0000040A00000000\n");
    const RunResult jsonl = RunCandev({"scenario", "bus-off", "--duration", "0.1", "--format", "jsonl"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    std::vector<std::string> nodes;
    for (size_t at = 0; at < jsonl.out.size();) {
        const size_t end = jsonl.out.find('\n', at);
        nodes.push_back(Json::parse(jsonl.out.substr(at, end - at))["node"].get<std::string>());
        at = end + 1;
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"victim", "gateway", "logger"}));
}

// FD frames in every output of a run, as the text report shows them: the
// JSON lines' frame with its flags and all its data, candump's "##" (the
// flags with CANFD_FDF) on the sender's interface, JSON lines' FD fields.
// Classical frames stay as they were, fd false.
struct FdScenarioCase {
    const char* name;
    std::vector<std::string> args;
    const char* sender;
    const char* notation;  // the frame as the JSON lines give it
    bool fd;
    friend void PrintTo(const FdScenarioCase& c, std::ostream* out) { *out << c.name; }
};

class ScenarioFdOutputs : public ::testing::TestWithParam<FdScenarioCase> {};

TEST_P(ScenarioFdOutputs, CarryTheFrameWithItsFlagsAndData) {
    const FdScenarioCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.emplace_back("--json");
    const JsonRun doc = ScenarioJson(args);
    size_t delivered = 0;
    for (const Json& frame : doc.frames) {
        if (frame["sender"] != c.sender || frame["outcome"] != "delivered") continue;
        ++delivered;
        EXPECT_EQ(frame["frame"], c.notation);
        EXPECT_EQ(frame["fd"], c.fd);
        if (c.fd) {
            EXPECT_EQ(frame["brs"], true);
            EXPECT_EQ(frame["esi"], false);
            EXPECT_EQ(frame["dlc"], 4);
            EXPECT_EQ(frame["data"], (Json{0x11, 0x22, 0x33, 0x44}));
        } else {
            EXPECT_FALSE(frame.contains("brs"));
        }
    }
    EXPECT_GT(delivered, 0u);
    if (!c.fd) return;
    args = c.args;
    args.insert(args.end(), {"--format", "candump"});
    const RunResult candump = RunCandev(args);
    ASSERT_EQ(candump.status, 0) << candump.err;
    EXPECT_NE(candump.out.find(std::string(") ") + c.sender + " 123##511223344\n"), std::string::npos) << candump.out;
    args = c.args;
    args.insert(args.end(), {"--format", "jsonl"});
    const RunResult jsonl = RunCandev(args);
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const Json first = Json::parse(jsonl.out.substr(0, jsonl.out.find('\n')));
    EXPECT_EQ(first["fd"], true);
    EXPECT_EQ(first["identifier"], 0x123);
}

INSTANTIATE_TEST_SUITE_P(
    Candev, ScenarioFdOutputs,
    ::testing::Values(FdScenarioCase{"FdTolerant", {"scenario", "fd-tolerant"}, "fd-sender", "123##111223344", true},
                      FdScenarioCase{"FdMixed", {"scenario", "fd-mixed"}, "fd-sender", "123##111223344", true},
                      FdScenarioCase{"Classical", {"scenario", "bus-off"}, "victim", "123#11", false}),
    [](const ::testing::TestParamInfo<FdScenarioCase>& p) { return std::string(p.param.name); });

// Bad input: one line naming the key or position, exit status 2, before any
// bus time is run (a negative duration would otherwise run for ever).
TEST(ScenarioFile, BadScenariosSayWhatIsWrong) {
    const std::string folder = MakeTempFolder();
    const std::string file = folder + "/bad.json";
    struct Row {
        const char* text;
        std::vector<std::string> extra;
        std::string message;
    };
    const Row rows[] = {
        {R"({"duration_ms": -1, "nodes": [{"name": "a"}]})", {},
         "candev: " + file + ": duration_ms: -1 is out of range: give a number above 0, at most 86400000 (ms)\n"},
        {R"({"nodes": [{"name": "a"}, {"name": "a"}]})", {},
         "candev: " + file + ": nodes[1].name: \"a\" is the name of nodes[0] too: give each node its own name\n"},
        {"{\n\"nodes\": [}", {}, "candev: " + file + ":2:11: not valid JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal\n"},
        {R"({"nodes": [{"name": "a"}]})", {"--duration", "-5"},
         "candev: --duration '-5' must be a number of ms above 0, at most 86400000, for instance 1000\n"},
        {R"({"nodes": [{"name": "a"}]})", {"--json", "--format", "candump"}, "candev: give either --json or --format, not both\n"},
        // FD nodes.
        {R"({"nodes": [{"name": "a", "fd": true, "tolerant": true}]})", {},
         "candev: " + file + ": nodes[0].tolerant: an FD node takes FD frames: give fd or tolerant, not both\n"},
        {R"({"nodes": [{"name": "a", "data_bitrate": 2000000}]})", {},
         "candev: " + file + ": nodes[0].data_bitrate: only an FD node (\"fd\": true) has a data phase\n"},
        {R"({"nodes": [{"name": "a", "fd": true, "data_bitrate": 3000000}]})", {},
         "candev: " + file + ": nodes[0].data_bitrate: 3000000 bit/s gives a data bit of 2.6666666666666665 quanta of the "
                             "500000 bit/s bit's 16: give a rate from the bitrate up to 16/3 of it that makes it whole\n"},
        {R"({"nodes": [{"name": "a", "frames": [{"frame": "123##1AABB"}]}]})", {},
         "candev: " + file + ": nodes[0].frames[0].frame: an FD frame: only an FD node (\"fd\": true) sends one\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WriteText(file, row.text);
        std::vector<std::string> args{"scenario", file};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const RunResult run = RunCandev(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, row.message);
        EXPECT_EQ(run.out, "");
    }
    const RunResult missing = RunCandev({"scenario", "no-such-scenario"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "candev: no scenario 'no-such-scenario': give a file or a built-in name (bus-off, faulty-receiver, fd-mixed, "
              "fd-tolerant)\n");
}

// The scenario file is an input: neither output may be written over it.
TEST(ScenarioFile, NoOutputOverwritesTheScenario) {
    const std::string folder = MakeTempFolder();
    const std::string file = folder + "/s.json";
    const std::string text = R"({"duration_ms": 1, "nodes": [{"name": "a"}]})";
    WriteText(file, text);
    for (const char* option : {"--output", "--svg"}) {
        SCOPED_TRACE(option);
        const RunResult run = RunCandev({"scenario", file, option, file});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("is an input of this run"), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(file), text);
    }
}

// What would run but do nothing is said on stderr; the run goes on.
TEST(ScenarioFile, WarnsOfActionsThatDoNothing) {
    const std::string folder = MakeTempFolder();
    WriteText(folder + "/w.json", R"({"duration_ms": 1, "nodes": [{"name": "a"}],
                    "instrument": [{"attack": "a", "frame": "123#01"}]})");
    const RunResult run = RunCandev({"scenario", folder + "/w.json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "candev: warning: " + folder + "/w.json: instrument[0].attack: \"a\" sends no frames: the attack never fires\n");
}

// The test engineers' scenario from scratch (docs/test-engineers.md): its
// file, its summary and its plot are what the tool gives
// (CANDEV_UPDATE_GOLDEN=1 writes the plot anew).
TEST(ScenarioDocs, TheScenarioFromScratchIsWhatTheToolGives) {
    const std::string docs = std::string(CANDEV_SOURCE_DIR) + "/docs";
    const std::string page = ReadText(docs + "/test-engineers.md");
    EXPECT_NE(page.find("```json\n" + ReadText(docs + "/body-bus.json") + "```"), std::string::npos);
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"scenario", docs + "/body-bus.json", "--svg", folder + "/counters.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = run.out.substr(run.out.find("summary:"));
    EXPECT_NE(page.find("...\n" + summary + "```"), std::string::npos) << summary;
    const std::string svg = ReadText(folder + "/counters.svg");
    if (const char* update = std::getenv("CANDEV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
        std::ofstream(docs + "/body-bus-counters.svg") << svg;
    }
    EXPECT_EQ(svg, ReadText(docs + "/body-bus-counters.svg"));
}

}  // namespace
}  // namespace candev::cli::test
