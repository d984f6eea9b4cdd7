// The harness of the conformance tables: a network set up from a row, run
// for a number of bits, and its event stream in a compact text form, each
// group run at a minimum, a typical and a maximum bit timing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "network/network.h"
#include "receiver/receiver_printers.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::net::test {

// Where the network steps and with which segments.
struct TimingSetting {
    const char* name;
    BitTiming timing;
    Stepping stepping;  // the most the network may carry its nodes at once
};

// Minimum: 8 quanta, sample point 62.5 %; typical: 16 quanta, 87.5 %;
// maximum: 25 quanta (the timing word's longest segments), 68 %, jump width 4;
// each quantum by quantum and from sample point to sample point; and the
// typical one in whole bits and whole frames.
inline const TimingSetting kTimingSettings[] = {
    {"min8tq", {4, 3, 1, 0}, Stepping::Quanta},
    {"typical16tq", {13, 2, 1, 0}, Stepping::Quanta},
    {"max25tq", {16, 8, 4, 0}, Stepping::Quanta},
    {"wholeBits", {13, 2, 1, 0}, Stepping::Bits},
    {"min8tqSamplePoints", {4, 3, 1, 0}, Stepping::SamplePoints},
    {"typical16tqSamplePoints", {13, 2, 1, 0}, Stepping::SamplePoints},
    {"max25tqSamplePoints", {16, 8, 4, 0}, Stepping::SamplePoints},
    {"wholeFrames", {13, 2, 1, 0}, Stepping::Frames},
};

// The settings that step by time quanta, for the rows of bit timing itself.
inline const TimingSetting kQuantumSettings[] = {kTimingSettings[0], kTimingSettings[1], kTimingSettings[2],
                                                 kTimingSettings[4], kTimingSettings[5], kTimingSettings[6]};

inline void PrintTo(const TimingSetting& setting, std::ostream* os) { *os << setting.name; }

inline std::string SettingName(const testing::TestParamInfo<TimingSetting>& info) { return info.param.name; }

// Bus integration takes the first eleven bits: a frame queued at the start
// begins here.
inline constexpr int64_t kFirstFrameBit = 11;

class EventLog final : public EventSink {
public:
    void OnEvent(const Event& event) override { events.push_back(event); }
    std::vector<Event> events;
};

// can-utils notation of an image: 123#1122, 12345678#R.
inline std::string FrameText(const FrameImage& image) {
    char buffer[64];
    std::string text;
    std::snprintf(buffer, sizeof buffer, IsExtended(image.data()) ? "%08X#" : "%03X#", Identifier(image.data()));
    text = buffer;
    if (IsRemote(image.data())) return text + "R" + (Dlc(image.data()) != 0 ? std::to_string(Dlc(image.data())) : "");
    for (uint32_t k = 0; k < DataBytesSent(image.data()); ++k) {
        std::snprintf(buffer, sizeof buffer, "%02X", image[DataOffset(image.data()) + k]);
        text += buffer;
    }
    return text;
}

// "node@bit what": 1@30 error stuff DATA|STUFF 3, 0@31 active-flag, 0@62 tec 7 rec 0.
inline std::string EventText(const Event& e) {
    std::string what;
    switch (e.kind) {
        case EventKind::StartOfFrame: what = e.detail != 0 ? "sof tx" : "sof rx"; break;
        case EventKind::ArbitrationLost: what = "lost " + FlagNames(e.tag.flags) + " " + std::to_string(e.tag.index); break;
        case EventKind::ErrorDetected:
            what = std::string("error ") + ErrorKindName(e.error) + " " + FlagNames(e.tag.flags) + " " +
                   std::to_string(e.tag.index);
            break;
        case EventKind::ErrorFlag: what = e.detail != 0 ? "active-flag" : "passive-flag"; break;
        case EventKind::ErrorDelimiter: what = "error-delimiter"; break;
        case EventKind::OverloadFlag:
            what = std::string("overload-flag ") +
                   (e.detail == 1 ? "eof" : e.detail == 2 ? "intermission" : "delimiter");
            break;
        case EventKind::OverloadDelimiter: what = "overload-delimiter"; break;
        case EventKind::FrameTransmitted: what = "transmitted " + FrameText(e.image); break;
        case EventKind::FrameReceived: what = "received " + FrameText(e.image); break;
        case EventKind::FrameDropped: what = "dropped " + FrameText(e.image); break;
        case EventKind::SuspendTransmission: what = "suspend"; break;
        case EventKind::Counters: what = "tec " + std::to_string(e.tec) + " rec " + std::to_string(e.rec); break;
        case EventKind::StateChange: what = NodeStateName(e.state); break;
        case EventKind::BusIdle: what = "idle"; break;
    }
    return std::to_string(e.node) + "@" + std::to_string(e.bit) + " " + what;
}

