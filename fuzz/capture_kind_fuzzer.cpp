// What decode tells of a file's first bytes, and the bit time their edges
// give, on any bytes. Checks: no read outside the bytes; a message exactly
// when they are no capture, one line of valid UTF-8 naming the file; a text
// kind only for bytes free of the control bytes every 0/1 capture holds;
// and the edges counted and measured alike fed whole or in chunks of any
// size, on any bit of each byte, the bit time between one sample and the
// longest spacing, from spacings the edges gave.
//
// Input: one byte choosing the channel (bits 0-2) and the chunk size (bits
// 3-7), then the bytes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture_files/capture_kind.h"
#include "fuzz_check.h"
#include "receiver/bit_rate_estimate.h"
#include "safe_text.h"

namespace {

using namespace candev;

bool IsTextKind(capture::InputKind kind) {
    return kind != capture::InputKind::Samples && kind != capture::InputKind::Pcap &&
           kind != capture::InputKind::Pcapng && kind != capture::InputKind::Compressed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint32_t channel = data[0] & 7u;
    const std::size_t chunk = 1 + (data[0] >> 3) * 97u;
    // A copy of exactly the bytes' length, so a read past the end is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);

    const capture::InputKind kind = capture::KindOf(bytes.data(), bytes.size());
    const std::optional<std::string> message = capture::NotACapture(bytes.data(), bytes.size(), "f\x01.bin");
    FUZZ_CHECK(message.has_value() == (kind != capture::InputKind::Samples));
    if (message) {
        FUZZ_CHECK(message->rfind("'f?.bin' looks like ", 0) == 0);
        FUZZ_CHECK(message->find('\n') == std::string::npos);
        FUZZ_CHECK(cli::IsUtf8(*message));
    }
    if (IsTextKind(kind)) {
        const std::size_t looked = std::min(bytes.size(), capture::kKindHeadBytes);
        FUZZ_CHECK(std::none_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(looked),
                                [](uint8_t b) { return b == 0 || b == 1 || b == 0xFF; }));
    }

    EdgeSpacings whole;
    whole.FeedChannel(bytes.data(), bytes.size(), channel);
    EdgeSpacings pieces;
    std::vector<uint8_t> levels(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) levels[i] = static_cast<uint8_t>(bytes[i] >> channel & 1u);
    for (std::size_t at = 0; at < levels.size(); at += chunk) pieces.Feed(levels.data() + at, std::min(chunk, levels.size() - at));
    FUZZ_CHECK(whole.Count() == pieces.Count() && whole.SamplesSeen() == bytes.size());
    FUZZ_CHECK(whole.Count() <= kBitRateSpacingsWanted);
    const std::optional<BitTimeMeasurement> m = whole.Measure();
    const std::optional<BitTimeMeasurement> p = pieces.Measure();
    FUZZ_CHECK(m.has_value() == p.has_value());
    if (m) {
        FUZZ_CHECK(m->samplesPerBit == p->samplesPerBit && m->spacings == p->spacings);
        FUZZ_CHECK(m->spacings >= 1 && m->spacings <= whole.Count());
        FUZZ_CHECK(m->samplesPerBit >= 0.5 && m->samplesPerBit <= static_cast<double>(bytes.size()));
        const std::optional<uint32_t> standard = StandardBitRateNear(1e7 / m->samplesPerBit);
        if (standard) FUZZ_CHECK(std::abs(1e7 / m->samplesPerBit - *standard) <= kBitRateTolerance * *standard);
    }
    return 0;
}
