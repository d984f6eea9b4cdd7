#include "scenario_report.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "field_names.h"
#include "frame_notation.h"

namespace candev::cli {

namespace {

constexpr double kUsPerMs = 1000.0;
constexpr double kPercent = 100.0;
constexpr ErrorKind kCountedErrors[] = {ErrorKind::Bit, ErrorKind::Stuff, ErrorKind::Crc, ErrorKind::Form, ErrorKind::Ack};

// A field's name; delimiters and flags carry no field.
std::string FieldOf(uint32_t flags) { return (flags & ~uint32_t{STUFF}) == 0 ? "delimiter" : std::string(FieldName(flags)); }

std::string Quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double Ms(uint64_t us) { return static_cast<double>(us) / kUsPerMs; }


const char* StateKey(net::NodeState state) {
    switch (state) {
        case net::NodeState::ErrorActive: return "errorActive";
        case net::NodeState::ErrorPassive: return "errorPassive";
        case net::NodeState::BusOff: return "busOff";
    }
    return "?";
}

class TextReport final : public ScenarioReport {
public:
    TextReport(const net::Scenario& s, std::FILE* out) : s_(s), out_(out) {
        Put(fmt::format("scenario {}: {} nodes at {} bit/s for {:.3f} ms\n", s.name, s.nodes.size(), s.bitRate,
                        Ms(s.durationUs)));
    }

    void Frame(const net::BusFrameOutcome& f) override {
        // The instrument's own frame names the send that drove it; anything
        // else the instrument drove over names its action after the frame.
        const bool ownSend = f.sender == net::kInstrument && f.drivenBy != net::kNoAction &&
                             s_.actions[static_cast<size_t>(f.drivenBy)].kind == net::ActionKind::Send;
        std::string text = f.sender == net::kNoSender ? std::string("(no sender)")
                           : ownSend ? fmt::format("{} from {}", FormatFrame(f.image), ActionName(s_, f.drivenBy))
                                     : fmt::format("{} from {}", f.fd ? FormatFdFrame(f.fdFrame) : FormatFrame(f.image),
                                                   SenderName(s_, f.sender));
        if (!f.lostArbitration.empty()) {
            std::string losers;
            for (const uint32_t n : f.lostArbitration) {
                losers += losers.empty() ? "" : ", ";
                losers += s_.nodes[n].name;
            }
            text += fmt::format(", won arbitration over {}", losers);
        }
        if (f.drivenBy != net::kNoAction && !ownSend) text += fmt::format(", driven over by {}", ActionName(s_, f.drivenBy));
        if (f.outcome == net::FrameOutcome::Delivered) {
            text += ": delivered";
        } else if (!f.errors.empty()) {
            const net::SeenError& e = f.errors.front();
            text += fmt::format(": {} error seen first by {} at {} bit {}", ErrorKindName(e.kind), s_.nodes[e.node].name,
                                FieldOf(e.tag.flags), e.tag.index);
        } else {
            text += ": not finished";
        }
        if (f.overload) text += ", overload frame";
        std::string out = fmt::format("{:<5} {:>9.3f} ms  {}\n", f.index, f.timeMs, text);
        for (size_t n = 0; n < s_.nodes.size() && n < f.after.size(); ++n) {
            out += fmt::format("        {:<12} tec {:>3}  rec {:>3}  {}\n", s_.nodes[n].name, f.after[n].tec,
                               f.after[n].rec, net::NodeStateName(f.after[n].state));
        }
        Put(out);
    }

