// The terminal rendering: a summary, the bit table with one row per field
// (one per data byte) that fits 80 columns, and the injection with its block.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "describe.h"
#include "field_names.h"
#include "field_runs.h"
#include "render.h"
#include "synth/injection.h"

namespace candev::cli {

namespace {

constexpr int32_t kNibbleBits = 4;
// One more than the longer label, "  transmitter:" with its 14 characters, so that both verdicts
// can start in the same column.
constexpr size_t kVerdictLabelWidth = 15;
constexpr uint32_t kDataValueDigits = 2;
constexpr uint32_t kCrcValueDigits = 4;

// The SVG rendering has a different struct and function under the same names. The unnamed
// namespaces keep them apart, so neither may move into a shared header as it is.
struct Marks {
    std::set<int32_t> toggled;
    std::set<int32_t> disturbed;
};

// Without an injection both sets stay empty, and the bit table then prints neither marks nor their
// legend.
Marks MarksOf(const FrameReport& report) {
    Marks marks;
    if (!report.injection) return marks;
    for (const ChangedBit& change : report.injection->explanation.changes) {
        (change.cause == ChangeCause::Toggle ? marks.toggled : marks.disturbed).insert(change.position);
    }
    return marks;
}

std::string RangeText(int32_t first, int32_t last) {
    return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// The run's levels, field bits grouped in fours from the low end so they read
// as the hex value; a stuff bit in brackets where it stands.
std::string LevelsText(const FrameBits& sent, const FieldRun& run, const Marks& marks, uint32_t& value) {
    // Grouping from the low end needs the number of field bits before the first is printed, hence
    // a pass of its own that leaves out stuff bits.
    int32_t fieldBits = 0;
    for (int32_t p = run.first; p <= run.last; ++p) {
        if ((sent.tags[static_cast<size_t>(p)].flags & STUFF) == 0) ++fieldBits;
    }
    std::string text;
    int32_t k = 0;
    value = 0;
    for (int32_t p = run.first; p <= run.last; ++p) {
        const uint32_t level = GetBit(sent.stuffed, p);
        const bool stuff = (sent.tags[static_cast<size_t>(p)].flags & STUFF) != 0;
        std::string bit = fmt::format("{}", level);
        // Both marks can follow one level, as in "1!*" for a bit that was sent inverted and then
        // disturbed.
        if (marks.toggled.count(p) != 0) bit += '!';
        if (marks.disturbed.count(p) != 0) bit += '*';
        // A stuff bit is printed but advances neither k nor the value, so it shifts no group and
        // stays out of the number.
        if (stuff) {
            text += "[" + bit + "]";
            continue;
        }
        // A space goes in wherever a multiple of four bits is left. For 15 field bits that is
        // before k = 3, 7 and 11, giving groups of 3, 4, 4 and 4, one per hex digit. The test k >
        // 0 avoids a leading space when the count is itself a multiple of four.
        if (k > 0 && (fieldBits - k) % kNibbleBits == 0) text += ' ';
        text += bit;
        value = value << 1 | level;
        ++k;
    }
    return text;
}

std::string ValueText(const FieldRun& run, uint32_t value, const FrameImage& image) {
    // Identifiers are printed without padding, data and CRC with fixed digits: a data value of 5
    // gives 0x05. The inner braces take the width from the next argument.
    switch (run.field) {
        case ID_BASE:
        case ID_EXT: return fmt::format("0x{:X}", value);
        case DLC: return fmt::format("{}", value);
        case DATA: return fmt::format("0x{:0{}X}", value, kDataValueDigits);
        case CRC: return fmt::format("0x{:0{}X}", value, kCrcValueDigits);
        default: break;
    }
    (void)image;
    return {};
}

std::string DataText(const FrameImage& image) {
    const uint8_t* p = image.data();
    // Remote has to be tested first: such a frame can have a DLC above zero and still carries no
    // data.
    if (IsRemote(p)) return "none (remote frame)";
    if (DataBytesSent(p) == 0) return "none";
    std::string text;
    for (uint32_t i = 0; i < DataBytesSent(p); ++i) text += fmt::format("{}{:02X}", i == 0 ? "" : " ", p[DataOffset(p) + i]);
    return text;
}

std::string Summary(const FrameReport& r) {
    const double bitUs = BitTimeMicroseconds(r.bitRate);
    const uint32_t dlc = Dlc(r.image.data());
    // A DLC of 9 to 15 is legal in classic CAN but stands for 8 data bytes, so the summary says
    // so. A remote frame sends none, so it gets no note.
    std::string dlcNote = dlc > kMaxDataBytes && !IsRemote(r.image.data()) ? " (sends 8 data bytes)" : "";
    return fmt::format(
        "{}, identifier {}, DLC {}{}, data {}\n"
        "CRC 0x{:04X}; bits: {} raw + {} stuff + {} trailer = {} on the wire\n"
        "duration at {} bit/s: {:.3f} us ({:.3f} us per bit)\n",
        FrameKindName(r.image), IdentifierText(r.image), dlc, dlcNote, DataText(r.image), r.crc, r.rawBits,
        r.stuffBits, kTrailerBits, r.totalBits, r.bitRate, bitUs * r.totalBits, bitUs);
}

constexpr int32_t kBusLevelsPerRow = 16;

// The bus from the receiver's first flag on, one row per thing the node takes
// its bits as (a long one cut into rows of kBusLevelsPerRow levels).
std::string BusAfterText(const FrameBus& bus) {
    // BitTable calls this only when firstFlag is not negative. patternBits is a count, so the last
    // driven position is one less.
    std::string text = fmt::format(
        "\nthe bus from the receiver's first flag on, bit {} (the instrument drives its\n"
        "pattern through bit {} whatever happens):\n",
        bus.firstFlag, bus.patternBits - 1);
    text += fmt::format("{:<9}{:<46}{}\n", "bits", "on the bus", "levels");
    for (const BusSegment& segment : bus.after) {
        // A segment 50-75 gives the rows 50-65 and 66-75. Only the first carries the description;
        // the others leave that column blank.
        for (int32_t from = segment.first; from <= segment.last; from += kBusLevelsPerRow) {
            const int32_t to = std::min(segment.last, from + kBusLevelsPerRow - 1);
            std::string levels;
            for (int32_t p = from; p <= to; ++p) {
                // Levels are grouped from the start of the row, not from the low end as in
                // LevelsText, because they form no number here.
                if (p > from && (p - from) % kNibbleBits == 0) levels += ' ';
                // Adding to '0' gives a digit only because a level is 0 or 1.
                levels += static_cast<char>('0' + bus.levels[static_cast<size_t>(p)]);
            }
            text += fmt::format("{:<9}{:<46}{}\n", RangeText(from, to), from == segment.first ? SegmentText(segment) : "",
                                levels);
        }
    }
    return text;
}

std::string BitTable(const FrameReport& r) {
    const FrameBits& sent = r.Sent();
    const Marks marks = MarksOf(r);
    // The widths must match those of the row format below, or the headings drift from their
    // columns.
    std::string text = fmt::format("{:<9}{:<11}{:<7}{:<36}{}\n", "bits", "field", "index", "levels", "value");
    for (const FieldRun& run : FieldRuns(sent.tags)) {
        uint32_t value = 0;
        // LevelsText fills value as it goes, so it needs its own statement. Inside the format call
        // below, ValueText could be evaluated first and would read 0.
        const std::string levels = LevelsText(sent, run, marks, value);
        // A levels column crowded with marks still keeps its value apart.
        const std::string row =
            fmt::format("{:<9}{:<11}{:<7}{:<36}{}", RangeText(run.first, run.last), FieldName(run.field),
                        RangeText(run.firstIndex, run.lastIndex), levels + " ", ValueText(run, value, r.image));
        // Fields without a value would end in padding, so the trailing spaces are cut. If a row
        // held only spaces, npos + 1 would wrap to 0 and give an empty line.
        text += fmt::format("{}\n", row.substr(0, row.find_last_not_of(' ') + 1));
    }
    if (r.injection && r.injection->bus.firstFlag >= 0) text += BusAfterText(r.injection->bus);
    // The legend explains only marks that occur in this table; stuff bits are explained in every
    // case.
    std::string legend = "[b] stuff bit";
    if (!marks.toggled.empty()) legend += ", b! toggled (sent inverted)";
    if (!marks.disturbed.empty()) legend += ", b* disturbed on the bus";
    return text + legend + "\n";
}

std::string OptionsText(const InjectionReport& in) {
    const SendOptions& o = in.options;
    std::string text = fmt::format("injection: repeat {}, bit rate {} bit/s, toggle {}, errors {}\n", o.repeatCount,
                                   o.bitRate, o.toggleMask == 0 ? "none" : FlagsToNames(o.toggleMask),
                                   o.errorEnable != 0 ? "enabled" : "off");
    // With errors off the masks and the random draw are not printed, while the window line below
    // still is.
    if (o.errorEnable != 0) {
        text += fmt::format("  masks: id 0x{:X}, dlc 0x{:X}, data 0x{:X}, crc 0x{:X}\n", o.idErrorMask, o.dlcErrorMask,
                            o.dataErrorMask, o.crcErrorMask);
        text += fmt::format("  random bit: {} % (rand() seeded with {})\n", o.randomErrorPercent, in.seed);
    }
    // Both percentages at zero stand for the whole bit. If only the second is zero, the window
    // runs from the given start to the end of the bit, and the text says so.
    if (o.percentLowHalf == 0 && o.percentHighHalf == 0) {
        text += "  window: the whole bit\n";
    } else {
        text += fmt::format("  window: from {} % of the bit time, for {} %{}\n", o.percentLowHalf, o.percentHighHalf,
                            o.percentHighHalf == 0 ? " (to the bit's end)" : "");
    }
    if (in.explanation.windowMissesSamplePoint) {
        text += "  the window misses the sample point: no node reads the disturbed bits\n";
    }
    return text;
}

std::string BlockText(const InjectionReport& in) {
    const auto& b = in.block;
    const uint32_t control = b[kBlockControl];
    const uint32_t percent = b[kBlockPercentTicks];
    std::string text = "block written under command 18 (fifteen words, by the library's SendFrame):\n";
    // Appends to text and reads b by index, so the order of the calls is the order of the lines.
    // Each call prints the raw word, and the note adds the decoded parts.
    const auto word = [&](uint32_t i, std::string_view name, const std::string& note) {
        text += fmt::format("  {:>2}  {:<13}0x{:08X}{}\n", i, name, b[i], note.empty() ? "" : "  " + note);
    };
    // The bit time is stored minus one, so 1 is added back. In the count, the shift binds tighter
    // than the &, so the field is moved down first and then masked.
    word(kBlockControl, "control",
         fmt::format("bit time {} ticks - 1, {} bits, repeat {}", (control & kControlBitTimeMask) + 1,
                     control >> kControlCountShift & kControlByteMask, RepeatCountOf(control)));
    // The bitmap spans several words, and only the first gets the note.
    for (uint32_t i = 0; i < kBlockBitmapWords; ++i) word(kBlockPattern + i, "pattern", i == 0 ? "stuffed bits, bit 0 first" : "");
    // The length is stored less an offset, which is added back here, so the note shows the real
    // number of bits.
    word(kBlockLengthFlags, "lengthFlags",
         fmt::format("{} bits - 8, send flag {}", (b[kBlockLengthFlags] & kControlByteMask) + kLengthOffset,
                     (b[kBlockLengthFlags] & kLengthSendFlagBit) != 0 ? 1 : 0));
    word(kBlockStatus, "status", "1: submit");
    word(kBlockPercentTicks, "percentTicks",
         fmt::format("low {} ticks, high {} ticks", percent & kPercentLowMask, percent >> kPercentHighShift));
    for (uint32_t i = 0; i < kBlockBitmapWords; ++i) word(kBlockErrorMask + i, "errorMask", i == 0 ? "disturbed bits" : "");
    word(kBlockErrorEnable, "errorEnable", "");
    return text;
}

// Dereferences the injection without a test, so it may be called only for a report that has one;
// RenderFrameText checks this first.
std::string ChangesText(const FrameReport& r) {
    const InjectionReport& in = *r.injection;
    std::string text = "changed bits:\n";
    if (in.explanation.changes.empty()) text += "  none\n";
    for (const ChangedBit& change : in.explanation.changes) {
        std::string what;
        if (change.cause == ChangeCause::Toggle) {
            // The level is read from the pattern as sent, after the toggle, so the intended level
            // is its complement: a sent 0 reads "sent 0 instead of 1".
            const uint32_t sent = GetBit(in.explanation.sent.stuffed, change.position);
            what = fmt::format("toggled: sent {} instead of {}", sent, 1 - sent);
        } else {
            what = "disturbed on the bus";
        }
        text += fmt::format("  bit {:<4}{:<26}{} ({})\n", change.position, TagText(change.tag), what,
                            ChangeSource(change));
    }
    // Printed apart from "none" above, since the error masks can have disturbed bits even when the
    // random draw hit nothing.
    if (in.options.errorEnable != 0 && in.options.randomErrorPercent != 0 && in.randomBit == kNoRandomBit) {
        text += "  the random draw marked no bit\n";
    }
    return text;
}

// Uses the same play as the SVG's error marks and the JSON's receiver and transmitter, so the
// three renderings agree on the verdict.
std::string VerdictText(const InjectionReport& in) {
    const BusPlay& play = in.explanation.frameOnly;
    return "what the bus makes of it (the instrument sends its whole pattern):\n" +
           Labelled("  receiver:", kVerdictLabelWidth, ReceiverText(play.receiver)) +
           Labelled("  transmitter:", kVerdictLabelWidth, TransmitterText(play.transmitter));
}

}  // namespace

std::string RenderFrameText(const FrameReport& report) {
    // Appended piece by piece: GCC 12 at -O3 takes literal + temporary string
    // for an overlapping copy (a false -Wrestrict).
    std::string text = Summary(report);
    // The blank line between parts is added here and not by the parts, so a report without an
    // injection ends right after the bit table's legend.
    text += '\n';
    text += BitTable(report);
    if (report.injection) {
        text += '\n';
        text += OptionsText(*report.injection);
        text += BlockText(*report.injection);
        text += ChangesText(report);
        text += VerdictText(*report.injection);
    }
    return text;
}

}  // namespace candev::cli
