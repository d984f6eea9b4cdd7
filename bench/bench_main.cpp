// Runs the benchmarks with their repetitions interleaved in random order, then
// prints each benchmark's median with its spread, and the goals. A goal is a
// ratio of two figures taken repetition by repetition, so that the machine's
// speed cancels out and its drift shows as spread; a goal is met when the
// median of its ratios meets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Run unless the command line says otherwise: every repetition of every
// benchmark in one random order, fifteen repetitions of at least 0.05 s each.
const char* const kDefaultFlags[] = {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=15",
                                     "--benchmark_min_time=0.05"};

// A figure per repetition, by repetition index.
struct Series {
    std::pair<int64_t, int64_t> order;  // family, then instance: the order of the source
    std::vector<double> cpuTime;        // per iteration, in ns (every benchmark here uses ns)
    std::map<std::string, std::vector<double>> counters;
};

void Put(std::vector<double>& values, int64_t repetition, double value) {
    const std::size_t at = repetition < 0 ? values.size() : static_cast<std::size_t>(repetition);
    if (values.size() <= at) values.resize(at + 1, -1);
    values[at] = value;
}

struct Spread {
    double median = 0, low = 0, high = 0;
    std::size_t count = 0;
};

// Median and range of the values that are there (missing repetitions are -1).
Spread SpreadOf(std::vector<double> values) {
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    Spread s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

// Keeps every repetition instead of printing it; errors are printed at once.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> failed;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed.push_back(run);
                continue;
            }
            if (run.run_type != Run::RT_Iteration) continue;
            Series& s = series_[run.run_name.str()];
            s.order = {run.family_index, run.per_family_instance_index};
            Put(s.cpuTime, run.repetition_index, run.GetAdjustedCPUTime());
            for (const auto& [name, counter] : run.counters) Put(s.counters[name], run.repetition_index, counter.value);
        }
        if (!failed.empty()) ConsoleReporter::ReportRuns(failed);
    }

    const Series* Find(const std::string& name) const {
        const auto it = series_.find(name);
        return it == series_.end() ? nullptr : &it->second;
    }

    void PrintMedians() const {
        std::vector<std::pair<std::string, const Series*>> all;
        for (const auto& [name, s] : series_) all.emplace_back(name, &s);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
        std::printf("\n%-28s %12s  %-26s %4s  %s\n", "Benchmark", "median", "spread (min - max)", "reps",
                    "counters (median)");
        for (const auto& [name, s] : all) {
            const Spread t = SpreadOf(s->cpuTime);
            std::printf("%-28s %9.4g ns  %9.4g - %-9.4g ns   %4zu ", name.c_str(), t.median, t.low, t.high, t.count);
            for (const auto& [counter, values] : s->counters) {
                std::printf(" %s=%.4g", counter.c_str(), SpreadOf(values).median);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, Series> series_;
};

enum class Bound { AtMost, AtLeast };

struct Goal {
    const char* what;
    const char* numerator;    // benchmark name
    const char* denominator;  // benchmark name, or "" for an absolute figure
    const char* counter;      // "" compares CPU time per iteration
    Bound bound;
    double limit;
};

constexpr double kSampleRateGoal = 100e6;  // samples/s: faster than the instrument samples
constexpr double kLibraryDecodingGoal = 2e9;  // samples/s at 500 kbit/s through the receiving node
constexpr double kBusyDecodeGoal = 1e9;    // samples/s: ten times the instrument's sampling, on a busy bus
constexpr const char* kTime = "";
constexpr const char* kAllocations = "allocations_per_call";

const Goal kGoals[] = {
    // SendFrame and ReadFrames of the loaded library; the random bit from the C run-time's rand().
    {"SendFrame / compact encoder, standard 0x123#1122, no options", "BM_SendFrame/0/0", "BM_CompactEncoder/0", kTime,
     Bound::AtMost, 1.0},
    {"SendFrame / compact encoder, extended, 8 bytes, no options", "BM_SendFrame/1/0", "BM_CompactEncoder/1", kTime,
     Bound::AtMost, 1.0},
    {"SendFrame / compact encoder, pool of 1024 frames, no options", "BM_SendFrame/2/0", "BM_CompactEncoder/2", kTime,
     Bound::AtMost, 1.0},
    {"SendFrame / compact encoder, standard, every error mask", "BM_SendFrame/0/1", "BM_CompactEncoder/0", kTime,
     Bound::AtMost, 2.0},
    {"SendFrame / compact encoder, extended, every error mask", "BM_SendFrame/1/1", "BM_CompactEncoder/1", kTime,
     Bound::AtMost, 2.0},
    {"SendFrame / compact encoder, pool of 1024, every error mask", "BM_SendFrame/2/1", "BM_CompactEncoder/2", kTime,
     Bound::AtMost, 2.0},
    {"heap allocations per SendFrame, standard, no options", "BM_SendFrame/0/0", "", kAllocations, Bound::AtMost, 0},
    {"heap allocations per SendFrame, extended, no options", "BM_SendFrame/1/0", "", kAllocations, Bound::AtMost, 0},
    {"heap allocations per SendFrame, pool of 1024, no options", "BM_SendFrame/2/0", "", kAllocations, Bound::AtMost,
     0},
    {"heap allocations per SendFrame, standard, every error mask", "BM_SendFrame/0/1", "", kAllocations, Bound::AtMost,
     0},
    {"heap allocations per SendFrame, extended, every error mask", "BM_SendFrame/1/1", "", kAllocations, Bound::AtMost,
     0},
    {"heap allocations per SendFrame, pool of 1024, every error mask", "BM_SendFrame/2/1", "", kAllocations,
     Bound::AtMost, 0},
    {"ReadFrames / memcpy of the same bytes, 1 record", "BM_ReadFrames/1", "BM_MemcpyRecords/1", kTime, Bound::AtMost,
     2.0},
    {"ReadFrames / memcpy of the same bytes, 64 records", "BM_ReadFrames/64", "BM_MemcpyRecords/64", kTime,
     Bound::AtMost, 1.2},
    {"ReadFrames / memcpy of the same bytes, 4096 records", "BM_ReadFrames/4096", "BM_MemcpyRecords/4096", kTime,
     Bound::AtMost, 1.2},
    {"sampled decoding at 100 MS/s, 500 kbit/s (samples/s)", "BM_DecodeCapture/500000", "", "items_per_second",
     Bound::AtLeast, kLibraryDecodingGoal},
    {"sampled decoding at 100 MS/s, 1 Mbit/s (samples/s)", "BM_DecodeCapture/1000000", "", "items_per_second",
     Bound::AtLeast, kSampleRateGoal},
    {"sampled decoding, busy bus at 100 MS/s, 500 kbit/s (samples/s)", "BM_DecodeBusyCapture/0", "",
     "items_per_second", Bound::AtLeast, kBusyDecodeGoal},
    {"sampled decoding, busy, an error frame every tenth frame (samples/s)", "BM_DecodeBusyCapture/1", "",
     "items_per_second", Bound::AtLeast, kBusyDecodeGoal},
    {"Busy 8-node network at 500 kbit/s, ideal clocks (bus time / CPU time)", "BM_BusySecond/0", "",
     "bus_seconds_per_second", Bound::AtLeast, 1000.0},
    {"Busy 8-node network at 500 kbit/s, one clock 2 % off (bus time / CPU time)", "BM_BusySecond/2", "",
     "bus_seconds_per_second", Bound::AtLeast, 50.0},
    {"Busy 8-node FD bus, 500 kbit/s and 2 Mbit/s, 64 bytes (bus time / CPU time)", "BM_BusyFdSecond/0", "",
     "bus_seconds_per_second", Bound::AtLeast, 50.0},
    {"candev scenario --json / text, per frame of a 32-node bus", "BM_ScenarioReport/1", "BM_ScenarioReport/0", kTime,
     Bound::AtMost, 1.5},
};

const std::vector<double>* ValuesOf(const Series& s, const char* counter) {
    if (*counter == '\0') return &s.cpuTime;
    const auto it = s.counters.find(counter);
    return it == s.counters.end() ? nullptr : &it->second;
}

// The goal's figure in every repetition that measured both sides.
std::vector<double> PerRepetition(const Goal& goal, const CollectingReporter& reporter) {
    const Series* n = reporter.Find(goal.numerator);
    const std::vector<double>* top = n == nullptr ? nullptr : ValuesOf(*n, goal.counter);
    if (top == nullptr) return {};
    if (*goal.denominator == '\0') return *top;
    const Series* d = reporter.Find(goal.denominator);
    const std::vector<double>* bottom = d == nullptr ? nullptr : ValuesOf(*d, goal.counter);
    if (bottom == nullptr) return {};
    std::vector<double> ratios;
    for (std::size_t k = 0; k < top->size() && k < bottom->size(); ++k) {
        if ((*top)[k] >= 0 && (*bottom)[k] > 0) ratios.push_back((*top)[k] / (*bottom)[k]);
    }
    return ratios;
}

// Prints every goal; returns the number missed (a goal without figures counts as missed).
int PrintGoals(const CollectingReporter& reporter) {
    int missed = 0;
    std::printf("\nGoals (median of the per-repetition figures, spread min - max):\n");
    for (const Goal& goal : kGoals) {
        const Spread s = SpreadOf(PerRepetition(goal, reporter));
        if (s.count == 0) {
            std::printf("  %-62s  not measured\n", goal.what);
            ++missed;
            continue;
        }
        const bool met = goal.bound == Bound::AtMost ? s.median <= goal.limit : s.median >= goal.limit;
        missed += met ? 0 : 1;
        std::printf("  %-62s %9.3g  (%.3g - %.3g, %zu reps)  goal %s %.3g: %s\n", goal.what, s.median, s.low, s.high,
                    s.count, goal.bound == Bound::AtMost ? "<=" : ">=", goal.limit, met ? "met" : "MISSED");
    }
    return missed;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults go first, so that the command line's own flags win.
    std::vector<char*> args(argv, argv + argc);
    std::vector<std::string> defaults(std::begin(kDefaultFlags), std::end(kDefaultFlags));
    for (std::size_t k = 0; k < defaults.size(); ++k) args.insert(args.begin() + 1 + static_cast<std::ptrdiff_t>(k), defaults[k].data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintMedians();
    const int missed = PrintGoals(reporter);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 2;
}
