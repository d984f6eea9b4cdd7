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
#include "fd_frame_files.h"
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

// The refusal of the first option given that reaches only classical
// frames: the library's injection sends classical frames.
std::optional<std::string> ClassicalOnlyRefusal(const FrameArgs& args) {
    constexpr const char* kClassical = "it goes with classical frames only";
    const InjectionText& in = args.injection;
    struct Option {
        const char* name;
        bool given;
        const char* why;
    };
    const Option options[] = {
        {"--dlc", args.dlc.has_value(), "an FD frame's DLC follows from its data length"},
        {"--toggle", in.toggle.has_value(), kClassical},
        {"--id-mask", in.idMask.has_value(), kClassical},
        {"--dlc-mask", in.dlcMask.has_value(), kClassical},
        {"--data-mask", in.dataMask.has_value(), kClassical},
        {"--crc-mask", in.crcMask.has_value(), kClassical},
        {"--random-percent", in.randomPercent.has_value(), kClassical},
        {"--repeat", in.repeat.has_value(), kClassical},
        {"--window", in.window.has_value(), kClassical},
        {"--seed", args.seed.has_value(), kClassical},
    };
    for (const Option& o : options) {
        if (o.given) return fmt::format("{} is not for FD frames ({}): {}", o.name, args.frame, o.why);
    }
    return std::nullopt;
}

// The frame as the receivers take it from an undisturbed bus.
void PutFdFrameTraffic(const FdFrameReport& report, traffic::TrafficSink& sink) {
    traffic::TrafficEvent e;
    e.fdFrame = report.frame;
    e.decodedFields = kEveryFieldTag;
    e.acknowledged = true;
    e.crc = report.bits.crc;
    e.crcBits = report.bits.crcBits;
    e.stuffCount = report.bits.stuffCount;
    sink.Put(e);
}

// A line of a candump log pasted whole, "(1703462400.000040) can0 123#1122",
// whose last word is a frame the notation reads: the message pointing at it.
template <class Parse>
std::optional<std::string> LogLineHint(const std::string& text, Parse parse) {
    const size_t space = text.rfind(' ');
    if (text.empty() || text[0] != '(' || space == std::string::npos || !parse(text.substr(space + 1))) return std::nullopt;
    return fmt::format("this is a candump log line; the frame is {}: candev frame {}", text.substr(space + 1),
                       text.substr(space + 1));
}

// The options both formats read alike: where the explanation goes, and the
// sample rate of the sampled files.
struct FileOptions {
    TrafficFormat format = TrafficFormat::Text;
    uint32_t sampleRate = kDefaultSampleRate;
};

Parsed<FileOptions> ParseFileOptions(const FrameArgs& args) {
    using Result = Parsed<FileOptions>;
    FileOptions o;
    const Parsed<TrafficFormat> format = ParseTrafficFormat(args.format);
    if (!format) return Result::Fail(format.error);
    if (args.json && *format.value != TrafficFormat::Text) return Result::Fail("give either --json or --format, not both");
    o.format = *format.value;
    if (args.sampleRate) {
        const Parsed<uint32_t> parsed = ParseSampleRate(*args.sampleRate);
        if (!parsed) return Result::Fail(parsed.error);
        o.sampleRate = *parsed.value;
    }
    if (args.sr && !capture::SigrokAvailable()) return Result::Fail(capture::kSigrokNotBuilt);
    if (const Checked distinct = CheckOutputs({{"--sr", args.sr}, {"--svg", args.svg}, {"--vcd", args.vcd},
                                               {"--output", args.output}});
        !distinct) {
        return Result::Fail(distinct.error);
    }
    return Result::Ok(o);
}

// The sampled files at the sample rate: two samples a bit at the fastest
// rate (phase names its phase), and no more samples than a file takes.
Checked CheckSamplesPerBit(uint32_t sampleRate, uint32_t fastest, const char* phase) {
    if (sampleRate / 2 >= fastest) return Succeeded();
    return Checked::Fail(
        fmt::format("--sample-rate {} gives fewer than 2 samples per bit at {} bit/s{}", sampleRate, fastest, phase));
}

