#include "scenario_format.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace candev::cli {

namespace {

constexpr double kDayMs = 86400000;  // the longest bus time and the latest moment a scenario names
constexpr double kLeastMs = 0.001;   // times count in whole microseconds
constexpr double kMostNodes = 32;
constexpr double kMostFrames = 16;
constexpr double kMostActions = 64;
constexpr double kNameChars = 40;
constexpr double kTextChars = 2000;

// clang-format off
constexpr FormatKey kScenarioKeys[] = {
    {"name", ValueType::Text, false, 1, kNameChars, false, "\"scenario\"", "", "the scenario's name, shown in every output"},
    {"about", ValueType::Text, false, 0, kTextChars, false, "", "", "what the scenario shows, for its reader"},
    {"bitrate", ValueType::Integer, false, 1000, 10000000, false, "500000", "bit/s",
     "the bus bit rate; above 1000000 (ISO 11898-1's top rate) runs with a warning"},
    {"duration_ms", ValueType::Number, false, 0, kDayMs, true, "10", "ms", "bus time to run (--duration overrides it)"},
    {"seed", ValueType::Integer, false, 0, 4294967295.0, false, "1", "", "draws of the actions' random error bits"},
    {"nodes", ValueType::Nodes, true, 1, kMostNodes, false, "", "", "the nodes on the bus, in node order"},
    {"instrument", ValueType::Actions, false, 0, kMostActions, false, "[]", "",
     "the instrument's actions: attack and send objects"},
};

constexpr FormatKey kNodeKeys[] = {
    {"name", ValueType::Name, true, 1, kNameChars, false, "", "", "the node's name, unique in the scenario"},
    {"sample_point", ValueType::Number, false, 12.5, 93.75, false, "87.5", "%",
     "where in the bit the node samples, rounded to a sixteenth of the bit (16 time quanta per bit)"},
    {"sjw", ValueType::Integer, false, 1, 14, false, "1", "quanta",
     "resynchronisation jump width; at most the quanta after the sample point"},
    {"clock_ppm", ValueType::Integer, false, -100000, 100000, false, "0", "ppm",
     "how far the node's clock is off; positive runs fast"},
    {"acknowledges", ValueType::Boolean, false, 0, 0, false, "true", "", "drives the ACK slot after a good frame"},
    {"one_shot", ValueType::Boolean, false, 0, 0, false, "false", "", "gives a frame up after its first attempt"},
    {"listen_only", ValueType::Boolean, false, 0, 0, false, "false", "",
     "never drives the bus: no ACK, no flags, counters unchanged"},
    {"fd", ValueType::Boolean, false, 0, 0, false, "false", "",
     "FD-enabled: receives FD frames and may send them; a classical node takes an FD frame's FDF bit as a form error"},
    {"tolerant", ValueType::Boolean, false, 0, 0, false, "false", "",
     "a classical node that is FD-tolerant: it lets an FD frame pass and waits for the idle bus, without an error"},
    {"data_bitrate", ValueType::Integer, false, 1000, 10000000, false, "the bitrate", "bit/s",
     "an FD node's data phase; a data bit is 16 x bitrate / data_bitrate time quanta, a whole number, at least 3"},
    {"data_sample_point", ValueType::Number, false, 12.5, 93.75, false, "75", "%",
     "where an FD node samples a data bit, rounded to the data bit's quanta"},
    {"frames", ValueType::Frames, false, 0, kMostFrames, false, "[]", "", "the frames it sends periodically"},
};

constexpr FormatKey kFrameKeys[] = {
    {"frame", ValueType::Frame, true, 0, 0, false, "", "",
     "the frame, as candev frame takes it: 123#1122, 1ABCDEF0#, 7FF#R2; an FD node's may be FD: 123##1AABB (flags 1 BRS)"},
    {"period_ms", ValueType::Number, false, kLeastMs, kDayMs, false, "1", "ms",
     "a new copy is queued every period (dropped when the node's four-frame queue is full)"},
    {"offset_ms", ValueType::Number, false, 0, kDayMs, false, "0", "ms", "the first copy is queued at this time"},
};

#define CANDEV_INJECTION_KEYS                                                                                        \
    {"toggle", ValueType::Toggle, false, 0, 4294967295.0, false, "", "",                                              \
     "the first bit whose field carries all these flags is inverted (CRC_DELIM, CRC+STUFF, or a number)"},          \
    {"id_mask", ValueType::Mask, false, 0, 0, false, "", "", "identifier bits disturbed, bit m: the m-th sent"},     \
    {"dlc_mask", ValueType::Mask, false, 0, 0, false, "", "", "DLC bits disturbed, bit m: the m-th sent"},          \
    {"data_mask", ValueType::Mask, false, 0, 0, false, "", "", "data bits disturbed, bit m: the m-th sent"},        \
    {"crc_mask", ValueType::Mask, false, 0, 0, false, "", "", "CRC bits disturbed, bit m: the m-th sent"},          \
    {"random_percent", ValueType::Integer, false, 0, 100, false, "0", "%",                                          \
     "chance that one random bit of the frame is disturbed too"},                                                    \
    {"window", ValueType::Window, false, 0, 100, false, "[0, 0]: the whole bit", "%",                             \
     "[start, length] of the disturbed part of each bit"}

constexpr FormatKey kAttackKeys[] = {
    {"attack", ValueType::Text, true, 1, kNameChars, false, "", "", "the victim: a node's name"},
    {"frame", ValueType::Frame, false, 0, 0, false, "", "",
     "driven from each of the victim's starts of frame up to the first bit where it differs from the victim's; "
     "without it, the victim's own frame is disturbed as the injection keys say"},
    {"from_ms", ValueType::Number, false, 0, kDayMs, false, "0", "ms", "the attack window opens"},
    {"until_ms", ValueType::Number, false, 0, kDayMs, false, "the end", "ms", "the attack window closes (at or after from_ms)"},
    {"period_ms", ValueType::Number, false, kLeastMs, kDayMs, false, "every frame", "ms",
     "only the victim's first frame in each period from from_ms is attacked"},
    CANDEV_INJECTION_KEYS,
};

constexpr FormatKey kSendKeys[] = {
    {"send", ValueType::Frame, true, 0, 0, false, "", "", "the instrument's frame, driven whatever happens"},
    {"at_ms", ValueType::Number, false, 0, kDayMs, false, "0", "ms",
     "sent at the first start-of-frame opportunity from this time on"},
    {"period_ms", ValueType::Number, false, kLeastMs, kDayMs, false, "once", "ms", "sent again every period"},
    {"until_ms", ValueType::Number, false, 0, kDayMs, false, "the end", "ms", "no repetition from this time on"},
    CANDEV_INJECTION_KEYS,
};
#undef CANDEV_INJECTION_KEYS
// clang-format on

constexpr FormatObject kScenario{"scenario", "the file: one JSON object", kScenarioKeys};
constexpr FormatObject kNode{"node", "an entry of \"nodes\"", kNodeKeys};
constexpr FormatObject kFrame{"frame", "an entry of a node's \"frames\"", kFrameKeys};
constexpr FormatObject kAttack{"attack", "an entry of \"instrument\": the instrument attacks a node", kAttackKeys};
constexpr FormatObject kSend{"send", "an entry of \"instrument\": the instrument sends a frame of its own", kSendKeys};

std::string Number(double value) { return fmt::format("{}", value); }

std::string TypeText(const FormatKey& key) {
    switch (key.type) {
        case ValueType::Text:
        case ValueType::Name: return fmt::format("text, {} to {} characters", Number(key.min), Number(key.max));
        case ValueType::Number:
            return key.minExclusive ? fmt::format("number above {}, at most {}", Number(key.min), Number(key.max))
                                    : fmt::format("number, {} to {}", Number(key.min), Number(key.max));
        case ValueType::Integer: return fmt::format("whole number, {} to {}", Number(key.min), Number(key.max));
        case ValueType::Boolean: return "true or false";
        case ValueType::Frame: return "frame";
        case ValueType::Toggle: return "field names joined with +, or a number";
        case ValueType::Mask: return "number, or hex text (\"0x4000\"), 64 bits";
        case ValueType::Window: return "[start, length], 0 to 100 each";
        case ValueType::Nodes: return fmt::format("{} to {} node objects", Number(key.min), Number(key.max));
        case ValueType::Frames: return fmt::format("up to {} frame objects", Number(key.max));
        case ValueType::Actions: return fmt::format("up to {} attack or send objects", Number(key.max));
    }
    return {};
}

void AppendObjectHelp(std::string& out, const FormatObject& object) {
    out += fmt::format("{} ({}):\n", object.name, object.about);
    for (const FormatKey& key : object.keys) {
        std::string type = TypeText(key);
        if (!key.unit.empty()) type += fmt::format(" {}", key.unit);
        const std::string given = key.required ? "required" : key.defaultText.empty() ? "optional"
                                                                                        : fmt::format("default: {}", key.defaultText);
        // A name as wide as the column keeps a space before its type.
        const std::string name = key.name.size() < 16 ? std::string(key.name) : fmt::format("{} ", key.name);
        out += fmt::format("  {:<16}{}; {}\n  {:<16}{}\n", name, type, given, "", key.about);
    }
}

using Json = nlohmann::ordered_json;

Json KeySchema(const FormatKey& key) {
    Json s;
    const std::string about = key.unit.empty() ? std::string(key.about) : fmt::format("{} ({})", key.about, key.unit);
    s["description"] = about;
    switch (key.type) {
        case ValueType::Text:
        case ValueType::Name:
            s["type"] = "string";
            s["minLength"] = static_cast<int>(key.min);
            s["maxLength"] = static_cast<int>(key.max);
            if (key.type == ValueType::Name) s["pattern"] = "^[^\\u0000-\\u001F\\u007F]*$";
            break;
        case ValueType::Number:
            s["type"] = "number";
            s[key.minExclusive ? "exclusiveMinimum" : "minimum"] = key.min;
            s["maximum"] = key.max;
            break;
        case ValueType::Integer:
            s["type"] = "integer";
            s["minimum"] = static_cast<int64_t>(key.min);
            s["maximum"] = static_cast<int64_t>(key.max);
            break;
        case ValueType::Boolean: s["type"] = "boolean"; break;
        case ValueType::Frame:
            s["type"] = "string";
            s["pattern"] = "^([0-9A-Fa-f]{3}|[0-9A-Fa-f]{8})#";
            break;
        case ValueType::Toggle:
            s["type"] = {"string", "integer"};
            s["minimum"] = 0;
            s["maximum"] = static_cast<int64_t>(key.max);
            break;
        case ValueType::Mask:
            s["type"] = {"string", "integer"};
            s["minimum"] = 0;
            s["maximum"] = UINT64_MAX;
            s["pattern"] = "^(0[xX][0-9A-Fa-f]{1,16}|[0-9]{1,20})$";
            break;
        case ValueType::Window:
            s["type"] = "array";
            s["prefixItems"] = Json::array({Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}},
                                            Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}});
            s["items"] = false;
            s["minItems"] = 2;
            break;
        case ValueType::Nodes:
        case ValueType::Frames:
        case ValueType::Actions:
            s["type"] = "array";
            if (key.min > 0) s["minItems"] = static_cast<int>(key.min);
            s["maxItems"] = static_cast<int>(key.max);
            s["items"] = key.type == ValueType::Nodes    ? Json{{"$ref", "#/$defs/node"}}
                         : key.type == ValueType::Frames ? Json{{"$ref", "#/$defs/frame"}}
                                                         : Json{{"oneOf", {Json{{"$ref", "#/$defs/attack"}},
                                                                           Json{{"$ref", "#/$defs/send"}}}}};
            break;
    }
    return s;
}

