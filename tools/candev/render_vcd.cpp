// The VCD rendering, for GTKWave, PulseView and sigrok-cli: eleven bit times
// of idle bus, then the transmitted level (and with injection the bus level,
// the receiver's flags included, and the disturbed bits) as wires that change
// only at bit edges, the stuff bits as a wire, and one wire per field of the
// frame, high during its bits, named after it (SOF, ID_BASE, ...). When the
// receiver sends a flag, the waveform goes on until the bus is idle again,
// with a wire for each kind of its flags, its delimiters and intermission. Only one-bit wires: libsigrok's VCD
// reader skips string signals with a warning. VCD has no place for the bit
// rate that a viewer's CAN decoder reads; the $comment gives it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "field_names.h"
#include "safe_text.h"
#include "render.h"

namespace candev::cli {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr int32_t kIdleBits = 11;  // a bus idle for longer than an intermission and error delimiter
constexpr char kFirstFieldId = 'A';  // letters: no identifier reads as a level

struct Signal {
    std::string id;
    std::string name;
};

uint64_t EdgeTimeNs(int32_t bit, uint32_t bitRate) {
    return static_cast<uint64_t>(std::llround(bit * kNanosecondsPerSecond / bitRate));
}

std::string Declare(const Signal& s) { return fmt::format("$var wire 1 {} {} $end\n", s.id, VcdName(s.name)); }

// One wire's level per bus bit, idle lead-in included.
struct Trace {
    Signal signal;
    std::vector<int> levels;
};

// The receiver's wires past its first flag: what each is high for.
struct AfterWire {
    const char* id;
    const char* name;
    net::Node::Doing what;
    net::Node::Doing also;
};
constexpr AfterWire kAfterWires[] = {
    {"%", "rx_active_flag", net::Node::Doing::ActiveFlag, net::Node::Doing::ActiveFlag},
    {"&", "rx_passive_flag", net::Node::Doing::PassiveFlag, net::Node::Doing::PassiveFlag},
    {"'", "rx_overload_flag", net::Node::Doing::OverloadFlag, net::Node::Doing::OverloadFlag},
    {"(", "rx_delimiter", net::Node::Doing::ErrorDelimiter, net::Node::Doing::OverloadDelimiter},
    {")", "rx_intermission", net::Node::Doing::Intermission, net::Node::Doing::Intermission},
};

std::vector<Trace> TracesOf(const FrameReport& r) {
    const FrameBits& sent = r.Sent();
    const auto count = static_cast<size_t>(sent.stuffed.count);
    const FrameBus* bus = r.injection ? &r.injection->bus : nullptr;
    const size_t busCount = bus != nullptr ? std::max(count, bus->levels.size()) : count;
    const size_t total = busCount + kIdleBits;
    std::vector<Trace> traces;
    traces.push_back({{"!", "tx"}, std::vector<int>(total, 1)});
    traces.push_back({{"$", "stuff"}, std::vector<int>(total, 0)});
    if (r.injection) {
        traces.push_back({{"\"", "bus"}, std::vector<int>(total, 1)});
        traces.push_back({{"#", "disturbed"}, std::vector<int>(total, 0)});
    }
    std::vector<uint32_t> fieldsSeen;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i + kIdleBits;
        const BitTag& tag = sent.tags[i];
        traces[0].levels[at] = static_cast<int>(GetBit(sent.stuffed, static_cast<int32_t>(i)));
        traces[1].levels[at] = (tag.flags & STUFF) != 0 ? 1 : 0;
        const uint32_t field = tag.flags & ~static_cast<uint32_t>(STUFF);
        size_t f = 0;
        while (f < fieldsSeen.size() && fieldsSeen[f] != field) ++f;
        if (f == fieldsSeen.size()) {
            fieldsSeen.push_back(field);
            traces.push_back({{std::string(1, static_cast<char>(kFirstFieldId + f)), std::string(FieldName(field))},
                              std::vector<int>(total, 0)});
        }
        traces[traces.size() - fieldsSeen.size() + f].levels[at] = 1;
    }
    if (bus != nullptr) {
        for (size_t i = 0; i < bus->levels.size(); ++i) traces[2].levels[i + kIdleBits] = bus->levels[i];
        if (bus->firstFlag >= 0) {
            for (const AfterWire& wire : kAfterWires) {
                Trace trace{{wire.id, wire.name}, std::vector<int>(total, 0)};
                for (const BusSegment& segment : bus->after) {
                    if (segment.what != wire.what && segment.what != wire.also) continue;
                    for (int32_t p = segment.first; p <= segment.last; ++p) trace.levels[static_cast<size_t>(p) + kIdleBits] = 1;
                }
                traces.push_back(std::move(trace));
            }
        }
    }
    if (r.injection) {
        for (const ChangedBit& change : r.injection->explanation.changes) {
            if (change.cause != ChangeCause::Toggle) traces[3].levels[static_cast<size_t>(change.position) + kIdleBits] = 1;
        }
    }
    return traces;
}

}  // namespace

std::string RenderFrameVcd(const FrameReport& r) {
    const std::vector<Trace> traces = TracesOf(r);
    std::string out = fmt::format(
        "$comment candev: {} at {} bit/s, after {} bit times of idle bus $end\n$timescale 1 ns $end\n"
        "$scope module can $end\n",
        FrameKindName(r.image), r.bitRate, kIdleBits);
    for (const Trace& t : traces) out += Declare(t.signal);
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const Trace& t : traces) out += fmt::format("{}{}\n", t.levels[0], t.signal.id);
    out += "$end\n";
    const size_t count = traces[0].levels.size();
    for (size_t i = 1; i < count; ++i) {
        std::string changes;
        for (const Trace& t : traces) {
            if (t.levels[i] != t.levels[i - 1]) changes += fmt::format("{}{}\n", t.levels[i], t.signal.id);
        }
        if (!changes.empty()) out += fmt::format("#{}\n", EdgeTimeNs(static_cast<int32_t>(i), r.bitRate)) + changes;
    }
    out += fmt::format("#{}\n", EdgeTimeNs(static_cast<int32_t>(count), r.bitRate));
    return out;
}

}  // namespace candev::cli
