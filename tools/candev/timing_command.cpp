// candev timing: what a bus timing word gives (fields, bit rate, sample point,
// the library's blocks, the sample-memory layout), and the timing words that
// give a bit rate, exactly or else the nearest within a tolerance.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "candev/port_protocol.h"
#include "json_text.h"
#include "capture_port.h"
#include "commands.h"
#include "receiver/sampled_decoder.h"
#include "synth/frame_layout.h"
#include "timing_search.h"

namespace candev::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kPercent = 100.0;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr uint32_t kLowByte = 0xFF;

std::string WordsText(const std::vector<uint32_t>& words) {
    std::string text;
    for (const uint32_t w : words) text += w == 0 ? " 0" : fmt::format(" 0x{:X}", w);
    return text;
}

// Lowest sample rate that still gives a segment of at least 8 samples.
uint64_t MinimumSampleRate(uint32_t bitRate) {
    return (uint64_t{kSegmentLengthStep} * bitRate + kBitTimesPerSegment - 1) / kBitTimesPerSegment;
}

int ShowWord(uint16_t word, uint32_t sampleRate, bool json) {
    const TimingFields f = DecodeTimingWord(word);
    const uint32_t bitRate = BitRateOf(word);
    const uint32_t divisor = ClocksPerBit(f);
    const bool exact = kControllerClockHz % divisor == 0;
    const double quantumNs = kNanosecondsPerSecond * (f.brp + 1) * kClocksPerPrescalerStep / kControllerClockHz;
    if (SegmentLengthOf(sampleRate, bitRate) == 0) {
        return BadInput(fmt::format(
            "sample rate {} is too low for {} bit/s: a segment of 360 bit times needs at least 8 samples; give "
            "--sample-rate {} or more",
            sampleRate, bitRate, MinimumSampleRate(bitRate)));
    }

    const std::vector<std::string> warnings = TimingWordBeyondIso(word);
    PrintWarnings(warnings);

    CapturePort port;
    ICANDevice* device = CreateCANDevice(&port);
    if (device == nullptr) return BadInput("out of memory");
    device->SetTiming(word, sampleRate);
    device->Start();
    device->Release();
    const std::vector<uint32_t> layout = port.LastWrite(kCmdSampleLayout);
    const uint32_t segmentLength = layout[kSegmentLengthWord];
    const uint32_t areaStart = layout[kAreaStartWord];
    const uint32_t areaEnd = layout[kAreaEndWord];

    if (json) {
        Json blocksJson = Json::object();
        for (const auto& [code, name] : std::initializer_list<std::pair<uint32_t, const char*>>{
                 {kCmdBusTiming, "busTiming"}, {kCmdReceiveQueue, "receiveQueue"}, {kCmdSampleLayout, "sampleLayout"},
                 {kCmdRunControl, "runControl"}}) {
            blocksJson[name] = Json{{"command", code}, {"words", port.LastWrite(code)}};
        }
        const Json j{{"format", "candev.timing-word/1"},
                     {"word", word},
                     {"btr0", word & kLowByte},
                     {"btr1", word >> kBitsPerByte},
                     {"fields", {{"brp", f.brp}, {"sjw", f.sjw}, {"tseg1", f.tseg1}, {"tseg2", f.tseg2}, {"sam", f.sam}}},
                     {"quantumNs", quantumNs},
                     {"quantaPerBit", QuantaPerBit(f)},
                     {"bitRate", bitRate},
                     {"exact", exact},
                     {"samplePoint", SamplePointOfTimingWord(word)},
                     {"sampleRate", sampleRate},
                     {"blocks", blocksJson},
                     {"sampleMemory",
                      {{"segmentLength", segmentLength},
                       {"segments", (areaEnd - areaStart) / segmentLength},
                       {"areaStart", areaStart},
                       {"areaEnd", areaEnd},
                       {"sampleDivider", layout[kSampleDividerWord]}}},
                     {"warnings", warnings}};
        std::fputs((DumpJson(j, 2) + "\n").c_str(), stdout);
        return kExitOk;
    }
    std::string text = fmt::format("timing word 0x{:04X} (BTR0 0x{:02X}, BTR1 0x{:02X})\n", word, word & kLowByte,
                                   word >> kBitsPerByte);
    text += fmt::format("  BRP {}  SJW {}  TSEG1 {}  TSEG2 {}  SAM {}\n", f.brp, f.sjw, f.tseg1, f.tseg2, f.sam);
    text += fmt::format("  time quantum {:g} ns; {} quanta per bit (1 sync + {} + {})\n", quantumNs, QuantaPerBit(f),
                        f.tseg1 + 1, f.tseg2 + 1);
    text += fmt::format("  bit rate: 16000000 / {} = {} bit/s{}\n", divisor, bitRate,
                        exact ? " (exact)" : fmt::format(" (truncated from {:.2f})",
                                                         static_cast<double>(kControllerClockHz) / divisor));
    text += fmt::format("  sample point: {:.1f} % of the bit (after {} of {} quanta)\n",
                        SamplePointOfTimingWord(word) * kPercent, f.tseg1 + 2, QuantaPerBit(f));
    text += "  SJW and SAM reach the instrument in command 0 and change no computed value\n";
    text += fmt::format("blocks the library writes (SetTiming at {} samples/s, then Start):\n", sampleRate);
    const std::pair<uint32_t, const char*> blocks[] = {{kCmdBusTiming, "bus timing"},
                                                       {kCmdReceiveQueue, "receive queue"},
                                                       {kCmdSampleLayout, "sample layout"},
                                                       {kCmdRunControl, "run control"}};
    for (const auto& [code, name] : blocks) {
        text += fmt::format("  command {} {:<17}{}\n", code, fmt::format("({}):", name), WordsText(port.LastWrite(code)));
    }
    text += "sample memory:\n";
    text += fmt::format("  segment length {} samples (360 bit times, a multiple of 8); {} segments\n", segmentLength,
                        (areaEnd - areaStart) / segmentLength);
    text += fmt::format("  area 0x{:08X}..0x{:08X}; sample divider {} (ticks per sample - 1)\n", areaStart, areaEnd,
                        layout[kSampleDividerWord]);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

using Candidate = TimingChoice;

constexpr double kPpm = 1e6;
constexpr size_t kShownNearest = 16;  // rows of the nearest words in the text; --json lists all

std::string PercentText(uint32_t ppm) { return fmt::format("{:g} %", ppm / (kPpm / kPercent)); }

std::string IsoNote(const Candidate& c) {
    if (c.withinIso) return "";
    if (QuantaBeyondIso(QuantaPerBit(c.fields))) return "  outside ISO 11898-1 (8..25 quanta)";
    return "  outside ISO 11898-1 (above 1 Mbit/s)";
}

int ListWords(uint32_t bitRate, uint32_t tolerancePpm, bool json) {
    const TimingSearch search = TimingWordsFor(bitRate, tolerancePpm);
    const std::vector<Candidate>& found = search.words;
    const bool exact = search.exact;
    const std::vector<std::string> warnings =
        BitRateBeyondIso(bitRate) ? std::vector<std::string>{*BitRateBeyondIso(bitRate)} : std::vector<std::string>{};
    PrintWarnings(warnings);
    if (json) {
        Json words = Json::array();
        for (const Candidate& c : found) {
            words.push_back(Json{{"word", c.word},
                                 {"brp", c.fields.brp},
                                 {"tseg1", c.fields.tseg1},
                                 {"tseg2", c.fields.tseg2},
                                 {"quantaPerBit", QuantaPerBit(c.fields)},
                                 {"samplePoint", c.samplePoint},
                                 {"bitRate", c.bitRate},
                                 {"errorPpm", c.errorPpm},
                                 {"withinIso11898", c.withinIso}});
        }
        const Json j{{"format", "candev.timing-search/1"}, {"bitRate", bitRate},     {"exact", exact},   {"tolerancePpm", tolerancePpm},
                     {"words", words},         {"warnings", warnings}};
        std::fputs((DumpJson(j, 2) + "\n").c_str(), stdout);
        return found.empty() ? kExitNoResult : kExitOk;
    }
    if (found.empty()) {
        const Candidate& nearest = search.nearest;
        // The tolerance that takes the nearest word, rounded up to 0.01 %.
        const double needed = std::ceil(std::fabs(nearest.errorPpm) / kPercent) / kPercent;
        const std::string allow = needed * kPpm / kPercent <= kMaxTolerancePpm
                                      ? fmt::format("allow it with --tolerance {:g}", needed)
                                      : std::string("beyond the 10 % --tolerance allows");
        std::fputs(fmt::format("candev: no timing word gives {} bit/s within {}; the nearest, 0x{:04X}, gives {:.1f} "
                               "bit/s ({:+.0f} ppm): {}\n",
                               bitRate, PercentText(tolerancePpm), nearest.word, nearest.bitRate, nearest.errorPpm,
                               allow)
                       .c_str(),
                   stderr);
        return kExitNoResult;
    }
    std::string text;
    if (exact) {
        text = fmt::format(
            "{} timing words give exactly {} bit/s; within ISO 11898-1 first, then best sample point (87.5 %)\n"
            "SJW and SAM are left 0: set bits 6-7 and 15 as the bus needs, the bit rate stays\n"
            "  word     BRP  TSEG1  TSEG2  quanta  sample point\n",
            found.size(), bitRate);
        for (const Candidate& c : found) {
            text += fmt::format("  0x{:04X}  {:>4}  {:>5}  {:>5}  {:>6}  {:>10.1f} %{}\n", c.word, c.fields.brp,
                                c.fields.tseg1, c.fields.tseg2, QuantaPerBit(c.fields), c.samplePoint * kPercent,
                                IsoNote(c));
        }
    } else {
        text = fmt::format(
            "no timing word gives exactly {} bit/s; {} give it within {} (--tolerance), nearest first\n"
            "SJW and SAM are left 0: set bits 6-7 and 15 as the bus needs, the bit rate stays\n"
            "  word     BRP  TSEG1  TSEG2  quanta  sample point       bit/s    error\n",
            bitRate, found.size(), PercentText(tolerancePpm));
        for (size_t i = 0; i < found.size() && i < kShownNearest; ++i) {
            const Candidate& c = found[i];
            text += fmt::format("  0x{:04X}  {:>4}  {:>5}  {:>5}  {:>6}  {:>10.1f} %  {:>10.1f}  {:>+4.0f} ppm{}\n", c.word,
                                c.fields.brp, c.fields.tseg1, c.fields.tseg2, QuantaPerBit(c.fields),
                                c.samplePoint * kPercent, c.bitRate, c.errorPpm, IsoNote(c));
        }
        if (found.size() > kShownNearest) {
            text += fmt::format("  ... {} more within {}; --json lists them all\n", found.size() - kShownNearest,
                                PercentText(tolerancePpm));
        }
    }
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace

int RunTiming(const TimingArgs& args) {
    if (args.word && args.bitRate) {
        return BadInput("give either a timing word (candev timing 0x1C00) or --bitrate R, not both");
    }
    if (args.bitRate) {
        const Parsed<uint32_t> rate = ParseBitRate(*args.bitRate);
        if (!rate) return BadInput(rate);
        uint32_t tolerancePpm = kDefaultTolerancePpm;
        if (args.tolerance) {
            const Parsed<uint32_t> tolerance = ParseTolerancePpm(*args.tolerance);
            if (!tolerance) return BadInput(tolerance);
            tolerancePpm = *tolerance.value;
        }
        return ListWords(*rate.value, tolerancePpm, args.json);
    }
    if (args.tolerance) return BadInput("--tolerance goes with --bitrate: candev timing --bitrate 83.333k --tolerance 1");
    if (!args.word) return BadInput("give a timing word (candev timing 0x1C00) or --bitrate R (candev timing --bitrate 500k)");
    const Parsed<uint16_t> word = ParseTimingWord(*args.word);
    if (!word) return BadInput(word);
    uint32_t sampleRate = kDefaultSampleRate;
    if (args.sampleRate) {
        const Parsed<uint32_t> rate = ParseSampleRate(*args.sampleRate);
        if (!rate) return BadInput(rate);
        sampleRate = *rate.value;
    }
    return ShowWord(*word.value, sampleRate, args.json);
}

}  // namespace candev::cli