// Frame image from can-utils notation (standard 3 digits, extended 8; R for remote).
inline FrameImage Image(const char* text) {
    FrameImage image{};
    const std::string s(text);
    const size_t hash = s.find('#');
    const bool extended = hash == 8;
    const uint32_t id = static_cast<uint32_t>(std::stoul(s.substr(0, hash), nullptr, 16));
    const std::string rest = s.substr(hash + 1);
    uint32_t dlc = 0;
    if (!rest.empty() && rest[0] == 'R') {
        image[0] = kInfoRemote;
        dlc = rest.size() > 1 ? static_cast<uint32_t>(std::stoul(rest.substr(1))) : 0;
    } else {
        dlc = static_cast<uint32_t>(rest.size() / 2);
    }
    image[0] = static_cast<uint8_t>(image[0] | (extended ? kInfoExtended : 0) | dlc);
    PutIdentifier(image.data(), id, extended ? kExtendedIdBytes : kStandardIdBytes);
    if ((image[0] & kInfoRemote) == 0) {
        for (uint32_t k = 0; k < dlc; ++k) {
            image[DataOffset(image.data()) + k] = static_cast<uint8_t>(std::stoul(rest.substr(2 * k, 2), nullptr, 16));
        }
    }
    return image;
}

// The levels a node drives for a frame, stuffed, trailer included.
inline BitVector Levels(const char* frame) {
    FrameBits bits;
    const FrameImage image = Image(frame);
    BuildFrame(bits, image.data());
    return bits.stuffed;
}

// A network for one row: nodes with the setting's timing, run bit by bit.
class Bench {
public:
    explicit Bench(const TimingSetting& setting) : setting_(setting), network_(&log_, setting.timing.QuantaPerBit()) {
        network_.SetStepping(setting.stepping);
    }
    uint32_t Add(NodeConfig config = {}) {
        config.timing.tseg1 = setting_.timing.tseg1;
        config.timing.tseg2 = setting_.timing.tseg2;
        config.timing.sjw = setting_.timing.sjw;
        return network_.AddNode(config);
    }
    Node& At(uint32_t node) { return network_.At(node); }
    void Queue(uint32_t node, const char* frame) {
        const FrameImage image = Image(frame);
        network_.At(node).Queue(image.data());
    }
    void Force(int64_t bit, uint32_t level, int64_t count = 1) { network_.ForceBits(bit, count, level); }
    // Forces quanta [first, first + count) of nominal bit `bit`.
    void ForceQuanta(int64_t bit, int64_t first, int64_t count, uint32_t level) {
        network_.ForceQuanta(bit * setting_.timing.QuantaPerBit() + first, count, level);
    }
    Network& Net() { return network_; }
    // Runs bits and gives every event but the end of bus integration.
    std::vector<std::string> Run(int64_t bits, std::initializer_list<EventKind> leaveOut = {EventKind::BusIdle}) {
        network_.Run(bits);
        std::vector<std::string> out;
        for (const Event& e : log_.events) {
            bool skip = false;
            for (EventKind kind : leaveOut) skip = skip || e.kind == kind;
            if (!skip) out.push_back(EventText(e));
        }
        log_.events.clear();
        return out;
    }
    const TimingSetting& Setting() const { return setting_; }
    void ClearLog() { log_.events.clear(); }

private:
    TimingSetting setting_;
    EventLog log_;
    Network network_;
};

}  // namespace candev::net::test

