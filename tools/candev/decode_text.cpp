#include "decode_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "describe.h"
#include "fd_frame_render.h"
#include "frame_notation.h"
#include "frame_report.h"
#include "line_output.h"
#include "synth/fd_crc.h"
#include "synth/frame_image.h"

namespace candev::cli {

namespace {

constexpr uint64_t kCentiMicrosecondsPerSecond = 100000000;
constexpr uint64_t kCentiPerUnit = 100;
constexpr size_t kErrorLabelWidth = 9;

// The sample's time in microseconds with two decimals, rounded half up, in
// whole numbers: a frame line costs no floating-point formatting.
uint64_t CentiMicroseconds(int64_t sample, uint32_t sampleRate) {
    // Whole seconds apart, so that no product overflows however long the capture.
    const auto s = static_cast<uint64_t>(sample < 0 ? 0 : sample);
    const uint64_t rate = sampleRate;
    return s / rate * kCentiMicrosecondsPerSecond + (s % rate * kCentiMicrosecondsPerSecond * 2 + rate) / (2 * rate);
}

std::string Microseconds(int64_t sample, uint32_t sampleRate) {
    const uint64_t centi = CentiMicroseconds(sample, sampleRate);
    return fmt::format("{}.{:02}", centi / kCentiPerUnit, centi % kCentiPerUnit);
}

// The digits of a frame's two lines, written straight into the line: a
// capture holds tens of thousands of frames a second of bus time.
constexpr uint64_t kDecimalBase = 10;
constexpr size_t kMostDigits = 20;  // of a 64-bit number

void AppendDecimal(std::string& out, uint64_t value) {
    char digits[kMostDigits];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % kDecimalBase);
        value /= kDecimalBase;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

void AppendSigned(std::string& out, int64_t value) {
    if (value < 0) {
        out += '-';
        AppendDecimal(out, uint64_t{0} - static_cast<uint64_t>(value));
        return;
    }
    AppendDecimal(out, static_cast<uint64_t>(value));
}

void AppendMicroseconds(std::string& out, int64_t sample, uint32_t sampleRate) {
    const uint64_t centi = CentiMicroseconds(sample, sampleRate);
    AppendDecimal(out, centi / kCentiPerUnit);
    out += '.';
    out += static_cast<char>('0' + centi % kCentiPerUnit / kDecimalBase);
    out += static_cast<char>('0' + centi % kDecimalBase);
}

constexpr uint32_t kCrcDigits = 4;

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
    std::string& text = line_;
    text.clear();
    text += "frame ";
    AppendDecimal(text, frames_);
    text += "  samples ";
    AppendSigned(text, e.startSample);
    text += '-';
    AppendSigned(text, e.endSample);
    text += " (";
    AppendMicroseconds(text, e.startSample, sampleRate_);
    text += '-';
    AppendMicroseconds(text, e.endSample, sampleRate_);
    text += " us)\n";
    if (e.kind == EventKind::Frame && traffic::IsFd(e)) {
        // The FD CRC (17 or 21 bits) and the stuff count matched.
        const std::string checks = fmt::format("CRC-{} 0x{:0{}X} ok, stuff count {} ok", e.crcBits, e.crc,
                                               (e.crcBits + 3) / 4, StuffCountOfField(e.stuffCount));
        text += fmt::format("  {}  {}, {}{}{}\n", FormatFdFrame(*e.fdFrame), FdFrameKindName(*e.fdFrame), checks,
                            e.acknowledged ? ", acknowledged" : ", not acknowledged",
                            e.overload ? ", overload (dominant last EOF bit)" : "");
    } else if (e.kind == EventKind::Frame) {
        text += "  ";
        AppendFrame(text, e.image);
        text += IsExtended(e.image.data()) ? "  extended " : "  standard ";
        text += IsRemote(e.image.data()) ? "remote frame, CRC 0x" : "data frame, CRC 0x";
        AppendHex(text, e.crc, kCrcDigits);
        text += e.acknowledged ? " ok, acknowledged" : " ok, not acknowledged";
        if (e.overload) text += ", overload (dominant last EOF bit)";
        text += '\n';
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
