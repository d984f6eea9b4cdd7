// candev scenario: runs a scenario (nodes with periodic frames, the
// instrument's attacks) on the simulated ISO 11898-1 network and shows each
// frame's outcome and every node's error counters and state after it.
//
// Scenario file (JSON):
//   {"name": "...", "bitrate": 500000, "duration_ms": 30,
//    "nodes": [{"name": "victim", "sample_point": 87.5, "sjw": 1, "clock_ppm": 0,
//               "acknowledges": true, "one_shot": false,
//               "frames": [{"frame": "123#11", "period_ms": 1, "offset_ms": 0}]}],
//    "instrument": [{"attack": "victim", "frame": "123#01", "from_ms": 0, "until_ms": 12},
//                   {"send": "7FF#00", "at_ms": 20}]}
// An attack drives its frame from each of the victim's starts of frame up to
// the first bit where it differs from the victim's frame; a send drives its
// frame once, whatever happens, from the first moment every node is idle.
// Every field but the node names is optional. Nodes use 16 time quanta per
// bit; the sample point picks the quantum.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "builtin_scenarios.h"
#include "commands.h"
#include "field_names.h"
#include "frame_notation.h"
#include "network/scenario.h"
#include "scenario_traffic.h"
#include "traffic_output.h"

namespace candev::cli {

namespace {

using nlohmann::json;

constexpr uint32_t kQuantaPerBit = 16;
constexpr double kPercent = 100.0;
constexpr double kUsPerMs = 1000.0;
constexpr double kDefaultSamplePoint = 87.5;  // percent
constexpr uint32_t kMaxNodes = 32;

struct Named {
    const char* name;
    const char* text;
};
const Named kBuiltIns[] = {{"bus-off", kScenarioBusOff}, {"faulty-receiver", kScenarioFaultyReceiver}};

uint64_t Microseconds(double ms) { return static_cast<uint64_t>(std::llround(ms * kUsPerMs)); }

// Reads a scenario; the message names the bad part.
Parsed<net::Scenario> ParseScenario(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Parsed<net::Scenario>::Fail("the scenario is not a JSON object");
    net::Scenario s;
    try {
        s.name = doc.value("name", std::string("scenario"));
        s.bitRate = doc.value("bitrate", 500000u);
        if (s.bitRate == 0) return Parsed<net::Scenario>::Fail("bitrate 0: give the bus bit rate in bit/s, for instance 500000");
        s.durationUs = Microseconds(doc.value("duration_ms", 10.0));
        const json nodes = doc.value("nodes", json::array());
        if (!nodes.is_array() || nodes.empty() || nodes.size() > kMaxNodes) {
            return Parsed<net::Scenario>::Fail(fmt::format("\"nodes\" must list 1 to {} nodes", kMaxNodes));
        }
        for (const json& n : nodes) {
            net::ScenarioNode node;
            node.name = n.at("name").get<std::string>();
            const double samplePoint = n.value("sample_point", kDefaultSamplePoint);
            const auto sampleQuanta = static_cast<int32_t>(std::lround(samplePoint / kPercent * kQuantaPerBit));
            if (sampleQuanta < 2 || sampleQuanta > static_cast<int32_t>(kQuantaPerBit) - 1) {
                return Parsed<net::Scenario>::Fail(fmt::format(
                    "node {}: sample point {} % is outside 12.5 .. 93.75 % (16 quanta per bit)", node.name, samplePoint));
            }
            node.config.timing.tseg1 = static_cast<uint32_t>(sampleQuanta - 1);
            node.config.timing.tseg2 = kQuantaPerBit - static_cast<uint32_t>(sampleQuanta);
            node.config.timing.sjw = std::min(n.value("sjw", 1u), node.config.timing.tseg2);
            node.config.timing.clockPpm = n.value("clock_ppm", 0);
            node.config.acknowledges = n.value("acknowledges", true);
            node.config.oneShot = n.value("one_shot", false);
            for (const json& f : n.value("frames", json::array())) {
                const Parsed<FrameImage> image = ParseFrame(f.at("frame").get<std::string>());
                if (!image) return Parsed<net::Scenario>::Fail(fmt::format("node {}: {}", node.name, image.error));
                net::PeriodicFrame frame;
                frame.image = *image.value;
                frame.periodUs = Microseconds(f.value("period_ms", 1.0));
                frame.offsetUs = Microseconds(f.value("offset_ms", 0.0));
                if (frame.periodUs == 0) return Parsed<net::Scenario>::Fail(fmt::format("node {}: period_ms must be above 0", node.name));
                node.frames.push_back(frame);
            }
            s.nodes.push_back(node);
        }
        for (const json& a : doc.value("instrument", json::array())) {
            if (a.contains("send")) {
                const Parsed<FrameImage> image = ParseFrame(a.at("send").get<std::string>());
                if (!image) return Parsed<net::Scenario>::Fail(fmt::format("the instrument's frame: {}", image.error));
                net::InstrumentAction send;
                send.kind = net::ActionKind::Send;
                send.image = *image.value;
                send.fromUs = Microseconds(a.value("at_ms", 0.0));
                s.actions.push_back(send);
                continue;
            }
            net::InstrumentAction attack;
            attack.kind = net::ActionKind::Attack;
            const std::string victim = a.at("attack").get<std::string>();
            bool found = false;
            for (uint32_t k = 0; k < s.nodes.size(); ++k) {
                if (s.nodes[k].name == victim) {
                    attack.victim = k;
                    found = true;
                }
            }
            if (!found) return Parsed<net::Scenario>::Fail(fmt::format("the instrument attacks '{}', which is no node", victim));
            const Parsed<FrameImage> image = ParseFrame(a.at("frame").get<std::string>());
            if (!image) return Parsed<net::Scenario>::Fail(fmt::format("the instrument's frame: {}", image.error));
            attack.image = *image.value;
            attack.fromUs = Microseconds(a.value("from_ms", 0.0));
            attack.untilUs = Microseconds(a.value("until_ms", 1e9));
            s.actions.push_back(attack);
        }
    } catch (const json::exception& e) {
        return Parsed<net::Scenario>::Fail(fmt::format("the scenario: {}", e.what()));
    }
    return Parsed<net::Scenario>::Ok(s);
}

// A field's name; delimiters and flags carry no field.
std::string FieldOf(uint32_t flags) { return (flags & ~uint32_t{STUFF}) == 0 ? "delimiter" : std::string(FieldName(flags)); }

std::string Outcome(const net::Scenario& s, const net::BusFrameOutcome& f) {
    std::string text = f.sender >= 0
                           ? fmt::format("{} from {}", FormatFrame(f.image), s.nodes[static_cast<size_t>(f.sender)].name)
                       : f.sender == net::kInstrument ? fmt::format("{} from the instrument", FormatFrame(f.image))
                                          : std::string("(no sender)");
    if (f.drivenBy != net::kNoAction && s.actions[static_cast<size_t>(f.drivenBy)].kind == net::ActionKind::Attack) {
        text += ", attacked by the instrument";
    }
    if (f.Delivered()) {
        text += ": delivered";
    } else if (!f.errors.empty()) {
        const net::SeenError& e = f.errors.front();
        text += fmt::format(": {} error seen first by {} at {} bit {}", ErrorKindName(e.kind),
                            s.nodes[e.node].name, FieldOf(e.tag.flags), e.tag.index);
    } else {
        text += ": not finished";
    }
    if (f.overload) text += ", overload frame";
    return text;
}

std::string RenderText(const net::Scenario& s, const net::ScenarioResult& r) {
    std::string out = fmt::format("scenario {}: {} nodes at {} bit/s for {:.3f} ms, {} frames on the bus\n", s.name,
                                  s.nodes.size(), s.bitRate, static_cast<double>(s.durationUs) / kUsPerMs, r.frames.size());
    for (size_t k = 0; k < r.frames.size(); ++k) {
        const net::BusFrameOutcome& f = r.frames[k];
        out += fmt::format("{:<5} {:>9.3f} ms  {}\n", k + 1, f.timeMs, Outcome(s, f));
        for (size_t n = 0; n < s.nodes.size(); ++n) {
            out += fmt::format("        {:<12} tec {:>3}  rec {:>3}  {}\n", s.nodes[n].name, f.after[n].tec,
                               f.after[n].rec, net::NodeStateName(f.after[n].state));
        }
    }
    return out;
}

json RenderJson(const net::Scenario& s, const net::ScenarioResult& r) {
    json nodes = json::array();
    for (const net::ScenarioNode& n : s.nodes) nodes.push_back(n.name);
    json frames = json::array();
    for (size_t k = 0; k < r.frames.size(); ++k) {
        const net::BusFrameOutcome& f = r.frames[k];
        json errors = json::array();
        for (const net::SeenError& e : f.errors) {
            errors.push_back({{"node", s.nodes[e.node].name}, {"kind", ErrorKindName(e.kind)},
                              {"field", FieldOf(e.tag.flags)}, {"index", e.tag.index},
                              {"stuff_bit", (e.tag.flags & STUFF) != 0}, {"bit", e.bit}});
        }
        json counters = json::object();
        for (size_t n = 0; n < s.nodes.size(); ++n) {
            counters[s.nodes[n].name] = {{"tec", f.after[n].tec}, {"rec", f.after[n].rec},
                                         {"state", net::NodeStateName(f.after[n].state)}};
        }
        frames.push_back({{"index", k + 1},
                          {"time_ms", std::round(f.timeMs * kUsPerMs) / kUsPerMs},
                          {"frame", f.sender == net::kNoSender ? json() : json(FormatFrame(f.image))},
                          {"sender", f.sender >= 0                    ? json(s.nodes[static_cast<size_t>(f.sender)].name)
                                     : f.sender == net::kInstrument ? json("instrument")
                                                                    : json()},
                          {"attacked", f.drivenBy != net::kNoAction},
                          {"delivered", f.Delivered()},
                          {"overload", f.overload},
                          {"errors", errors},
                          {"nodes", counters}});
    }
    return {{"scenario", s.name}, {"bitrate", s.bitRate}, {"nodes", nodes}, {"frames", frames}};
}

// Counters of every node over time, with the error-passive (128) and bus-off (256) lines.
std::string RenderSvg(const net::Scenario& s, const net::ScenarioResult& r) {
    constexpr double kWidth = 900, kHeight = 420, kLeft = 60, kRight = 160, kTop = 30, kBottom = 50;
    constexpr double kMaxCount = 288;
    const double durationMs = std::max(static_cast<double>(s.durationUs) / kUsPerMs, 1e-3);
    const auto x = [&](double ms) { return kLeft + ms / durationMs * (kWidth - kLeft - kRight); };
    const auto y = [&](double count) {
        return kTop + (1 - std::min(count, kMaxCount) / kMaxCount) * (kHeight - kTop - kBottom);
    };
    static const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
    std::string out = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"sans-serif\" "
        "font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        "<text x=\"{}\" y=\"18\">scenario {}: error counters over time (solid: transmit, dashed: receive)</text>\n",
        kWidth, kHeight, kLeft, s.name);
    for (const double level : {128.0, 256.0}) {
        out += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#888\" "
                           "stroke-dasharray=\"2,3\"/>\n<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#555\">{}</text>\n",
                           x(0), y(level), x(durationMs), y(level), x(durationMs) + 4, y(level) + 4,
                           level == 128.0 ? "128: error passive" : "256: bus off");
    }
    out += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{2:.1f}\" y2=\"{1:.1f}\" stroke=\"black\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{3:.1f}\">0 ms</text><text x=\"{2:.1f}\" y=\"{3:.1f}\" "
                       "text-anchor=\"end\">{4:.1f} ms</text>\n",
                       x(0), y(0), x(durationMs), y(0) + 18, durationMs);
    for (size_t n = 0; n < s.nodes.size(); ++n) {
        const char* colour = kColours[n % (sizeof kColours / sizeof kColours[0])];
        for (const bool transmit : {true, false}) {
            std::string points = fmt::format("{:.1f},{:.1f}", x(0), y(0));
            double last = 0;
            for (const net::BusFrameOutcome& f : r.frames) {
                const double value = transmit ? f.after[n].tec : f.after[n].rec;
                points += fmt::format(" {:.1f},{:.1f} {:.1f},{:.1f}", x(f.timeMs), y(last), x(f.timeMs), y(value));
                last = value;
            }
            points += fmt::format(" {:.1f},{:.1f}", x(durationMs), y(last));
            out += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"1.5\"{} points=\"{}\"/>\n", colour,
                               transmit ? "" : " stroke-dasharray=\"5,3\"", points);
        }
        out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", x(durationMs) + 4,
                           kTop + 40 + 16 * static_cast<double>(n), colour, s.nodes[n].name);
    }
    return out + "</svg>\n";
}

}  // namespace

