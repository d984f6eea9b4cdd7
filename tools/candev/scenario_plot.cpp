#include "scenario_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "safe_text.h"

namespace candev::cli {

namespace {

constexpr double kUsPerMs = 1000.0;
constexpr double kWidth = 900;
constexpr double kLeft = 60;       // the y-axis ticks
constexpr double kLegend = 190;    // the node names, right of the plot
constexpr double kTop = 40;
constexpr double kBottom = 50;     // the x-axis ticks and caption
constexpr double kPlotHeight = 330;
constexpr double kPlotWidth = kWidth - kLeft - kLegend;
constexpr double kLegendStep = 16;
constexpr double kMaxCount = 288;
constexpr uint32_t kCountTick = 32;
constexpr size_t kLegendChars = 20;  // about 120 px at the legend's 11 px: inside the margin
constexpr int kTargetTicks = 8;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                                "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// At most chars characters of UTF-8 text, with an ellipsis when cut.
std::string Cut(std::string_view text, size_t chars) {
    size_t count = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && count++ == chars) {
            return std::string(text.substr(0, k)) + "\u2026";
        }
    }
    return std::string(text);
}

// A round tick step (1, 2 or 5 times a power of ten) giving about kTargetTicks ticks.
double TickStep(double span) {
    const double raw = span / kTargetTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

double Y(double count) { return kTop + (1 - std::min(count, kMaxCount) / kMaxCount) * kPlotHeight; }

}  // namespace

CounterPlot::CounterPlot(const net::Scenario& scenario)
    : scenario_(scenario),
      durationMs_(std::max(static_cast<double>(scenario.durationUs) / kUsPerMs, 1e-3)),
      tec_(scenario.nodes.size()),
      rec_(scenario.nodes.size()) {}

void CounterPlot::Put(Series& series, int32_t column, uint32_t value) {
    const auto v = static_cast<uint16_t>(std::min<uint32_t>(value, static_cast<uint32_t>(kMaxCount)));
    if (v == series.value) return;
    if (!series.steps.empty() && series.steps.back().column == column) {
        Step& s = series.steps.back();
        s.low = std::min(s.low, v);
        s.high = std::max(s.high, v);
        s.after = v;
    } else {
        series.steps.push_back({column, series.value, std::min(series.value, v), std::max(series.value, v), v});
    }
    series.value = v;
}

void CounterPlot::Add(const net::BusFrameOutcome& frame) {
    const auto column = static_cast<int32_t>(std::clamp(frame.timeMs / durationMs_, 0.0, 1.0) * kPlotWidth);
    for (size_t n = 0; n < tec_.size() && n < frame.after.size(); ++n) {
        Put(tec_[n], column, frame.after[n].tec);
        Put(rec_[n], column, frame.after[n].rec);
    }
}

std::string CounterPlot::Svg() const {
    const size_t nodes = scenario_.nodes.size();
    const double height = std::max(kTop + kPlotHeight + kBottom, kTop + kLegendStep * static_cast<double>(nodes + 1) + kBottom);
    const double right = kLeft + kPlotWidth;
    const double bottom = Y(0);
    std::string out = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        "<text x=\"{}\" y=\"20\">scenario {}: error counters over bus time</text>\n",
        kWidth, height, kWidth, height, kLeft, XmlText(Cut(scenario_.name, kLegendChars * 2)));
    // The bands: error passive from 128, bus off from 256.
    out += fmt::format(
        "<rect x=\"{0}\" y=\"{1:.1f}\" width=\"{2}\" height=\"{3:.1f}\" fill=\"#fff3cd\"/>\n"
        "<rect x=\"{0}\" y=\"{4:.1f}\" width=\"{2}\" height=\"{5:.1f}\" fill=\"#f8d7da\"/>\n"
        "<text x=\"{6}\" y=\"{7:.1f}\" fill=\"#7a5c00\">error passive (128 or more)</text>\n"
        "<text x=\"{6}\" y=\"{8:.1f}\" fill=\"#842029\">bus off (TEC 256 or more)</text>\n",
        kLeft, Y(256), kPlotWidth, Y(128) - Y(256), Y(kMaxCount), Y(256) - Y(kMaxCount), kLeft + 6, Y(256) + 14,
        Y(kMaxCount) + 14);
    for (const double level : {128.0, 256.0}) {
        out += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#888\" stroke-dasharray=\"2,3\"/>\n",
                           kLeft, Y(level), right, Y(level));
    }
    // Axes and ticks.
    out += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{0}\" y2=\"{2:.1f}\" stroke=\"black\"/>\n"
                       "<line x1=\"{0}\" y1=\"{2:.1f}\" x2=\"{3}\" y2=\"{2:.1f}\" stroke=\"black\"/>\n",
                       kLeft, Y(kMaxCount), bottom, right);
    for (uint32_t count = 0; count <= 256; count += kCountTick) {
        out += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"black\"/>"
                           "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n",
                           kLeft - 4, Y(count), kLeft, Y(count), kLeft - 7, Y(count) + 4, count);
    }
    const double step = TickStep(durationMs_);
    const int ticks = static_cast<int>(std::floor(durationMs_ / step + 1e-9));
    for (int k = 0; k <= ticks; ++k) {
        const double ms = k * step;
        const double x = kLeft + ms / durationMs_ * kPlotWidth;
        out += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"black\"/>"
                           "<text x=\"{0:.1f}\" y=\"{3:.1f}\" text-anchor=\"middle\">{4}</text>\n",
                           x, bottom, bottom + 4, bottom + 17, fmt::format("{:g}", ms));
    }
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">bus time, ms</text>\n",
                       kLeft + kPlotWidth / 2, bottom + 36);
    out += fmt::format("<text x=\"{}\" y=\"{}\">solid: TEC, dashed: REC</text>\n", right + 16, kTop);
    for (size_t n = 0; n < nodes; ++n) {
        const char* colour = kColours[n % (sizeof kColours / sizeof kColours[0])];
        for (const bool transmit : {true, false}) {
            const Series& series = transmit ? tec_[n] : rec_[n];
            std::string points = fmt::format("{},{:.1f}", kLeft, bottom);
            for (const Step& s : series.steps) {
                const double x = kLeft + s.column;
                points += fmt::format(" {0:.1f},{1:.1f} {0:.1f},{2:.1f} {0:.1f},{3:.1f} {0:.1f},{4:.1f}", x, Y(s.before),
                                      Y(s.low), Y(s.high), Y(s.after));
            }
            points += fmt::format(" {:.1f},{:.1f}", right, Y(series.value));
            out += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"1.5\"{} points=\"{}\"/>\n", colour,
                               transmit ? "" : " stroke-dasharray=\"5,3\"", points);
        }
        const double y = kTop + kLegendStep * static_cast<double>(n + 1);
        out += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"{3}\" stroke-width=\"2\"/>"
                           "<text x=\"{4}\" y=\"{5:.1f}\" fill=\"{3}\" font-size=\"11\">{6}</text>\n",
                           right + 16, y - 4, right + 36, colour, right + 42, y, XmlText(Cut(scenario_.nodes[n].name, kLegendChars)));
    }
    return out + "</svg>\n";
}

}  // namespace candev::cli
