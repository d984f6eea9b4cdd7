#include "decode_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "describe.h"
#include "fd_frame_render.h"
#include "frame_notation.h"
#include "frame_report.h"
#include "line_output.h"
#include "synth/fd_crc.h"

namespace candev::cli {

namespace {

constexpr uint64_t kCentiMicrosecondsPerSecond = 100000000;
constexpr uint64_t kCentiPerUnit = 100;
constexpr size_t kErrorLabelWidth = 9;

// The sample's time in microseconds with two decimals, rounded half up, in
// whole numbers: a frame line costs no floating-point formatting.
std::string Microseconds(int64_t sample, uint32_t sampleRate) {
    // Whole seconds apart, so that no product overflows however long the capture.
    const auto s = static_cast<uint64_t>(sample < 0 ? 0 : sample);
    const uint64_t rate = sampleRate;
    const uint64_t centi =
        s / rate * kCentiMicrosecondsPerSecond + (s % rate * kCentiMicrosecondsPerSecond * 2 + rate) / (2 * rate);
    return fmt::format("{}.{:02}", centi / kCentiPerUnit, centi % kCentiPerUnit);
}

constexpr size_t kBitsLabelWidth = 16;
constexpr uint32_t kActiveFlagBits = 6;
constexpr uint32_t kSuperposedFlagBits = 12;

std::string FlagText(uint32_t bits) {
    if (bits == 0) return "the bus stayed recessive (passive flags only)";
    if (bits == kActiveFlagBits) return "6 dominant bits (one flag)";
    if (bits <= kSuperposedFlagBits && bits > kActiveFlagBits) return fmt::format("{} dominant bits (superposed flags)", bits);
    if (bits > kStuckFlagBits) return fmt::format("over {} dominant bits: the bus stays dominant", kStuckFlagBits);
    return fmt::format("{} dominant bit{}", bits, bits == 1 ? "" : "s");
}

const char* CauseText(net::OverloadCause cause) {
    switch (cause) {
        case net::OverloadCause::LastEofBit: return "dominant last EOF bit";
        case net::OverloadCause::Intermission: return "dominant intermission bit";
        case net::OverloadCause::DelimiterLastBit: return "dominant last delimiter bit";
    }
    return "?";
}

std::string BitsLabel(int32_t first, int32_t last) {
    return last > first ? fmt::format("  bits {}-{}", first, last) : fmt::format("  bit {}", first);
}

}  // namespace

bool TellsMore(const CapturedFrame& captured) {
    for (const BusEvent& b : captured.after) {
        if (b.kind != BusEventKind::Intermission && b.kind != BusEventKind::BusIdle) return true;
    }
    return false;
}

void DecodeTextWriter::PutFollowing(const CapturedFrame& c) {
    if (!TellsMore(c)) return;
    std::string text;
    for (size_t i = 0; i < c.after.size(); ++i) {
        const BusEvent& b = c.after[i];
        if (b.kind == BusEventKind::BusIdle) continue;
        const int32_t next = i + 1 < c.after.size() ? c.after[i + 1].position : c.endPosition;
        std::string what;
        switch (b.kind) {
            case BusEventKind::Error:
                what = fmt::format("{} error (delimiter bit {})", ErrorKindName(b.error.kind), b.error.tag.index);
                break;
            case BusEventKind::ErrorFlag: what = fmt::format("error flag: {}", FlagText(b.bits)); break;
            case BusEventKind::ErrorDelimiter: what = "error delimiter"; break;
            case BusEventKind::OverloadFlag:
                what = fmt::format("overload flag ({}): {}", CauseText(b.cause), FlagText(b.bits));
                break;
            case BusEventKind::OverloadDelimiter: what = "overload delimiter"; break;
            case BusEventKind::Intermission: {
                const bool idle = i + 1 < c.after.size() && c.after[i + 1].kind == BusEventKind::BusIdle;
                const bool cut = !idle && i + 1 == c.after.size() && next <= b.position;
                what = idle ? "intermission, then the bus is idle"
                            : cut ? "intermission" : "intermission, then a start of frame";
                break;
            }
            case BusEventKind::BusIdle: break;
        }
        const bool single = b.kind == BusEventKind::Error;
        const int32_t last = single ? b.position : std::max(b.position, next - 1);
        text += Labelled(BitsLabel(b.position, last), kBitsLabelWidth, what);
    }
    out_.Write(text);
}

DecodeTextWriter::DecodeTextWriter(std::FILE* file, uint32_t sampleRate) : out_(file), sampleRate_(sampleRate) {}

void DecodeTextWriter::Put(const traffic::TrafficEvent& e) {
    using traffic::EventKind;
    if (e.kind == EventKind::Overload) return;  // told on the frame's own line
    ++frames_;
    if (e.kind != EventKind::Frame) ++errors_;
    std::string text = fmt::format("frame {}  samples {}-{} ({}-{} us)\n", frames_, e.startSample,
                                   e.endSample, Microseconds(e.startSample, sampleRate_),
                                   Microseconds(e.endSample, sampleRate_));
    if (e.kind == EventKind::Frame && traffic::IsFd(e)) {
        // The FD CRC (17 or 21 bits) and the stuff count matched.
        const std::string checks = fmt::format("CRC-{} 0x{:0{}X} ok, stuff count {} ok", e.crcBits, e.crc,
                                               (e.crcBits + 3) / 4, StuffCountOfField(e.stuffCount));
        text += fmt::format("  {}  {}, {}{}{}\n", FormatFdFrame(*e.fdFrame), FdFrameKindName(*e.fdFrame), checks,
                            e.acknowledged ? ", acknowledged" : ", not acknowledged",
                            e.overload ? ", overload (dominant last EOF bit)" : "");
    } else if (e.kind == EventKind::Frame) {
        text += fmt::format("  {}  {}, CRC 0x{:04X} ok{}{}\n", FormatFrame(e.image), FrameKindName(e.image), e.crc,
                            e.acknowledged ? ", acknowledged" : ", not acknowledged",
                            e.overload ? ", overload (dominant last EOF bit)" : "");
    } else if (e.kind == EventKind::Error) {
        std::string body = ErrorText(e.error);
        if ((e.decodedFields & ID_BASE) != 0) body += fmt::format(", identifier {}", IdentifierText(e.image));
        text += Labelled("  error:", kErrorLabelWidth, body);
    } else {
        text += "  cut off by the end of the capture\n";
    }
    out_.Write(text);
}

Checked DecodeTextWriter::Finish() {
    std::string text = fmt::format("{} samples ({} us); {} frame{}: {} without error, {} with an error or cut off\n",
                                   samples_, Microseconds(samples_, sampleRate_), frames_, frames_ == 1 ? "" : "s",
                                   frames_ - errors_, errors_);
    if (neverIdle_) {
        text += "hint: after its last error the bus never stayed recessive for 11 bit times; is this the right "
                "channel, and is dominant 0 (not inverted)?\n";
    }
    out_.Write(text);
    return out_.Finish();
}

void DecodeTextWriter::SetLength(int64_t samples, bool neverIdle) {
    samples_ = samples;
    neverIdle_ = neverIdle;
}

}  // namespace candev::cli
