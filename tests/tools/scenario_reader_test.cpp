// The scenario reader in-process: every refusal names the file and the line
// and column or the key path and says what was expected; what can do
// nothing is a warning; a good file becomes the network's scenario with the
// format's defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario_file/scenario_format.h"
#include "scenario_file/scenario_reader.h"

namespace candev::cli::test {
namespace {

// Hands scenario text straight to the reader, with no file on disk, and checks what comes back: an
// error, a list of warnings or a finished scenario. Most texts are spliced together by With from a
// small valid scenario and go through Read, whose fixed name t.json opens the expected messages.
// Tables of rows hold those messages in full, so a change of wording, range or key list in the
// reader has to be made here too. The last two tests bypass Read: one loads built-in scenarios by
// name, the other parses a duration on its own.
Parsed<ScenarioFile> Read(const std::string& text) { return ReadScenario(text, "t.json"); }

// A scenario with one node and the given keys spliced into the top level, the
// node and its frame.
std::string With(const std::string& top, const std::string& node = "", const std::string& frame = "") {
    // The pieces carry their own commas: top and node text goes before an existing key and must
    // end in one, while frame text follows the frame's value and must begin with one.
    // With(R"("bitrate": -1, )") gives {"bitrate": -1, "nodes": [...]}. With empty pieces the
    // result is a valid scenario, so a refusal can only come from what was spliced in.
    return "{" + top + R"("nodes": [{"name": "a", )" + node + R"("frames": [{"frame": "123#11")" + frame + "}]}]}";
}

// One refused text and the whole message it must give. The text is an owning string because With
// returns a temporary; a plain pointer into it would dangle by the time the loop runs.
struct BadRow {
    const char* what;
    std::string text;
    const char* message;
};

// Compares whole messages, so the key path, the echoed value and the stated range are all pinned.
// Numbers are echoed as the JSON library prints them, which is why 1e12 comes back as
// 1000000000000.0.
TEST(ScenarioReader, RefusesWhatItCannotRunNamingTheKey) {
    const BadRow rows[] = {
        // Numbers, each checked before any cast.
        {"negative duration", With(R"("duration_ms": -1, )"),
         "t.json: duration_ms: -1 is out of range: give a number above 0, at most 86400000 (ms)"},
        {"huge duration", With(R"("duration_ms": 1e12, )"),
         "t.json: duration_ms: 1000000000000.0 is out of range: give a number above 0, at most 86400000 (ms)"},
        {"duration beyond double's integers", With(R"("duration_ms": 1e30, )"),
         "t.json: duration_ms: 1e+30 is out of range: give a number above 0, at most 86400000 (ms)"},
        {"zero duration", With(R"("duration_ms": 0, )"),
         "t.json: duration_ms: 0 is out of range: give a number above 0, at most 86400000 (ms)"},
        {"negative bit rate", With(R"("bitrate": -1, )"),
         "t.json: bitrate: -1 is out of range: give a whole number from 1000 to 10000000 (bit/s)"},
        {"bit rate past 32 bits", With(R"("bitrate": 1e10, )"),
         "t.json: bitrate: 10000000000.0 is out of range: give a whole number from 1000 to 10000000 (bit/s)"},
        {"fractional bit rate", With(R"("bitrate": 500000.5, )"),
         "t.json: bitrate: 500000.5 is out of range: give a whole number from 1000 to 10000000 (bit/s)"},
        {"sjw past every integer", With("", R"("sjw": 1e20, )"),
         "t.json: nodes[0].sjw: 1e+20 is out of range: give a whole number from 1 to 14 (quanta)"},
        {"sjw past phase 2", With("", R"("sjw": 3, )"),
         "t.json: nodes[0].sjw: 3 is more than the 2 quanta after the sample point (87.5 %): give 1 to 2"},
        {"clock far fast", With("", R"("clock_ppm": 1e12, )"),
         "t.json: nodes[0].clock_ppm: 1000000000000.0 is out of range: give a whole number from -100000 to 100000 (ppm)"},
        {"clock far slow", With("", R"("clock_ppm": -3e6, )"),
         "t.json: nodes[0].clock_ppm: -3000000.0 is out of range: give a whole number from -100000 to 100000 (ppm)"},
        {"sample point", With("", R"("sample_point": 99, )"),
         "t.json: nodes[0].sample_point: 99 is out of range: give a number from 12.5 to 93.75 (%)"},
        {"negative period", With("", "", R"(, "period_ms": -1)"),
         "t.json: nodes[0].frames[0].period_ms: -1 is out of range: give a number from 0.001 to 86400000 (ms)"},
        {"negative offset", With("", "", R"(, "offset_ms": -5)"),
         "t.json: nodes[0].frames[0].offset_ms: -5 is out of range: give a number from 0 to 86400000 (ms)"},
        {"a number as text", With("", R"("sjw": "two", )"),
         "t.json: nodes[0].sjw: expected a whole number from 1 to 14 (quanta), not \"two\""},
        {"a flag as a number", With("", R"("one_shot": 1, )"),
         "t.json: nodes[0].one_shot: expected true or false, not 1"},
        // Names and keys.
        {"duplicate node names", R"({"nodes": [{"name": "ecu"}, {"name": "b"}, {"name": "ecu"}]})",
         "t.json: nodes[2].name: \"ecu\" is the name of nodes[0] too: give each node its own name"},
        {"misspelt node key", With("", R"("clock_pmm": 5, )"),
         "t.json: nodes[0]: unknown key \"clock_pmm\" (did you mean \"clock_ppm\"?)"},
        {"misspelt frame key", With("", "", R"(, "period": 5)"),
         "t.json: nodes[0].frames[0]: unknown key \"period\" (did you mean \"period_ms\"?)"},
        {"unknown top-level key", With(R"("wibble": 1, )"),
         "t.json: unknown key \"wibble\"; scenario keys are name, about, bitrate, duration_ms, seed, nodes, instrument"},
        {"a key twice", R"({"nodes": [{"name": "a", "name": "b"}]})", "t.json: the key \"name\" appears twice in one object"},
        {"no nodes", R"({"nodes": []})", "t.json: nodes: lists 0 entries: give 1 to 32"},
        {"missing nodes", R"({"name": "x"})", "t.json: \"nodes\" is missing: the nodes on the bus, in node order"},
        {"node without name", R"({"nodes": [{"sjw": 1}]})",
         "t.json: nodes[0]: \"name\" is missing: the node's name, unique in the scenario"},
        {"control character in a name", R"({"nodes": [{"name": "a\u0007b"}]})",
         "t.json: nodes[0].name: \"a\\u0007b\" holds a control character"},
        {"a bad frame", R"({"nodes": [{"name": "a", "frames": [{"frame": "800#11"}]}]})",
         "t.json: nodes[0].frames[0].frame: identifier 0x800 is too large for a standard frame (at most 0x7FF); use 8 hex "
         "digits for an extended identifier"},
        // The instrument's actions.
        {"attack on no node", With(R"("instrument": [{"attack": "b", "frame": "123#01"}], )"),
         "t.json: instrument[0].attack: \"b\" is no node's name"},
        {"window closing before it opens", With(R"("instrument": [{"attack": "a", "frame": "123#01", "from_ms": 5, "until_ms": 2}], )"),
         "t.json: instrument[0].until_ms: 2 is before from_ms 5: the window would be empty"},
        {"send repeating until before it starts", With(R"("instrument": [{"send": "100#", "at_ms": 5, "until_ms": 2}], )"),
         "t.json: instrument[0].until_ms: 2 is before at_ms 5: the window would be empty"},
        {"neither attack nor send", With(R"("instrument": [{"frame": "123#01"}], )"),
         "t.json: instrument[0]: expected an attack ({\"attack\": NODE, ...}) or a send ({\"send\": FRAME, ...}), not "
         "{\"frame\":\"123#01\"}"},
        {"a send key on an attack", With(R"("instrument": [{"attack": "a", "frame": "123#01", "at_ms": 1}], )"),
         "t.json: instrument[0]: unknown key \"at_ms\"; attack keys are attack, frame, from_ms, until_ms, period_ms, "
         "toggle, id_mask, dlc_mask, data_mask, crc_mask, random_percent, window"},
        {"an attack that does nothing", With(R"("instrument": [{"attack": "a"}], )"),
         "t.json: instrument[0]: an attack needs a \"frame\" to drive or injection keys (toggle, a mask, "
         "random_percent, window)"},
        {"a window of three", With(R"("instrument": [{"attack": "a", "window": [1, 2, 3]}], )"),
         "t.json: instrument[0].window: expected [start, length] in percent of the bit, 0 to 100 each, such as [40, "
         "20], not [1,2,3]"},
        {"an unknown toggle field", With(R"("instrument": [{"send": "100#", "toggle": "CRCX"}], )"),
         "t.json: instrument[0].toggle: unknown field 'CRCX' in --toggle 'CRCX'; fields are SOF, ID_BASE, SRR, IDE, "
         "ID_EXT, RTR, R1, R0, DLC, DATA, CRC, CRC_DELIM, ACK_SLOT, ACK_DELIM, EOF, STUFF; join them with +, for "
         "instance CRC+STUFF"},
        {"a mask past 64 bits", With(R"("instrument": [{"send": "100#", "crc_mask": "0x10000000000000000"}], )"),
         "t.json: instrument[0].crc_mask: mask 0x10000000000000000 is too large (at most 18446744073709551615)"},
        {"random percent above 100", With(R"("instrument": [{"send": "100#", "random_percent": 101}], )"),
         "t.json: instrument[0].random_percent: 101 is out of range: give a whole number from 0 to 100 (%)"},
        // Structure and syntax.
        {"not an object", "[1, 2]", "t.json: expected an object (the file: one JSON object), not [1,2]"},
        {"a syntax error", "{\"nodes\": [\n  {\"name\": \"a\",}\n]}",
         "t.json:2:16: not valid JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"a number beyond a double", With(R"("bitrate": 1e400, )"),
         "t.json: not valid JSON: number overflow parsing '1e400'"},
        {"nested deeper than the format", std::string(100000, '[') + std::string(100000, ']'),
         "t.json:1:6: nested deeper than a scenario's 5 levels"},
    };
    for (const BadRow& row : rows) {
        // The messages do not say which row they belong to, so the trace adds the row's label to a
        // failure.
        SCOPED_TRACE(row.what);
        const Parsed<ScenarioFile> read = Read(row.text);
        // An accepted text ends the whole test here, leaving later rows unchecked, since there
        // would be no error to compare. A wrong message below is only recorded and the loop goes
        // on.
        ASSERT_FALSE(read) << row.text;
        EXPECT_EQ(read.error, row.message);
    }
}

// A warning does not refuse the file: each row must still give a scenario, and the warnings travel
// inside its value rather than in the error.
TEST(ScenarioReader, WarnsOfWhatCanDoNothing) {
    struct Row {
        const char* what;
        std::string text;
        // The complete list in order; an empty one means that the reader must stay silent.
        std::vector<std::string> warnings;
    };
    // The silent node is written out by hand because With's node has a frame to send. That frame
    // is 123#11, so an attack driving 123#11 changes nothing, whereas 123#01 elsewhere does differ
    // from it. Times count as too late from the end onwards: with a duration of 5 ms, an action at
    // 7 ms and a frame offset of 6 ms are both warned of.
    const Row rows[] = {
        {"attack on a silent node",
         R"({"nodes": [{"name": "a"}], "instrument": [{"attack": "a", "frame": "123#01"}]})",
         {"t.json: instrument[0].attack: \"a\" sends no frames: the attack never fires"}},
        {"attack with the victim's own frame", With(R"("instrument": [{"attack": "a", "frame": "123#11"}], )"),
         {"t.json: instrument[0].frame: the victim's own frame: the attack drives nothing the victim does not"}},
        {"action after the end", With(R"("duration_ms": 5, "instrument": [{"send": "100#", "at_ms": 7}], )"),
         {"t.json: instrument[0].at_ms: 7 is at or after the end (5 ms): the action never happens"}},
        {"frame after the end", With(R"("duration_ms": 5, )", "", R"(, "offset_ms": 6)"),
         {"t.json: nodes[0].frames[0].offset_ms: 6 is at or after the end (5 ms): the frame is never queued"}},
        {"bit rate above ISO's", With(R"("bitrate": 2000000, )"),
         {"t.json: bitrate: 2000000 bit/s is above ISO 11898-1's 1000000 bit/s for classical CAN"}},
        {"nothing to say", With(""), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Parsed<ScenarioFile> read = Read(row.text);
        ASSERT_TRUE(read) << read.error;
        // Comparing the vectors whole also catches an extra warning, a repeated one or a changed
        // order, which a search for one message would miss.
        EXPECT_EQ(read.value->warnings, row.warnings);
    }
}

TEST(ScenarioReader, GivesTheNetworksScenarioWithTheFormatsDefaults) {
    // Node a gives only its name and a frame, so what is checked on it are the defaults; node b
    // sets the other node keys to values unlike them. The attack gives all its times and no
    // injection key, while the send gives injection keys and leaves out its end and period.
    const Parsed<ScenarioFile> read = Read(R"({"nodes": [{"name": "a", "frames": [{"frame": "123#11"}]},
        {"name": "b", "sample_point": 75, "sjw": 4, "clock_ppm": -20, "acknowledges": false, "one_shot": true,
         "listen_only": true}],
        "instrument": [{"attack": "a", "frame": "123#01", "from_ms": 1.5, "until_ms": 3, "period_ms": 0.5},
                       {"send": "7FF#", "at_ms": 2, "crc_mask": "0x4000", "window": [40, 20], "toggle": "CRC_DELIM"}]})");
    ASSERT_TRUE(read) << read.error;
    // A reference into read, which must therefore outlive it.
    const net::Scenario& s = read.value->scenario;
    EXPECT_EQ(s.name, "scenario");
    EXPECT_EQ(s.bitRate, 500000u);
    // The file counts in milliseconds and the scenario in microseconds: the default duration of 10
    // ms becomes 10000.
    EXPECT_EQ(s.durationUs, 10000u);
    EXPECT_EQ(s.seed, 1u);
    // The size checks are assertions, here and below, because the lines after them index into the
    // vectors.
    ASSERT_EQ(s.nodes.size(), 2u);
    // Quanta before and after the sample point, then sjw and the clock error in ppm. With the sync
    // quantum the default is 1 + 13 + 2 = 16 quanta, sampled after 14, which is 87.5 %.
    EXPECT_EQ(s.nodes[0].config.timing, (net::BitTiming{13, 2, 1, 0}));
    EXPECT_TRUE(s.nodes[0].config.acknowledges);
    ASSERT_EQ(s.nodes[0].frames.size(), 1u);
    EXPECT_EQ(s.nodes[0].frames[0].periodUs, 1000u);
    EXPECT_EQ(s.nodes[0].frames[0].offsetUs, 0u);
    // A sample point of 75 % puts 12 of the 16 quanta before it: the sync quantum and 11 more,
    // leaving 4. The sjw of 4 is the largest that fits.
    EXPECT_EQ(s.nodes[1].config.timing, (net::BitTiming{11, 4, 4, -20}));
    EXPECT_FALSE(s.nodes[1].config.acknowledges);
    EXPECT_TRUE(s.nodes[1].config.oneShot);
    EXPECT_TRUE(s.nodes[1].config.listenOnly);
    ASSERT_EQ(s.actions.size(), 2u);
    const net::InstrumentAction& attack = s.actions[0];
    EXPECT_EQ(attack.kind, net::ActionKind::Attack);
    // The victim's name has been turned into its index in nodes.
    EXPECT_EQ(attack.victim, 0u);
    EXPECT_TRUE(attack.hasFrame);
    EXPECT_EQ(attack.fromUs, 1500u);
    EXPECT_EQ(attack.untilUs, 3000u);
    EXPECT_EQ(attack.periodUs, 500u);
    // Driving a frame alone is not an injection; only keys such as a mask, toggle or window set
    // this flag.
    EXPECT_FALSE(attack.injects);
    const net::InstrumentAction& send = s.actions[1];
    EXPECT_EQ(send.kind, net::ActionKind::Send);
    EXPECT_EQ(send.fromUs, 2000u);
    // Without until_ms the window has no end, held as the largest 64-bit value.
    EXPECT_EQ(send.untilUs, UINT64_MAX);
    // Zero stands for a period that was not given, unlike a frame's, whose default is 1 ms.
    EXPECT_EQ(send.periodUs, 0u);
    EXPECT_TRUE(send.injects);
    EXPECT_EQ(send.injection.errorEnable, 1u);
    EXPECT_EQ(send.injection.crcErrorMask, 0x4000u);
    // Bits follow the order of the field names in the reader's message, counted from SOF as bit 0:
    // CRC_DELIM is bit 11, hence 0x0800.
    EXPECT_EQ(send.injection.toggleMask, 0x0800u);  // CRC_DELIM
    // The window's start of 40 % lands in this field and its length of 20 % in the next.
    EXPECT_EQ(send.injection.percentLowHalf, 40u);
    EXPECT_EQ(send.injection.percentHighHalf, 20u);
    // The injection carries its own copy of the bit rate, here the scenario's default as the file
    // gives none.
    EXPECT_EQ(send.injection.bitRate, 500000u);
}

TEST(ScenarioReader, ReadsEveryBuiltInScenario) {
    // The names are listed by hand, so a new built-in scenario is covered once it is added here.
    // Each must load without warnings and carry the name it is loaded by.
    for (const char* name : {"bus-off", "faulty-receiver"}) {
        SCOPED_TRACE(name);
        const Parsed<ScenarioFile> read = LoadScenario(name);
        ASSERT_TRUE(read) << read.error;
        EXPECT_TRUE(read.value->warnings.empty());
        EXPECT_EQ(read.value->scenario.name, name);
    }
}

TEST(ScenarioReader, ParsesDurationOverridesAsTheFileDoes) {
    // Milliseconds in, microseconds out: 1000 becomes 1000000, and 0.5 becomes 500, so fractions
    // survive.
    EXPECT_EQ(*ParseDurationMs("1000").value, 1000000u);
    EXPECT_EQ(*ParseDurationMs("0.5").value, 500u);
    // Zero is refused as in a file, and 1e12 is above the limit of 86400000 ms. The text nan needs
    // a refusal of its own kind, since a NaN compares false with both bounds, and 10ms shows that
    // a number followed by other text is not accepted.
    for (const char* bad : {"", "-1", "0", "1e12", "nan", "10ms"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDurationMs(bad));
    }
}

}  // namespace
}  // namespace candev::cli::test
