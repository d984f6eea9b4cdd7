// candev decode: every frame and error in a capture, as it is decoded: the
// virtual instrument's segment format or a logic analyser's raw export (one
// byte per sample), or a sigrok session; from a file or standard input.
#include <fmt/format.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "capture_bit_rate.h"
#include "commands.h"
#include "decode_json.h"
#include "decode_text.h"
#include "instrument_log.h"
#include "json_text.h"
#include "output_file.h"
#include "receiver/sampled_decoder.h"
#include "sigrok_session.h"
#include "traffic_output.h"

namespace candev::cli {

namespace {

constexpr uint32_t kMaxByteChannel = 7;
constexpr uint32_t kMinSamplesPerBit = 2;
constexpr uint64_t kMaxJumpWidth = 4;  // SJW of a timing word: two bits
constexpr double kPercent = 100.0;
constexpr double kFdSamplePoint = 0.8;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr size_t kReadChunk = 1 << 18;  // stays in the second-level cache while the decoder scans it
constexpr size_t kEchoLimit = 40;
constexpr double kTwoTo64 = 18446744073709551616.0;

// --sample-point and --data-sample-point: a percentage of the bit, decimals
// allowed (87.5), as a fraction.
Parsed<double> ParseSamplePoint(const std::string& text, const char* option, const char* example) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value > 0 && value < kPercent)) {
        return Parsed<double>::Fail(fmt::format(
            "{} '{}' must be a percentage of the bit above 0 and below 100, for instance {}", option,
            text.substr(0, kEchoLimit), example));
    }
    return Parsed<double>::Ok(value / kPercent);
}

Checked CheckSamplesPerBit(uint32_t sampleRate, uint32_t bitRate) {
    if (sampleRate / kMinSamplesPerBit >= bitRate) return Succeeded();
    return Checked::Fail(fmt::format("sample rate {} is below twice the bit rate {}; a capture needs at least 2 samples per bit",
                                     sampleRate, bitRate));
}

// The input: a file, or standard input for "-", with its first bytes read
// already to tell a sigrok session from raw samples. Read through the file
// descriptor, which hands over what a pipe holds at once: each frame is
// decoded as soon as its samples arrive.
struct Input {
    int fd = -1;
    bool owned = false;
    std::vector<uint8_t> head;
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
#ifdef _WIN32
        if (owned) _close(fd);
#else
        if (owned) close(fd);
#endif
    }
    // Up to count bytes, fewer when no more are there yet; 0 at the end, -1 on an error.
    long Read(uint8_t* to, size_t count) const {
        for (;;) {
#ifdef _WIN32
            const long got = _read(fd, to, static_cast<unsigned>(count));
#else
            const long got = static_cast<long>(read(fd, to, count));
#endif
            if (got >= 0 || errno != EINTR) return got;
        }
    }
};

Checked OpenInput(const std::string& path, Input& in) {
    if (path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // samples are bytes, not text lines
        in.fd = _fileno(stdin);
#else
        in.fd = STDIN_FILENO;
#endif
    } else {
#ifdef _WIN32
        in.fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
        in.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        if (in.fd < 0) return Checked::Fail(fmt::format("cannot read '{}': {}", path, std::strerror(errno)));
        in.owned = true;
    }
    constexpr size_t kHead = 4;
    in.head.resize(kHead);
    size_t have = 0;
    while (have < kHead) {
        const long got = in.Read(in.head.data() + have, kHead - have);
        if (got < 0) return Checked::Fail(fmt::format("cannot read '{}': {}", path, std::strerror(errno)));
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    in.head.resize(have);
    return Succeeded();
}

// The channel --channel names: a bit number, or one of the session's names.
Parsed<uint32_t> ChannelOf(const std::optional<std::string>& text, const capture::SessionInfo* session) {
    if (!text) return Parsed<uint32_t>::Ok(0);
    // A session's channels are bits of its samples: no more than they hold.
    const uint64_t max = session != nullptr ? std::min<uint64_t>(std::max<size_t>(session->channels.size(), 1),
                                                                 uint64_t{session->unitSize} * 8) - 1
                                            : kMaxByteChannel;
    if (session != nullptr) {
        for (size_t i = 0; i < session->channels.size(); ++i) {
            if (session->channels[i] == *text) return Parsed<uint32_t>::Ok(static_cast<uint32_t>(i));
        }
    }
    const Parsed<uint64_t> parsed = ParseNumber(*text, "--channel", "0 (bit 0 of each byte)", max);
    if (!parsed) {
        if (session == nullptr || (!text->empty() && std::isdigit(static_cast<unsigned char>(text->front())) != 0)) {
            return Parsed<uint32_t>::Fail(parsed.error);
        }
        std::string names;
        for (const std::string& name : session->channels) {
            if (!name.empty()) names += (names.empty() ? "" : ", ") + Echo(name);  // unnamed probes are left out
        }
        return Parsed<uint32_t>::Fail(fmt::format("--channel '{}' is no channel of this session; it has {}",
                                                  text->substr(0, kEchoLimit), names));
    }
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*parsed.value));
}

