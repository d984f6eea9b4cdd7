// candev frame: the frame's bits, and with injection options what the
// instrument would be told and what the bus would make of it.
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "commands.h"
#include "bus_samples.h"
#include "fd_frame_render.h"
#include "frame_notation.h"
#include "injection_warnings.h"
#include "json_text.h"
#include "sigrok_session.h"
#include "instrument_log.h"
#include "output_file.h"
#include "render.h"
#include "traffic_output.h"

namespace candev::cli {

// Where the quoted echo of an argument that begins at or after from opens
// (a quote after a space), or npos; an apostrophe within a word is none.
size_t EchoOpening(const std::string& message, size_t from) {
    for (size_t at = message.find('\'', from); at != std::string::npos; at = message.find('\'', at + 1)) {
        if (at == 0 || message[at - 1] == ' ') return at;
    }
    return std::string::npos;
}

int ReportFailure(const std::string& line, int status) {
    std::fputs(line.c_str(), stderr);
    return status;
}

int BadInput(const std::string& message) {
    // A bad argument is echoed in quotes; an overlong one is cut.
    std::string shown;
    size_t at = 0;
    for (;;) {
        const size_t open = EchoOpening(message, at);
        size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
        while (close != std::string::npos && close + 1 < message.size() &&
               std::isalnum(static_cast<unsigned char>(message[close + 1])) != 0) {
            close = message.find('\'', close + 1);
        }
        if (close == std::string::npos) break;
        shown += message.substr(at, open + 1 - at) + Echo(std::string_view(message).substr(open + 1, close - open - 1));
        at = close;
    }
    shown += message.substr(at);
    return ReportFailure(fmt::format("candev: {}\n", shown), kExitBadInput);
}

int FinishStandardOutput(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    if ((flushed && std::ferror(stdout) == 0) || status == kExitBadInput) return status;
    // A failed write earlier left its errno; a successful call never clears it.
    return BadInput(fmt::format("cannot write standard output: {}", std::strerror(errno != 0 ? errno : EIO)));
}

Checked WriteFile(const std::string& path, const std::string& text) { return WriteWholeFile(path, text); }

namespace {

// The frame as a receiver takes it from an undisturbed bus, or with
// injection what the receiver and the sender made of the injected frame.
void PutFrameTraffic(const FrameReport& report, traffic::TrafficSink& sink) {
    if (!report.injection) {
        traffic::TrafficEvent e;
        e.image = report.image;
        e.crc = report.crc;
        e.acknowledged = true;
        sink.Put(e);
        return;
    }
    const BusPlay& play = report.injection->explanation.frameOnly;
    traffic::PutDecodedFrame(play.receiver, 0, sink);
    if (play.transmitter.error.kind != ErrorKind::None &&
        !(play.receiver.state == DecodeState::Failed && play.receiver.error == play.transmitter.error)) {
        traffic::TrafficEvent e;
        e.kind = traffic::EventKind::Error;
        e.image = play.receiver.image;
        e.decodedFields = play.receiver.decodedFields;
        e.error = play.transmitter.error;
        e.detector = traffic::Detector::Transmitter;
        sink.Put(e);
    }
}

// The options that reach only classical frames: the library's injection
// sends classical frames, and the traffic, capture and waveform files of an
// FD frame are not written yet.
std::optional<std::string> OptionForClassicalOnly(const FrameArgs& args) {
    const InjectionText& in = args.injection;
    const std::pair<const char*, bool> options[] = {
        {"--dlc", args.dlc.has_value()},          {"--toggle", in.toggle.has_value()},
        {"--id-mask", in.idMask.has_value()},     {"--dlc-mask", in.dlcMask.has_value()},
        {"--data-mask", in.dataMask.has_value()}, {"--crc-mask", in.crcMask.has_value()},
        {"--random-percent", in.randomPercent.has_value()}, {"--repeat", in.repeat.has_value()},
        {"--window", in.window.has_value()},      {"--seed", args.seed.has_value()},
        {"--vcd", args.vcd.has_value()},          {"--sr", args.sr.has_value()},
        {"--sample-rate", args.sampleRate.has_value()}, {"--format", args.format.has_value()},
        {"--output", args.output.has_value()},    {"--json", args.json},
    };
    for (const auto& [name, given] : options) {
        if (given) return std::string(name);
    }
    return std::nullopt;
}

// An FD frame: its bits, as text and as a timing diagram with both phases.
int RunFdFrame(const FrameArgs& args) {
    const Parsed<FdFrame> frame = ParseFdFrame(args.frame);
    if (!frame) return BadInput(frame);
    if (const std::optional<std::string> option = OptionForClassicalOnly(args)) {
        const char* why = *option == "--dlc" ? "an FD frame's DLC follows from its data length"
                                             : "it goes with classical frames only";
        return BadInput(fmt::format("{} is not for FD frames ({}): {}", *option, args.frame, why));
    }
    uint32_t nominal = kDefaultBitRate;
    if (args.injection.bitRate) {
        const Parsed<uint32_t> parsed = ParseBitRate(*args.injection.bitRate);
        if (!parsed) return BadInput(parsed);
        nominal = *parsed.value;
    }
    uint32_t data = nominal;
    if (args.dataBitRate) {
        const Parsed<uint32_t> parsed = ParseBitRate(*args.dataBitRate);
        if (!parsed) return BadInput(fmt::format("--data-bitrate: {}", parsed.error));
        data = *parsed.value;
        if (!frame.value->brs) {
            return BadInput(fmt::format("--data-bitrate needs BRS: write the frame with flags 1, for instance {}",
                                        FormatFdFrame([&] {
                                            FdFrame f = *frame.value;
                                            f.brs = true;
                                            return f;
                                        }())));
        }
        if (data < nominal) {
            return BadInput(fmt::format("--data-bitrate {} is below the nominal --bitrate {}: the data phase is at "
                                        "least as fast",
                                        data, nominal));
        }
    }
    WarnBitRateBeyondIso(nominal);
    const FdFrameReport report = BuildFdFrameReport(*frame.value, nominal, data);
    std::string notes;
    if (args.svg) {
        if (const Checked written = WriteFile(*args.svg, RenderFdFrameSvg(report)); !written) return BadInput(written);
        notes += fmt::format("timing diagram written to {}\n", *args.svg);
    }
    std::fputs((RenderFdFrameText(report) + (notes.empty() ? "" : "\n" + notes)).c_str(), stdout);
    return kExitOk;
}

}  // namespace

int RunFrame(const FrameArgs& args) {
    if (IsFdNotation(args.frame)) return RunFdFrame(args);
    if (args.dataBitRate) {
        return BadInput(fmt::format("--data-bitrate is for FD frames with BRS, for instance {}##1{}",
                                    args.frame.substr(0, args.frame.find('#')), "AABBCC"));
    }
    Parsed<FrameImage> image = ParseFrame(args.frame);
    if (!image) {
        // A line of a candump log pasted whole: "(1703462400.000040) can0 123#1122".
        const size_t space = args.frame.rfind(' ');
        if (!args.frame.empty() && args.frame[0] == '(' && space != std::string::npos &&
            ParseFrame(args.frame.substr(space + 1))) {
            return BadInput(fmt::format("this is a candump log line; the frame is {}: candev frame {}",
                                        args.frame.substr(space + 1), args.frame.substr(space + 1)));
        }
        return BadInput(image);
    }
    if (args.dlc) {
        const Parsed<uint64_t> dlc = ParseNumber(*args.dlc, "--dlc", "12", std::numeric_limits<uint32_t>::max());
        if (!dlc) return BadInput(dlc);
        image = WithRawDlc(*image.value, static_cast<uint32_t>(*dlc.value));
        if (!image) return BadInput(image);
    }
    const Parsed<InjectionChoice> choice = ParseInjection(args.injection);
    if (!choice) return BadInput(choice);
    uint32_t seed = kDefaultSeed;
    if (args.seed) {
        const Parsed<uint64_t> parsed = ParseNumber(*args.seed, "--seed", "1", std::numeric_limits<uint32_t>::max());
        if (!parsed) return BadInput(parsed);
        seed = static_cast<uint32_t>(*parsed.value);
    }

    const Parsed<TrafficFormat> format = ParseTrafficFormat(args.format);
    if (!format) return BadInput(format);
    if (args.json && *format.value != TrafficFormat::Text) return BadInput("give either --json or --format, not both");

    uint32_t sampleRate = kDefaultSampleRate;
    if (args.sampleRate) {
        const Parsed<uint32_t> parsed = ParseSampleRate(*args.sampleRate);
        if (!parsed) return BadInput(parsed);
        sampleRate = *parsed.value;
    }
    if (args.sr && !capture::SigrokAvailable()) return BadInput(capture::kSigrokNotBuilt);
    if (const Checked distinct = CheckOutputs({{"--sr", args.sr}, {"--svg", args.svg}, {"--vcd", args.vcd},
                                               {"--output", args.output}});
        !distinct) {
        return BadInput(distinct);
    }

    const FrameReport report = BuildFrameReport(*image.value, *choice.value, seed);
    std::vector<std::string> warnings;
    if (const std::optional<std::string> beyond = BitRateBeyondIso(report.bitRate)) warnings.push_back(*beyond);
    const std::vector<std::string> injection = InjectionWarnings(report);
    warnings.insert(warnings.end(), injection.begin(), injection.end());
    PrintWarnings(warnings);
    std::string notes;
    if (args.sr) {
        if (sampleRate / 2 < report.bitRate) {
            return BadInput(fmt::format("--sample-rate {} gives fewer than 2 samples per bit at {} bit/s", sampleRate,
                                        report.bitRate));
        }
        const uint64_t count = BusSampleCount(report, sampleRate);
        if (count > kMaxWaveformSamples) {
            return BadInput(fmt::format("--sample-rate {} is too large for this frame at {} bit/s: {} samples, at most "
                                        "{}",
                                        sampleRate, report.bitRate, count, kMaxWaveformSamples));
        }
        const Checked written = capture::WriteSession(*args.sr, sampleRate, {"can"}, BusSamples(report, sampleRate));
        if (!written) return BadInput(written);
        notes += fmt::format("sigrok session written to {} (channel can, {} samples/s)\n", *args.sr, sampleRate);
    }
    if (args.svg) {
        if (const Checked written = WriteFile(*args.svg, RenderFrameSvg(report)); !written) return BadInput(written);
        notes += fmt::format("timing diagram written to {}\n", *args.svg);
    }
    if (args.vcd) {
        if (const Checked written = WriteFile(*args.vcd, RenderFrameVcd(report)); !written) return BadInput(written);
        notes += fmt::format("waveform written to {}\n", *args.vcd);
    }
    TrafficOutput output;
    if (const Checked opened = output.Open(*format.value, args.output); !opened) return BadInput(opened);
    if (output.HasSink()) {
        PutFrameTraffic(report, output.Sink());
    } else if (args.json) {
        nlohmann::ordered_json json = FrameJson(report);
        json["warnings"] = warnings;
        std::fputs((DumpJson(json, 2) + "\n").c_str(), output.Stream());
    } else {
        const bool toTerminal = output.Stream() == stdout;
        std::fputs((RenderFrameText(report) + (notes.empty() || !toTerminal ? "" : "\n" + notes)).c_str(),
                   output.Stream());
        if (toTerminal) notes.clear();
    }
    if (const Checked closed = output.Close(); !closed) return BadInput(closed);
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
    return kExitOk;
}

}  // namespace candev::cli
