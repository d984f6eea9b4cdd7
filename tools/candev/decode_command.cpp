// candev decode: every frame and error in a capture of one byte per sample,
// the virtual instrument's segment format or a logic analyser's raw export.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "describe.h"
#include "frame_notation.h"
#include "frame_report.h"
#include "receiver/sampled_decoder.h"

namespace candev::cli {

namespace {

constexpr uint32_t kMaxChannel = 7;
constexpr uint32_t kMinSamplesPerBit = 2;
constexpr double kPercent = 100.0;
constexpr double kMicrosecondsPerSecond = 1e6;

// The whole file, or an error message.
Parsed<std::vector<uint8_t>> ReadAll(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return Parsed<std::vector<uint8_t>>::Fail(fmt::format("cannot read '{}': {}", path, std::strerror(errno)));
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return Parsed<std::vector<uint8_t>>::Fail(
            fmt::format("cannot read '{}': {}", path, std::strerror(errno != 0 ? errno : EIO)));
    }
    return Parsed<std::vector<uint8_t>>::Ok(std::move(bytes));
}

double Microseconds(int64_t sample, uint32_t sampleRate) {
    return static_cast<double>(sample) * kMicrosecondsPerSecond / sampleRate;
}

std::string FrameLine(size_t number, const CapturedFrame& c, uint32_t sampleRate) {
    const DecodedFrame& f = c.frame;
    std::string head = fmt::format("frame {}  samples {}-{} ({:.2f}-{:.2f} us)", number, c.startSample, c.endSample,
                                   Microseconds(c.startSample, sampleRate), Microseconds(c.endSample, sampleRate));
    constexpr size_t kErrorLabelWidth = 9;
    if (f.state == DecodeState::Complete) {
        return head + fmt::format("\n  {}  {}, CRC 0x{:04X} ok{}{}\n", FormatFrame(f.image), FrameKindName(f.image),
                                  f.receivedCrc, f.acknowledged ? ", acknowledged" : ", not acknowledged",
                                  f.overload ? ", overload (dominant last EOF bit)" : "");
    }
    if (f.state == DecodeState::Failed) {
        std::string body = ErrorText(f.error);
        if ((f.decodedFields & ID_BASE) != 0) body += fmt::format(", identifier {}", IdentifierText(f.image));
        return head + "\n" + Labelled("  error:", kErrorLabelWidth, body);
    }
    return head + "\n  cut off by the end of the capture\n";
}

}  // namespace

int RunDecode(const DecodeArgs& args) {
    if (!args.bitRate) return BadInput("give the bus bit rate with --bitrate, for instance --bitrate 500k");
    if (!args.sampleRate) return BadInput("give the capture's sample rate with --sample-rate, for instance --sample-rate 100M");
    const Parsed<uint32_t> bitRate = ParseBitRate(*args.bitRate);
    if (!bitRate) return BadInput(bitRate.error);
    const Parsed<uint32_t> sampleRate = ParseSampleRate(*args.sampleRate);
    if (!sampleRate) return BadInput(sampleRate.error);
    if (*sampleRate.value / kMinSamplesPerBit < *bitRate.value) {
        return BadInput(fmt::format("sample rate {} is below twice the bit rate {}; a capture needs at least 2 samples "
                                    "per bit",
                                    *sampleRate.value, *bitRate.value));
    }
    uint32_t channel = 0;
    if (args.channel) {
        const Parsed<uint64_t> parsed = ParseNumber(*args.channel, "--channel", "0 (bit 0 of each byte)", kMaxChannel);
        if (!parsed) return BadInput(parsed.error);
        channel = static_cast<uint32_t>(*parsed.value);
    }
    SamplingConfig config{*sampleRate.value, *bitRate.value, kDefaultSamplePoint};
    if (args.samplePoint) {
        const Parsed<uint64_t> parsed = ParseNumber(*args.samplePoint, "--sample-point", "87 (percent of the bit)", 99);
        if (!parsed || *parsed.value == 0) {
            return BadInput(fmt::format("--sample-point '{}' must be a percentage 1..99 of the bit, for instance 87",
                                        *args.samplePoint));
        }
        config.samplePoint = static_cast<double>(*parsed.value) / kPercent;
    }
    const Parsed<std::vector<uint8_t>> file = ReadAll(args.file);
    if (!file) return BadInput(file.error);

    // Bit `channel` of every byte is the bus level: 0/1 bytes and logic
    // analysers' one-byte-per-sample exports alike.
    std::vector<uint8_t> levels(file.value->size());
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>((*file.value)[i] >> channel & 1u);

    const std::vector<CapturedFrame> frames =
        DecodeCapture(levels.data(), static_cast<int64_t>(levels.size()), config);
    std::string text = fmt::format(
        "{}: {} samples at {} samples/s ({:.2f} us)\n{} bit/s, sample point {:.1f} %, level = bit {} of each byte\n",
        args.file, levels.size(), config.sampleRate, Microseconds(static_cast<int64_t>(levels.size()), config.sampleRate),
        config.bitRate, config.samplePoint * kPercent, channel);
    size_t errors = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        text += FrameLine(i + 1, frames[i], config.sampleRate);
        if (frames[i].frame.state != DecodeState::Complete) ++errors;
    }
    text += fmt::format("{} frame{}: {} without error, {} with an error or cut off\n", frames.size(),
                        frames.size() == 1 ? "" : "s", frames.size() - errors, errors);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace candev::cli
