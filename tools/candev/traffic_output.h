// Where `candev decode` and `candev frame` send their traffic: --format
// text|candump|pcap|jsonl and --output FILE (standard output by default;
// pcap, which is binary, only when standard output is no terminal). A file
// is replaced whole when the output closes; through a pipe each record is
// flushed as it is written.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "output_file.h"
#include "parsed.h"
#include "traffic_event.h"

namespace candev::cli {

// Time of the first sample of a capture (and of a lone frame) in the logs:
// 2023-12-25 00:00:00 UTC. Logs are then the same from run to run, and
// tools that take a zero time for "not yet started" (log2asc) read them right.
inline constexpr uint64_t kTrafficEpochNs = 1703462400ULL * 1000000000ULL;

enum class TrafficFormat : uint8_t { Text, Candump, Pcap, Jsonl };

// The format named by --format; text when not given.
Parsed<TrafficFormat> ParseTrafficFormat(const std::optional<std::string>& text);

// The output stream: the file --output names, or standard output.
class TrafficOutput {
public:
    TrafficOutput() = default;
    ~TrafficOutput();
    TrafficOutput(const TrafficOutput&) = delete;
    TrafficOutput& operator=(const TrafficOutput&) = delete;

    // Opens the output for format. textSink makes the text writer for the
    // stream when format is text. formats: whether the run may carry FD
    // frames (a pcap file's records are sized for them).
    Checked Open(TrafficFormat format, const std::optional<std::string>& path,
                 traffic::FrameFormats formats = traffic::FrameFormats::Classical);
    std::FILE* Stream() const { return file_; }
    traffic::TrafficSink& Sink() { return *sink_; }
    void SetSink(std::unique_ptr<traffic::TrafficSink> sink) { sink_ = std::move(sink); }
    bool HasSink() const { return sink_ != nullptr; }
    // Finishes the writer and closes the file, which then replaces the old one.
    Checked Close();
    // Drops what was written to a file (the old one stays); standard output
    // has had it already.
    void Discard();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    ReplacedFile replaced_;
    bool owned_ = false;
    std::unique_ptr<traffic::TrafficSink> sink_;
};

}  // namespace candev::cli
