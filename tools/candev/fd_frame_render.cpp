#include "fd_frame_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "field_names.h"
#include "field_runs.h"
#include "frame_notation.h"
#include "synth/frame_layout.h"

namespace candev::cli {

namespace {

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr double kPercent = 100.0;
constexpr int32_t kNibbleBits = 4;
constexpr int32_t kCrcBitsPerRow = 8;

// Text: column widths of the bit table.
constexpr int kRangeColumn = 9;
constexpr int kFieldColumn = 12;
constexpr int kIndexColumn = 8;
constexpr int kLevelsColumn = 33;
constexpr int kValueColumn = 10;

// SVG layout.
constexpr double kNominalBitWidth = 16;  // px per nominal bit; a data bit is narrower by the rate ratio
constexpr double kRowWidth = 960;        // px of time per row
constexpr int kLeft = 20;
constexpr int kRight = 20;
constexpr int kTitleHeight = 60;
constexpr int kRowHeight = 150;
constexpr int kLegendHeight = 50;
constexpr int kPhaseY = 14;     // offsets inside a row
constexpr int kBandY = 24;
constexpr int kBandHeight = 44;
constexpr int kWaveHigh = 84;   // recessive
constexpr int kWaveLow = 112;   // dominant
constexpr int kMarkY = 118;
constexpr int kMarkSize = 6;
constexpr int kTimeY = 138;
constexpr double kCharWidth = 6.2;  // px per character at 11 px
constexpr double kTickSpacing = 90;  // px from one time label to the next
constexpr size_t kTitleNotationChars = 32;
constexpr int kLabelPadding = 4;

bool IsFixedStuff(const FdFrameReport& r, int32_t i) {
    const BitTag& t = r.bits.bits.tags[static_cast<size_t>(i)];
    return r.frame.fd && (t.flags & STUFF) != 0 && (t.flags & (STUFF_COUNT | CRC)) != 0;
}

double NominalMicroseconds(const FdFrameReport& r) { return kMicrosecondsPerSecond / r.nominalRate; }
double DataMicroseconds(const FdFrameReport& r) { return kMicrosecondsPerSecond / r.dataRate; }

std::string RateText(uint32_t rate) {
    if (rate % 1000000 == 0) return fmt::format("{} Mbit/s", rate / 1000000);
    if (rate % 1000 == 0) return fmt::format("{} kbit/s", rate / 1000);
    return fmt::format("{} bit/s", rate);
}

std::string KindName(const FdFrame& f) {
    return fmt::format("FD {} data frame", f.extended ? "extended" : "base");
}

std::string IdentifierText(const FdFrame& f) {
    return f.extended ? fmt::format("0x{:08X}", f.identifier) : fmt::format("0x{:03X}", f.identifier);
}

std::string DataText(const FdFrame& f) {
    if (f.Length() == 0) return "none";
    std::string text;
    for (uint32_t j = 0; j < f.Length(); ++j) text += fmt::format("{}{:02X}", j == 0 ? "" : " ", f.data[j]);
    return text;
}

std::string RangeText(int32_t first, int32_t last) {
    return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

const char* RateMark(BitRate rate) {
    switch (rate) {
        case BitRate::Nominal: return "nominal";
        case BitRate::NominalThenData: return "switch";
        case BitRate::Data: return "data";
        case BitRate::DataThenNominal: return "back";
    }
    return "";
}

struct Counts {
    int32_t field = 0;
    int32_t dynamicStuff = 0;
    int32_t fixedStuff = 0;
    int32_t nominalBits = 0;  // whole bits at each rate; the two switching bits apart
    int32_t dataBits = 0;
};

Counts CountsOf(const FdFrameReport& r) {
    Counts c;
    const int32_t trailerStart = r.bits.bits.stuffed.count - static_cast<int32_t>(kTrailerBits);
    for (int32_t i = 0; i < r.bits.bits.stuffed.count; ++i) {
        const bool stuff = (r.bits.bits.tags[static_cast<size_t>(i)].flags & STUFF) != 0;
        if (IsFixedStuff(r, i)) {
            ++c.fixedStuff;
        } else if (stuff) {
            ++c.dynamicStuff;
        } else if (i < trailerStart) {
            ++c.field;
        }
        const BitRate rate = RateOf(r.bits, i);
        if (rate == BitRate::Nominal) ++c.nominalBits;
        if (rate == BitRate::Data) ++c.dataBits;
    }
    return c;
}

std::string Summary(const FdFrameReport& r) {
    const FdFrame& f = r.frame;
    const Counts c = CountsOf(r);
    const uint32_t gray = r.bits.stuffCount >> 1;
    std::string text = fmt::format("{}, identifier {}, DLC {} ({} bytes)\n", KindName(f), IdentifierText(f), f.dlc,
                                   f.Length());
    text += f.brs ? fmt::format("BRS: the data phase at {}", RateText(r.dataRate)) : std::string("no BRS: one bit rate");
    text += f.esi ? "; ESI: the sender is error passive\n" : "; ESI dominant: the sender is error active\n";
    text += fmt::format("data {}\n", DataText(f));
    text += fmt::format("CRC-{} 0x{:0{}X}; stuff count {} ({} dynamic stuff bits mod 8): Gray {:03b}, parity {}\n",
                        r.bits.crcBits, r.bits.crc, (r.bits.crcBits + 3) / 4, r.bits.dynamicStuffBits % 8,
                        r.bits.dynamicStuffBits, gray, r.bits.stuffCount & 1u);
    text += fmt::format("bits: {} field + {} dynamic stuff + {} fixed stuff + {} trailer = {} on the wire\n", c.field,
                        c.dynamicStuff, c.fixedStuff, kTrailerBits, r.bits.bits.stuffed.count);
    if (f.brs) {
        text += fmt::format(
            "duration {:.3f} us: {} bits at {} ({:.3f} us each), {} at {} ({:.3f} us each),\n"
            "BRS and the CRC delimiter switching the rate at their sample point, {} % of the bit\n",
            FdFrameMicroseconds(r), c.nominalBits, RateText(r.nominalRate), NominalMicroseconds(r), c.dataBits,
            RateText(r.dataRate), DataMicroseconds(r), kFdSwitchSamplePoint);
    } else {
        text += fmt::format("duration {:.3f} us at {} ({:.3f} us per bit)\n", FdFrameMicroseconds(r),
                            RateText(r.nominalRate), NominalMicroseconds(r));
    }
    return text;
}

// The run's levels, field bits grouped in fours from the low end; a dynamic
// stuff bit in brackets, a fixed one in braces.
std::string LevelsText(const FdFrameReport& r, const FieldRun& run, uint32_t& value) {
    const FrameBits& b = r.bits.bits;
    int32_t fieldBits = 0;
    for (int32_t p = run.first; p <= run.last; ++p) {
        if ((b.tags[static_cast<size_t>(p)].flags & STUFF) == 0) ++fieldBits;
    }
    std::string text;
    int32_t k = 0;
    value = 0;
    for (int32_t p = run.first; p <= run.last; ++p) {
        const uint32_t level = GetBit(b.stuffed, p);
        if ((b.tags[static_cast<size_t>(p)].flags & STUFF) != 0) {
            // The CRC field reads in the groups its fixed stuff bits make.
            if (IsFixedStuff(r, p) && p > run.first) text += ' ';
            text += IsFixedStuff(r, p) ? fmt::format("{{{}}}", level) : fmt::format("[{}]", level);
            continue;
        }
        const bool fixedGroups = r.frame.fd && (run.field == CRC || run.field == STUFF_COUNT);
        if (!fixedGroups && k > 0 && (fieldBits - k) % kNibbleBits == 0) text += ' ';
        text += static_cast<char>('0' + level);
        value = value << 1 | level;
        ++k;
    }
    return text;
}

// FieldRuns, with an FD frame's CRC cut into rows of eight of its bits.
std::vector<FieldRun> TableRuns(const FdFrameReport& r) {
    std::vector<FieldRun> runs;
    const std::vector<BitTag>& tags = r.bits.bits.tags;
    for (const FieldRun& run : FieldRuns(tags)) {
        if (!r.frame.fd || run.field != CRC) {
            runs.push_back(run);
            continue;
        }
        FieldRun part = run;
        for (int32_t p = run.first; p <= run.last; ++p) {
            const BitTag& t = tags[static_cast<size_t>(p)];
            if (p > part.first && (t.flags & STUFF) != 0 && t.index % kCrcBitsPerRow == 0) {
                part.last = p - 1;
                part.lastIndex = tags[static_cast<size_t>(p - 1)].index;
                runs.push_back(part);
                part.first = p;
                part.firstIndex = t.index;
            }
        }
        part.last = run.last;
        part.lastIndex = run.lastIndex;
        runs.push_back(part);
    }
    return runs;
}

std::string ValueText(const FieldRun& run, uint32_t value, uint32_t crcBits) {
    switch (run.field) {
        case ID_BASE:
        case ID_EXT: return fmt::format("0x{:X}", value);
        case DLC: return fmt::format("{}", value);
        case DATA: return fmt::format("0x{:02X}", value);
        case STUFF_COUNT: {
            const uint32_t gray = value >> 1;  // the count back from its Gray code
            return fmt::format("{}", gray ^ gray >> 1 ^ gray >> 2);
        }
        case CRC: return fmt::format("0x{:0{}X}", value, (crcBits + 3) / 4);
        default: return {};
    }
}

// The rate of a run: that of its bits, or "switch"/"back" for the bit that changes it.
std::string RunRate(const FdFrameReport& r, const FieldRun& run) {
    std::string mark = RateMark(RateOf(r.bits, run.first));
    for (int32_t p = run.first + 1; p <= run.last; ++p) {
        if (RateMark(RateOf(r.bits, p)) != mark) return "mixed";
    }
    return mark;
}

std::string BitTable(const FdFrameReport& r) {
    std::string text = fmt::format("{:<{}}{:<{}}{:<{}}{:<{}}{:<{}}{}\n", "bits", kRangeColumn, "field", kFieldColumn,
                                   "index", kIndexColumn, "levels", kLevelsColumn, "value", kValueColumn, "rate");
    for (const FieldRun& run : TableRuns(r)) {
        uint32_t value = 0;
        const std::string levels = LevelsText(r, run, value);
        // A CRC cut into rows shows its whole value on its last row.
        if (run.field == CRC && r.frame.fd) value = r.bits.crc;
        const bool valueShown = run.field != CRC || run.lastIndex == static_cast<int32_t>(r.bits.crcBits) - 1;
        const std::string row = fmt::format(
            "{:<{}}{:<{}}{:<{}}{:<{}}{:<{}}{}", RangeText(run.first, run.last), kRangeColumn, FieldName(run.field),
            kFieldColumn, RangeText(run.firstIndex, run.lastIndex), kIndexColumn, levels + " ", kLevelsColumn,
            (valueShown ? ValueText(run, value, r.bits.crcBits) : std::string()) + " ", kValueColumn, r.frame.brs ? RunRate(r, run) : "");
        text += fmt::format("{}\n", row.substr(0, row.find_last_not_of(' ') + 1));
    }
    std::string legend = "[b] dynamic stuff bit, {b} fixed stuff bit";
    if (r.frame.brs) legend += "; rate: switch and back at the sample point";
    return text + legend + "\n";
}

const char* FieldColour(uint32_t field, int32_t dataByte) {
    switch (field) {
        case SOF: return "#d9d9d9";
        case ID_BASE:
        case ID_EXT: return "#cfe2f3";
        case SRR:
        case IDE:
        case RTR: return "#d9ead3";
        case FDF:
        case RES:
        case BRS:
        case ESI: return "#b6d7a8";
        case DLC: return "#fff2cc";
        case DATA: return dataByte % 2 == 0 ? "#fce5cd" : "#f9cb9c";
        case STUFF_COUNT: return "#d9d2e9";
        case CRC: return "#ead1dc";
        case CRC_DELIM:
        case ACK_SLOT:
        case ACK_DELIM: return "#d0e0e3";
        default: return "#eeeeee";
    }
}

// Where each bit starts and ends on the diagram, in px of time, and its row.
struct Placed {
    int row = 0;
    double x0 = 0;
    double x1 = 0;
};

std::vector<Placed> Place(const FdFrameReport& r) {
    std::vector<Placed> placed;
    const double pxPerMicrosecond = kNominalBitWidth / NominalMicroseconds(r);
    int row = 0;
    double x = 0;
    for (int32_t i = 0; i < r.bits.bits.stuffed.count; ++i) {
        const double width = FdBitMicroseconds(r, i) * pxPerMicrosecond;
        if (x + width > kRowWidth + 1e-9) {
            ++row;
            x = 0;
        }
        placed.push_back({row, x, x + width});
        x += width;
    }
    return placed;
}

}  // namespace

FdFrameReport BuildFdFrameReport(const FdFrame& frame, uint32_t nominalRate, uint32_t dataRate) {
    FdFrameReport r;
    r.frame = CanonicalFdFrame(frame);
    BuildFdFrame(r.frame, r.bits);
    r.nominalRate = nominalRate;
    r.dataRate = r.frame.brs ? dataRate : nominalRate;
    return r;
}

double FdBitMicroseconds(const FdFrameReport& r, int32_t i) {
    const double sample = kFdSwitchSamplePoint / kPercent;
    switch (RateOf(r.bits, i)) {
        case BitRate::Nominal: return NominalMicroseconds(r);
        case BitRate::NominalThenData: return sample * NominalMicroseconds(r) + (1 - sample) * DataMicroseconds(r);
        case BitRate::Data: return DataMicroseconds(r);
        case BitRate::DataThenNominal: return sample * DataMicroseconds(r) + (1 - sample) * NominalMicroseconds(r);
    }
    return NominalMicroseconds(r);
}

double FdFrameMicroseconds(const FdFrameReport& r) {
    double total = 0;
    for (int32_t i = 0; i < r.bits.bits.stuffed.count; ++i) total += FdBitMicroseconds(r, i);
    return total;
}

std::string RenderFdFrameText(const FdFrameReport& report) { return Summary(report) + "\n" + BitTable(report); }

std::string RenderFdFrameSvg(const FdFrameReport& r) {
    const std::vector<Placed> placed = Place(r);
    const int rows = placed.empty() ? 1 : placed.back().row + 1;
    const int width = kLeft + static_cast<int>(kRowWidth) + kRight;
    const int height = kTitleHeight + rows * kRowHeight + kLegendHeight;
    const FrameBits& b = r.bits.bits;
    std::string body;
    const auto rowTop = [](int row) { return kTitleHeight + row * kRowHeight; };
    const auto x = [](double px) { return kLeft + px; };

    // The phases along each row: a strip over the data phase, a dashed line
    // where the rate switches, at the sample point of BRS and of the CRC delimiter.
    std::string labels;
    {
        int stripRow = -1;
        double stripFrom = 0;
        double stripTo = 0;
        const auto flush = [&] {
            if (stripRow < 0) return;
            body += fmt::format("<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" fill=\"#fde9d9\"/>\n",
                                x(stripFrom), rowTop(stripRow) + kPhaseY - 10, stripTo - stripFrom,
                                kWaveLow - kPhaseY + 12);
            stripRow = -1;
        };
        const double sample = kFdSwitchSamplePoint / kPercent;
        for (int32_t i = 0; i < b.stuffed.count; ++i) {
            const Placed& p = placed[static_cast<size_t>(i)];
            const BitRate rate = RateOf(r.bits, i);
            if (rate == BitRate::Nominal) continue;
            double from = p.x0;
            double to = p.x1;
            if (rate == BitRate::NominalThenData) from = p.x0 + sample * NominalMicroseconds(r) / FdBitMicroseconds(r, i) * (p.x1 - p.x0);
            if (rate == BitRate::DataThenNominal) to = p.x0 + sample * DataMicroseconds(r) / FdBitMicroseconds(r, i) * (p.x1 - p.x0);
            if (stripRow != p.row) {
                flush();
                stripRow = p.row;
                stripFrom = from;
            }
            stripTo = to;
            if (rate == BitRate::Data) continue;
            const double at = rate == BitRate::NominalThenData ? from : to;
            const int top = rowTop(p.row);
            labels += fmt::format(
                "<line x1=\"{:.2f}\" y1=\"{}\" x2=\"{:.2f}\" y2=\"{}\" stroke=\"#cc0000\" stroke-dasharray=\"3,2\"/>\n",
                x(at), top + kPhaseY - 10, x(at), top + kWaveLow + 2);
            labels += fmt::format("<text x=\"{:.2f}\" y=\"{}\" font-size=\"10\" fill=\"#cc0000\">{}</text>\n", x(at) + 3,
                                  top + kPhaseY,
                                  rate == BitRate::NominalThenData ? fmt::format("data phase, {}", RateText(r.dataRate))
                                                                   : fmt::format("nominal, {}", RateText(r.nominalRate)));
        }
        flush();
    }
    // Field bands, cut where a row ends.
    for (const FieldRun& run : FieldRuns(b.tags)) {
        for (int32_t first = run.first; first <= run.last;) {
            int32_t last = first;
            while (last < run.last && placed[static_cast<size_t>(last + 1)].row == placed[static_cast<size_t>(first)].row) {
                ++last;
            }
            const Placed& p0 = placed[static_cast<size_t>(first)];
            const Placed& p1 = placed[static_cast<size_t>(last)];
            const int top = rowTop(p0.row);
            const double w = p1.x1 - p0.x0;
            body += fmt::format(
                "<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" fill=\"{}\" stroke=\"#666666\" stroke-width=\"0.5\"/>\n",
                x(p0.x0), top + kBandY, w, kBandHeight, FieldColour(run.field, run.dataByte));
            const std::string name(FieldName(run.field));
            if (static_cast<double>(name.size()) * kCharWidth + 2 * kLabelPadding <= w) {
                body += fmt::format("<text x=\"{:.2f}\" y=\"{}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n",
                                    x(p0.x0 + w / 2), top + kBandY + kBandHeight / 2 + 4, name);
            }
            first = last + 1;
        }
    }
    // The waveform, a row at a time, and the stuff bits under it: a circle a dynamic one, a square a fixed one.
    for (int row = 0; row < rows; ++row) {
        std::string points;
        const int top = rowTop(row);
        for (int32_t i = 0; i < b.stuffed.count; ++i) {
            const Placed& p = placed[static_cast<size_t>(i)];
            if (p.row != row) continue;
            const int y = top + (GetBit(b.stuffed, i) != 0 ? kWaveHigh : kWaveLow);
            points += fmt::format("{:.2f},{} {:.2f},{} ", x(p.x0), y, x(p.x1), y);
            if ((b.tags[static_cast<size_t>(i)].flags & STUFF) == 0) continue;
            const double mid = x((p.x0 + p.x1) / 2);
            if (IsFixedStuff(r, i)) {
                body += fmt::format("<rect x=\"{:.2f}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#7f3f98\"/>\n",
                                    mid - kMarkSize / 2.0, top + kMarkY, kMarkSize, kMarkSize);
            } else {
                body += fmt::format("<circle cx=\"{:.2f}\" cy=\"{}\" r=\"{}\" fill=\"#e69138\"/>\n", mid,
                                    top + kMarkY + kMarkSize / 2, kMarkSize / 2);
            }
        }
        body += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n", points);
        // Bit numbers with the time from the start of frame, as far apart as their text needs.
        double elapsed = 0;
        double nextFree = -kTickSpacing;
        for (int32_t i = 0; i < b.stuffed.count; ++i) {
            const Placed& p = placed[static_cast<size_t>(i)];
            if (p.row == row && p.x0 >= nextFree && p.x0 + kTickSpacing <= kRowWidth + kRight) {
                body += fmt::format("<line x1=\"{:.2f}\" y1=\"{}\" x2=\"{:.2f}\" y2=\"{}\" stroke=\"#888888\"/>\n",
                                    x(p.x0), top + kTimeY - 10, x(p.x0), top + kTimeY - 6);
                body += fmt::format("<text x=\"{:.2f}\" y=\"{}\" font-size=\"9\" fill=\"#444444\">bit {}, {:.1f} us</text>\n",
                                    x(p.x0), top + kTimeY, i, elapsed);
                nextFree = p.x0 + kTickSpacing;
            }
            elapsed += FdBitMicroseconds(r, i);
        }
    }
    body += labels;
    std::string notation = FormatFdFrame(r.frame);
    if (notation.size() > kTitleNotationChars) notation = notation.substr(0, kTitleNotationChars) + "...";
    const std::string title = fmt::format("{}: {}, identifier {}, {} bytes", notation, KindName(r.frame),
                                          IdentifierText(r.frame), r.frame.Length());
    const std::string subtitle =
        r.frame.brs ? fmt::format("{} bits in {:.2f} us: nominal {}, data {}, switching at the sample point ({} %)",
                                  b.stuffed.count, FdFrameMicroseconds(r), RateText(r.nominalRate),
                                  RateText(r.dataRate), kFdSwitchSamplePoint)
                    : fmt::format("{} bits in {:.2f} us at {} (no BRS: one bit rate)", b.stuffed.count,
                                  FdFrameMicroseconds(r), RateText(r.nominalRate));
    const int legendTop = kTitleHeight + rows * kRowHeight;
    std::string out = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
        "font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        "<text x=\"{}\" y=\"24\" font-size=\"15\" font-weight=\"bold\">{}</text>\n"
        "<text x=\"{}\" y=\"44\" font-size=\"11\">{}</text>\n",
        width, height, width, height, kLeft, title, kLeft, subtitle);
    out += body;
    out += fmt::format(
        "<circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"#e69138\"/><text x=\"{}\" y=\"{}\" font-size=\"11\">dynamic stuff bit</text>\n"
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#7f3f98\"/><text x=\"{}\" y=\"{}\" font-size=\"11\">fixed stuff bit</text>\n"
        "<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"10\" fill=\"#fde9d9\"/><text x=\"{}\" y=\"{}\" font-size=\"11\">data phase</text>\n",
        kLeft + 4, legendTop + 20, kMarkSize / 2, kLeft + 14, legendTop + 24, kLeft + 140, legendTop + 17, kMarkSize,
        kMarkSize, kLeft + 152, legendTop + 24, kLeft + 270, legendTop + 15, kLeft + 290, legendTop + 24);
    return out + "</svg>\n";
}

}  // namespace candev::cli
