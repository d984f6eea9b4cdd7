// candev: the frame, timing and capture calculator of the CAN instrument's
// library, and a narrated session against the virtual instrument.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli_reference.h"
#include "commands.h"
#include "output_file.h"
#include "scenario_file/scenario_format.h"

namespace {

using candev::cli::kExitBadInput;

// Binds an option to text that stays unset when the option is not given.
class OptionalTexts {
public:
    // Registers the option against a slot's own text, so the target stays untouched during parsing
    // and receives its value in Fill. The target must therefore outlive the call to Fill. The
    // returned pointer belongs to the app and allows further settings to be chained.
    CLI::Option* Add(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                     const std::string& help) {
        // CLI11 keeps a reference to slot.text and writes through it during the parse, so this
        // object may not move as later options are added.
        auto& slot = slots_.emplace_back();
        slot.target = &target;
        slot.option = app.add_option(name, slot.text, help);
        return slot.option;
    }
    // Run this after app.parse: until then the counts are zero and nothing is copied. The count,
    // not the text, decides, so an option given with an empty value still sets its target, to an
    // empty string. Options of the subcommands that were not chosen count zero and leave theirs
    // unset.
    void Fill() {
        for (auto& slot : slots_) {
            if (slot.option->count() > 0) *slot.target = slot.text;
        }
    }

private:
    // Both pointers are borrowed: the target lies in one of main's argument structs, the option in
    // the app.
    struct Slot {
        std::string text;
        std::optional<std::string>* target = nullptr;
        CLI::Option* option = nullptr;
    };
    std::deque<Slot> slots_;  // stable addresses for CLI11's references
};

// The first limit is for words repeated from the command line, the second for CLI11's whole
// message, which may itself quote the user's input.
constexpr size_t kEchoLimit = 40;
constexpr size_t kMessageLimit = 160;

// Limits count bytes, and the dots come on top: with the default, 40 bytes pass unchanged, while
// 41 become the first 40 plus "...", 43 in total.
std::string Cut(const std::string& text, size_t limit = kEchoLimit) {
    return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

// CLI11's message in the tool's words: lower case, the subcommand named, its
// help pointed to; an unknown subcommand and a pasted candump log line told.
std::string ParseErrorText(CLI::App& app, int argc, char** argv, std::string message) {
    // Stays empty when the first plain word is no declared subcommand; that is how the unknown one
    // is told below.
    std::string command;
    // Starts past the program name. After the loop it is the index of the first argument that does
    // not start with a dash, or argc when there is none.
    int at = 1;
    for (; at < argc; ++at) {
        const std::string arg = argv[at];
        // The top level declares just flags, so no separate option value can stand before the
        // subcommand and be mistaken for it. An empty argument is not skipped: it is reported as
        // the unknown subcommand ''.
        if (!arg.empty() && arg[0] == '-') continue;
        // The filter that accepts everything makes CLI11 list the declared subcommands; without a
        // filter it would give those parsed so far, which a failed parse may not have recorded.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() == arg) command = arg;
        }
        // The first plain word decides. Later words are arguments of the subcommand, even if one
        // of them is spelled like another subcommand.
        break;
    }
    // With no plain word at all, argv[at] would be past the arguments; that case goes on to the
    // general message, which then starts with plain "candev".
    if (command.empty() && at < argc) {
        return fmt::format("candev: unknown subcommand '{}'; the subcommands are {} (see candev --help)", Cut(argv[at]),
                           candev::cli::TopicList(app));
    }
    // can-utils' log lines: "(1703462400.000040) can0 123#1122".
    if (command == "frame" && at + 1 < argc && argv[at + 1][0] == '(') {
        // The search starts after the bracketed timestamp. For "candev frame (1703462400.000040)
        // can0 123#1122", at is 1, so can0 at index 3 is passed over and 123#1122 at index 4 is
        // suggested. Without a '#' the general message is used.
        for (int i = at + 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.find('#') != std::string::npos) {
                return fmt::format("candev frame: this is a candump log line; the frame is {}: candev frame {}",
                                   Cut(arg), Cut(arg));
            }
        }
    }
    // "The following ..." reads "the following ...", but "FRAME is required" stays.
    if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[1])) == 0) {
        // A capital second letter marks a name such as FRAME, which has to keep its spelling. The
        // cast is needed because tolower is undefined for negative char values other than EOF.
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    // Used at both ends of the message, so that an error in a frame option points to "candev frame
    // --help" rather than to the general help.
    const std::string where = command.empty() ? "candev" : "candev " + command;
    return fmt::format("{}: {}; see {} --help", where, Cut(message, kMessageLimit), where);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is printed, because setvbuf may only be called on a stream that has
    // not been used yet.
    candev::cli::StreamStandardOutput();
    CLI::App app{"candev: CAN frames bit by bit, bus timing words, captures, and a session with the virtual instrument"};
    // Exactly one subcommand must be given, which is what lets the last branch of the dispatch
    // below stand for demo without testing it.
    app.require_subcommand(1);
    app.set_version_flag("--version", "candev " CANDEV_VERSION);
    // The same options on every platform: on Windows CLI11 would also take
    // "/x" for an option, and so misread a path that starts with a slash.
    app.allow_windows_style_options(false);
    // Has to live until Fill, as the parser writes into its slots.
    OptionalTexts texts;

    candev::cli::FrameArgs frame;
    CLI::App* frameCmd = app.add_subcommand("frame", "the bits of a frame, and what an injected error does to it");
    // Bound directly instead of through texts: a required argument has no "not given" state to
    // preserve.
    frameCmd->add_option("FRAME", frame.frame, "can-utils notation: 123#1122, 12345678#DEADBEEF, 123#R, 123#R4, 11.22, FD 123##1AABBCC")
        ->required();
    texts.Add(*frameCmd, "--dlc", frame.dlc, "raw DLC 9..15 (needs 8 data bytes, or a remote frame)");
    texts.Add(*frameCmd, "--bitrate", frame.injection.bitRate, "bit/s, for the duration and the bit time (default 500k)");
    texts.Add(*frameCmd, "--data-bitrate", frame.dataBitRate, "FD frames with BRS: bit/s of the data phase (default: --bitrate)");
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
    texts.Add(*frameCmd, "--sr", frame.sr, "write the bus as a logic analyser samples it, as a sigrok session (PulseView)");
    texts.Add(*frameCmd, "--sample-rate", frame.sampleRate, "samples/s of the --sr session and of an FD frame's --vcd (default 100M)");
    texts.Add(*frameCmd, "--format", frame.format, "traffic: text (default), candump (log), pcap (SocketCAN), jsonl");
    texts.Add(*frameCmd, "--output", frame.output, "write the output to this file (default: standard output)");
    frameCmd->add_flag("--json", frame.json, "print everything as one JSON object");

    candev::cli::TimingArgs timing;
    CLI::App* timingCmd = app.add_subcommand("timing", "what a bus timing word gives, or the words for a bit rate");
    // A name without dashes makes this positional. It is not required, since --bitrate can ask for
    // words instead; RunTiming sees from the unset fields which was given.
    texts.Add(*timingCmd, "WORD", timing.word, "SJA1000 timing word in hex, BTR1 high byte: 0x1C00");
    texts.Add(*timingCmd, "--bitrate", timing.bitRate,
              "list the timing words giving this bit rate (83.333k), else the nearest within --tolerance");
    texts.Add(*timingCmd, "--tolerance", timing.tolerance, "percent off the --bitrate a word may be (default 0.5)");
    texts.Add(*timingCmd, "--sample-rate", timing.sampleRate, "samples/s for the sample memory (default 100M)");
    timingCmd->add_flag("--json", timing.json, "print the result as one JSON object");

    candev::cli::DecodeArgs decode;
    CLI::App* decodeCmd = app.add_subcommand(
        "decode", "every frame and error in a capture of one byte per sample (bit --channel of each byte is the level)");
    decodeCmd->add_option("FILE", decode.file,
                          "capture: 0/1 bytes, a logic analyser's raw one-byte-per-sample export, or a sigrok "
                          "session (.sr); - for standard input")
        ->required();
    // Not marked as required to CLI11, so a command line without it parses and decode.bitRate
    // reaches RunDecode unset.
    texts.Add(*decodeCmd, "--bitrate", decode.bitRate,
              "bus bit rate in bit/s, required: for instance 500k, or auto to measure it from the capture's edges");
    texts.Add(*decodeCmd, "--sample-rate", decode.sampleRate,
              "samples/s of the capture, for instance 100M; required unless a sigrok session gives it");
    texts.Add(*decodeCmd, "--channel", decode.channel,
              "bit of each byte that holds the CAN level, 0..7, or a sigrok session's channel by name (default 0)");
    texts.Add(*decodeCmd, "--sample-point", decode.samplePoint, "sample point, percent of the bit (default 87.5)");
    texts.Add(*decodeCmd, "--timing", decode.timing,
              "the receiver's timing word (BTR1 high byte, BTR0 low byte): its sample point, quanta per bit and jump "
              "width (default 0x1C00: 16 quanta, 87.5 %, jump width 1)");
    texts.Add(*decodeCmd, "--sjw", decode.sjw, "resynchronisation jump width in time quanta, 1..4 (default 1, or the timing word's)");
    texts.Add(*decodeCmd, "--data-bitrate", decode.dataBitRate,
              "FD frames: bit/s of the data phase after BRS (the sample point then defaults to 80)");
    texts.Add(*decodeCmd, "--data-sample-point", decode.dataSamplePoint,
              "FD frames: the data phase's sample point, percent of the bit (default: the nominal one)");
    texts.Add(*decodeCmd, "--format", decode.format, "text (default), candump (log), pcap (SocketCAN), jsonl");
    texts.Add(*decodeCmd, "--output", decode.output, "write the traffic to this file (default: standard output)");
    decodeCmd->add_flag("--json", decode.json, "print the capture and its frames as one JSON object");

    candev::cli::ScenarioArgs scenario;
    CLI::App* scenarioCmd = app.add_subcommand("scenario", "nodes, frames and attacks on the simulated network, frame by frame");
    // Left optional for the parser, so that "candev scenario --schema" is accepted without naming
    // a scenario.
    scenarioCmd->add_option("SCENARIO", scenario.scenario, "built-in name (bus-off, faulty-receiver, fd-mixed, fd-tolerant) or a JSON file");
    texts.Add(*scenarioCmd, "--duration", scenario.duration, "bus time to run, ms, in place of the file's duration_ms");
    texts.Add(*scenarioCmd, "--svg", scenario.svg, "plot every node's error counters over time to this file");
    texts.Add(*scenarioCmd, "--format", scenario.format, "traffic: text (default), candump (log), pcap (SocketCAN), jsonl");
    texts.Add(*scenarioCmd, "--output", scenario.output,
              "write the frames (text, --json or --format) to this file (default: standard output)");
    scenarioCmd->add_flag("--json", scenario.json,
                          "one JSON object per line: the scenario, each frame as it closes, then the summary");
    scenarioCmd->add_flag("--schema", scenario.schema, "print the scenario format's JSON Schema and stop");
    // The footer is built on each run, whichever subcommand is chosen, because it must be in place
    // before the parse can print help.
    scenarioCmd->footer("\nThe scenario format\n\n" + candev::cli::FormatHelp());

    candev::cli::DemoArgs demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "a narrated session with the virtual instrument");
    texts.Add(*demoCmd, "--dir", demo.directory,
              "folder for demo-frame.svg, demo-bus.log, demo-capture.sr (default: the current folder)");
    demoCmd->add_flag("--json", demo.json, "print the session's steps as one JSON object");

    // Remains empty for a bare "candev help" and goes to HelpTopic as it is.
    std::string topic;
    CLI::App* helpCmd = app.add_subcommand("help", "the options of a command, as COMMAND --help prints them");
    helpCmd->add_option("COMMAND", topic, "frame, timing, decode, scenario or demo; none: the commands");

    // The build makes the man page and the bash completion from the options
    // above; hidden, as they are no user's business.
    auto print = [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        // Throwing leaves app.parse before it checks for the required subcommand, so "candev
        // --man-page" works alone.
        throw CLI::Success();
    };
    // The page is made when the flag is met, not here, from an app whose options are complete by
    // then. The empty group keeps the flag out of the help text.
    app.add_flag_callback("--man-page", [&] { print(candev::cli::ManPage(app, CANDEV_VERSION)); })->group("");
    app.add_flag_callback("--bash-completion", [&] { print(candev::cli::BashCompletion(app)); })->group("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CLI11 derives these exceptions from ParseError, so the specific handlers must come
        // before the general one, or a request for help would be reported as bad input. Here
        // app.exit prints the help and returns 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::Success&) {  // a page the build asked for, printed
        return candev::cli::FinishStandardOutput(0);
    } catch (const CLI::ParseError& e) {
        // The message goes to standard error, which keeps it out of output piped to another
        // program.
        std::fputs((ParseErrorText(app, argc, argv, e.what()) + "\n").c_str(), stderr);
        return kExitBadInput;
    }
    // Must stand between the parse and the dispatch: before this the optional fields are unset,
    // and the Run functions would take given options for missing ones.
    texts.Fill();
    int status = 0;
    // An App converts to true when its subcommand was parsed.
    if (*frameCmd) {
        status = candev::cli::RunFrame(frame);
    } else if (*timingCmd) {
        status = candev::cli::RunTiming(timing);
    } else if (*decodeCmd) {
        status = candev::cli::RunDecode(decode);
    } else if (*scenarioCmd) {
        status = candev::cli::RunScenario(scenario);
    } else if (*helpCmd) {
        // An unknown name gives an empty result, handled as bad input like a parse error.
        const auto help = candev::cli::HelpTopic(app, topic);
        if (!help) {
            std::fputs(fmt::format("candev help: no command '{}'; the commands are {}\n", Cut(topic),
                                   candev::cli::TopicList(app))
                           .c_str(),
                       stderr);
            return kExitBadInput;
        }
        // Printed with fputs, as help text used as a format string would have its braces or
        // percent signs interpreted. The status stays 0.
        std::fputs(help->c_str(), stdout);
    } else {
        status = candev::cli::RunDemo(demo);
    }
    // The subcommand's status passes through here, so the final exit status is decided after its
    // output has been written.
    return candev::cli::FinishStandardOutput(status);
}
