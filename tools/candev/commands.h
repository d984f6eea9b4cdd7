// The subcommands of candev, each given its options as text and writing to
// stdout; a bad value is reported in one line on stderr with exit status 2.
#pragma once

#include <optional>
#include <string>

#include "cli_options.h"
#include "parsed.h"

namespace candev::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoResult = 1;  // valid input, nothing to show (no timing word gives the rate within the tolerance)
inline constexpr int kExitBadInput = 2;

// Prints line on stderr and returns status: the one place a command's failure
// leaves it.
int ReportFailure(const std::string& line, int status);
// Prints "candev: message" on stderr and returns kExitBadInput.
int BadInput(const std::string& message);
template <class T>
int BadInput(const Parsed<T>& failed) {
    return BadInput(failed.error);
}
// The exit status after flushing standard output: a failed write (a full
// disk) is reported, with kExitBadInput, unless status already says failure.
int FinishStandardOutput(int status);
// Writes text to path.
Checked WriteFile(const std::string& path, const std::string& text);

struct FrameArgs {
    std::string frame;
    std::optional<std::string> dlc;
    std::optional<std::string> seed;
    std::optional<std::string> svg;
    std::optional<std::string> vcd;
    std::optional<std::string> sr;
    std::optional<std::string> sampleRate;
    std::optional<std::string> format;
    std::optional<std::string> output;
    bool json = false;
    InjectionText injection;
    std::optional<std::string> dataBitRate;  // FD frames: the data phase's bit rate
};
int RunFrame(const FrameArgs& args);

struct TimingArgs {
    std::optional<std::string> word;
    std::optional<std::string> bitRate;
    std::optional<std::string> tolerance;
    std::optional<std::string> sampleRate;
    bool json = false;
};
int RunTiming(const TimingArgs& args);

struct DecodeArgs {
    std::string file;
    std::optional<std::string> bitRate;
    std::optional<std::string> sampleRate;
    std::optional<std::string> channel;
    std::optional<std::string> samplePoint;
    std::optional<std::string> timing;  // a timing word: sample point, quanta per bit, jump width
    std::optional<std::string> sjw;
    std::optional<std::string> dataBitRate;  // FD frames: the data phase's bit rate
    std::optional<std::string> dataSamplePoint;  // FD frames: the data phase's sample point
    std::optional<std::string> format;
    std::optional<std::string> output;
    bool json = false;
};
int RunDecode(const DecodeArgs& args);

struct ScenarioArgs {
    std::string scenario;  // a built-in name or a file
    std::optional<std::string> duration;  // ms, in place of the file's duration_ms
    std::optional<std::string> svg;
    std::optional<std::string> format;
    std::optional<std::string> output;
    bool json = false;
    bool schema = false;  // print the format's JSON Schema instead of running
};
int RunScenario(const ScenarioArgs& args);

struct DemoArgs {
    std::optional<std::string> directory;
    bool json = false;
};
int RunDemo(const DemoArgs& args);

}  // namespace candev::cli