std::string ChannelName(const capture::SessionInfo& session, uint32_t channel) {
    return channel < session.channels.size() ? session.channels[channel] : std::string();
}

// Feeds the decoder and hands each frame to sink as soon as it is decoded.
class Pipeline {
public:
    // following, when given, takes what followed each frame; otherwise the
    // overload frames after an error frame or another overload frame go to
    // sink as overload events.
    Pipeline(const SamplingConfig& config, traffic::TrafficSink& sink, FollowingSink* following)
        : decoder_(config), config_(config), sink_(sink), following_(following) {
        decoder_.LeaveOutTags();  // no output of decode shows a frame's bit fields
    }
    void Take(const uint8_t* levels, size_t count) {
        decoder_.Feed(levels, count);
        Drain();
    }
    // Bytes whose bit channel is the level.
    void TakeChannel(const uint8_t* bytes, size_t count, uint32_t channel) {
        decoder_.FeedChannel(bytes, count, channel);
        Drain();
    }
    uint8_t* Space(size_t count) { return decoder_.Space(count); }
    void CommitChannel(size_t count, uint32_t channel) {
        decoder_.CommitChannel(count, channel);
        Drain();
    }
    void Finish() {
        decoder_.End();
        Drain();
    }
    const CaptureDecoder& Decoder() const { return decoder_; }

private:
    void Drain() {
        while (decoder_.Next(frame_)) {
            const uint64_t timeNs = TimeNs(frame_.startSample);
            Forward forward(sink_, frame_);
            traffic::PutDecodedFrame(frame_.frame, timeNs, forward);
            if (following_ != nullptr) {
                following_->PutFollowing(frame_);
                continue;
            }
            for (const BusEvent& b : frame_.after) {
                // The one after a complete frame's last EOF bit came with the frame.
                if (b.kind != BusEventKind::OverloadFlag || b.cause == net::OverloadCause::LastEofBit) continue;
                traffic::TrafficEvent e;
                e.kind = traffic::EventKind::Overload;
                e.timeNs = TimeNs(b.sample);
                e.image = frame_.frame.image;
                if (frame_.fd) e.fdFrame = frame_.fdFrame.frame;
                e.startSample = b.sample;
                e.endSample = b.sample;
                sink_.Put(e);
            }
        }
    }
    uint64_t TimeNs(int64_t sample) const {
        // Beyond 2^64 ns (584 years: 37 GB of samples at 2 samples/s) the time is held at its largest.
        const double ns = static_cast<double>(sample) * kNanosecondsPerSecond / config_.sampleRate;
        return ns < kTwoTo64 ? static_cast<uint64_t>(ns) : std::numeric_limits<uint64_t>::max();
    }
    // Adds the capture's sample numbers to each event.
    class Forward final : public traffic::TrafficSink {
    public:
        Forward(traffic::TrafficSink& to, const CapturedFrame& c) : to_(to), c_(c) {}
        void Put(const traffic::TrafficEvent& event) override {
            traffic::TrafficEvent e = event;
            e.startSample = c_.startSample;
            e.endSample = c_.endSample;
            if (c_.fd) {
                e.fdFrame = c_.fdFrame.frame;
                e.decodedFields = c_.fdFrame.decodedFields;
                e.crc = c_.fdFrame.receivedCrc;
                e.crcBits = c_.fdFrame.crcBits;
                e.stuffCount = c_.fdFrame.receivedStuffCount;
            }
            to_.Put(e);
        }
        Checked Finish() override { return Succeeded(); }

