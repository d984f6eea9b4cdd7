#include "fd_frame_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "field_names.h"
#include "jsonl_writer.h"
#include "safe_text.h"
#include "synth/frame_layout.h"

namespace candev::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kPercent = 100.0;
// A bit edge that falls on a sample within rounding is taken at that sample.
constexpr double kSampleSlack = 1e-6;
constexpr auto kRecessiveSample = static_cast<uint8_t>(kRecessive);
constexpr char kFirstFieldId = 'A';  // letters: no identifier reads as a level

double NominalMicroseconds(const FdFrameReport& r) { return kMicrosecondsPerSecond / r.nominalRate; }
double DataMicroseconds(const FdFrameReport& r) { return kMicrosecondsPerSecond / r.dataRate; }

// The bus bit by bit, idle lead-in and tail included: where each starts on
// the time axis, and where the rate switches inside BRS and the CRC delimiter.
struct Timeline {
    int32_t frameBits = 0;
    std::vector<double> startUs;  // one per bus bit, then the end
    double switchUs = -1;         // BRS's sample point; negative without BRS
    double switchBackUs = -1;     // the CRC delimiter's
};

Timeline TimelineOf(const FdFrameReport& r) {
    Timeline t;
    t.frameBits = r.bits.bits.stuffed.count;
    const int32_t total = t.frameBits + 2 * kIdleBitsAround;
    double at = 0;
    for (int32_t k = 0; k < total; ++k) {
        t.startUs.push_back(at);
        const int32_t i = k - kIdleBitsAround;
        const bool inFrame = i >= 0 && i < t.frameBits;
        if (inFrame && i == r.bits.switchBit) t.switchUs = at + kFdSwitchSamplePoint / kPercent * NominalMicroseconds(r);
        if (inFrame && i == r.bits.switchBackBit) {
            t.switchBackUs = at + kFdSwitchSamplePoint / kPercent * DataMicroseconds(r);
        }
        at += inFrame ? FdBitMicroseconds(r, i) : NominalMicroseconds(r);
    }
    t.startUs.push_back(at);
    return t;
}

// The first sample taken at or after timeUs.
uint64_t SampleAt(double timeUs, uint32_t sampleRate) {
    const double samples = timeUs * sampleRate / kMicrosecondsPerSecond;
    return samples <= 0 ? 0 : static_cast<uint64_t>(std::ceil(samples - kSampleSlack));
}

// Frame bit i's level on the bus: the sender's, the ACK slot the receivers'.
uint8_t BusLevel(const FdFrameReport& r, int32_t i) {
    if (r.bits.bits.tags[static_cast<size_t>(i)].flags == ACK_SLOT) return 0;
    return static_cast<uint8_t>(GetBit(r.bits.bits.stuffed, i));
}

Json BitJson(const FdFrameReport& r, int32_t i, double startUs) {
    const BitTag& tag = r.bits.bits.tags[static_cast<size_t>(i)];
    const BitRate rate = RateOf(r.bits, i);
    // A switching bit belongs to the phase it opens in: BRS to the
    // arbitration phase, the CRC delimiter to the data phase.
    const bool dataPhase = rate == BitRate::Data || rate == BitRate::DataThenNominal;
    return Json{{"position", i},
                {"level", GetBit(r.bits.bits.stuffed, i)},
                {"field", FieldName(tag.flags)},
                {"index", tag.index},
                {"stuff", (tag.flags & STUFF) != 0},
                {"fixedStuff", IsFixedStuffBit(r.bits, i)},
                {"rate", FdRateName(rate)},
                {"bitRate", dataPhase ? r.dataRate : r.nominalRate},
                {"startUs", startUs},
                {"durationUs", FdBitMicroseconds(r, i)}};
}

struct Signal {
    std::string id;
    std::string name;
};

// Every wire's value while bus bit k is on the bus, with the data phase on or off.
std::vector<int> WireValues(const FdFrameReport& r, const std::vector<uint32_t>& fields, int32_t k, bool dataPhase) {
    std::vector<int> values(5 + fields.size(), 0);
    const int32_t i = k - kIdleBitsAround;
    values[0] = values[1] = 1;
    if (i < 0 || i >= r.bits.bits.stuffed.count) return values;
    const BitTag& tag = r.bits.bits.tags[static_cast<size_t>(i)];
    values[0] = BusLevel(r, i);
    values[1] = static_cast<int>(GetBit(r.bits.bits.stuffed, i));
    values[2] = (tag.flags & STUFF) != 0 ? 1 : 0;
    values[3] = IsFixedStuffBit(r.bits, i) ? 1 : 0;
    values[4] = dataPhase ? 1 : 0;
    const uint32_t field = tag.flags & ~static_cast<uint32_t>(STUFF);
    for (size_t f = 0; f < fields.size(); ++f) values[5 + f] = fields[f] == field ? 1 : 0;
    return values;
}

std::string RateText(uint32_t rate) { return fmt::format("{} bit/s", rate); }

}  // namespace

