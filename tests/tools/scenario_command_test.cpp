// candev scenario as a user runs it: the two built-in scenarios in full
// (golden text), their counter sequences read from the JSON, the counter
// plot, a scenario file of the user's own, and bad scenarios.
#include <gtest/gtest.h>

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

Json ScenarioJson(const std::vector<std::string>& args) {
    const RunResult run = RunCandev(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return Json::parse(run.out, nullptr, false);
}

// ISO 11898-1: fault confinement. The victim's transmit counter climbs by 8
// per attacked frame, error passive from 128, bus off at 256; once the
// attack has stopped it is back, error active with both counters 0, and its
// frames go through.
TEST(ScenarioJson, BusOffClimbsByEightThenRecovers) {
    const Json doc = ScenarioJson({"scenario", "bus-off", "--json"});
    ASSERT_TRUE(doc.is_object());
    std::vector<int> attacked;
    std::vector<std::string> states;
    for (const Json& frame : doc["frames"]) {
        const Json& victim = frame["nodes"]["victim"];
        if (frame["attacked"].get<bool>()) attacked.push_back(victim["tec"].get<int>());
        if (states.empty() || states.back() != victim["state"].get<std::string>()) {
            states.push_back(victim["state"].get<std::string>());
        }
    }
    std::vector<int> climb;
    for (int k = 1; k <= 32; ++k) climb.push_back(8 * k);
    EXPECT_EQ(attacked, climb);
    EXPECT_EQ(states, (std::vector<std::string>{"error-active", "error-passive", "bus-off", "error-active"}));
    const Json& last = doc["frames"].back();
    EXPECT_EQ(last["sender"], "victim");
    EXPECT_TRUE(last["delivered"].get<bool>());
    EXPECT_EQ(last["nodes"]["victim"], (Json{{"tec", 0}, {"rec", 0}, {"state", "error-active"}}));
}

// ISO 11898-1: fault confinement. The receiver with the fast clock goes
// error passive (+1 per error and +8 for the flags after its own), every
// other node stays error active throughout.
TEST(ScenarioJson, FaultyReceiverGoesPassiveAlone) {
    const Json doc = ScenarioJson({"scenario", "faulty-receiver", "--json"});
    ASSERT_TRUE(doc.is_object());
    bool passive = false;
    for (const Json& frame : doc["frames"]) {
        for (const auto& [name, node] : frame["nodes"].items()) {
            if (name == "faulty") {
                passive = passive || node["state"] == "error-passive";
            } else {
                EXPECT_EQ(node["state"], "error-active") << name << " at frame " << frame["index"];
            }
        }
    }
    EXPECT_TRUE(passive);
    EXPECT_EQ(doc["frames"].back()["nodes"]["faulty"]["state"], "error-passive");
    EXPECT_GT(doc["frames"].back()["nodes"]["faulty"]["rec"].get<int>(), 127);
}

TEST(ScenarioSvg, PlotsCountersWithThePassiveAndBusOffLines) {
    const std::string folder = MakeTempFolder();
    const RunResult run = RunCandev({"scenario", "bus-off", "--svg", folder + "/counters.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadText(folder + "/counters.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("128: error passive"), std::string::npos);
    EXPECT_NE(svg.find("256: bus off"), std::string::npos);
    size_t polylines = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++polylines;
    EXPECT_EQ(polylines, 6u);  // transmit and receive counter of each of three nodes
    EXPECT_NE(run.out.find("counter plot written to"), std::string::npos);
}

TEST(ScenarioFile, RunsAScenarioOfTheUsersOwn) {
    const std::string folder = MakeTempFolder();
    WriteText(folder + "/two.json", R"({"name": "two", "duration_ms": 1, "nodes": [
                    {"name": "a", "frames": [{"frame": "123#1122", "period_ms": 2}]},
                    {"name": "b", "sample_point": 75}]})");
    const RunResult run = RunCandev({"scenario", folder + "/two.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "scenario two: 2 nodes at 500000 bit/s for 1.000 ms, 1 frames on the bus\n"
              "1         0.022 ms  123#1122 from a: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n");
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
    EXPECT_EQ(run.out,
              "scenario send: 2 nodes at 500000 bit/s for 0.800 ms, 3 frames on the bus\n"
              "1         0.022 ms  100#AA from the instrument: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n"
              "2         0.136 ms  123#1122 from a: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n"
              "3         0.500 ms  7FF# from the instrument: delivered\n"
              "        a            tec   0  rec   0  error-active\n"
              "        b            tec   0  rec   0  error-active\n");
}

TEST(ScenarioFile, BadScenariosSayWhatIsWrong) {
    const std::string folder = MakeTempFolder();
    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"[1, 2]", "candev: the scenario is not a JSON object\n"},
        {R"({"nodes": []})", "candev: \"nodes\" must list 1 to 32 nodes\n"},
        {R"({"nodes": [{"name": "a", "sample_point": 99}]})",
         "candev: node a: sample point 99 % is outside 12.5 .. 93.75 % (16 quanta per bit)\n"},
        {R"({"nodes": [{"name": "a"}], "instrument": [{"attack": "b", "frame": "123#11"}]})",
         "candev: the instrument attacks 'b', which is no node\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WriteText(folder + "/bad.json", row.text);
        const RunResult run = RunCandev({"scenario", folder + "/bad.json"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, row.message);
    }
    const RunResult missing = RunCandev({"scenario", "no-such-scenario"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "candev: no scenario 'no-such-scenario': give a file or a built-in name (bus-off, faulty-receiver)\n");
}

}  // namespace
}  // namespace candev::cli::test
