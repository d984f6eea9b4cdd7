// candev scenario: runs a scenario (nodes with periodic frames, the
// instrument's attacks and frames) on the simulated ISO 11898-1 network and
// prints each frame as it closes, with its sender, its outcome, what the
// instrument drove over it and every node's counters after it, then a
// summary per node. The file format is scenario_file/scenario_format.cpp's.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands.h"
#include "network/scenario.h"
#include "output_file.h"
#include "pcapng_writer.h"
#include "scenario_file/scenario_format.h"
#include "scenario_file/scenario_reader.h"
#include "scenario_plot.h"
#include "scenario_report.h"
#include "scenario_traffic.h"
#include "traffic_output.h"


namespace candev::cli {

namespace {

constexpr double kUsPerMs = 1000.0;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

// Hands each closed frame to the report or the traffic writer and the plot,
// and shows how far the run is on a terminal.
class RunSink final : public net::ScenarioSink {
public:
    RunSink(ScenarioReport* report, traffic::TrafficSink* traffic, std::vector<std::string> interfaces,
            CounterPlot* plot, bool progress)
        : report_(report), traffic_(traffic), interfaces_(std::move(interfaces)), plot_(plot), progress_(progress) {}

    void OnFrame(const net::BusFrameOutcome& frame) override {
        if (report_ != nullptr) report_->Frame(frame);
        if (traffic_ != nullptr) traffic::WriteScenarioFrame(interfaces_, frame, *traffic_);
        if (plot_ != nullptr) plot_->Add(frame);
    }

    void OnProgress(uint64_t doneUs, uint64_t totalUs) override {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (doneUs < totalUs && now - shown_ < kProgressEvery) return;
        shown_ = now;
        std::fprintf(stderr, "\rbus time %.1f of %.1f ms%s", static_cast<double>(doneUs) / kUsPerMs,
                     static_cast<double>(totalUs) / kUsPerMs, doneUs >= totalUs ? "\n" : "");
        std::fflush(stderr);
    }

private:
    ScenarioReport* report_;
    traffic::TrafficSink* traffic_;
    std::vector<std::string> interfaces_;
    CounterPlot* plot_;
    bool progress_;
    std::chrono::steady_clock::time_point shown_{};
};

}  // namespace

int RunScenario(const ScenarioArgs& args) {
    if (args.schema) {
        std::fputs(FormatSchema().c_str(), stdout);
        return kExitOk;
    }
    if (args.scenario.empty()) return BadInput("give a scenario: a file or a built-in name (" + BuiltInScenarioNames() + ")");
    Parsed<ScenarioFile> file = LoadScenario(args.scenario);
    if (!file) return BadInput(file);
    // A scenario file is an input: no output may be written over it.
    if (!BuiltInScenario(args.scenario)) NoteInput(args.scenario);
    if (const Checked distinct = CheckOutputs({{"--output", args.output}, {"--svg", args.svg}}); !distinct) {
        return BadInput(distinct);
    }
    net::Scenario& scenario = file.value->scenario;
    if (args.duration) {
        const Parsed<uint64_t> duration = ParseDurationMs(*args.duration);
        if (!duration) return BadInput(duration);
        scenario.durationUs = *duration.value;
    }
    if (const std::string problem = net::CheckScenario(scenario); !problem.empty()) return BadInput(problem);
    const Parsed<TrafficFormat> format = ParseTrafficFormat(args.format);
    if (!format) return BadInput(format);
    if (args.json && *format.value != TrafficFormat::Text) return BadInput("give either --json or --format, not both");
    for (const std::string& warning : file.value->warnings) std::fprintf(stderr, "candev: warning: %s\n", warning.c_str());

    TrafficOutput output;
    // A bus with an FD node may carry FD frames: a pcap record then has room for one.
    const bool anyFd = std::any_of(scenario.nodes.begin(), scenario.nodes.end(),
                                   [](const net::ScenarioNode& n) { return n.config.fd == net::FdMode::Enabled; });
    const traffic::FrameFormats formats = anyFd ? traffic::FrameFormats::WithFd : traffic::FrameFormats::Classical;
    const std::vector<std::string> interfaces = traffic::NodeInterfaces(scenario);
    if (*format.value == TrafficFormat::Pcap) {
        // pcapng, so that every event is on an interface named after its node.
        if (!args.output && StandardOutputIsTerminal()) {
            return BadInput("pcap is binary: give the file with --output, for instance --output bus.pcapng");
        }
        if (const Checked opened = output.Open(TrafficFormat::Text, args.output); !opened) return BadInput(opened);
        std::vector<std::string> names = interfaces;
        names.emplace_back(traffic::kInstrumentInterface);
        output.SetSink(traffic::MakePcapngWriter(output.Stream(), kTrafficEpochNs, std::move(names), formats));
    } else if (const Checked opened = output.Open(*format.value, args.output, formats); !opened) {
        return BadInput(opened);
    }
    std::unique_ptr<ScenarioReport> report;
    if (*format.value == TrafficFormat::Text) {
        report = args.json ? MakeJsonLinesReport(scenario, output.Stream()) : MakeTextReport(scenario, output.Stream());
    }
    std::optional<CounterPlot> plot;
    if (args.svg) plot.emplace(scenario);
    RunSink sink(report.get(), output.HasSink() ? &output.Sink() : nullptr, interfaces,
                 plot ? &*plot : nullptr, StandardErrorIsTerminal());
    const net::ScenarioSummary summary = net::RunScenario(scenario, sink);
    if (report) report->Summary(summary);
    if (const Checked closed = output.Close(); !closed) return BadInput(closed);
    if (plot) {
        if (const Checked written = WriteFile(*args.svg, plot->Svg()); !written) return BadInput(written);
        std::fprintf(stderr, "counter plot written to %s\n", args.svg->c_str());
    }
    return kExitOk;
}

}  // namespace candev::cli
