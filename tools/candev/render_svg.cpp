// The SVG timing diagram: the frame in rows of bits, each row with its bit
// positions, the field bands with names and values, the waveform and the
// levels. Stuff, toggled and disturbed bits and the bits where an error is
// detected each have a colour, a pattern and a letter, so that the picture
// still reads when printed in black and white.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bus_samples.h"
#include "safe_text.h"
#include "frame_bus.h"
#include "field_names.h"
#include "field_runs.h"
#include "frame_notation.h"
#include "render.h"

namespace candev::cli {

namespace {

// A full row is 40 * 20 = 800 px wide, which with both margins gives an image width of 904 px.
constexpr int32_t kBitsPerRow = 40;
constexpr int kBitWidth = 20;      // px per bit
constexpr int kLeft = 84;          // row captions
constexpr int kRight = 20;
constexpr int kTitleHeight = 56;
// Must hold the lowest item of a row. Two error labels in one row put the second at 182 + 13 =
// 195, which leaves 11 px before the next row starts.
constexpr int kRowHeight = 206;
constexpr int kLegendHeight = 96;
constexpr int kScaleY = 12;        // offsets inside a row
constexpr int kBandY = 18;
// The band covers offsets 18 to 78 of the row, so it ends 6 px above the marks, which begin at 84.
// Moving one of them means checking the other.
constexpr int kBandHeight = 60;
// SVG's y axis points down, so the high level has the smaller offset. Both levels lie inside the
// mark area of 84 to 126, which lets a pattern show above and below the waveform.
constexpr int kWaveHigh = 90;      // recessive
constexpr int kWaveLow = 120;      // dominant
constexpr int kMarkTop = 84;
constexpr int kMarkHeight = 42;
constexpr int kLevelY = 140;
constexpr int kLetterY = 156;
// A bit can carry four letters at once (S, T, D, E). They then take two lines, at offsets 156 and
// 166, clear of the error labels at 182.
constexpr int kLetterLineStep = 10;
constexpr size_t kLettersPerLine = 2;  // more crowd a bit's width
constexpr int kErrorLabelY = 182;
constexpr int kErrorLabelStep = 13;
constexpr int kScaleStep = 5;
// A flat estimate per character, used for the 11 px font. The smaller sizes use the finer
// per-class advances of TextWidth, because there a pixel decides whether a name fits.
constexpr double kCharWidth = 6.2;  // px per character at the band's font size
constexpr double kSmallFontSize = 9;     // px, a name that does not fit at 11
constexpr int kLabelPadding = 4;
// Takes the lowest 12 px of the 60 px band, offsets 66 to 78 in the row. BandLabel gives up the
// same height for an upward name, so that the strip does not cover it.
constexpr int kStripHeight = 12;   // the receiver's flags within the frame's field bands
constexpr double kRotatedFontSize = 9;  // px, a name written upwards in a narrow band
constexpr double kRotatedMinFontSize = 6;
constexpr double kEmPerCapital = 0.64;  // advances in em of DejaVu Sans: capitals, digits and '_'
constexpr double kEmPerLowercase = 0.58;
constexpr double kEmPerSpace = 0.32;
constexpr int kRotatedPadding = 2;      // px kept free at each end of an upward name
constexpr int kRotatedNudge = 3;        // px right of the band's middle: the glyphs' baseline side

std::string Escape(std::string_view text) { return XmlText(text); }

// Neighbouring data bytes get alternating shades so that the border between them stays visible.
// The field is compared as a whole value, so it must be passed without the STUFF flag or it falls
// through to grey.
const char* FieldColour(uint32_t field, int32_t dataByte) {
    switch (field) {
        case SOF: return "#d9d9d9";
        case ID_BASE:
        case ID_EXT: return "#cfe2f3";
        case SRR:
        case IDE:
        case RTR:
        case R1:
        case R0: return "#d9ead3";
        case DLC: return "#fff2cc";
        case DATA: return dataByte % 2 == 0 ? "#fce5cd" : "#f9cb9c";
        case CRC: return "#ead1dc";
        case CRC_DELIM:
        case ACK_SLOT:
        case ACK_DELIM: return "#d0e0e3";
        default: return "#eeeeee";
    }
}

int BitX(int32_t bitInRow) { return kLeft + bitInRow * kBitWidth; }

// The run's field value, read from the levels it carries.
std::string RunValue(const FrameBits& sent, const FieldRun& run) {
    // Bits are shifted in first to last, most significant first, and stuff bits are passed over. A
    // data run with levels 0 0 1 1 1 1 1 [0] 0 spans nine positions but gives 00111110, so 0x3E.
    uint32_t value = 0;
    for (int32_t p = run.first; p <= run.last; ++p) {
        if ((sent.tags[static_cast<size_t>(p)].flags & STUFF) == 0) value = value << 1 | GetBit(sent.stuffed, p);
    }
    // Fields without a number worth showing give an empty string, which BandLabel takes as having
    // no value to draw.
    switch (run.field) {
        case ID_BASE:
        case ID_EXT: return fmt::format("0x{:X}", value);
        case DLC: return fmt::format("{}", value);
        case DATA: return fmt::format("0x{:02X}", value);
        case CRC: return fmt::format("0x{:04X}", value);
        default: return {};
    }
}

// The byte number is part of a data run's name, so it also counts towards the width that BandLabel
// checks.
std::string RunName(const FieldRun& run) {
    return run.field == DATA ? fmt::format("DATA {}", run.dataByte) : std::string(FieldName(run.field));
}

// The sets are independent and one position may be in several of them: a stuff bit can also be
// disturbed. Row decides which pattern wins and prints a letter for each.
struct Marks {
    std::set<int32_t> stuff, toggled, disturbed;
    struct ErrorMark {
        int32_t position;
        std::string label;
    };
    std::vector<ErrorMark> errors;
};

// Stuff bits are collected for every report, the other marks only with an injection. The
// receiver's error is pushed before the transmitter's, which makes its label the upper one when
// both fall in the same row.
Marks MarksOf(const FrameReport& r) {
    Marks m;
    const FrameBits& sent = r.Sent();
    for (int32_t i = 0; i < sent.stuffed.count; ++i) {
        if ((sent.tags[static_cast<size_t>(i)].flags & STUFF) != 0) m.stuff.insert(i);
    }
    if (!r.injection) return m;
    for (const ChangedBit& change : r.injection->explanation.changes) {
        (change.cause == ChangeCause::Toggle ? m.toggled : m.disturbed).insert(change.position);
    }
    const BusPlay& play = r.injection->explanation.frameOnly;
    if (play.receiver.state == DecodeState::Failed) {
        m.errors.push_back({play.receiver.error.position,
                            fmt::format("E receiver: {} error", ErrorKindName(play.receiver.error.kind))});
    }
    if (play.transmitter.state == DecodeState::Failed) {
        m.errors.push_back({play.transmitter.error.position,
                            fmt::format("E transmitter: {} error", ErrorKindName(play.transmitter.error.kind))});
    }
    return m;
}

std::string Defs() {
    // Row and Legend refer to these patterns by id through url(#...), and Row also uses the id as
    // the class name, so renaming one means changing all three places. The text is returned as it
    // stands and not passed to fmt, where a literal brace would need doubling.
    return R"svg(<defs>
  <pattern id="stuff" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
    <rect width="6" height="6" fill="#e8e8e8"/><line x1="0" y1="0" x2="0" y2="6" stroke="#777" stroke-width="2"/>
  </pattern>
  <pattern id="toggled" width="6" height="6" patternUnits="userSpaceOnUse">
    <rect width="6" height="6" fill="#ffd966"/><circle cx="3" cy="3" r="1.2" fill="#7f6000"/>
  </pattern>
  <pattern id="disturbed" width="6" height="6" patternUnits="userSpaceOnUse">
    <rect width="6" height="6" fill="#f4cccc"/><path d="M0,0 L6,6 M6,0 L0,6" stroke="#cc0000" stroke-width="1"/>
  </pattern>
</defs>
)svg";
}

std::string Title(const FrameReport& r) {
    // The same product as durationUs in the JSON, trailer bits included, here rounded to one
    // decimal.
    const double durationUs = BitTimeMicroseconds(r.bitRate) * r.totalBits;
    std::string sub = fmt::format("{}, identifier {}, DLC {}, CRC 0x{:04X}: {} bits ({} stuff), {:.1f} us at {} bit/s",
                                  FrameKindName(r.image), IdentifierText(r.image), Dlc(r.image.data()), r.crc,
                                  r.totalBits, r.stuffBits, durationUs, r.bitRate);
    return fmt::format(
        "<text x=\"{}\" y=\"22\" font-size=\"16\" font-weight=\"bold\">CAN frame {}</text>\n"
        "<text x=\"{}\" y=\"42\" font-size=\"12\">{}</text>\n",
        kLeft, Escape(FormatFrame(r.image)), kLeft, Escape(sub));
}

// About how wide text is at a font size, in px.
double TextWidth(std::string_view text, double fontSize) {
    double em = 0;
    // Whatever is neither a space nor a lowercase letter counts as a capital, the widest class, so
    // digits and underscores are not underestimated. Nine capitals at 9 px come to 9 * 0.64 * 9 =
    // 51.84 px.
    for (const char c : text) em += c == ' ' ? kEmPerSpace : c >= 'a' && c <= 'z' ? kEmPerLowercase : kEmPerCapital;
    return em * fontSize;
}

bool FitsSmall(std::string_view name, int width) { return TextWidth(name, kSmallFontSize) + kLabelPadding <= width; }

// A name written upwards, centred on x in the height from y down, at the
// largest font size up to 9 px at which it fits.
std::string UpwardLabel(const std::string& name, int x, int y, int height) {
    const double room = height - 2 * kRotatedPadding;
    // Width grows linearly with font size, so the fitting size follows from one measurement at 9
    // px. For a nine-capital name in the full band, 56 * 9 / 51.84 is about 9.7, held to 9; above
    // a strip, 44 * 9 / 51.84 gives about 7.6. The floor of 1.0 keeps an empty name from dividing
    // by zero.
    const double fitting = room * kRotatedFontSize / std::max(TextWidth(name, kRotatedFontSize), 1.0);
    // Below 6 px the size shrinks no further, even if the name is then longer than the room.
    const double size = std::clamp(fitting, kRotatedMinFontSize, kRotatedFontSize);
    // After the turn by -90 degrees the glyphs extend to the left of their baseline, so the
    // baseline has to sit a little right of the middle for the name to look centred.
    const int cx = x + kRotatedNudge;
    const int cy = y + height / 2;
    // The text is anchored at its middle on the same point it turns about, so it stays centred in
    // the height. The size is rounded down to a tenth, not to the nearest, so that rounding cannot
    // make it larger than what fits.
    return fmt::format(
        "<text x=\"{}\" y=\"{}\" font-size=\"{:g}\" text-anchor=\"middle\" transform=\"rotate(-90 {} {})\">{}</text>\n",
        cx, cy, std::floor(size * 10) / 10, cx, cy, Escape(name));
}

// stripBelow: the receiver's flags run along the band's foot.
std::string BandLabel(const FieldRun& run, int x, int width, int y, const std::string& value, bool stripBelow) {
    const std::string name = RunName(run);
    // The name is tried in three forms: across at 11 px, across at 9 px, then upwards. In a 20 px
    // band two characters need 2 * 6.2 + 4 = 16.4 px and fit; three need 22.6 px, and three
    // capitals still need 21.28 px at 9 px, so they are written upwards.
    const double nameWidth = kCharWidth * static_cast<double>(name.size()) + kLabelPadding;
    const int cx = x + width / 2;
    if (nameWidth <= width) {
        std::string out = fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n", cx,
                                      y + 24, Escape(name));
        // The value is drawn only below a name that fits at 11 px, and only if it fits too. In a
        // narrower band it is dropped rather than left to run into the neighbours.
        if (!value.empty() && kCharWidth * static_cast<double>(value.size()) + kLabelPadding <= width) {
            out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n", cx, y + 42,
                               Escape(value));
        }
        return out;
    }
    if (FitsSmall(name, width)) {
        return fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"9\" text-anchor=\"middle\">{}</text>\n", cx, y + 24,
                           Escape(name));
    }
    // Too narrow for the name across: write it upwards, above the flags' strip.
    return UpwardLabel(name, cx, y, kBandHeight - (stripBelow ? kStripHeight : 0));
}