Checked CheckSampleCount(uint32_t sampleRate, uint32_t bitRate, uint64_t count) {
    if (count <= kMaxWaveformSamples) return Succeeded();
    return Checked::Fail(fmt::format("--sample-rate {} is too large for this frame at {} bit/s: {} samples, at most {}",
                                     sampleRate, bitRate, count, kMaxWaveformSamples));
}

// Writes the file an option names, if it does, and notes it ("what written
// to path", then detail).
template <class Write>
Checked WriteNoted(const std::optional<std::string>& path, const char* what, const std::string& detail, Write write,
                   std::string& notes) {
    if (!path) return Succeeded();
    if (const Checked written = write(*path); !written) return written;
    notes += fmt::format("{} written to {}{}\n", what, *path, detail);
    return Succeeded();
}

// The sampled bus as a sigrok session, then the timing diagram and the
// waveform, of either format's report: each file its option names.
template <class Samples, class Svg, class Vcd>
Checked WriteFiles(const FrameArgs& args, uint32_t sampleRate, Samples samples, Svg svg, Vcd vcd, std::string& notes) {
    const auto session = [&](const std::string& path) { return capture::WriteSession(path, sampleRate, {"can"}, samples()); };
    const std::string channel = fmt::format(" (channel can, {} samples/s)", sampleRate);
    if (const Checked written = WriteNoted(args.sr, "sigrok session", channel, session, notes); !written) return written;
    const auto drawing = [&](const std::string& path) { return WriteFile(path, svg()); };
    if (const Checked written = WriteNoted(args.svg, "timing diagram", "", drawing, notes); !written) return written;
    const auto waveform = [&](const std::string& path) { return WriteFile(path, vcd()); };
    return WriteNoted(args.vcd, "waveform", "", waveform, notes);
}

// The explanation where the options send it: as traffic in the format asked
// for, as JSON or as text (on a terminal followed by the notes of the files
// written, otherwise the notes on stderr).
template <class Traffic, class Json, class Text>
int PutExplanation(const FrameArgs& args, const FileOptions& files, traffic::FrameFormats formats,
                   const std::vector<std::string>& warnings, std::string notes, Traffic traffic, Json json, Text text) {
    TrafficOutput output;
    if (const Checked opened = output.Open(files.format, args.output, formats); !opened) return BadInput(opened);
    if (output.HasSink()) {
        traffic(output.Sink());
    } else if (args.json) {
        nlohmann::ordered_json doc = json();
        doc["warnings"] = warnings;
        std::fputs((DumpJson(doc, 2) + "\n").c_str(), output.Stream());
    } else {
        const bool toTerminal = output.Stream() == stdout;
        std::fputs((text() + (notes.empty() || !toTerminal ? "" : "\n" + notes)).c_str(), output.Stream());
        if (toTerminal) notes.clear();
    }
    if (const Checked closed = output.Close(); !closed) return BadInput(closed);
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
    return kExitOk;
}

