#include "scenario_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "builtin_scenarios.h"
#include "cli_options.h"
#include "frame_notation.h"
#include "scenario_format.h"

namespace candev::cli {

namespace {

using Json = nlohmann::json;

constexpr double kUsPerMs = 1000;
constexpr double kPercent = 100;
constexpr uint32_t kQuantaPerBit = 16;
constexpr size_t kEchoChars = 40;

struct Named {
    std::string_view name;
    std::string_view text;
};
constexpr Named kBuiltIns[] = {{"bus-off", kScenarioBusOff},
                               {"faulty-receiver", kScenarioFaultyReceiver},
                               {"fd-mixed", kScenarioFdMixed},
                               {"fd-tolerant", kScenarioFdTolerant}};

uint64_t Microseconds(double ms) { return static_cast<uint64_t>(std::llround(ms * kUsPerMs)); }

// A value as the message shows it back: its JSON, cut short.
std::string Shown(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return text.size() <= kEchoChars ? text : text.substr(0, kEchoChars) + "...";
}

std::string Plain(double value) { return fmt::format("{}", value); }

size_t Distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Characters of UTF-8 text (the parser has checked it is UTF-8).
size_t Characters(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Line and column (from 1) of byte offset at in text.
std::string Place(std::string_view text, size_t at) {
    at = std::min(at, text.size());
    size_t line = 1;
    size_t column = 1;
    for (size_t k = 0; k < at; ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("{}:{}", line, column);
}

// The offset of the first bracket nested deeper than the format goes, or npos.
size_t TooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (inString) {
            if (c == '\\') {
                ++k;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kScenarioDepth) return k;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string_view::npos;
}

class Reader {
public:
    explicit Reader(std::string_view source) : source_(source) {}

    bool Fail(const std::string& path, const std::string& message) {
        if (error_.empty()) error_ = path.empty() ? fmt::format("{}: {}", source_, message)
                                                  : fmt::format("{}: {}: {}", source_, path, message);
        return false;
    }
    void Warn(const std::string& path, const std::string& message) {
        warnings_.push_back(fmt::format("{}: {}: {}", source_, path, message));
    }
    const std::string& Error() const { return error_; }
    std::vector<std::string>& Warnings() { return warnings_; }

    // Refuses keys the object's format does not have, naming the nearest one,
    // and requires the required ones.
    bool Keys(const Json& object, const FormatObject& format, const std::string& path) {
        if (!object.is_object()) return Fail(path, fmt::format("expected an object ({}), not {}", format.about, Shown(object)));
        for (const auto& [name, value] : object.items()) {
            if (FindKey(format, name) != nullptr) continue;
            const FormatKey* nearest = nullptr;
            size_t best = std::numeric_limits<size_t>::max();
            for (const FormatKey& key : format.keys) {
                const size_t d = Distance(name, key.name);
                if (d < best) {
                    best = d;
                    nearest = &key;
                }
            }
            const std::string shown = Shown(Json(name));
            if (nearest != nullptr && best <= std::max<size_t>(2, nearest->name.size() / 3)) {
                return Fail(path, fmt::format("unknown key {} (did you mean \"{}\"?)", shown, nearest->name));
            }
            std::string known;
            for (const FormatKey& key : format.keys) known += fmt::format("{}{}", known.empty() ? "" : ", ", key.name);
            return Fail(path, fmt::format("unknown key {}; {} keys are {}", shown, format.name, known));
        }
        for (const FormatKey& key : format.keys) {
            if (key.required && !object.contains(key.name)) {
                return Fail(path, fmt::format("\"{}\" is missing: {}", key.name, key.about));
            }
        }
        return true;
    }

    static std::string At(const std::string& path, std::string_view key) {
        return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
    }

    // The range of a number key as messages state it.
    static std::string Range(const FormatKey& key) {
        const std::string unit = key.unit.empty() ? "" : fmt::format(" ({})", key.unit);
        const char* kind = key.type == ValueType::Integer ? "a whole number" : "a number";
        return key.minExclusive ? fmt::format("{} above {}, at most {}{}", kind, Plain(key.min), Plain(key.max), unit)
                                : fmt::format("{} from {} to {}{}", kind, Plain(key.min), Plain(key.max), unit);
    }

    // A number key into out (left as it is when absent), checked against its range.
    bool Number(const Json& object, const FormatObject& format, std::string_view name, const std::string& path,
                double& out) {
        const FormatKey& key = *FindKey(format, name);
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (!found->is_number()) return Fail(at, fmt::format("expected {}, not {}", Range(key), Shown(*found)));
        const double value = found->get<double>();
        const bool whole = found->is_number_integer() || std::floor(value) == value;
        const bool low = key.minExclusive ? !(value > key.min) : !(value >= key.min);
        if (!std::isfinite(value) || low || !(value <= key.max) || (key.type == ValueType::Integer && !whole)) {
            return Fail(at, fmt::format("{} is out of range: give {}", Shown(*found), Range(key)));
        }
        out = value;
        return true;
    }

    bool Boolean(const Json& object, std::string_view name, const std::string& path, bool& out) {
        const auto found = object.find(name);
        if (found == object.end()) return true;
        if (!found->is_boolean()) return Fail(At(path, name), fmt::format("expected true or false, not {}", Shown(*found)));
        out = found->get<bool>();
        return true;
    }

    bool Text(const Json& object, const FormatObject& format, std::string_view name, const std::string& path,
              std::string& out) {
        const FormatKey& key = *FindKey(format, name);
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (!found->is_string()) return Fail(at, fmt::format("expected text, not {}", Shown(*found)));
        const std::string& text = found->get_ref<const std::string&>();
        const size_t chars = Characters(text);
        if (static_cast<double>(chars) < key.min || static_cast<double>(chars) > key.max) {
            return Fail(at, fmt::format("{} has {} characters: give {} to {}", Shown(*found), chars, Plain(key.min),
                                        Plain(key.max)));
        }
        if (key.type == ValueType::Name && HasControl(text)) {
            return Fail(at, fmt::format("{} holds a control character", Shown(*found)));
        }
        out = text;
        return true;
    }

    bool Frame(const Json& object, std::string_view name, const std::string& path, FrameImage& out) {
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (!found->is_string()) return Fail(at, fmt::format("expected a frame such as \"123#1122\", not {}", Shown(*found)));
        const Parsed<FrameImage> image = ParseFrame(found->get_ref<const std::string&>());
        if (!image) return Fail(at, image.error);
        out = *image.value;
        return true;
    }

    // A periodic frame: classical, or in the FD form (123##1AABB).
    bool PeriodicFrame(const Json& object, std::string_view name, const std::string& path, net::PeriodicFrame& out) {
        const auto found = object.find(name);
        if (found == object.end() || !found->is_string() || !IsFdNotation(found->get_ref<const std::string&>())) {
            return Frame(object, name, path, out.image);
        }
        const Parsed<FdFrame> frame = ParseFdFrame(found->get_ref<const std::string&>());
        if (!frame) return Fail(At(path, name), frame.error);
        out.fd = frame.value->fd;
        out.fdFrame = *frame.value;
        const FdFrame& f = out.fdFrame;
        out.image = {};
        out.image[0] = static_cast<uint8_t>((f.extended ? kInfoExtended : 0) | (f.remote ? kInfoRemote : 0) | (f.dlc & kInfoDlcMask));
        PutIdentifier(out.image.data(), f.identifier, f.extended ? kExtendedIdBytes : kStandardIdBytes);
        const uint32_t bytes = std::min(f.Length(), kMaxDataBytes);
        std::copy_n(f.data.begin(), bytes, out.image.begin() + DataOffset(out.image.data()));
        return true;
    }

    // An array key: its entries, checked for count.
    bool Array(const Json& object, const FormatObject& format, std::string_view name, const std::string& path,
               const Json*& out) {
        const FormatKey& key = *FindKey(format, name);
        out = nullptr;
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (!found->is_array()) return Fail(at, fmt::format("expected a list, not {}", Shown(*found)));
        if (static_cast<double>(found->size()) < key.min || static_cast<double>(found->size()) > key.max) {
            return Fail(at, fmt::format("lists {} entries: give {} to {}", found->size(), Plain(key.min), Plain(key.max)));
        }
        out = &*found;
        return true;
    }

    bool Mask(const Json& object, std::string_view name, const std::string& path, uint64_t& out) {
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (found->is_number_unsigned() || (found->is_number_integer() && found->get<int64_t>() >= 0)) {
            out = found->get<uint64_t>();
            return true;
        }
        if (found->is_string()) {
            const Parsed<uint64_t> mask = ParseNumber(found->get_ref<const std::string&>(), "mask", "\"0x4000\"",
                                                      std::numeric_limits<uint64_t>::max());
            if (!mask) return Fail(at, mask.error);
            out = *mask.value;
            return true;
        }
        return Fail(at, fmt::format("expected a 64-bit mask, a number or hex text such as \"0x4000\", not {}", Shown(*found)));
    }

    bool Toggle(const Json& object, std::string_view name, const std::string& path, uint32_t& out) {
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        if (found->is_number_unsigned() && found->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
            out = static_cast<uint32_t>(found->get<uint64_t>());
            return true;
        }
        if (found->is_string()) {
            const Parsed<uint32_t> mask = ParseToggleMask(found->get_ref<const std::string&>());
            if (!mask) return Fail(at, mask.error);
            out = *mask.value;
            return true;
        }
        return Fail(at, fmt::format("expected field names joined with + (CRC+STUFF) or a 32-bit number, not {}",
                                    Shown(*found)));
    }

    bool Window(const Json& object, std::string_view name, const std::string& path, uint32_t& start, uint32_t& length) {
        const auto found = object.find(name);
        if (found == object.end()) return true;
        const std::string at = At(path, name);
        const auto percent = [](const Json& v) {
            return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= static_cast<int64_t>(kPercent);
        };
        if (!found->is_array() || found->size() != 2 || !percent((*found)[0]) || !percent((*found)[1])) {
            return Fail(at, fmt::format("expected [start, length] in percent of the bit, 0 to 100 each, such as [40, 20], "
                                        "not {}",
                                        Shown(*found)));
        }
        start = static_cast<uint32_t>((*found)[0].get<int64_t>());
        length = static_cast<uint32_t>((*found)[1].get<int64_t>());
        return true;
    }

private:
    std::string source_;
    std::string error_;
    std::vector<std::string> warnings_;
};

std::string IndexPath(std::string_view array, size_t index) { return fmt::format("{}[{}]", array, index); }

bool ReadNode(Reader& r, const Json& n, const std::string& path, double bitRate, net::ScenarioNode& node) {
    const FormatObject& format = NodeFormat();
    if (!r.Keys(n, format, path) || !r.Text(n, format, "name", path, node.name)) return false;
    double samplePoint = 87.5;
    double sjw = 1;
    double clockPpm = 0;
    if (!r.Number(n, format, "sample_point", path, samplePoint) || !r.Number(n, format, "sjw", path, sjw) ||
        !r.Number(n, format, "clock_ppm", path, clockPpm)) {
        return false;
    }
    const auto sampleQuanta = static_cast<uint32_t>(std::lround(samplePoint / kPercent * kQuantaPerBit));
    const uint32_t tseg2 = kQuantaPerBit - sampleQuanta;
    if (sjw > tseg2) {
        return r.Fail(Reader::At(path, "sjw"),
                      fmt::format("{} is more than the {} quanta after the sample point ({} %): give 1 to {}", Plain(sjw),
                                  tseg2, Plain(samplePoint), tseg2));
    }
    node.config.timing.tseg1 = sampleQuanta - 1;
    node.config.timing.tseg2 = tseg2;
    node.config.timing.sjw = static_cast<uint32_t>(sjw);
    node.config.timing.clockPpm = static_cast<int32_t>(clockPpm);
    if (!r.Boolean(n, "acknowledges", path, node.config.acknowledges) ||
        !r.Boolean(n, "one_shot", path, node.config.oneShot) ||
        !r.Boolean(n, "listen_only", path, node.config.listenOnly)) {
        return false;
    }
    bool fd = false;
    bool tolerant = false;
    double dataBitRate = bitRate;
    double dataSamplePoint = 75;
    if (!r.Boolean(n, "fd", path, fd) || !r.Boolean(n, "tolerant", path, tolerant) ||
        !r.Number(n, format, "data_bitrate", path, dataBitRate) ||
        !r.Number(n, format, "data_sample_point", path, dataSamplePoint)) {
        return false;
    }
    if (fd && tolerant) return r.Fail(Reader::At(path, "tolerant"), "an FD node takes FD frames: give fd or tolerant, not both");
    node.config.fd = fd ? net::FdMode::Enabled : tolerant ? net::FdMode::Tolerant : net::FdMode::Classical;
    if (!fd && (n.contains("data_bitrate") || n.contains("data_sample_point"))) {
        return r.Fail(Reader::At(path, n.contains("data_bitrate") ? "data_bitrate" : "data_sample_point"),
                      "only an FD node (\"fd\": true) has a data phase");
    }
    if (fd && n.contains("data_bitrate")) {
        // The data bit in the nominal bit's quanta: a whole number, with a quantum each side of the sample point.
        const double quanta = kQuantaPerBit * bitRate / dataBitRate;
        const auto whole = static_cast<uint32_t>(std::lround(std::max(0.0, quanta)));
        if (std::abs(quanta - whole) > 1e-9 || whole < 3 || whole > kQuantaPerBit) {
            return r.Fail(Reader::At(path, "data_bitrate"),
                          fmt::format("{} bit/s gives a data bit of {} quanta of the {} bit/s bit's 16: give a rate "
                                      "from the bitrate up to 16/3 of it that makes it whole",
                                      Plain(dataBitRate), Plain(quanta), Plain(bitRate)));
        }
        const auto sample = std::clamp<uint32_t>(
            static_cast<uint32_t>(std::lround(dataSamplePoint / kPercent * whole)), 2, whole - 1);
        net::BitTiming data;
        data.tseg1 = sample - 1;
        data.tseg2 = whole - sample;
        data.sjw = 1;
        data.clockPpm = node.config.timing.clockPpm;
        node.config.dataTiming = data;
    }
    const Json* frames = nullptr;
    if (!r.Array(n, format, "frames", path, frames)) return false;
    if (frames == nullptr) return true;
    for (size_t k = 0; k < frames->size(); ++k) {
        const std::string at = IndexPath(Reader::At(path, "frames"), k);
        const Json& f = (*frames)[k];
        const FormatObject& frameFormat = PeriodicFrameFormat();
        net::PeriodicFrame frame;
        double period = 1;
        double offset = 0;
        if (!r.Keys(f, frameFormat, at) || !r.PeriodicFrame(f, "frame", at, frame) ||
            !r.Number(f, frameFormat, "period_ms", at, period) || !r.Number(f, frameFormat, "offset_ms", at, offset)) {
            return false;
        }
        if (frame.fd && !fd) return r.Fail(Reader::At(at, "frame"), "an FD frame: only an FD node (\"fd\": true) sends one");
        frame.periodUs = Microseconds(period);
        frame.offsetUs = Microseconds(offset);
        node.frames.push_back(frame);
    }
    return true;
}

// The injection keys of an action into its options; errors are enabled by a
// mask or a random percentage, as `candev frame` enables them.
bool ReadInjection(Reader& r, const Json& a, const FormatObject& format, const std::string& path, uint32_t bitRate,
                   net::InstrumentAction& action) {
    SendOptions& o = action.injection;
    o = SendOptions{};
    o.repeatCount = 1;
    o.bitRate = bitRate;
    double random = 0;
    if (!r.Toggle(a, "toggle", path, o.toggleMask) || !r.Mask(a, "id_mask", path, o.idErrorMask) ||
        !r.Mask(a, "dlc_mask", path, o.dlcErrorMask) || !r.Mask(a, "data_mask", path, o.dataErrorMask) ||
        !r.Mask(a, "crc_mask", path, o.crcErrorMask) || !r.Number(a, format, "random_percent", path, random) ||
        !r.Window(a, "window", path, o.percentLowHalf, o.percentHighHalf)) {
        return false;
    }
    o.randomErrorPercent = static_cast<uint32_t>(random);
    bool errors = false;
    for (const char* key : {"id_mask", "dlc_mask", "data_mask", "crc_mask", "random_percent"}) errors = errors || a.contains(key);
    o.errorEnable = errors ? 1 : 0;
    action.injects = errors || a.contains("toggle") || a.contains("window");
    return true;
}

bool ReadAction(Reader& r, const Json& a, const std::string& path, ScenarioFile& file, double durationMs) {
    net::Scenario& s = file.scenario;
    if (!a.is_object() || (a.contains("attack") == a.contains("send"))) {
        return r.Fail(path, fmt::format("expected an attack ({{\"attack\": NODE, ...}}) or a send ({{\"send\": FRAME, "
                                        "...}}), not {}",
                                        Shown(a)));
    }
    net::InstrumentAction action;
    const bool attack = a.contains("attack");
    const FormatObject& format = attack ? AttackFormat() : SendFormat();
    if (!r.Keys(a, format, path)) return false;
    double from = 0;
    double until = -1;
    double period = 0;
    if (!r.Number(a, format, attack ? "from_ms" : "at_ms", path, from) || !r.Number(a, format, "until_ms", path, until) ||
        !r.Number(a, format, "period_ms", path, period) || !ReadInjection(r, a, format, path, s.bitRate, action)) {
        return false;
    }
    if (until >= 0 && until < from) {
        return r.Fail(Reader::At(path, "until_ms"),
                      fmt::format("{} is before {} {}: the window would be empty", Plain(until),
                                  attack ? "from_ms" : "at_ms", Plain(from)));
    }
    action.fromUs = Microseconds(from);
    action.untilUs = until >= 0 ? Microseconds(until) : UINT64_MAX;
    action.periodUs = period > 0 ? Microseconds(period) : 0;
    if (from >= durationMs) {
        r.Warn(Reader::At(path, attack ? "from_ms" : "at_ms"),
               fmt::format("{} is at or after the end ({} ms): the action never happens", Plain(from), Plain(durationMs)));
    }
    if (!attack) {
        action.kind = net::ActionKind::Send;
        if (!r.Frame(a, "send", path, action.image)) return false;
        s.actions.push_back(action);
        return true;
    }
    action.kind = net::ActionKind::Attack;
    std::string victim;
    if (!r.Text(a, format, "attack", path, victim)) return false;
    const auto named = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const net::ScenarioNode& n) { return n.name == victim; });
    if (named == s.nodes.end()) {
        return r.Fail(Reader::At(path, "attack"), fmt::format("{} is no node's name", Shown(Json(victim))));
    }
    action.victim = static_cast<uint32_t>(named - s.nodes.begin());
    action.hasFrame = a.contains("frame");
    if (!r.Frame(a, "frame", path, action.image)) return false;
    if (!action.hasFrame && !action.injects) {
        return r.Fail(path, "an attack needs a \"frame\" to drive or injection keys (toggle, a mask, random_percent, window)");
    }
    if (named->frames.empty()) {
        r.Warn(Reader::At(path, "attack"), fmt::format("{} sends no frames: the attack never fires", Shown(Json(victim))));
    } else if (action.hasFrame && !action.injects && action.image == named->frames.front().image) {
        r.Warn(Reader::At(path, "frame"), "the victim's own frame: the attack drives nothing the victim does not");
    }
    s.actions.push_back(action);
    return true;
}

Parsed<ScenarioFile> ReadDocument(Reader& r, const Json& doc) {
    ScenarioFile file;
    net::Scenario& s = file.scenario;
    const FormatObject& format = ScenarioFormat();
    const auto failed = [&] { return Parsed<ScenarioFile>::Fail(r.Error()); };
    if (!r.Keys(doc, format, "")) return failed();
    s.name = "scenario";
    std::string about;
    double bitRate = s.bitRate;
    double durationMs = 10;
    double seed = s.seed;
    if (!r.Text(doc, format, "name", "", s.name) || !r.Text(doc, format, "about", "", about) ||
        !r.Number(doc, format, "bitrate", "", bitRate) || !r.Number(doc, format, "duration_ms", "", durationMs) ||
        !r.Number(doc, format, "seed", "", seed)) {
        return failed();
    }
    s.bitRate = static_cast<uint32_t>(bitRate);
    s.durationUs = Microseconds(durationMs);
    s.seed = static_cast<uint32_t>(seed);
    if (bitRate > kIsoTopBitRate) {
        r.Warn("bitrate", fmt::format("{} bit/s is above ISO 11898-1's 1000000 bit/s for classical CAN", Plain(bitRate)));
    }
    const Json* nodes = nullptr;
    if (!r.Array(doc, format, "nodes", "", nodes)) return failed();
    for (size_t k = 0; k < nodes->size(); ++k) {
        net::ScenarioNode node;
        const std::string path = IndexPath("nodes", k);
        if (!ReadNode(r, (*nodes)[k], path, bitRate, node)) return failed();
        for (size_t other = 0; other < s.nodes.size(); ++other) {
            if (s.nodes[other].name == node.name) {
                r.Fail(path + ".name", fmt::format("{} is the name of nodes[{}] too: give each node its own name",
                                                   Shown(Json(node.name)), other));
                return failed();
            }
        }
        for (size_t f = 0; f < node.frames.size(); ++f) {
            if (node.frames[f].offsetUs >= s.durationUs) {
                r.Warn(fmt::format("{}.frames[{}].offset_ms", path, f),
                       fmt::format("{} is at or after the end ({} ms): the frame is never queued",
                                   Plain(static_cast<double>(node.frames[f].offsetUs) / kUsPerMs), Plain(durationMs)));
            }
        }
        s.nodes.push_back(std::move(node));
    }
    const Json* actions = nullptr;
    if (!r.Array(doc, format, "instrument", "", actions)) return failed();
    if (actions != nullptr) {
        for (size_t k = 0; k < actions->size(); ++k) {
            if (!ReadAction(r, (*actions)[k], IndexPath("instrument", k), file, durationMs)) return failed();
        }
    }
    file.warnings = std::move(r.Warnings());
    return Parsed<ScenarioFile>::Ok(std::move(file));
}

}  // namespace

Parsed<ScenarioFile> ReadScenario(std::string_view text, std::string_view source) {
    Reader r(source);
    if (const size_t deep = TooDeep(text); deep != std::string_view::npos) {
        return Parsed<ScenarioFile>::Fail(fmt::format("{}:{}: nested deeper than a scenario's {} levels", source,
                                                      Place(text, deep), kScenarioDepth));
    }
    // Keys given twice in one object: the parser would keep the last silently.
    std::vector<std::set<std::string>> open;
    std::string repeated;
    const Json::parser_callback_t keys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            repeated.empty()) {
            repeated = parsed.get<std::string>();
        }
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), keys);
    } catch (const Json::parse_error& e) {
        std::string reason = e.what();
        if (const size_t at = reason.find(": ", reason.find("column")); at != std::string::npos) reason = reason.substr(at + 2);
        if (reason.size() > 4 * kEchoChars) reason = reason.substr(0, 4 * kEchoChars) + "...";
        return Parsed<ScenarioFile>::Fail(
            fmt::format("{}:{}: not valid JSON: {}", source, Place(text, e.byte == 0 ? 0 : e.byte - 1), reason));
    } catch (const Json::exception& e) {
        // A number beyond a double ("1e400"): the parser names the number, not its place.
        std::string reason = e.what();
        if (const size_t at = reason.find("] "); at != std::string::npos) reason = reason.substr(at + 2);
        if (reason.size() > 4 * kEchoChars) reason = reason.substr(0, 4 * kEchoChars) + "...";
        return Parsed<ScenarioFile>::Fail(fmt::format("{}: not valid JSON: {}", source, reason));
    }
    if (!repeated.empty()) {
        return Parsed<ScenarioFile>::Fail(
            fmt::format("{}: the key {} appears twice in one object", source, Shown(Json(repeated))));
    }
    return ReadDocument(r, doc);
}

