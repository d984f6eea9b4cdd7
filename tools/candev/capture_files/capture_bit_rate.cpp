#include "capture_bit_rate.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture_kind.h"
#include "cli_options.h"
#include "sigrok_session.h"

namespace candev::capture {

namespace {

constexpr size_t kGatherChunk = size_t{1} << 16;
constexpr size_t kKindSettledBytes = 256;
constexpr double kPercent = 100.0;
constexpr double kMinSamplesPerBit = 2;
constexpr uint32_t kBitsPerByte = 8;
constexpr const char* kGiveIt = "give it with --bitrate, for instance --bitrate 500k";

cli::Checked ReadFailed(const std::string& path) {
    return cli::Checked::Fail(fmt::format("cannot read '{}': {}", path, std::strerror(errno)));
}

// Reads on into head until it holds size bytes, or, once it holds settled,
// until a read finds fewer bytes there than asked for (a pipe holding no
// more yet); false at the input's end.
cli::Parsed<bool> ReadUpTo(std::vector<uint8_t>& head, size_t size, const ReadSome& read, const std::string& path,
                           size_t settled) {
    size_t have = head.size();
    head.resize(std::max(size, have));
    bool more = true;
    while (have < size) {
        const long got = read(head.data() + have, size - have);
        if (got < 0) {
            head.resize(have);
            return cli::Parsed<bool>::Fail(ReadFailed(path).error);
        }
        if (got == 0) {
            more = false;
            break;
        }
        const bool shortRead = static_cast<size_t>(got) < size - have;
        have += static_cast<size_t>(got);  // got <= size - have
        if (shortRead && have >= settled) break;
    }
    head.resize(have);
    return cli::Parsed<bool>::Ok(more);
}

std::string SpacingsText(const BitTimeMeasurement& m) {
    return fmt::format("{:.2f} samples per bit over {} edge spacings", m.samplesPerBit, m.spacings);
}

}  // namespace

bool IsAutoBitRate(std::string_view text) { return text == "auto"; }

cli::Checked CheckIsCapture(std::vector<uint8_t>& head, const ReadSome& read, const std::string& path) {
    // A stream's first frame is not held up: what it holds already is enough to tell.
    const cli::Parsed<bool> got = ReadUpTo(head, kKindHeadBytes, read, path, kKindSettledBytes);
    if (!got) return cli::Checked::Fail(got.error);
    if (const std::optional<std::string> why = NotACapture(head.data(), head.size(), path)) return cli::Checked::Fail(*why);
    return cli::Succeeded();
}

cli::Checked GatherEdges(std::vector<uint8_t>& head, const ReadSome& read, const std::string& path, uint32_t channel,
                         EdgeSpacings& edges) {
    edges.FeedChannel(head.data(), head.size(), channel);
    while (!edges.Full() && head.size() < kAutoBitRatePrefixBytes) {
        const size_t from = head.size();
        const cli::Parsed<bool> more =
            ReadUpTo(head, std::min(from + kGatherChunk, kAutoBitRatePrefixBytes), read, path, kAutoBitRatePrefixBytes);
        if (!more) return cli::Checked::Fail(more.error);
        edges.FeedChannel(head.data() + from, head.size() - from, channel);
        if (!*more.value) break;
    }
    return cli::Succeeded();
}

cli::Checked GatherSessionEdges(SessionReader& reader, uint32_t channel, EdgeSpacings& edges) {
    const uint32_t unit = reader.Info().unitSize;
    const uint32_t byte = channel / kBitsPerByte;
    const uint32_t bit = channel % kBitsPerByte;
    std::vector<uint8_t> levels;
    // The session is read to its end (its reader cannot stop early); what
    // follows the edges wanted is passed over.
    return reader.ReadSamples([&](const uint8_t* samples, size_t count) {
        if (edges.Full()) return;
        levels.resize(count);
        for (size_t i = 0; i < count; ++i) levels[i] = static_cast<uint8_t>(samples[i * unit + byte] >> bit & 1u);
        edges.Feed(levels.data(), count);
    });
}

cli::Parsed<uint32_t> MeasuredBitRate(const EdgeSpacings& edges, uint32_t sampleRate) {
    using Result = cli::Parsed<uint32_t>;
    const std::optional<BitTimeMeasurement> m = edges.Measure();
    if (!m && edges.Count() < kBitRateSpacingsNeeded) {
        return Result::Fail(fmt::format("--bitrate auto: {} edge spacings in the first {} samples, too few to measure the "
                                        "bit rate (at least {}: a quiet bus, or the wrong --channel?); {}",
                                        edges.Count(), edges.SamplesSeen(), kBitRateSpacingsNeeded, kGiveIt));
    }
    if (!m) {
        return Result::Fail(fmt::format("--bitrate auto: no spacing recurs among the {} edge spacings in the first {} "
                                        "samples, so they give no bit time (the wrong --channel?); {}",
                                        edges.Count(), edges.SamplesSeen(), kGiveIt));
    }
    if (!(m->samplesPerBit >= kMinSamplesPerBit)) {
        return Result::Fail(fmt::format("--bitrate auto: the edges give {}, below the 2 samples per bit a capture "
                                        "needs (a --sample-rate too low, or the wrong --channel?); {}",
                                        SpacingsText(*m), kGiveIt));
    }
    const double measured = sampleRate / m->samplesPerBit;
    if (!(measured >= 1 && measured <= cli::kMaxBitRate)) {
        return Result::Fail(fmt::format("--bitrate auto: the edges give {:.0f} bit/s, beyond the 1 to {} bit/s candev "
                                        "decodes; {}",
                                        measured, cli::kMaxBitRate, kGiveIt));
    }
    const std::optional<uint32_t> standard = StandardBitRateNear(measured);
    // In 1 .. kMaxBitRate, checked above: the rounded rate fits.
    const uint32_t rate = standard ? *standard : static_cast<uint32_t>(std::lround(measured));
    const std::string choice =
        standard ? fmt::format("decoding at {} bit/s, the standard rate within {:.0f} %", rate, kBitRateTolerance * kPercent)
                 : fmt::format("no standard rate within {:.0f} %, decoding at {} bit/s", kBitRateTolerance * kPercent, rate);
    std::fputs(fmt::format("candev: --bitrate auto: the capture's edges give {:.0f} bit/s ({} in the first {} "
                           "samples); {}\n",
                           measured, SpacingsText(*m), edges.SamplesSeen(), choice)
                   .c_str(),
               stderr);
    return Result::Ok(rate);
}

std::string ContradictionOf(const EdgeSpacings& edges, uint32_t sampleRate, uint32_t stated) {
    const std::optional<BitTimeMeasurement> m = edges.Measure();
    if (!m || !(m->samplesPerBit >= kMinSamplesPerBit) || stated == 0) return {};
    const double measured = sampleRate / m->samplesPerBit;
    const double off = std::abs(stated - measured) / measured;
    if (off <= kBitRateTolerance) return {};
    const std::optional<uint32_t> standard = StandardBitRateNear(measured);
    return fmt::format("--bitrate {} is {:.1f} % off the {:.0f} bit/s the capture's edges give ({}{}); decoding at {} "
                       "bit/s as given (--bitrate auto decodes at the measured rate)",
                       stated, off * kPercent, measured, SpacingsText(*m),
                       standard ? fmt::format(": the standard {} bit/s", *standard) : std::string(), stated);
}

void BitRateWatch::Feed(const uint8_t* levels, size_t count) {
    if (done_) return;
    edges_.Feed(levels, count);
    CheckWhenFull();
}

void BitRateWatch::FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel) {
    if (done_) return;
    edges_.FeedChannel(bytes, count, channel);
    CheckWhenFull();
}

void BitRateWatch::CheckWhenFull() {
    if (edges_.Full()) Finish();
}

void BitRateWatch::Finish() {
    if (done_) return;
    done_ = true;
    if (const std::string warning = ContradictionOf(edges_, sampleRate_, stated_); !warning.empty()) {
        cli::PrintWarnings({warning});
    }
}

}  // namespace candev::capture