int RunScenario(const ScenarioArgs& args) {
    std::string text;
    for (const Named& builtIn : kBuiltIns) {
        if (args.scenario == builtIn.name) text = builtIn.text;
    }
    if (text.empty()) {
        std::ifstream file(args.scenario, std::ios::binary);
        if (!file) {
            return BadInput(fmt::format("no scenario '{}': give a file or a built-in name (bus-off, faulty-receiver)",
                                        args.scenario));
        }
        std::ostringstream content;
        content << file.rdbuf();
        text = content.str();
    }
    const Parsed<net::Scenario> scenario = ParseScenario(text);
    if (!scenario) return BadInput(scenario);
    const Parsed<TrafficFormat> format = ParseTrafficFormat(args.format);
    if (!format) return BadInput(format);
    if (args.json && *format.value != TrafficFormat::Text) return BadInput("give either --json or --format, not both");
    const net::ScenarioResult result = net::RunScenario(*scenario.value);
    if (*format.value != TrafficFormat::Text) {
        // The frames and errors on the bus in the field's formats.
        TrafficOutput output;
        if (const Checked opened = output.Open(*format.value, args.output); !opened) return BadInput(opened);
        traffic::WriteScenarioTraffic(*scenario.value, result, output.Sink());
        if (const Checked closed = output.Close(); !closed) return BadInput(closed);
        if (args.svg) {
            if (const Checked written = WriteFile(*args.svg, RenderSvg(*scenario.value, result)); !written) {
                return BadInput(written);
            }
            std::fputs(fmt::format("counter plot written to {}\n", *args.svg).c_str(), stderr);
        }
        return kExitOk;
    }
    if (args.svg) {
        if (const Checked written = WriteFile(*args.svg, RenderSvg(*scenario.value, result)); !written) {
            return BadInput(written);
        }
    }
    if (args.json) {
        std::fputs((RenderJson(*scenario.value, result).dump(2) + "\n").c_str(), stdout);
    } else {
        std::fputs(RenderText(*scenario.value, result).c_str(), stdout);
    }
    if (args.svg) std::fputs(fmt::format("counter plot written to {}\n", *args.svg).c_str(), args.json ? stderr : stdout);
    return kExitOk;
}

}  // namespace candev::cli