    void Summary(const net::ScenarioSummary& sum) override {
        std::string out = fmt::format("summary: {} frames on the bus in {:.3f} ms, bus load {:.1f} %\n", sum.frames,
                                      Ms(sum.busTimeUs), sum.busLoad * kPercent);
        for (size_t n = 0; n < s_.nodes.size() && n < sum.nodes.size(); ++n) {
            const net::NodeSummary& node = sum.nodes[n];
            std::string errors;
            for (const ErrorKind kind : kCountedErrors) {
                errors += fmt::format("{}{} {}", errors.empty() ? "" : ", ", ErrorKindName(kind),
                                      node.errors[static_cast<size_t>(kind)]);
            }
            out += fmt::format(
                "        {:<12} sent {}  received {}  errors: {}\n"
                "        {:<12} error active {:.3f} ms  error passive {:.3f} ms  bus off {:.3f} ms  "
                "longest passive or bus off {:.3f} ms\n"
                "        {:<12} at the end: tec {}  rec {}  {}\n",
                s_.nodes[n].name, node.framesSent, node.framesReceived, errors, "", Ms(node.usInState[0]),
                Ms(node.usInState[1]), Ms(node.usInState[2]), Ms(node.longestPassiveOrBusOffUs), "", node.end.tec,
                node.end.rec, net::NodeStateName(node.end.state));
        }
        Put(out);
    }

private:
    void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

    const net::Scenario& s_;
    std::FILE* out_;
};

// Written by hand, in a fixed order, with the names quoted once: a frame line
// costs about what its text costs.
class JsonLinesReport final : public ScenarioReport {
public:
    JsonLinesReport(const net::Scenario& s, std::FILE* out) : out_(out) {
        for (const net::ScenarioNode& n : s.nodes) names_.push_back(Quoted(n.name));
        std::string nodes;
        for (const std::string& name : names_) nodes += (nodes.empty() ? "" : ",") + name;
        std::string actions;
        for (size_t a = 0; a < s.actions.size(); ++a) {
            const net::InstrumentAction& action = s.actions[a];
            const bool attack = action.kind == net::ActionKind::Attack;
            actions += fmt::format("{}{{\"index\":{},\"kind\":\"{}\",\"victim\":{},\"frame\":{}}}", a == 0 ? "" : ",", a,
                                   attack ? "attack" : "send", attack ? names_[action.victim] : "null",
                                   attack && !action.hasFrame ? "null" : Quoted(FormatFrame(action.image)));
        }
        Put(fmt::format("{{\"format\":\"{}\",\"record\":\"scenario\",\"name\":{},\"bitRate\":{},\"durationMs\":{},"
                        "\"seed\":{},\"nodes\":[{}],\"actions\":[{}]}}\n",
                        kScenarioJsonFormat, Quoted(s.name), s.bitRate, Ms(s.durationUs), s.seed, nodes, actions));
    }

    void Frame(const net::BusFrameOutcome& f) override {
        std::string lost;
        for (const uint32_t n : f.lostArbitration) lost += (lost.empty() ? "" : ",") + names_[n];
        std::string errors;
        for (const net::SeenError& e : f.errors) {
            errors += fmt::format("{}{{\"node\":{},\"kind\":\"{}\",\"field\":\"{}\",\"index\":{},\"stuffBit\":{},\"bit\":{}}}",
                                  errors.empty() ? "" : ",", names_[e.node], ErrorKindName(e.kind), FieldOf(e.tag.flags),
                                  e.tag.index, (e.tag.flags & STUFF) != 0, e.bit);
        }
        std::string counters;
        for (size_t n = 0; n < names_.size() && n < f.after.size(); ++n) {
            counters += fmt::format("{}{}:{{\"tec\":{},\"rec\":{},\"state\":\"{}\"}}", n == 0 ? "" : ",", names_[n],
                                    f.after[n].tec, f.after[n].rec, net::NodeStateName(f.after[n].state));
        }
        const std::string sender = f.sender == net::kInstrument ? "\"instrument\""
                                   : f.sender >= 0              ? names_[static_cast<size_t>(f.sender)]
                                                                : "null";
        const std::string frame = f.sender == net::kNoSender ? std::string("null")
                                  : fmt::format("\"{}\"", f.fd ? FormatFdFrame(f.fdFrame) : FormatFrame(f.image));
        // An FD frame's flags and all its data, so that a reader need not parse its notation.
        std::string fd = f.fd ? "true" : "false";
        if (f.fd) {
            std::string data;
            for (uint32_t i = 0; i < f.fdFrame.Length(); ++i) data += fmt::format("{}{}", i == 0 ? "" : ",", f.fdFrame.data[i]);
            fd += fmt::format(",\"brs\":{},\"esi\":{},\"dlc\":{},\"data\":[{}]", f.fdFrame.brs, f.fdFrame.esi, f.fdFrame.dlc,
                              data);
        }
        const std::string driven = f.drivenBy == net::kNoAction ? "null" : std::to_string(f.drivenBy);
        Put(fmt::format("{{\"record\":\"frame\",\"index\":{},\"timeMs\":{},\"sender\":{},\"frame\":{},\"fd\":{},\"outcome\":\"{}\","
                        "\"drivenBy\":{},\"lostArbitration\":[{}],\"overload\":{},\"errors\":[{}],\"nodes\":{{{}}}}}\n",
                        f.index, std::round(f.timeMs * kUsPerMs) / kUsPerMs, sender, frame, fd, net::FrameOutcomeName(f.outcome),
                        driven, lost, f.overload, errors, counters));
    }

