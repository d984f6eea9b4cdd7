// candev: the frame, timing and capture calculator of the CAN instrument's
// library, and a narrated session against the virtual instrument.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using candev::cli::kExitBadInput;

// Binds an option to text that stays unset when the option is not given.
class OptionalTexts {
public:
    CLI::Option* Add(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                     const std::string& help) {
        auto& slot = slots_.emplace_back();
        slot.target = &target;
        slot.option = app.add_option(name, slot.text, help);
        return slot.option;
    }
    void Fill() {
        for (auto& slot : slots_) {
            if (slot.option->count() > 0) *slot.target = slot.text;
        }
    }

private:
    struct Slot {
        std::string text;
        std::optional<std::string>* target = nullptr;
        CLI::Option* option = nullptr;
    };
    std::deque<Slot> slots_;  // stable addresses for CLI11's references
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"candev: CAN frames bit by bit, bus timing words, captures, and a session with the virtual instrument"};
    app.require_subcommand(1);
    // The same options on every platform: on Windows CLI11 would also take
    // "/x" for an option, and so misread a path that starts with a slash.
    app.allow_windows_style_options(false);
    OptionalTexts texts;

    candev::cli::FrameArgs frame;
    CLI::App* frameCmd = app.add_subcommand("frame", "the bits of a frame, and what an injected error does to it");
    frameCmd->add_option("FRAME", frame.frame, "can-utils notation: 123#1122, 12345678#DEADBEEF, 123#R, 123#R4, 11.22")
        ->required();
    texts.Add(*frameCmd, "--dlc", frame.dlc, "raw DLC 9..15 (needs 8 data bytes, or a remote frame)");
    texts.Add(*frameCmd, "--bitrate", frame.injection.bitRate, "bit/s, for the duration and the bit time (default 500k)");
    texts.Add(*frameCmd, "--toggle", frame.injection.toggle, "invert the first bit whose tag has these fields: CRC+STUFF");
    texts.Add(*frameCmd, "--id-mask", frame.injection.idMask, "disturb identifier bits (bit m: the m-th sent)");
    texts.Add(*frameCmd, "--dlc-mask", frame.injection.dlcMask, "disturb DLC bits");
    texts.Add(*frameCmd, "--data-mask", frame.injection.dataMask, "disturb data bits");
    texts.Add(*frameCmd, "--crc-mask", frame.injection.crcMask, "disturb CRC bits");
    texts.Add(*frameCmd, "--random-percent", frame.injection.randomPercent, "chance of one random disturbed bit, 0..100");
    texts.Add(*frameCmd, "--repeat", frame.injection.repeat, "times the instrument sends the frame, 0..255 (default 1)");
    texts.Add(*frameCmd, "--window", frame.injection.window, "LOW,HIGH: disturbance window, percent of the bit time");
    texts.Add(*frameCmd, "--seed", frame.seed, "seed of rand() for the random bit (default 1, rand()'s own start)");
    texts.Add(*frameCmd, "--svg", frame.svg, "write a timing diagram to this file");
    texts.Add(*frameCmd, "--vcd", frame.vcd, "write the waveform (GTKWave, PulseView) to this file");
    frameCmd->add_flag("--json", frame.json, "print everything as one JSON object");

    candev::cli::TimingArgs timing;
    CLI::App* timingCmd = app.add_subcommand("timing", "what a bus timing word gives, or the words for a bit rate");
    texts.Add(*timingCmd, "WORD", timing.word, "SJA1000 timing word in hex, BTR1 high byte: 0x1C00");
    texts.Add(*timingCmd, "--bitrate", timing.bitRate, "list the timing words giving this bit rate exactly");
    texts.Add(*timingCmd, "--sample-rate", timing.sampleRate, "samples/s for the sample memory (default 100M)");

    candev::cli::DecodeArgs decode;
    CLI::App* decodeCmd = app.add_subcommand(
        "decode", "every frame and error in a capture of one byte per sample (bit --channel of each byte is the level)");
    decodeCmd->add_option("FILE", decode.file, "capture: 0/1 bytes, or a logic analyser's raw one-byte-per-sample export")
        ->required();
    texts.Add(*decodeCmd, "--bitrate", decode.bitRate, "bus bit rate, bit/s (500k)");
    texts.Add(*decodeCmd, "--sample-rate", decode.sampleRate, "samples/s of the capture (100M)");
    texts.Add(*decodeCmd, "--channel", decode.channel, "bit of each byte that holds the CAN level, 0..7 (default 0)");
    texts.Add(*decodeCmd, "--sample-point", decode.samplePoint, "sample point, percent of the bit (default 87.5)");

    candev::cli::ScenarioArgs scenario;
    CLI::App* scenarioCmd = app.add_subcommand("scenario", "nodes, frames and attacks on the simulated network, frame by frame");
    scenarioCmd->add_option("SCENARIO", scenario.scenario, "built-in name (bus-off, faulty-receiver) or a JSON file")->required();
    texts.Add(*scenarioCmd, "--svg", scenario.svg, "plot every node's error counters over time to this file");
    scenarioCmd->add_flag("--json", scenario.json, "print every frame with every node's tec, rec and state as JSON");

    candev::cli::DemoArgs demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "a narrated session with the virtual instrument");
    texts.Add(*demoCmd, "--dir", demo.directory, "folder for demo-frame.svg (default: the current folder)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fputs(fmt::format("candev: {}; see candev --help\n", e.what()).c_str(), stderr);
        return kExitBadInput;
    }
    texts.Fill();
    if (*frameCmd) return candev::cli::RunFrame(frame);
    if (*timingCmd) return candev::cli::RunTiming(timing);
    if (*decodeCmd) return candev::cli::RunDecode(decode);
    if (*scenarioCmd) return candev::cli::RunScenario(scenario);
    return candev::cli::RunDemo(demo);
}
