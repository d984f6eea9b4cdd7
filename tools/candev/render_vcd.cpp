// The VCD rendering, for GTKWave and PulseView: the transmitted level (and
// with injection the bus level and the disturbed bits) as wires that change
// only at bit edges, the stuff bits as a wire, and the field of every bit as a
// string signal ("CRC[4]+STUFF").
#include <fmt/format.h>

#include <cmath>

#include "field_names.h"
#include "render.h"

namespace candev::cli {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;

struct Signal {
    const char* id;
    const char* name;
    const char* type;  // "wire" or "string"
};

constexpr Signal kTx{"!", "tx", "wire"};
constexpr Signal kStuff{"$", "stuff", "wire"};
constexpr Signal kField{"%", "field", "string"};
constexpr Signal kBus{"\"", "bus", "wire"};
constexpr Signal kDisturbed{"#", "disturbed", "wire"};

uint64_t EdgeTimeNs(int32_t bit, uint32_t bitRate) {
    return static_cast<uint64_t>(std::llround(bit * kNanosecondsPerSecond / bitRate));
}

std::string FieldValue(const BitTag& tag) {
    return fmt::format("{}[{}]{}", FieldName(tag.flags), tag.index, (tag.flags & STUFF) != 0 ? "+STUFF" : "");
}

std::string Declare(const Signal& s) {
    return fmt::format("$var {} 1 {} {} $end\n", s.type, s.id, s.name);
}

// One level per bit, or -1 past its end.
struct Levels {
    std::vector<int> tx, stuff, bus, disturbed;
    std::vector<std::string> field;
};

Levels LevelsOf(const FrameReport& r) {
    const FrameBits& sent = r.Sent();
    Levels l;
    for (int32_t i = 0; i < sent.stuffed.count; ++i) {
        const BitTag& tag = sent.tags[static_cast<size_t>(i)];
        l.tx.push_back(static_cast<int>(GetBit(sent.stuffed, i)));
        l.stuff.push_back((tag.flags & STUFF) != 0 ? 1 : 0);
        l.field.push_back(FieldValue(tag));
        if (r.injection) {
            l.bus.push_back(static_cast<int>(GetBit(r.injection->explanation.frameOnly.bus, i)));
            l.disturbed.push_back(0);
        }
    }
    if (r.injection) {
        for (const ChangedBit& change : r.injection->explanation.changes) {
            if (change.cause != ChangeCause::Toggle) l.disturbed[static_cast<size_t>(change.position)] = 1;
        }
    }
    return l;
}

}  // namespace

std::string RenderFrameVcd(const FrameReport& r) {
    const Levels l = LevelsOf(r);
    const bool injected = r.injection.has_value();
    std::string out = fmt::format(
        "$comment candev: {} at {} bit/s $end\n$timescale 1 ns $end\n$scope module can $end\n", FrameKindName(r.image),
        r.bitRate);
    out += Declare(kTx) + Declare(kStuff) + Declare(kField);
    if (injected) out += Declare(kBus) + Declare(kDisturbed);
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    out += fmt::format("{}{}\n{}{}\ns{} {}\n", l.tx[0], kTx.id, l.stuff[0], kStuff.id, l.field[0], kField.id);
    if (injected) out += fmt::format("{}{}\n{}{}\n", l.bus[0], kBus.id, l.disturbed[0], kDisturbed.id);
    out += "$end\n";
    const size_t count = l.tx.size();
    for (size_t i = 1; i < count; ++i) {
        out += fmt::format("#{}\n", EdgeTimeNs(static_cast<int32_t>(i), r.bitRate));
        if (l.tx[i] != l.tx[i - 1]) out += fmt::format("{}{}\n", l.tx[i], kTx.id);
        if (l.stuff[i] != l.stuff[i - 1]) out += fmt::format("{}{}\n", l.stuff[i], kStuff.id);
        out += fmt::format("s{} {}\n", l.field[i], kField.id);
        if (injected && l.bus[i] != l.bus[i - 1]) out += fmt::format("{}{}\n", l.bus[i], kBus.id);
        if (injected && l.disturbed[i] != l.disturbed[i - 1]) {
            out += fmt::format("{}{}\n", l.disturbed[i], kDisturbed.id);
        }
    }
    out += fmt::format("#{}\n", EdgeTimeNs(static_cast<int32_t>(count), r.bitRate));
    return out;
}

}  // namespace candev::cli