Json ObjectSchema(const FormatObject& object) {
    Json s;
    s["description"] = object.about;
    s["type"] = "object";
    Json properties = Json::object();
    Json required = Json::array();
    for (const FormatKey& key : object.keys) {
        properties[std::string(key.name)] = KeySchema(key);
        if (key.required) required.push_back(key.name);
    }
    s["properties"] = properties;
    s["required"] = required;
    s["additionalProperties"] = false;
    return s;
}

}  // namespace

const FormatObject& ScenarioFormat() { return kScenario; }
const FormatObject& NodeFormat() { return kNode; }
const FormatObject& PeriodicFrameFormat() { return kFrame; }
const FormatObject& AttackFormat() { return kAttack; }
const FormatObject& SendFormat() { return kSend; }

const FormatKey* FindKey(const FormatObject& object, std::string_view name) {
    for (const FormatKey& key : object.keys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

std::string FormatHelp() {
    std::string out =
        "A scenario file is one JSON object; every key not listed here is refused, and times count in whole\n"
        "microseconds. An action with any of the keys from \"toggle\" on carries SendFrame's injection options:\n"
        "the toggle inverts a bit of the driven frame, and with a mask or random_percent the bits selected are\n"
        "disturbed (inverted on the bus after the wired AND) for the window of each bit.\n\n";
    for (const FormatObject* object : {&kScenario, &kNode, &kFrame, &kAttack, &kSend}) {
        AppendObjectHelp(out, *object);
        out += "\n";
    }
    out.pop_back();
    return out;
}

std::string FormatSchema() {
    Json s;
    s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    s["$id"] = "https://candev.invalid/scenario.schema.json";
    s["title"] = "candev scenario";
    const Json top = ObjectSchema(kScenario);
    for (const auto& [k, v] : top.items()) s[k] = v;
    s["$defs"] = {{"node", ObjectSchema(kNode)},
                  {"frame", ObjectSchema(kFrame)},
                  {"attack", ObjectSchema(kAttack)},
                  {"send", ObjectSchema(kSend)}};
    return s.dump(2) + "\n";
}

}  // namespace candev::cli
