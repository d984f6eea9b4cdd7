// What a file handed to `candev decode` holds, told from its first few KiB:
// samples (raw bytes, whatever their channels carry), or a file of another
// kind (a traffic log, a waveform, JSON, compressed data, text) that decode
// must refuse, with the tool that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace candev::capture {

// The bytes looked at: enough for any header below, little enough to read
// before a streamed capture's first frame.
inline constexpr size_t kKindHeadBytes = 4096;

enum class InputKind : uint8_t {
    Samples,      // anything not clearly one of the others: decoded
    CandumpLog,   // can-utils: "(1703462400.000040) can0 123#1122" or candump's screen lines
    AscLog,       // Vector ASC: "date ...", "base hex  timestamps absolute"
    Vcd,          // a value change dump: "$date", "$timescale", "$var", ...
    Pcap,         // libpcap's file header, either byte order, micro- or nanoseconds
    Pcapng,       // a section header block
    Scenario,     // JSON with "nodes": candev scenario's format
    CandevJson,   // the tool's own --json output ("format": "candev.decode/1", ...)
    JsonLines,    // one JSON object per line (--format jsonl)
    Json,         // other JSON
    Markup,       // an SVG picture (candev frame --svg), or other XML or HTML
    Csv,          // comma-separated values with a header (a logic analyser's text export)
    Compressed,   // gzip, xz, zstd or bzip2
    Text,         // other text: lines of printable characters, no samples
};

// The kind of a file whose first bytes are head (count of them; bytes past
// kKindHeadBytes are not looked at). Conservative: a genuine capture (0/1
// bytes, 0x00/0xFF, a logic analyser's multi-channel bytes) is Samples, and
// so is anything too short to tell.
InputKind KindOf(const uint8_t* head, size_t count);

// Why decode refuses the file named shown, in one line: what it looks like
// and which command or tool reads it; nullopt when it is Samples.
std::optional<std::string> NotACapture(const uint8_t* head, size_t count, std::string_view shown);

}  // namespace candev::capture