    private:
        traffic::TrafficSink& to_;
        const CapturedFrame& c_;
    };

    CaptureDecoder decoder_;
    SamplingConfig config_;
    traffic::TrafficSink& sink_;
    FollowingSink* following_;
    CapturedFrame frame_;
};

}  // namespace

int RunDecode(const DecodeArgs& args) {
    if (!args.bitRate) {
        return BadInput("give the bus bit rate with --bitrate, for instance --bitrate 500k, or --bitrate auto to measure it");
    }
    const bool autoRate = capture::IsAutoBitRate(*args.bitRate);  // measured once the capture is open
    const Parsed<uint32_t> bitRate = autoRate ? Parsed<uint32_t>::Ok(0) : ParseBitRate(*args.bitRate);
    if (!bitRate) return BadInput(bitRate);
    std::optional<uint32_t> givenSampleRate;
    if (args.sampleRate) {
        const Parsed<uint32_t> sampleRate = ParseSampleRate(*args.sampleRate);
        if (!sampleRate) return BadInput(sampleRate);
        givenSampleRate = *sampleRate.value;
    }
    if (givenSampleRate && !autoRate) {
        if (const Checked enough = CheckSamplesPerBit(*givenSampleRate, *bitRate.value); !enough) return BadInput(enough);
    }
    // The receiver's bit timing: the instrument's default timing word, or
    // the one given, with the sample point and jump width given apart.
    SamplingConfig timing;
    if (args.timing) {
        const Parsed<uint16_t> word = ParseTimingWord(*args.timing);
        if (!word) return BadInput(word);
        timing = SamplingOfTimingWord(0, 0, *word.value);
    }
    if (args.samplePoint) {
        const Parsed<double> parsed = ParseSamplePoint(*args.samplePoint, "--sample-point", "87.5");
        if (!parsed) return BadInput(parsed);
        timing.samplePoint = *parsed.value;
    }
    if (args.sjw) {
        const Parsed<uint64_t> sjw = ParseNumber(*args.sjw, "--sjw", "1 (time quanta)", kMaxJumpWidth);
        if (!sjw) return BadInput(sjw);
        if (*sjw.value == 0) return BadInput(fmt::format("--sjw '{}' must be 1 to {} time quanta", *args.sjw, kMaxJumpWidth));
        timing.jumpWidth = static_cast<uint32_t>(*sjw.value);
    }
    uint32_t dataRate = 0;
    if (args.dataBitRate) {
        const Parsed<uint32_t> parsed = ParseDataBitRate(*args.dataBitRate, *bitRate.value);
        if (!parsed) return BadInput(parsed);
        dataRate = *parsed.value;
        if (autoRate) {
            return BadInput("--bitrate auto measures the shortest bits, which in an FD capture are the data phase's: "
                            "give the nominal --bitrate with --data-bitrate");
        }
        // FD's usual sample point, and that of `candev frame`'s FD captures.
        if (!args.samplePoint && !args.timing) timing.samplePoint = kFdSamplePoint;
    }
    std::optional<double> dataSamplePoint;
    if (args.dataSamplePoint) {
        const Parsed<double> parsed = ParseSamplePoint(*args.dataSamplePoint, "--data-sample-point", "70");
        if (!parsed) return BadInput(parsed);
        if (dataRate == 0) {
            return BadInput("--data-sample-point is the data phase's: give it with --data-bitrate, for instance "
                            "--data-bitrate 2M --data-sample-point 70");
        }
        dataSamplePoint = *parsed.value;
    }
    const Parsed<TrafficFormat> format = ParseTrafficFormat(args.format);
    if (!format) return BadInput(format);
    if (args.json && *format.value != TrafficFormat::Text) return BadInput("give either --json or --format, not both");

    NoteInput(args.file);
    if (const Checked distinct = CheckOutputs({{"--output", args.output}}); !distinct) return BadInput(distinct);
    Input in;
    const Checked inputOpened = OpenInput(args.file, in);
    const bool session = inputOpened && capture::LooksLikeZip(in.head.data(), in.head.size());
    if (!session) {
        // A raw capture: the channel is a bit of each byte.
        const Parsed<uint32_t> channel = ChannelOf(args.channel, nullptr);
        if (!channel) return BadInput(channel);
    }
    if (!inputOpened) return BadInput(inputOpened);
    const capture::ReadSome readMore = [&in](uint8_t* to, size_t count) { return in.Read(to, count); };
    if (!session) {
        if (const Checked kind = capture::CheckIsCapture(in.head, readMore, args.file); !kind) return BadInput(kind);
    }
    std::unique_ptr<capture::SessionReader> reader;
    if (session) {
        if (!capture::SigrokAvailable()) return BadInput(capture::kSigrokNotBuilt);
        if (!in.owned) return BadInput("a sigrok session is read from a file, not from standard input");
        Parsed<std::unique_ptr<capture::SessionReader>> opened = capture::OpenSession(args.file);
        if (!opened) return BadInput(opened);
        reader = std::move(*opened.value);
    }
    const Parsed<uint32_t> channel = ChannelOf(args.channel, reader ? &reader->Info() : nullptr);
    if (!channel) return BadInput(channel);
    uint32_t sampleRate = 0;
    if (givenSampleRate) {
        sampleRate = *givenSampleRate;
    } else if (reader && reader->Info().sampleRate != 0 && reader->Info().sampleRate <= UINT32_MAX) {
        sampleRate = static_cast<uint32_t>(reader->Info().sampleRate);
    } else {
        return BadInput("give the capture's sample rate with --sample-rate, for instance --sample-rate 100M");
    }
    uint32_t rate = *bitRate.value;
    if (autoRate) {
        EdgeSpacings edges;
        const Checked gathered = reader ? capture::GatherSessionEdges(*reader, *channel.value, edges)
                                        : capture::GatherEdges(in.head, readMore, args.file, *channel.value, edges);
        if (!gathered) return BadInput(gathered);
        const Parsed<uint32_t> measured = capture::MeasuredBitRate(edges, sampleRate);
        if (!measured) return BadInput(measured);
        rate = *measured.value;
    }
    // An FD capture's shortest edge spacings are the data phase's: no nominal rate to check them against.
    capture::BitRateWatch watch(sampleRate, rate, !autoRate && dataRate == 0);
    if (const Checked enough = CheckSamplesPerBit(sampleRate, rate); !enough) return BadInput(enough);
    SamplingConfig config = timing;
    config.sampleRate = sampleRate;
    config.bitRate = rate;
    if (dataRate != 0) {
        if (const Checked enough = CheckSamplesPerBit(sampleRate, dataRate); !enough) {
            return BadInput(fmt::format("--data-bitrate: {}", enough.error));
        }
        // The data phase's timing: the nominal one's quanta and jump width, and
        // its sample point unless given apart.
        config.dataBitRate = dataRate;
        config.dataSamplePoint = dataSamplePoint.value_or(config.samplePoint);
        config.dataQuantaPerBit = config.quantaPerBit;
        config.dataJumpWidth = config.jumpWidth;
    }
    WarnBitRateBeyondIso(config.bitRate);

    TrafficOutput output;
    const traffic::FrameFormats formats = dataRate != 0 ? traffic::FrameFormats::WithFd : traffic::FrameFormats::Classical;
    if (const Checked opened = output.Open(*format.value, args.output, formats); !opened) return BadInput(opened);
    DecodeTextWriter* text = nullptr;
    DecodeJsonWriter* json = nullptr;
    if (args.json) {
        nlohmann::ordered_json head{{"format", "candev.decode/1"}};
        SetPath(head, "file", args.file);
        head.update(nlohmann::ordered_json{{"sampleRate", sampleRate},
                                    {"bitRate", config.bitRate},
                                    {"samplePoint", config.samplePoint},
                                    {"quantaPerBit", config.quantaPerBit},
                                    {"jumpWidth", config.jumpWidth},
                                    {"dataBitRate", dataRate == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(dataRate)},
                                    {"dataSamplePoint", dataRate == 0 ? nlohmann::ordered_json()
                                                                      : nlohmann::ordered_json(config.dataSamplePoint)},
                                    {"channel", *channel.value},
                                    {"sigrokSession", reader != nullptr}});
        if (reader) SetText(head, "channelName", ChannelName(reader->Info(), *channel.value));
        auto writer = std::make_unique<DecodeJsonWriter>(output.Stream(), head, sampleRate);
        json = writer.get();
        output.SetSink(std::move(writer));
    } else if (*format.value == TrafficFormat::Text) {
        auto writer = std::make_unique<DecodeTextWriter>(output.Stream(), sampleRate);
        text = writer.get();
        output.SetSink(std::move(writer));
        const std::string name = reader ? ChannelName(reader->Info(), *channel.value) : std::string();
        const std::string where = reader ? fmt::format("channel {}{}", *channel.value, name.empty() ? "" : " (" + name + ")")
                                         : fmt::format("level = bit {} of each byte", *channel.value);
        const std::string data = dataRate == 0 ? std::string() : fmt::format(", data phase {} bit/s", dataRate);
        const std::string dataPoint =
            dataSamplePoint ? fmt::format(" (data phase {:.1f} %)", *dataSamplePoint * kPercent) : std::string();
        const std::string head = fmt::format("{}: {} samples/s{}\n{} bit/s{}, sample point {:.1f} %{}, {}\n", args.file,
                                             sampleRate, reader ? ", sigrok session" : "", config.bitRate, data,
                                             config.samplePoint * kPercent, dataPoint, where);
        std::fputs(head.c_str(), output.Stream());
    }

    std::optional<JsonLinesFollowing> lines;
    if (!args.json && *format.value == TrafficFormat::Jsonl) lines.emplace(output.Stream(), sampleRate);
    FollowingSink* following = text != nullptr ? static_cast<FollowingSink*>(text)
                               : json != nullptr ? static_cast<FollowingSink*>(json)
                               : lines ? &*lines : nullptr;
    Pipeline pipeline(config, output.Sink(), following);
    std::vector<uint8_t> levels;
    Checked read = Succeeded();
    if (reader) {
        const uint32_t unit = reader->Info().unitSize;
        const uint32_t byte = *channel.value / 8;
        const uint32_t bit = *channel.value % 8;
        read = reader->ReadSamples([&](const uint8_t* samples, size_t count) {
            if (unit == 1) {
                // One byte per sample: the inflated bytes go straight into the channel extraction.
                watch.FeedChannel(samples, count, bit);
                pipeline.TakeChannel(samples, count, bit);
                return;
            }
            levels.resize(count);
            for (size_t i = 0; i < count; ++i) levels[i] = static_cast<uint8_t>(samples[i * unit + byte] >> bit & 1u);
            watch.Feed(levels.data(), count);
            pipeline.Take(levels.data(), count);
        });
    } else {
        watch.FeedChannel(in.head.data(), in.head.size(), *channel.value);
        pipeline.TakeChannel(in.head.data(), in.head.size(), *channel.value);
        for (;;) {
            // Straight into the decoder's own buffer: no copy on the way.
            uint8_t* space = pipeline.Space(kReadChunk);
            const long got = in.Read(space, kReadChunk);
            if (got < 0) read = Checked::Fail(fmt::format("cannot read '{}': {}", args.file, std::strerror(errno)));
            if (got <= 0) break;
            watch.FeedChannel(space, static_cast<size_t>(got), *channel.value);
            pipeline.CommitChannel(static_cast<size_t>(got), *channel.value);
        }
    }
    if (!read) {
        // A file written keeps what it held: this run's output is incomplete.
        output.Discard();
        return BadInput(read);
    }
    pipeline.Finish();
    watch.Finish();
    const bool neverIdle = pipeline.Decoder().WaitingForIdle();
    if (text != nullptr) text->SetLength(pipeline.Decoder().SamplesFed(), neverIdle);
    if (json != nullptr) json->SetLength(pipeline.Decoder().SamplesFed(), neverIdle);
    if (const Checked closed = output.Close(); !closed) return BadInput(closed);
    return kExitOk;
}

}  // namespace candev::cli