namespace candev::net::test {

// One node of a row: its configuration, the frames it has queued at the
// start, and its counters at the start.
struct NodeRow {
    NodeConfig config{};
    std::vector<const char*> frames{};
    uint32_t tec = 0;
    uint32_t rec = 0;
};

// Bus forced to level for count nominal bits from bit.
struct ForceRow {
    int64_t bit;
    uint32_t level;
    int64_t count = 1;
};

struct CaseRow {
    const char* what;
    std::vector<NodeRow> nodes;
    std::vector<ForceRow> forces;
    int64_t bits;
    std::vector<std::string> expected;  // the whole event stream, bus integration left out
};

inline std::vector<std::string> RunRow(const TimingSetting& setting, const CaseRow& row) {
    Bench bench(setting);
    for (const NodeRow& node : row.nodes) {
        const uint32_t index = bench.Add(node.config);
        for (const char* frame : node.frames) bench.Queue(index, frame);
        if (node.tec != 0 || node.rec != 0) bench.At(index).SetCounters(node.tec, node.rec);
    }
    bench.ClearLog();
    for (const ForceRow& force : row.forces) bench.Force(force.bit, force.level, force.count);
    return bench.Run(row.bits);
}

// Runs every row of a table at one timing setting, comparing whole event streams.
inline void ExpectRows(const TimingSetting& setting, const std::vector<CaseRow>& rows) {
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RunRow(setting, row), row.expected);
    }
}

inline NodeRow Sends(std::vector<const char*> frames, NodeConfig config = {}) { return NodeRow{config, frames}; }
inline NodeRow Receives(NodeConfig config = {}) { return NodeRow{config, {}}; }
inline NodeRow SendsWithTec(std::vector<const char*> frames, uint32_t tec) {
    NodeRow row = Sends(std::move(frames));
    row.tec = tec;
    return row;
}
inline NodeConfig NoAck() {
    NodeConfig c;
    c.acknowledges = false;
    return c;
}
inline NodeConfig OneShot() {
    NodeConfig c;
    c.oneShot = true;
    return c;
}

}  // namespace candev::net::test

namespace candev::net::test {

inline std::string At(uint32_t node, int64_t bit, const std::string& what) {
    return std::to_string(node) + "@" + std::to_string(bit) + " " + what;
}

inline int64_t LengthOf(const char* frame) { return Levels(frame).count; }

// The frame 123#1122 from bit 11, with bit 28, its DLC stuff bit
// (recessive), forced dominant: the transmitter's bit error and the
// receiver's stuff error at once, both flags from bit 29 to 34.
inline const std::vector<std::string> kBothFlagAt29 = {
    "0@11 sof tx",      "1@11 sof rx",          "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0",
    "0@29 active-flag", "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag"};

inline std::vector<std::string> Then(std::vector<std::string> lines, std::initializer_list<const char*> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Node 0 sends frame from bit 11, node 1 receives; both detect an error at
// bus bit k and flag it together from k + 1 (active flags, six bits), both
// delimiters begin at k + 7, and after the delimiter's eight bits and the
// three of intermission node 0 sends the frame again, without error.
inline std::vector<std::string> FlagsThenResend(int64_t k, const std::string& txError, bool txCounts,
                                                const std::string& rxError, const char* frame) {
    const int64_t length = LengthOf(frame);
    const int64_t again = k + 7 + 8 + 3;
    std::vector<std::string> v = {At(0, 11, "sof tx"), At(1, 11, "sof rx"), At(0, k, "error " + txError)};
    if (txCounts) v.push_back(At(0, k, "tec 8 rec 0"));
    v.insert(v.end(), {At(0, k + 1, "active-flag"), At(1, k, "error " + rxError), At(1, k, "tec 0 rec 1"),
                       At(1, k + 1, "active-flag"), At(0, k + 7, "error-delimiter"), At(1, k + 7, "error-delimiter"),
                       At(0, again, "sof tx"), At(1, again, "sof rx"), At(1, again + length - 9, "tec 0 rec 0"),
                       At(1, again + length - 2, std::string("received ") + frame),
                       At(0, again + length - 1, std::string("transmitted ") + frame)});
    if (txCounts) v.push_back(At(0, again + length - 1, "tec 7 rec 0"));
    return v;
}

}  // namespace candev::net::test