// Bits the diagram shows: the frame, and the bus after it while the receiver's flags go on.
int32_t ShownBits(const FrameReport& r) {
    // The larger of the two counts, so bus levels shorter than the frame do not cut off its bits.
    // Without an injection the frame alone is shown.
    const int32_t count = r.Sent().stuffed.count;
    return r.injection ? std::max(count, static_cast<int32_t>(r.injection->bus.levels.size())) : count;
}

// True when the receiver's flags, delimiters or intermission start within
// the frame's bits first..last and so draw their strip at the bands' foot.
bool StripWithin(const FrameReport& r, int32_t first, int32_t last) {
    if (!r.injection) return false;
    const int32_t count = r.Sent().stuffed.count;
    for (const BusSegment& segment : r.injection->bus.after) {
        // An overlap test: a segment that began earlier and reaches into the range counts as well.
        // The range is cut at the frame's last bit because past it AfterBands draws full bands,
        // not strips.
        if (segment.first <= std::min(last, count - 1) && segment.last >= first) return true;
    }
    return false;
}

// The level the transmitter drives: nothing after its pattern.
uint32_t DrivenLevel(const FrameBits& sent, int32_t p) { return p < sent.stuffed.count ? GetBit(sent.stuffed, p) : 1; }

// The receiver's flags, delimiters and intermission from its first flag on:
// full bands after the frame, a strip at the foot of the field bands within it.
std::string AfterBands(const FrameReport& r, int32_t first, int32_t last, int y) {
    std::string out;
    if (!r.injection) return out;
    const int32_t count = r.Sent().stuffed.count;
    for (const BusSegment& segment : r.injection->bus.after) {
        // Each segment is cut to the row, so one that spans two rows is drawn in both. Segments
        // wholly outside the row come out with a > b and are skipped.
        const int32_t a = std::max(segment.first, first);
        const int32_t b = std::min(segment.last, last);
        if (a > b) continue;
        // Flags are filled red like an error; delimiters and intermission stay grey.
        const bool isFlag = segment.what == net::Node::Doing::ActiveFlag || segment.what == net::Node::Doing::PassiveFlag ||
                            segment.what == net::Node::Doing::OverloadFlag;
        const char* fill = isFlag ? "#f4cccc" : "#eeeeee";
        // A segment may straddle the end of the frame and is then drawn in two parts. With a count
        // of 100, a row starting at bit 80 and a segment 97-105, bits 97-99 become a strip at x =
        // 424, 60 px wide, and bits 100-105 a full band at x = 484, 120 px wide.
        const int32_t inFrameEnd = std::min(b, count - 1);
        if (a <= inFrameEnd) {
            const int x = BitX(a - first);
            const int width = (inFrameEnd - a + 1) * kBitWidth;
            out += fmt::format(
                "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"#cc0000\" class=\"after\"/>\n", x,
                y + kBandY + kBandHeight - kStripHeight, width, kStripHeight, fill);
        }
        // From here on only the part after the frame is handled; it is also the only part that
        // gets a name, since the strip is too low for one.
        const int32_t past = std::max(a, count);
        if (past <= b) {
            const int x = BitX(past - first);
            const int width = (b - past + 1) * kBitWidth;
            out += fmt::format(
                "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"#333\" class=\"after\"/>\n", x,
                y + kBandY, width, kBandHeight, fill);
            const std::string name = DoingName(segment.what);
            // The same three steps as in BandLabel, with the same offsets, so names after the
            // frame line up with those inside it. There is no value line and no strip to avoid.
            if (kCharWidth * static_cast<double>(name.size()) + kLabelPadding <= width) {
                out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n",
                                   x + width / 2, y + kBandY + 24, Escape(name));
            } else if (FitsSmall(name, width)) {
                out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"9\" text-anchor=\"middle\">{}</text>\n",
                                   x + width / 2, y + kBandY + 24, Escape(name));
            } else {
                out += UpwardLabel(name, x + width / 2, y + kBandY, kBandHeight);
            }
        }
    }
    return out;
}

