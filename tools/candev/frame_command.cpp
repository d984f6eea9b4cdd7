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

}  // namespace

int RunFrame(const FrameArgs& args) {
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
