// The scenario format's one source and its copies: the shipped JSON Schema,
// `candev scenario --help` and the test engineers' page say what the reader
// does, and a JSON Schema validator (python3-jsonschema) accepts and refuses
// the same files as the reader wherever a schema can say so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "scenario_file/scenario_format.h"
#include "scenario_file/scenario_reader.h"

namespace candev::cli::test {
namespace {

// Checks that the descriptions of the scenario format agree with one another and with the reader.
// The first two tests compare text: FormatSchema and FormatHelp are the source, and the schema
// file, the tool's output and the documentation page must repeat them exactly. The third compares
// behaviour, giving the same scenarios to ReadScenario and to a Python schema validator and
// holding each to its own expected verdict. The paths start at the source tree, so the copies
// checked are those kept there, not installed ones.
const std::string kSource = CANDEV_SOURCE_DIR;
// Built from kSource during static initialisation, so it has to stay below it in this file.
const std::string kSchemaFile = kSource + "/tools/candev/scenario_file/scenario.schema.json";

// After a change to the format the schema file must be written anew from the tool's --schema
// output, because the comparison is byte for byte, white space and final newline included.
TEST(ScenarioFormat, TheShippedSchemaIsTheFormats) {
    EXPECT_EQ(ReadText(kSchemaFile), FormatSchema());
    const RunResult run = RunCandev({"scenario", "--schema"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, FormatSchema());
}

TEST(ScenarioFormat, HelpAndDocsShowTheFormatAsTheReaderReadsIt) {
    const RunResult help = RunCandev({"scenario", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // The help may hold more than the format text, so it is searched for rather than compared.
    EXPECT_NE(help.out.find(FormatHelp()), std::string::npos) << help.out;
    const std::string page = ReadText(kSource + "/docs/test-engineers.md");
    // The fences belong to the searched text, so the page's block must hold the format text and
    // nothing else, starting right after the opening fence and ending one newline before the
    // closing one.
    EXPECT_NE(page.find("```text\n" + FormatHelp() + "\n```"), std::string::npos)
        << "docs/test-engineers.md's scenario format section must be `candev scenario --help`'s format text";
}

// A schema says which keys and ranges are allowed; the rules that tie one key
// to another (unique names, a victim that is a node, sjw within phase 2, a
// window that does not close before it opens) are the reader's alone.
TEST(ScenarioFormat, ASchemaValidatorAgreesWithTheReader) {
    // Only an import is tried, to tell a missing package from a real disagreement. GTEST_SKIP
    // returns from the test, so nothing below runs without it.
    if (RunShell("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null").status != 0) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    // Each row has two verdicts, as the two checks may rightly differ: a schema cannot compare one
    // key with another. The rows with false and true are those cases, such as an sjw of 3 where
    // the default sample point leaves 2 quanta.
    struct Row {
        const char* what;
        // Null marks the row whose text is generated in the loop.
        const char* text;
        bool reader;
        bool schema;
    };
    const Row rows[] = {
        {"the smallest", R"({"nodes": [{"name": "a"}]})", true, true},
        {"every key", R"({"name": "k", "about": "x", "bitrate": 250000, "duration_ms": 2.5, "seed": 7,
            "nodes": [{"name": "a", "sample_point": 75, "sjw": 2, "clock_ppm": -300, "acknowledges": false,
                       "one_shot": true, "listen_only": false,
                       "frames": [{"frame": "123#11", "period_ms": 0.5, "offset_ms": 0.1}]}, {"name": "b"}],
            "instrument": [{"attack": "a", "frame": "123#01", "from_ms": 0, "until_ms": 2, "period_ms": 1},
                           {"attack": "a", "crc_mask": "0x4000", "window": [40, 20], "random_percent": 5},
                           {"send": "7FF#R", "at_ms": 1, "period_ms": 0.5, "until_ms": 2, "toggle": "CRC_DELIM"}]})",
         true, true},
        {"unknown key", R"({"nodes": [{"name": "a", "clock_pmm": 1}]})", false, false},
        {"negative duration", R"({"duration_ms": -1, "nodes": [{"name": "a"}]})", false, false},
        {"zero duration", R"({"duration_ms": 0, "nodes": [{"name": "a"}]})", false, false},
        {"fractional sjw", R"({"nodes": [{"name": "a", "sjw": 1.5}]})", false, false},
        {"bit rate too high", R"({"bitrate": 1e10, "nodes": [{"name": "a"}]})", false, false},
        {"no nodes", R"({"nodes": []})", false, false},
        {"33 nodes", nullptr, false, false},
        {"text for a number", R"({"seed": "7", "nodes": [{"name": "a"}]})", false, false},
        {"attack and send at once", R"({"nodes": [{"name": "a"}], "instrument": [{"attack": "a", "send": "1#"}]})", false,
         false},
        {"window of one", R"({"nodes": [{"name": "a"}], "instrument": [{"send": "100#", "window": [5]}]})", false, false},
        {"send key on an attack", R"({"nodes": [{"name": "a"}], "instrument": [{"attack": "a", "at_ms": 1}]})", false,
         false},
        {"duplicate names", R"({"nodes": [{"name": "a"}, {"name": "a"}]})", false, true},
        {"victim that is no node", R"({"nodes": [{"name": "a"}], "instrument": [{"attack": "b", "frame": "100#"}]})",
         false, true},
        {"sjw past phase 2", R"({"nodes": [{"name": "a", "sjw": 3}]})", false, true},
    };
    const std::string folder = MakeTempFolder();
    std::string files;
    for (size_t k = 0; k < std::size(rows); ++k) {
        std::string text = rows[k].text == nullptr ? "" : rows[k].text;
        if (rows[k].text == nullptr) {
            text = R"({"nodes": [)";
            // Names run from n0 to n32, all different, so that the count, one above the limit of
            // 32, is the only reason for a refusal.
            for (int n = 0; n < 33; ++n) text += (n == 0 ? "" : ", ") + std::string(R"({"name": "n)") + std::to_string(n) + "\"}";
            text += "]}";
        }
        // Files are named by index because the row labels contain spaces; the index also ties a
        // file to its line of the validator's output.
        const std::string path = folder + "/row" + std::to_string(k) + ".json";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before Python opens it.
        std::ofstream(path) << text;
        files += " '" + path + "'";
        SCOPED_TRACE(rows[k].what);
        EXPECT_EQ(static_cast<bool>(ReadScenario(text, path)), rows[k].reader);
    }
    // One interpreter checks all files, sparing a start for each row, and prints one verdict per
    // file in argument order. The script stands in single quotes for the shell and so may use only
    // double quotes itself.
    const RunResult validated = RunShell(
        "/usr/bin/python3 -c '\n"
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "v = jsonschema.Draft202012Validator(schema)\n"
        "for f in sys.argv[2:]:\n"
        "    print(\"ok\" if v.is_valid(json.load(open(f))) else \"bad\")\n"
        "' '" + kSchemaFile + "'" + files);
    ASSERT_EQ(validated.status, 0) << validated.err;
    std::string expected;
    // Built in row order like the file list, so the first differing line gives the row at fault.
    for (const Row& row : rows) expected += row.schema ? "ok\n" : "bad\n";
    EXPECT_EQ(validated.out, expected);
}

}  // namespace
}  // namespace candev::cli::test