Json FdFrameReportJson(const FdFrameReport& r) {
    const FdBitCounts c = FdCountsOf(r);
    Json frame = traffic::FdFrameJson(r.frame);
    frame["kind"] = FdFrameKindName(r.frame);
    Json bits = Json::array();
    double at = 0;
    for (int32_t i = 0; i < r.bits.bits.stuffed.count; ++i) {
        bits.push_back(BitJson(r, i, at));
        at += FdBitMicroseconds(r, i);
    }
    return Json{{"format", "candev.fd-frame/1"},
                {"frame", frame},
                {"crc", r.bits.crc},
                {"crcBits", r.bits.crcBits},
                {"stuffCount",
                 {{"count", r.bits.dynamicStuffBits % 8}, {"gray", r.bits.stuffCount >> 1}, {"parity", r.bits.stuffCount & 1u}}},
                {"nominalBitRate", r.nominalRate},
                {"dataBitRate", r.dataRate},
                {"switchSamplePoint", kFdSwitchSamplePoint / kPercent},
                {"bitCounts",
                 {{"field", c.field},
                  {"dynamicStuff", c.dynamicStuff},
                  {"fixedStuff", c.fixedStuff},
                  {"trailer", kTrailerBits},
                  {"total", r.bits.bits.stuffed.count}}},
                {"durationUs", FdFrameMicroseconds(r)},
                {"bits", bits}};
}

uint64_t FdBusSampleCount(const FdFrameReport& report, uint32_t sampleRate) {
    return SampleAt(TimelineOf(report).startUs.back(), sampleRate);
}

std::vector<uint8_t> FdBusSamples(const FdFrameReport& report, uint32_t sampleRate) {
    const Timeline t = TimelineOf(report);
    std::vector<uint8_t> samples(SampleAt(t.startUs.back(), sampleRate), kRecessiveSample);
    for (int32_t i = 0; i < t.frameBits; ++i) {
        const auto k = static_cast<size_t>(i + kIdleBitsAround);
        const uint64_t from = SampleAt(t.startUs[k], sampleRate);
        const uint64_t to = SampleAt(t.startUs[k + 1], sampleRate);
        for (uint64_t s = from; s < to && s < samples.size(); ++s) samples[s] = BusLevel(report, i);
    }
    return samples;
}

std::string RenderFdFrameVcd(const FdFrameReport& r, uint32_t sampleRate) {
    const Timeline t = TimelineOf(r);
    std::vector<Signal> signals = {
        {"!", "bus"}, {"\"", "tx"}, {"$", "stuff"}, {"%", "fixed_stuff"}, {"&", "data_phase"}};
    std::vector<uint32_t> fields;
    for (const BitTag& tag : r.bits.bits.tags) {
        const uint32_t field = tag.flags & ~static_cast<uint32_t>(STUFF);
        if (std::find(fields.begin(), fields.end(), field) != fields.end()) continue;
        signals.push_back({std::string(1, static_cast<char>(kFirstFieldId + fields.size())), std::string(FieldName(field))});
        fields.push_back(field);
    }
    const auto nanoseconds = [sampleRate](uint64_t sample) {
        return std::llround(static_cast<double>(sample) * kNanosecondsPerSecond / sampleRate);
    };
    std::string out = fmt::format(
        "$comment candev: {} at {} nominal, {} data, the rate switching at {} % of BRS and of the CRC delimiter; "
        "sampled at {} samples/s, after {} bit times of idle bus $end\n$timescale 1 ns $end\n$scope module can $end\n",
        FdFrameKindName(r.frame), RateText(r.nominalRate), RateText(r.dataRate), kFdSwitchSamplePoint, sampleRate,
        kIdleBitsAround);
    for (const Signal& s : signals) out += fmt::format("$var wire 1 {} {} $end\n", s.id, VcdName(s.name));
    std::vector<int> shown = WireValues(r, fields, 0, false);
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (size_t w = 0; w < signals.size(); ++w) out += fmt::format("{}{}\n", shown[w], signals[w].id);
    out += "$end\n";
    // Each bit edge and each rate switch at the first sample taken at or
    // after it; of those that fall on one sample, the last one holds.
    std::vector<int> pending;
    uint64_t pendingSample = 0;
    const auto flush = [&] {
        if (pending.empty()) return;
        std::string changes;
        for (size_t w = 0; w < signals.size(); ++w) {
            if (pending[w] != shown[w]) changes += fmt::format("{}{}\n", pending[w], signals[w].id);
        }
        if (!changes.empty()) out += fmt::format("#{}\n{}", nanoseconds(pendingSample), changes);
        shown = pending;
        pending.clear();
    };
    const auto put = [&](double timeUs, std::vector<int> values) {
        const uint64_t sample = SampleAt(timeUs, sampleRate);
        if (!pending.empty() && sample != pendingSample) flush();
        pending = std::move(values);
        pendingSample = sample;
    };
    bool dataPhase = false;
    const auto bits = static_cast<int32_t>(t.startUs.size()) - 1;
    for (int32_t k = 1; k < bits; ++k) {
        put(t.startUs[static_cast<size_t>(k)], WireValues(r, fields, k, dataPhase));
        const int32_t i = k - kIdleBitsAround;
        if (i == r.bits.switchBit || i == r.bits.switchBackBit) {
            dataPhase = i == r.bits.switchBit;
            put(dataPhase ? t.switchUs : t.switchBackUs, WireValues(r, fields, k, dataPhase));
        }
    }
    flush();
    out += fmt::format("#{}\n", nanoseconds(SampleAt(t.startUs.back(), sampleRate)));
    return out;
}

}  // namespace candev::cli