// Draws bits first..last, both inclusive, in painting order: later elements cover earlier ones.
// The patterns therefore come before the waveform, and the field bands before the receiver's
// strips.
std::string Row(const FrameReport& r, const Marks& m, const std::vector<FieldRun>& runs, int32_t row) {
    const FrameBits& sent = r.Sent();
    const DisturbedPart part = DisturbedPartOf(r);
    const int32_t first = row * kBitsPerRow;
    // The last row can be short: with 111 bits shown, row 2 runs from bit 80 to bit 110.
    const int32_t last = std::min(ShownBits(r), first + kBitsPerRow) - 1;
    const int y = kTitleHeight + row * kRowHeight;
    std::string out = fmt::format("<g id=\"row{}\">\n", row);
    out += fmt::format("<text x=\"8\" y=\"{}\" font-size=\"11\">bits {}-{}</text>\n", y + kBandY + 34, first, last);
    out += fmt::format("<text x=\"8\" y=\"{}\" font-size=\"10\">level</text>\n", y + kLevelY);

    for (int32_t p = first; p <= last; ++p) {
        const int x = BitX(p - first);
        if (p % kScaleStep == 0) {
            out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"9\" fill=\"#555\">{}</text>\n", x + 1, y + kScaleY, p);
            out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#bbb\"/>\n", x, y + kScaleY + 2, x,
                               y + kBandY);
        }
        // A bit has one background pattern, and toggled wins over stuff. Nothing is lost, because
        // the letters below the waveform name both.
        const char* pattern = m.toggled.count(p) != 0 ? "toggled" : m.stuff.count(p) != 0 ? "stuff" : nullptr;
        if (pattern != nullptr) {
            out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"url(#{})\" class=\"{}\"/>\n", x,
                               y + kMarkTop, kBitWidth, kMarkHeight, pattern, pattern);
        }
        // Drawn on top of the other pattern and only as wide as the disturbed part. With a part
        // from 0.5 to 0.75 it covers 10 to 15 px of the 20, so a toggled or stuff pattern still
        // shows beside it.
        if (m.disturbed.count(p) != 0) {
            // Only the window of the bit is disturbed.
            out += fmt::format(
                "<rect x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"url(#disturbed)\" class=\"disturbed\"/>\n",
                x + part.start * kBitWidth, y + kMarkTop, (part.end - part.start) * kBitWidth, kMarkHeight);
        }
        out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#e4e4e4\"/>\n", x, y + kMarkTop, x,
                           y + kMarkTop + kMarkHeight);
        // The figure is the driven level, not the bus level; a difference on the bus shows only as
        // a dashed line.
        out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"10\" text-anchor=\"middle\">{}</text>\n",
                           x + kBitWidth / 2, y + kLevelY, DrivenLevel(sent, p));
        std::string letters;
        if (m.stuff.count(p) != 0) letters += 'S';
        if (m.toggled.count(p) != 0) letters += 'T';
        if (m.disturbed.count(p) != 0) letters += 'D';
        for (const Marks::ErrorMark& e : m.errors) {
            // One E is enough when receiver and transmitter fail at the same bit; the labels
            // further down tell them apart.
            if (e.position == p && letters.find('E') == std::string::npos) letters += 'E';
        }
        // The letters are cut into pairs: "STD" becomes "ST" with "D" beneath it. A bit without
        // letters does not enter the loop.
        for (size_t line = 0; line * kLettersPerLine < letters.size(); ++line) {
            out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"10\" font-weight=\"bold\" text-anchor=\"middle\">{}</text>\n",
                               x + kBitWidth / 2, y + kLetterY + static_cast<int>(line) * kLetterLineStep,
                               letters.substr(line * kLettersPerLine, kLettersPerLine));
        }
    }

    for (const FieldRun& run : runs) {
        // A run can cross a row end. Each row draws its own piece, clipped to first..last.
        if (run.last < first || run.first > last) continue;
        const int32_t a = std::max(run.first, first);
        const int32_t b = std::min(run.last, last);
        const int x = BitX(a - first);
        const int width = (b - a + 1) * kBitWidth;
        out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"#333\" class=\"field\"/>\n",
                           x, y + kBandY, width, kBandHeight, FieldColour(run.field, run.dataByte));
        // RunValue gets the whole run, not the clipped piece, so both halves of a split field show
        // the full value. StripWithin gets the piece, since only a strip in this row takes height
        // from the label.
        out += BandLabel(run, x, width, y + kBandY, RunValue(sent, run), StripWithin(r, a, b));
    }
    // Must follow the field bands, whose opaque fill would otherwise hide the strips at their
    // foot.
    out += AfterBands(r, first, last, y);

    // The waveform the transmitter drives, continuous across the row.
    std::string points;
    // Each bit adds its left and right end. The right end of one bit has the same x as the left
    // end of the next, so a change of level comes out as a vertical edge without further code.
    for (int32_t p = first; p <= last; ++p) {
        const int level = DrivenLevel(sent, p) != 0 ? y + kWaveHigh : y + kWaveLow;
        points += fmt::format("{},{} {},{} ", BitX(p - first), level, BitX(p - first + 1), level);
    }
    out += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\" class=\"waveform\"/>\n",
                       points);
    // Where the bus differs from what was driven, its level dashed.
    if (r.injection) {
        const BitVector& bus = r.injection->explanation.frameOnly.bus;
        // The plays carry the disturbed level only when the window reaches
        // the sample point; within the window the bus has it either way.
        const bool applied = !r.injection->explanation.windowMissesSamplePoint;
        for (int32_t p : m.disturbed) {
            if (p < first || p > last) continue;
            // With the window on the sample point, the bus bit already is the disturbed level and
            // is drawn as it is. When the window misses it, the play holds the undisturbed level,
            // so the comparison inverts it: bus bit 0 with applied false draws high.
            const bool high = (GetBit(bus, p) != 0) == applied;
            const int level = high ? y + kWaveHigh : y + kWaveLow;
            out += fmt::format(
                "<line x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\" stroke=\"#0b5394\" stroke-width=\"3\" "
                "stroke-dasharray=\"4,2\" class=\"bus\"/>\n",
                BitX(p - first) + part.start * kBitWidth, level, BitX(p - first) + part.end * kBitWidth, level);
        }
        // The other bits where the bus differs from what was driven: the
        // acknowledgement, the receiver's flags.
        const std::vector<uint8_t>& levels = r.injection->bus.levels;
        // The levels may end before the row does, so the loop checks both bounds. Disturbed bits
        // are left out because the loop above has drawn them, there only across their window and
        // not the whole bit.
        for (int32_t p = first; p <= last && p < static_cast<int32_t>(levels.size()); ++p) {
            if (m.disturbed.count(p) != 0 || levels[static_cast<size_t>(p)] == DrivenLevel(sent, p)) continue;
            const int level = levels[static_cast<size_t>(p)] != 0 ? y + kWaveHigh : y + kWaveLow;
            out += fmt::format(
                "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#0b5394\" stroke-width=\"3\" "
                "stroke-dasharray=\"4,2\" class=\"bus\"/>\n",
                BitX(p - first), level, BitX(p - first + 1), level);
        }
    }
    // Counts labels within this row only, so two errors in different rows both use the first label
    // line.
    int labelRow = 0;
    for (const Marks::ErrorMark& e : m.errors) {
        if (e.position < first || e.position > last) continue;
        const int x = BitX(e.position - first) + kBitWidth / 2;
        out += fmt::format(
            "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#cc0000\" stroke-width=\"2\" "
            "stroke-dasharray=\"6,3\" class=\"error\"/>\n",
            x, y + kBandY + kBandHeight, x, y + kMarkTop + kMarkHeight);  // below the band and its labels
        // The label starts at the marker but no further right than 884 - 230 = 654, which leaves
        // it 230 px before the right margin. For a bit near the row end the text therefore stands
        // left of its line.
        out += fmt::format(
            "<text x=\"{}\" y=\"{}\" font-size=\"11\" font-weight=\"bold\" fill=\"#cc0000\">{} at bit {}</text>\n",
            std::min(x, BitX(kBitsPerRow) - 230), y + kErrorLabelY + labelRow * kErrorLabelStep, Escape(e.label), e.position);
        ++labelRow;
    }
    return out + "</g>\n";
}