// An FD frame: its bits as text or JSON, as traffic, as a timing diagram
// with both phases, and as the sampled bus (sigrok session, VCD).
int RunFdFrame(const FrameArgs& args) {
    const Parsed<FdFrame> frame = ParseFdFrame(args.frame);
    if (!frame) {
        const auto parses = [](const std::string& t) { return static_cast<bool>(ParseFdFrame(t)); };
        if (const std::optional<std::string> hint = LogLineHint(args.frame, parses)) return BadInput(*hint);
        return BadInput(frame);
    }
    if (const std::optional<std::string> refusal = ClassicalOnlyRefusal(args)) return BadInput(*refusal);
    uint32_t nominal = kDefaultBitRate;
    if (args.injection.bitRate) {
        const Parsed<uint32_t> parsed = ParseBitRate(*args.injection.bitRate);
        if (!parsed) return BadInput(parsed);
        nominal = *parsed.value;
    }
    uint32_t data = nominal;
    if (args.dataBitRate) {
        const Parsed<uint32_t> parsed = ParseDataBitRate(*args.dataBitRate, nominal);
        if (!parsed) return BadInput(parsed);
        data = *parsed.value;
        if (!frame.value->brs) {
            FdFrame withBrs = *frame.value;
            withBrs.brs = true;
            return BadInput(fmt::format("--data-bitrate needs BRS: write the frame with flags 1, for instance {}",
                                        FormatFdFrame(withBrs)));
        }
    }
    const Parsed<FileOptions> files = ParseFileOptions(args);
    if (!files) return BadInput(files);
    const uint32_t sampleRate = files.value->sampleRate;
    const FdFrameReport report = BuildFdFrameReport(*frame.value, nominal, data);
    // Both sampled files hold the data phase's bits at the sample rate.
    if (args.sr || args.vcd) {
        const Checked enough = CheckSamplesPerBit(sampleRate, report.dataRate, report.frame.brs ? " (the data phase)" : "");
        if (!enough) return BadInput(enough);
    }
    if (args.sr) {
        const Checked fits = CheckSampleCount(sampleRate, report.nominalRate, FdBusSampleCount(report, sampleRate));
        if (!fits) return BadInput(fits);
    }
    std::vector<std::string> warnings;
    if (const std::optional<std::string> beyond = BitRateBeyondIso(nominal)) warnings.push_back(*beyond);
    PrintWarnings(warnings);
    std::string notes;
    const Checked written = WriteFiles(
        args, sampleRate, [&] { return FdBusSamples(report, sampleRate); }, [&] { return RenderFdFrameSvg(report); },
        [&] { return RenderFdFrameVcd(report, sampleRate); }, notes);
    if (!written) return BadInput(written);
    return PutExplanation(
        args, *files.value, traffic::FrameFormats::WithFd, warnings, notes,
        [&](traffic::TrafficSink& sink) { PutFdFrameTraffic(report, sink); }, [&] { return FdFrameReportJson(report); },
        [&] { return RenderFdFrameText(report); });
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
        const auto parses = [](const std::string& t) { return static_cast<bool>(ParseFrame(t)); };
        if (const std::optional<std::string> hint = LogLineHint(args.frame, parses)) return BadInput(*hint);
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
    const Parsed<FileOptions> files = ParseFileOptions(args);
    if (!files) return BadInput(files);
    const uint32_t sampleRate = files.value->sampleRate;

    const FrameReport report = BuildFrameReport(*image.value, *choice.value, seed);
    std::vector<std::string> warnings;
    if (const std::optional<std::string> beyond = BitRateBeyondIso(report.bitRate)) warnings.push_back(*beyond);
    const std::vector<std::string> injection = InjectionWarnings(report);
    warnings.insert(warnings.end(), injection.begin(), injection.end());
    PrintWarnings(warnings);
    std::string notes;
    if (args.sr) {
        if (const Checked enough = CheckSamplesPerBit(sampleRate, report.bitRate, ""); !enough) return BadInput(enough);
        const Checked fits = CheckSampleCount(sampleRate, report.bitRate, BusSampleCount(report, sampleRate));
        if (!fits) return BadInput(fits);
    }
    const Checked written = WriteFiles(
        args, sampleRate, [&] { return BusSamples(report, sampleRate); }, [&] { return RenderFrameSvg(report); },
        [&] { return RenderFrameVcd(report); }, notes);
    if (!written) return BadInput(written);
    return PutExplanation(
        args, *files.value, traffic::FrameFormats::Classical, warnings, notes,
        [&](traffic::TrafficSink& sink) { PutFrameTraffic(report, sink); }, [&] { return FrameJson(report); },
        [&] { return RenderFrameText(report); });
}

}  // namespace candev::cli
