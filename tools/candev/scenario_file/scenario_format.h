// The scenario file format as data: every key of every object with its type,
// range, default and meaning. The reader, `candev scenario --help`, the
// format section of docs/test-engineers.md and the shipped JSON Schema all
// come from these tables, so they cannot disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace candev::cli {

enum class ValueType : uint8_t {
    Text,     // a string of min..max characters
    Name,     // a node's name: min..max characters, no control characters, unique
    Number,   // a JSON number in min..max
    Integer,  // a whole JSON number in min..max
    Boolean,
    Frame,    // frame notation, as `candev frame` takes it (123#1122)
    Toggle,   // field names joined with + (CRC+STUFF), or a number
    Mask,     // a 64-bit field mask: a number, or a string in hex (0x4000)
    Window,   // [start, length] in percent of the bit, 0..100 each
    Nodes,    // an array of node objects
    Frames,   // an array of periodic frame objects
    Actions,  // an array of instrument actions (attack or send objects)
};

struct FormatKey {
    std::string_view name;
    ValueType type;
    bool required;
    double min;         // Number, Integer: the value; Text, Name: characters; arrays: entries
    double max;
    bool minExclusive;  // Number: above min, not at it
    std::string_view defaultText;  // what an absent key means, as the help shows it; empty: required or none
    std::string_view unit;         // "ms", "%", "bit/s", ...
    std::string_view about;
};

struct FormatObject {
    std::string_view name;   // "scenario", "node", "frame", "attack", "send"
    std::string_view about;
    std::span<const FormatKey> keys;
};

// Deepest nesting of arrays and objects a scenario file has: the scenario,
// its nodes array, a node, its frames array, a frame.
inline constexpr int kScenarioDepth = 5;
// Largest scenario file read.
inline constexpr uint64_t kScenarioFileBytes = 1 << 20;
// Bus rates above this get a warning: ISO 11898-1's top rate for classical CAN.
inline constexpr double kIsoTopBitRate = 1000000;

const FormatObject& ScenarioFormat();
const FormatObject& NodeFormat();
const FormatObject& PeriodicFrameFormat();
const FormatObject& AttackFormat();
const FormatObject& SendFormat();

// The key of object named name, or null.
const FormatKey* FindKey(const FormatObject& object, std::string_view name);

// The format for `candev scenario --help` and docs/test-engineers.md.
std::string FormatHelp();
// A JSON Schema (draft 2020-12) of the format, the file shipped with the tool.
std::string FormatSchema();

}  // namespace candev::cli