    void Summary(const net::ScenarioSummary& sum) override {
        std::string nodes;
        for (size_t n = 0; n < names_.size() && n < sum.nodes.size(); ++n) {
            const net::NodeSummary& node = sum.nodes[n];
            std::string errors;
            for (const ErrorKind kind : kCountedErrors) {
                errors += fmt::format("{}\"{}\":{}", errors.empty() ? "" : ",", ErrorKindName(kind),
                                      node.errors[static_cast<size_t>(kind)]);
            }
            std::string states;
            for (size_t k = 0; k < node.usInState.size(); ++k) {
                states += fmt::format("{}\"{}\":{}", k == 0 ? "" : ",", StateKey(static_cast<net::NodeState>(k)),
                                      Ms(node.usInState[k]));
            }
            nodes += fmt::format("{}{}:{{\"framesSent\":{},\"framesReceived\":{},\"errors\":{{{}}},\"msInState\":{{{}}},"
                                 "\"longestPassiveOrBusOffMs\":{},\"tec\":{},\"rec\":{},\"state\":\"{}\"}}",
                                 n == 0 ? "" : ",", names_[n], node.framesSent, node.framesReceived, errors, states,
                                 Ms(node.longestPassiveOrBusOffUs), node.end.tec, node.end.rec,
                                 net::NodeStateName(node.end.state));
        }
        Put(fmt::format("{{\"record\":\"summary\",\"frames\":{},\"busTimeMs\":{},\"busLoad\":{},\"nodes\":{{{}}}}}\n",
                        sum.frames, Ms(sum.busTimeUs), std::round(sum.busLoad * 1e6) / 1e6, nodes));
    }

private:
    void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

    std::FILE* out_;
    std::vector<std::string> names_;  // quoted for JSON
};

}  // namespace

std::string SenderName(const net::Scenario& scenario, int32_t sender) {
    if (sender == net::kInstrument) return "the instrument";
    if (sender >= 0 && static_cast<size_t>(sender) < scenario.nodes.size()) return scenario.nodes[static_cast<size_t>(sender)].name;
    return "(no sender)";
}

std::string ActionName(const net::Scenario& scenario, int32_t action) {
    if (action < 0 || static_cast<size_t>(action) >= scenario.actions.size()) return "the instrument";
    const net::InstrumentAction& a = scenario.actions[static_cast<size_t>(action)];
    if (a.kind == net::ActionKind::Send) return fmt::format("the instrument (instrument[{}], send)", action);
    return fmt::format("the instrument (instrument[{}], attack on {})", action, scenario.nodes[a.victim].name);
}

std::unique_ptr<ScenarioReport> MakeTextReport(const net::Scenario& scenario, std::FILE* out) {
    return std::make_unique<TextReport>(scenario, out);
}

std::unique_ptr<ScenarioReport> MakeJsonLinesReport(const net::Scenario& scenario, std::FILE* out) {
    return std::make_unique<JsonLinesReport>(scenario, out);
}

}  // namespace candev::cli