// All offsets are relative to y. The lowest text stands at y + 68, and RenderFrameSvg starts the
// legend 8 px below the rows, so 76 of the 96 px set aside are used; a further line needs
// kLegendHeight checked.
std::string Legend(int y) {
    // The texts go into the SVG without Escape, so a label with & or < has to be written as an XML
    // entity.
    const auto swatch = [&](int x, const char* fill, const char* letter, const char* text) {
        return fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"20\" height=\"16\" fill=\"{}\" stroke=\"#333\"/>"
            "<text x=\"{}\" y=\"{}\" font-size=\"10\" font-weight=\"bold\" text-anchor=\"middle\">{}</text>"
            "<text x=\"{}\" y=\"{}\" font-size=\"11\">{}</text>\n",
            x, y, fill, x + 10, y + 12, letter, x + 26, y + 12, text);
    };
    std::string out = "<g id=\"legend\">\n";
    out += swatch(kLeft, "url(#stuff)", "S", "stuff bit");
    out += swatch(kLeft + 140, "url(#toggled)", "T", "toggled: sent inverted");
    out += swatch(kLeft + 330, "url(#disturbed)", "D", "disturbed: bus level dashed blue");
    out += fmt::format(
        "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#cc0000\" stroke-width=\"2\" stroke-dasharray=\"6,3\"/>"
        "<text x=\"{}\" y=\"{}\" font-size=\"11\">E: error detected here</text>\n",
        kLeft + 560, y, kLeft + 560, y + 16, kLeft + 570, y + 12);
    out += fmt::format(
        "<text x=\"{}\" y=\"{}\" font-size=\"11\">waveform: high = 1 recessive, low = 0 dominant, as the transmitter "
        "drives it; bands: the field of each bit, with its value</text>\n",
        kLeft, y + 36);
    out += fmt::format(
        "<text x=\"{}\" y=\"{}\" font-size=\"11\">dashed blue: the bus where it differs from what is driven</text>\n",
        kLeft, y + 52);
    out += fmt::format(
        "<text x=\"{}\" y=\"{}\" font-size=\"11\">red-edged strips, and bands after the frame: the receiver's flags, "
        "delimiters and intermission</text>\n",
        kLeft, y + 68);
    return out + "</g>\n";
}

}  // namespace

std::string RenderFrameSvg(const FrameReport& r) {
    const FrameBits& sent = r.Sent();
    // Rounds up so that a partly filled row is drawn: 111 bits give (111 + 39) / 40 = 3 rows.
    const int32_t rows = (ShownBits(r) + kBitsPerRow - 1) / kBitsPerRow;
    const int width = kLeft + kBitsPerRow * kBitWidth + kRight;
    const int height = kTitleHeight + rows * kRowHeight + kLegendHeight;
    // Marks and runs are worked out once for the whole frame and handed to each row, which picks
    // what lies in its range.
    const Marks marks = MarksOf(r);
    const std::vector<FieldRun> runs = FieldRuns(sent.tags);
    std::string out = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
        "font-family=\"DejaVu Sans, Arial, sans-serif\">\n",
        width, height, width, height);
    out += Defs();
    // The background has to come before everything else, or it would paint over the diagram.
    out += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", width, height);
    out += Title(r);
    for (int32_t row = 0; row < rows; ++row) out += Row(r, marks, runs, row);
    out += Legend(kTitleHeight + rows * kRowHeight + 8);
    return out + "</svg>\n";
}

}  // namespace candev::cli
