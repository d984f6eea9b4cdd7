// Runs the benchmarks and then prints the goals: each a ratio of two figures
// measured in this one run, so that the machine's speed cancels out. With
// --benchmark_repetitions, each figure is the fastest repetition's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Figure {
    double cpuTimePerIteration = 0;  // in the run's time unit, the same for every benchmark here
    std::map<std::string, double> counters;
};

// Shows one line per benchmark, its fastest repetition (--benchmark_repetitions),
// and keeps those figures for the goals: on a shared machine other work only
// ever adds time, so the fastest repetition is the least disturbed one.
class GoalReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::map<std::string, const Run*> fastest;
        std::vector<std::string> order;
        std::vector<Run> failed;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed.push_back(run);
                continue;
            }
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            const auto [it, first] = fastest.try_emplace(name, &run);
            if (first) {
                order.push_back(name);
            } else if (run.GetAdjustedCPUTime() < it->second->GetAdjustedCPUTime()) {
                it->second = &run;
            }
        }
        std::vector<Run> shown = failed;
        for (const std::string& name : order) {
            const Run& run = *fastest[name];
            Figure& figure = figures_[name];
            figure.cpuTimePerIteration = run.GetAdjustedCPUTime();
            for (const auto& [counterName, counter] : run.counters) figure.counters[counterName] = counter.value;
            shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    const Figure* Find(const std::string& name) const {
        const auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Figure> figures_;
};

enum class Bound { AtMost, AtLeast };

struct Goal {
    const char* what;
    const char* numerator;    // benchmark name
    const char* denominator;  // benchmark name, or "" for an absolute rate
    const char* counter;      // "" compares CPU time per iteration
    Bound bound;
    double limit;
};

constexpr double kSampleRateGoal = 100e6;  // samples/s: faster than the instrument samples

const Goal kGoals[] = {
    {"BuildFrame / reference encoder, standard frame (time)", "BM_BuildFrame/0", "BM_ReferenceEncoder/0", "",
     Bound::AtMost, 3.0},
    {"BuildFrame / reference encoder, extended frame (time)", "BM_BuildFrame/1", "BM_ReferenceEncoder/1", "",
     Bound::AtMost, 3.0},
    {"SendFrame, no options / BuildFrame alone, standard (time)", "BM_SendFrame/0/0", "BM_BuildFrameFresh/0", "",
     Bound::AtMost, 1.5},
    {"SendFrame, every error mask / BuildFrame alone, standard (time)", "BM_SendFrame/0/1", "BM_BuildFrameFresh/0",
     "", Bound::AtMost, 1.5},
    {"SendFrame, no options / BuildFrame alone, extended (time)", "BM_SendFrame/1/0", "BM_BuildFrameFresh/1", "",
     Bound::AtMost, 1.5},
    {"SendFrame, every error mask / BuildFrame alone, extended (time)", "BM_SendFrame/1/1", "BM_BuildFrameFresh/1",
     "", Bound::AtMost, 1.5},
    {"ReadFrames normalisation / memcpy, 4096 records (rate)", "BM_ReadFrames/4096", "BM_MemcpyRecords/4096",
     "bytes_per_second", Bound::AtLeast, 1.0 / 3.0},
    {"ReadFrames normalisation / memcpy, 64 records (rate)", "BM_ReadFrames/64", "BM_MemcpyRecords/64",
     "bytes_per_second", Bound::AtLeast, 1.0 / 3.0},
    {"Sampled decoding at 100 MS/s, 500 kbit/s (samples/s)", "BM_DecodeCapture/500000", "", "items_per_second",
     Bound::AtLeast, kSampleRateGoal},
    {"Sampled decoding at 100 MS/s, 1 Mbit/s (samples/s)", "BM_DecodeCapture/1000000", "", "items_per_second",
     Bound::AtLeast, kSampleRateGoal},
    {"Busy 8-node network at 500 kbit/s, whole bits (bus time / CPU time)", "BM_BusySecond/0", "",
     "bus_seconds_per_second", Bound::AtLeast, 100.0},
};

double ValueOf(const Figure& figure, const char* counter) {
    if (*counter == '\0') return figure.cpuTimePerIteration;
    const auto it = figure.counters.find(counter);
    return it == figure.counters.end() ? 0 : it->second;
}

// Prints every goal; returns the number missed (a goal whose figures are missing counts as missed).
int PrintGoals(const GoalReporter& reporter) {
    int missed = 0;
    std::printf("\nGoals (ratios of figures from this run):\n");
    for (const Goal& goal : kGoals) {
        const Figure* n = reporter.Find(goal.numerator);
        const Figure* d = *goal.denominator == '\0' ? nullptr : reporter.Find(goal.denominator);
        if (n == nullptr || (*goal.denominator != '\0' && d == nullptr)) {
            std::printf("  %-66s  not measured\n", goal.what);
            ++missed;
            continue;
        }
        const double value = d == nullptr ? ValueOf(*n, goal.counter) : ValueOf(*n, goal.counter) / ValueOf(*d, goal.counter);
        const bool met = goal.bound == Bound::AtMost ? value <= goal.limit : value >= goal.limit;
        missed += met ? 0 : 1;
        std::printf("  %-66s %10.3g  goal %s %.3g: %s\n", goal.what, value, goal.bound == Bound::AtMost ? "<=" : ">=",
                    goal.limit, met ? "met" : "MISSED");
    }
    return missed;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = PrintGoals(reporter);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 2;
}
