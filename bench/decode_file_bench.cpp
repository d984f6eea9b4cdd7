// `candev decode` end to end on a 1 GiB capture against merely reading the
// same file, both from the page cache, in one run: repetitions interleaved
// at random, medians with their spread, and the decoder's peak memory. The
// goals: decoding takes at most 1.5 times the reading, in under 64 MiB.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "synth/frame_encoder.h"

extern char** environ;

namespace {

constexpr uint64_t kCaptureBytes = uint64_t{1} << 30;
constexpr uint32_t kSamplesPerBit = 200;  // 100 MS/s at 500 kbit/s
constexpr uint32_t kIdleBits = 11;
constexpr size_t kReadChunk = 1 << 16;
constexpr double kTimeGoal = 1.5;
constexpr double kMemoryGoalKiB = 64 * 1024;
constexpr int kAckSlotFromEnd = 9;

// A fully loaded bus: standard and extended frames, acknowledged, each after
// eleven idle bit times, repeated to 1 GiB.
void WriteCapture(const std::string& path) {
    std::vector<uint8_t> block;
    for (const candev::FrameImage* image : {&candev::bench::kStandardFrame, &candev::bench::kExtendedFrame}) {
        candev::FrameBits f;
        candev::BuildFrame(f, image->data());
        block.insert(block.end(), size_t{kIdleBits} * kSamplesPerBit, 1);
        for (int32_t i = 0; i < f.stuffed.count; ++i) {
            const uint8_t level = i == f.stuffed.count - kAckSlotFromEnd ? 0 : static_cast<uint8_t>(GetBit(f.stuffed, i));
            block.insert(block.end(), kSamplesPerBit, level);
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    for (uint64_t written = 0; written + block.size() <= kCaptureBytes; written += block.size()) {
        std::fwrite(block.data(), 1, block.size(), file);
    }
    std::fclose(file);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ReadCapture(benchmark::State& state, const std::string& capture) {
    std::vector<uint8_t> buffer(kReadChunk);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::FILE* file = std::fopen(capture.c_str(), "rb");
        uint64_t total = 0;
        size_t got = 0;
        while (file != nullptr && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            benchmark::DoNotOptimize(buffer.data());
            total += got;
        }
        if (file != nullptr) std::fclose(file);
        state.SetIterationTime(Seconds(start));
        if (total == 0) state.SkipWithError("cannot read the capture");
    }
}

// candev decode as a user runs it, its text to /dev/null; the child's own
// peak resident memory as a counter.
void DecodeCapture(benchmark::State& state, const std::string& capture, const std::string& cli) {
    const std::string command = std::string("exec '") + cli + "' decode '" + capture +
                                "' --bitrate 500k --sample-rate 100M > /dev/null";
    long peakKiB = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot start candev");
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        state.SetIterationTime(Seconds(start));
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("candev decode failed");
            break;
        }
    }
    state.counters["peak_KiB"] = static_cast<double>(peakKiB);
}

constexpr int kRepetitions = 7;

// Keeps every repetition's time for the medians.
class Collector final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            if (auto it = run.counters.find("peak_KiB"); it != run.counters.end()) {
                peakKiB_ = std::max(peakKiB_, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median and spread (lowest, highest) of one benchmark's repetitions.
    bool Figures(const std::string& name, double& median, double& low, double& high) const {
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return false;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        median = t.size() % 2 == 1 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
        low = t.front();
        high = t.back();
        return true;
    }
    double PeakKiB() const { return peakKiB_; }

private:
    std::map<std::string, std::vector<double>> times_;
    double peakKiB_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("candev-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string capture = (folder / "capture.bin").string();
    WriteCapture(capture);
    benchmark::RegisterBenchmark("BM_ReadCapture", [capture](benchmark::State& s) { ReadCapture(s, capture); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeCapture", [capture](benchmark::State& s) { DecodeCapture(s, capture, CANDEV_CLI_PATH); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMillisecond);
    // Another build of candev (CANDEV_BENCH_OTHER_CLI: its path) in the same
    // interleaved run, to hold a change against the build before it.
    const char* otherCli = std::getenv("CANDEV_BENCH_OTHER_CLI");
    if (otherCli != nullptr && *otherCli != '\0') {
        const std::string cli = otherCli;
        benchmark::RegisterBenchmark("BM_DecodeCaptureOther",
                                     [capture, cli](benchmark::State& s) { DecodeCapture(s, capture, cli); })
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);

    double read = 0, readLow = 0, readHigh = 0, decode = 0, decodeLow = 0, decodeHigh = 0;
    if (!collector.Figures("BM_ReadCapture", read, readLow, readHigh) ||
        !collector.Figures("BM_DecodeCapture", decode, decodeLow, decodeHigh)) {
        std::printf("\nGoals: not measured\n");
        return 1;
    }
    const double ratio = decode / read;
    const bool timeMet = ratio <= kTimeGoal;
    const bool memoryMet = collector.PeakKiB() < kMemoryGoalKiB;
    std::printf("\nGoals (medians of this run's interleaved repetitions, spread in brackets):\n");
    std::printf("  reading 1 GiB: %.1f ms [%.1f..%.1f]; candev decode: %.1f ms [%.1f..%.1f]\n", read, readLow, readHigh,
                decode, decodeLow, decodeHigh);
    std::printf("  decode / read (time)                   %6.2f  goal <= %.1f: %s\n", ratio, kTimeGoal,
                timeMet ? "met" : "MISSED");
    double other = 0, otherLow = 0, otherHigh = 0;
    if (collector.Figures("BM_DecodeCaptureOther", other, otherLow, otherHigh)) {
        std::printf("  the other candev: %.1f ms [%.1f..%.1f], / read %.2f\n", other, otherLow, otherHigh, other / read);
    }
    std::printf("  decode peak memory (MiB)               %6.1f  goal < %.0f: %s\n", collector.PeakKiB() / 1024,
                kMemoryGoalKiB / 1024, memoryMet ? "met" : "MISSED");
    return timeMet && memoryMet ? 0 : 1;
}