std::optional<std::string_view> BuiltInScenario(std::string_view name) {
    for (const Named& builtIn : kBuiltIns) {
        if (builtIn.name == name) return builtIn.text;
    }
    return std::nullopt;
}

std::string BuiltInScenarioNames() {
    std::string names;
    for (const Named& builtIn : kBuiltIns) names += fmt::format("{}{}", names.empty() ? "" : ", ", builtIn.name);
    return names;
}

Parsed<ScenarioFile> LoadScenario(const std::string& nameOrPath) {
    if (const std::optional<std::string_view> text = BuiltInScenario(nameOrPath)) return ReadScenario(*text, nameOrPath);
    std::FILE* file = std::fopen(nameOrPath.c_str(), "rb");
    if (file == nullptr) {
        return Parsed<ScenarioFile>::Fail(fmt::format("no scenario '{}': give a file or a built-in name ({})",
                                                      Echo(nameOrPath), BuiltInScenarioNames()));
    }
    std::string text;
    char buffer[1 << 14];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > kScenarioFileBytes) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return Parsed<ScenarioFile>::Fail(fmt::format("{}: cannot be read", Echo(nameOrPath)));
    if (text.size() > kScenarioFileBytes) {
        return Parsed<ScenarioFile>::Fail(
            fmt::format("{}: larger than a scenario file's {} bytes", Echo(nameOrPath), kScenarioFileBytes));
    }
    return ReadScenario(text, Echo(nameOrPath));
}

Parsed<uint64_t> ParseDurationMs(std::string_view text) {
    const FormatKey& key = *FindKey(ScenarioFormat(), "duration_ms");
    double value = 0;
    const std::string owned(text);
    char* end = nullptr;
    value = std::strtod(owned.c_str(), &end);
    if (owned.empty() || end != owned.c_str() + owned.size() || !std::isfinite(value) || !(value > key.min) ||
        !(value <= key.max)) {
        return Parsed<uint64_t>::Fail(fmt::format("--duration '{}' must be a number of ms above 0, at most {}, for "
                                                  "instance 1000",
                                                  Echo(text), Plain(key.max)));
    }
    return Parsed<uint64_t>::Ok(Microseconds(value));
}

}  // namespace candev::cli
