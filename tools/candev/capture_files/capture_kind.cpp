#include "capture_kind.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "safe_text.h"

namespace candev::capture {

namespace {

constexpr size_t kPcapHeadBytes = 8;     // magic, then the major version
constexpr uint16_t kPcapMajorVersion = 2;
constexpr uint32_t kPcapMicroMagic = 0xA1B2C3D4;
constexpr uint32_t kPcapNanoMagic = 0xA1B23C4D;
constexpr size_t kPcapngHeadBytes = 12;  // block type, length, byte-order magic
constexpr uint32_t kPcapngSectionBlock = 0x0A0D0D0A;
constexpr uint32_t kPcapngByteOrderMagic = 0x1A2B3C4D;
constexpr size_t kPcapngByteOrderAt = 8;
constexpr uint8_t kGzipFlagsReserved = 0xE0;
constexpr size_t kBzip2HeadBytes = 10;
constexpr size_t kMinTextBytes = 16;      // shorter text is left as samples: too little to tell
constexpr size_t kMaxMeanLineBytes = 256; // text has a line break at least this often
constexpr size_t kShownLineBytes = 40;
constexpr size_t kShownNameBytes = 32;
constexpr size_t kShownPathBytes = 160;
constexpr size_t kMaxUtf8Sequence = 4;
constexpr unsigned char kDelete = 0x7F;

std::string_view Head(const uint8_t* head, size_t count) {
    return {reinterpret_cast<const char*>(head), std::min(count, kKindHeadBytes)};
}

uint8_t At(std::string_view h, size_t i) { return static_cast<uint8_t>(h[i]); }

uint32_t Le32(std::string_view h, size_t at) {
    return uint32_t{At(h, at)} | uint32_t{At(h, at + 1)} << 8 | uint32_t{At(h, at + 2)} << 16 |
           uint32_t{At(h, at + 3)} << 24;
}
uint32_t Be32(std::string_view h, size_t at) {
    return uint32_t{At(h, at)} << 24 | uint32_t{At(h, at + 1)} << 16 | uint32_t{At(h, at + 2)} << 8 |
           uint32_t{At(h, at + 3)};
}
uint16_t Le16(std::string_view h, size_t at) { return static_cast<uint16_t>(At(h, at) | At(h, at + 1) << 8); }
uint16_t Be16(std::string_view h, size_t at) { return static_cast<uint16_t>(At(h, at) << 8 | At(h, at + 1)); }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

bool IsPcap(std::string_view h) {
    if (h.size() < kPcapHeadBytes) return false;
    const uint32_t le = Le32(h, 0);
    if (le == kPcapMicroMagic || le == kPcapNanoMagic) return Le16(h, 4) == kPcapMajorVersion;
    const uint32_t be = Be32(h, 0);
    if (be == kPcapMicroMagic || be == kPcapNanoMagic) return Be16(h, 4) == kPcapMajorVersion;
    return false;
}

bool IsPcapng(std::string_view h) {
    if (h.size() < kPcapngHeadBytes || Be32(h, 0) != kPcapngSectionBlock) return false;
    return Le32(h, kPcapngByteOrderAt) == kPcapngByteOrderMagic || Be32(h, kPcapngByteOrderAt) == kPcapngByteOrderMagic;
}

struct Compression {
    const char* name;
    const char* reader;  // the command that writes the data out uncompressed
};

std::optional<Compression> CompressionOf(std::string_view h) {
    using namespace std::string_view_literals;
    if (h.size() >= 4 && StartsWith(h, "\x1F\x8B\x08"sv) && (At(h, 3) & kGzipFlagsReserved) == 0) {
        return Compression{"gzip", "zcat"};
    }
    if (StartsWith(h, "\xFD" "7zXZ\0"sv)) return Compression{"xz", "xzcat"};
    if (StartsWith(h, "\x28\xB5\x2F\xFD"sv)) return Compression{"zstd", "zstdcat"};
    // "BZh", the block size 1..9, then a block's or the end's magic number.
    if (h.size() >= kBzip2HeadBytes && StartsWith(h, "BZh") && h[3] >= '1' && h[3] <= '9' &&
        (h.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || h.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv)) {
        return Compression{"bzip2", "bzcat"};
    }
    return std::nullopt;
}

// The head without a UTF-8 sequence cut off at its end.
std::string_view WholeSequences(std::string_view h) {
    for (size_t back = 1; back < kMaxUtf8Sequence && back <= h.size(); ++back) {
        const uint8_t c = At(h, h.size() - back);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (c >= 0xC2 && c <= 0xF4) {  // a lead byte; others fail as UTF-8 where they stand
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > back) return h.substr(0, h.size() - back);
        }
        break;
    }
    return h;
}

// Printable text in UTF-8: no control characters but tab, line feed and
// carriage return. A capture's bytes never are: 0/1 and 0x00/0xFF samples
// fail at once, and multi-channel bytes would need line feeds among
// printable bytes only.
bool IsText(std::string_view h) {
    if (h.empty()) return false;
    const std::string_view whole = WholeSequences(h);
    for (const char ch : whole) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < ' ' && c != '\t' && c != '\n' && c != '\r') || c == kDelete) return false;
    }
    return cli::IsUtf8(whole);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The text after a byte-order mark and white space.
std::string_view Content(std::string_view h) {
    using namespace std::string_view_literals;
    if (StartsWith(h, "\xEF\xBB\xBF"sv)) h.remove_prefix(3);
    while (!h.empty() && IsSpace(h.front())) h.remove_prefix(1);
    return h;
}

// The lines of text, each without its line break; the last one only when
// the text ends in a line break (it may be cut off otherwise).
std::vector<std::string_view> CompleteLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', at)) {
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string_view FirstLine(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A word of the line from at on: the characters up to white space.
std::string_view Word(std::string_view line, size_t& at) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsSpace(line[at])) ++at;
    return line.substr(start, at - start);
}

bool AllOf(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

// "(1703462400.000040)": candump's time stamp.
bool IsTimeStamp(std::string_view word) {
    if (word.size() < 4 || word.front() != '(' || word.back() != ')') return false;
    const std::string_view inside = word.substr(1, word.size() - 2);
    const size_t point = inside.find('.');
    return point != std::string_view::npos && AllOf(inside.substr(0, point), IsDigit) &&
           AllOf(inside.substr(point + 1), IsDigit);
}

bool IsFrameCharacter(char c) { return IsHex(c) || c == '#' || c == 'R' || c == '.' || c == '_' || c == 'F'; }

// What a candump line says: the frame in can-utils' notation, or empty when
// it is no candump line. "(time) can0 123#1122" (candump -l) gives log true;
// "  can0  123   [2]  11 22" (candump's screen, maybe after a time stamp)
// gives log false and the frame rebuilt from its words.
struct CandumpLine {
    std::string frame;
    bool log = false;
};

std::optional<CandumpLine> ParseCandumpLine(std::string_view line) {
    size_t at = 0;
    std::string_view word = Word(line, at);
    const bool stamped = IsTimeStamp(word);
    if (stamped) word = Word(line, at);
    if (word.empty()) return std::nullopt;  // the interface
    const std::string_view frame = Word(line, at);
    if (stamped && !frame.empty() && IsHex(frame.front()) && frame.find('#') != std::string_view::npos &&
        AllOf(frame, IsFrameCharacter)) {
        return CandumpLine{std::string(frame), true};
    }
    const std::string_view length = Word(line, at);
    if (!AllOf(frame, IsHex) || length.size() < 3 || length.front() != '[' || length.back() != ']' ||
        !AllOf(length.substr(1, length.size() - 2), IsDigit)) {
        return std::nullopt;
    }
    std::string rebuilt = std::string(frame) + "#";
    std::string_view byte = Word(line, at);
    if (byte == "remote") return CandumpLine{rebuilt + "R" + std::string(length.substr(1, length.size() - 2)), false};
    for (; AllOf(byte, IsHex) && byte.size() == 2; byte = Word(line, at)) rebuilt += byte;
    return CandumpLine{rebuilt, false};
}

bool IsVcd(std::string_view content) {
    static constexpr std::array<std::string_view, 9> kKeywords = {"$date",  "$version", "$timescale",
                                                                  "$comment", "$scope", "$var",
                                                                  "$upscope", "$enddefinitions", "$dumpvars"};
    for (const std::string_view keyword : kKeywords) {
        if (StartsWith(content, keyword) && (content.size() == keyword.size() || IsSpace(content[keyword.size()]))) {
            return true;
        }
    }
    return false;
}

// The head read as JSON, maybe cut off at its end: one object or array, or
// objects and arrays one per line. Samples drawn as characters fail at
// once ("[[[[SSSS", "{{{{"), and text without a string or a comma is not
// taken for JSON.
class JsonPrefix {
public:
    explicit JsonPrefix(std::string_view text) : t_(text) {}

    bool Holds() {
        if (t_.empty() || (t_.front() != '{' && t_.front() != '[')) return false;
        Expect expect = Expect::Value;
        bool lineBreak = false;
        while (at_ < t_.size()) {
            const char c = t_[at_];
            if (IsSpace(c)) {
                lineBreak = lineBreak || c == '\n';
                ++at_;
                continue;
            }
            switch (expect) {
                case Expect::Next:  // a value ended the text: only another line's may follow
                    if (!lineBreak || (c != '{' && c != '[')) return false;
                    [[fallthrough]];
                case Expect::Value:
                case Expect::ValueOrClose:
                    if (expect == Expect::ValueOrClose && c == ']') {
                        if (!Close('[')) return false;
                        expect = AfterValue();
                    } else if (!Value(expect)) {
                        return false;
                    }
                    break;
                case Expect::KeyOrClose:
                case Expect::Key:
                    if (expect == Expect::KeyOrClose && c == '}') {
                        if (!Close('{')) return false;
                        expect = AfterValue();
                    } else if (c == '"') {
                        if (!String()) return Telling();
                        expect = Expect::Colon;
                    } else {
                        return false;
                    }
                    break;
                case Expect::Colon:
                    if (c != ':') return false;
                    ++at_;
                    expect = Expect::Value;
                    break;
                case Expect::CommaOrClose:
                    if (c == ',') {
                        ++at_;
                        ++commas_;
                        expect = open_.back() == '{' ? Expect::Key : Expect::Value;
                    } else if ((c == '}' || c == ']') && Close(c == '}' ? '{' : '[')) {
                        expect = AfterValue();
                    } else {
                        return false;
                    }
                    break;
            }
            lineBreak = false;
            if (ended_) break;
        }
        return Telling();
    }

private:
    enum class Expect : uint8_t { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, Next };
    static constexpr size_t kMaxDepth = 32;

    // A string or a comma: a value of one repeated character ("[[[[", "[1111") is no JSON text.
    bool Telling() const { return strings_ + commas_ > 0; }

    Expect AfterValue() const { return open_.empty() ? Expect::Next : Expect::CommaOrClose; }

    bool Close(char opener) {
        if (open_.empty() || open_.back() != opener) return false;
        open_.pop_back();
        ++at_;
        return true;
    }

    // A value from at_; false when it is none. The text ending inside it ends the reading.
    bool Value(Expect& expect) {
        const char c = t_[at_];
        if (c == '{' || c == '[') {
            if (open_.size() == kMaxDepth) return false;
            open_.push_back(c);
            ++at_;
            expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
            return true;
        }
        if (c == '"') {
            if (!String()) return ended_;
            expect = AfterValue();
            return true;
        }
        if (c == '-' || IsDigit(c)) {
            while (at_ < t_.size() && (IsDigit(t_[at_]) || t_[at_] == '-' || t_[at_] == '+' || t_[at_] == '.' ||
                                       t_[at_] == 'e' || t_[at_] == 'E')) {
                ++at_;
            }
            expect = AfterValue();
            return true;
        }
        for (const std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            const std::string_view rest = t_.substr(at_, word.size());
            if (word.substr(0, rest.size()) == rest && rest.front() == c) {
                at_ += rest.size();
                ended_ = rest.size() < word.size();
                expect = AfterValue();
                return true;
            }
        }
        return false;
    }

    // A string from the quote at at_; false when the text ends inside it (ended_ set).
    bool String() {
        for (size_t i = at_ + 1; i < t_.size(); ++i) {
            if (t_[i] == '\\') {
                ++i;
            } else if (t_[i] == '"') {
                at_ = i + 1;
                ++strings_;
                return true;
            }
        }
        at_ = t_.size();
        ended_ = true;
        ++strings_;
        return false;
    }

    std::string_view t_;
    size_t at_ = 0;
    std::vector<char> open_;
    size_t strings_ = 0;
    size_t commas_ = 0;
    bool ended_ = false;  // the text ends inside a value
};

bool LooksLikeJson(std::string_view content) { return JsonPrefix(content).Holds(); }

// The string value of key "format" when it names one of candev's outputs.
std::optional<std::string> CandevFormat(std::string_view text) {
    constexpr std::string_view kKey = "\"format\"";
    constexpr std::string_view kValue = "\"candev.";
    for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
        std::string_view rest = Content(text.substr(at + kKey.size()));
        if (rest.empty() || rest.front() != ':') continue;
        rest = Content(rest.substr(1));
        if (!StartsWith(rest, kValue)) continue;
        const size_t end = rest.find('"', 1);
        if (end == std::string_view::npos || end > kShownNameBytes) continue;
        const std::string_view name = rest.substr(1, end - 1);
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '/' || c == '-' || c == '_';
        });
        if (plain) return std::string(name);
    }
    return std::nullopt;
}

// Objects one per line; a lone line counts when it is an event ("type").
bool IsJsonLines(std::string_view content) {
    const std::string_view first = Trimmed(FirstLine(content));
    if (first.size() < 2 || first.front() != '{' || first.back() != '}') return false;
    const size_t end = content.find('\n');
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : Trimmed(content.substr(end + 1));
    if (rest.empty()) return first.find("\"type\"") != std::string_view::npos;
    return rest.front() == '{';
}

bool IsAsc(std::string_view content) {
    const std::string_view line = FirstLine(content);
    return StartsWithNoCase(line, "date ") || StartsWithNoCase(line, "base hex") || StartsWithNoCase(line, "base dec");
}

// Comma-separated lines, each with the same number of fields (comment
// lines of ';' or '#' aside); two lines at least.
bool IsCsv(std::string_view content) {
    size_t commas = 0;
    size_t rows = 0;
    for (const std::string_view line : CompleteLines(content)) {
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        const auto n = static_cast<size_t>(std::count(line.begin(), line.end(), ','));
        if (n == 0 || (rows > 0 && n != commas)) return false;
        commas = n;
        ++rows;
    }
    return rows >= 2;
}

bool IsMarkup(std::string_view content) {
    return StartsWithNoCase(content, "<?xml") || StartsWithNoCase(content, "<svg") ||
           StartsWithNoCase(content, "<!doctype") || StartsWithNoCase(content, "<html") ||
           StartsWithNoCase(content, "<!--");
}

// Lines of text, not samples drawn as characters: a line break at least
// every kMaxMeanLineBytes, and fewer than half the bytes equal to the one
// before (samples of a level repeat; a capture of ASCII '0' and '1' stays a
// capture).
bool IsPlainText(std::string_view h) {
    if (h.size() < kMinTextBytes) return false;
    const auto breaks = static_cast<size_t>(std::count(h.begin(), h.end(), '\n'));
    if (breaks == 0 || breaks < h.size() / kMaxMeanLineBytes) return false;
    size_t repeats = 0;
    for (size_t i = 1; i < h.size(); ++i) repeats += h[i] == h[i - 1] ? 1 : 0;
    return repeats * 2 < h.size();
}

InputKind TextKindOf(std::string_view h) {
    const std::string_view content = Content(h);
    if (IsVcd(content)) return InputKind::Vcd;
    if (LooksLikeJson(content)) {
        if (IsJsonLines(content)) return InputKind::JsonLines;
        if (CandevFormat(content)) return InputKind::CandevJson;
        if (content.front() == '{' && content.find("\"nodes\"") != std::string_view::npos) return InputKind::Scenario;
        return InputKind::Json;
    }
    if (ParseCandumpLine(FirstLine(content))) return InputKind::CandumpLog;
    if (IsAsc(content)) return InputKind::AscLog;
    if (IsMarkup(content)) return InputKind::Markup;
    if (IsCsv(content)) return InputKind::Csv;
    if (IsPlainText(h)) return InputKind::Text;
    return InputKind::Samples;
}

// At most kShownLineBytes of text (checked as text already), whole UTF-8
// sequences only, a tab as '?'.
std::string Shown(std::string_view text) {
    std::string out(text.size() > kShownLineBytes ? WholeSequences(text.substr(0, kShownLineBytes)) : text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < ' ') c = '?';
    }
    if (text.size() > kShownLineBytes) out += "...";
    return out;
}

// A path as given, its control characters (which would break the line) as '?'.
std::string ShownPath(std::string_view path) {
    std::string out(path.substr(0, kShownPathBytes));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) == kDelete) c = '?';
    }
    if (path.size() > kShownPathBytes) out += "...";
    return out;
}

// The name of the first signal a VCD declares ("$var wire 1 ! tx $end"), or NAME.
std::string FirstVcdSignal(std::string_view content) {
    const size_t var = content.find("$var");
    if (var != std::string_view::npos) {
        const std::string_view line = FirstLine(content.substr(var));
        size_t at = 0;
        std::string_view word;
        for (int i = 0; i < 5; ++i) word = Word(line, at);  // $var, type, width, code, name
        const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
        });
        if (!word.empty() && word.size() <= kShownNameBytes && plain) return std::string(word);
    }
    return "NAME";
}

// file with its .vcd ending as .sr.
std::string SessionNameFor(const std::string& file) {
    constexpr std::string_view kVcd = ".vcd";
    if (file.size() > kVcd.size() && std::string_view(file).substr(file.size() - kVcd.size()) == kVcd) {
        return file.substr(0, file.size() - kVcd.size()) + ".sr";
    }
    return file + ".sr";
}

}  // namespace

InputKind KindOf(const uint8_t* head, size_t count) {
    const std::string_view h = Head(head, count);
    if (IsPcap(h)) return InputKind::Pcap;
    if (IsPcapng(h)) return InputKind::Pcapng;
    if (CompressionOf(h)) return InputKind::Compressed;
    if (!IsText(h)) return InputKind::Samples;
    return TextKindOf(WholeSequences(h));
}

std::optional<std::string> NotACapture(const uint8_t* head, size_t count, std::string_view shown) {
    const InputKind kind = KindOf(head, count);
    if (kind == InputKind::Samples) return std::nullopt;
    const std::string_view h = Head(head, count);
    const std::string_view content = Content(WholeSequences(h));
    const bool stdinput = shown == "-";
    const std::string file = stdinput ? "FILE" : ShownPath(shown);
    const std::string name = stdinput ? "standard input" : fmt::format("'{}'", file);
    std::string what;
    std::string reader;
    switch (kind) {
        case InputKind::CandumpLog: {
            const CandumpLine line = *ParseCandumpLine(FirstLine(content));
            const std::string frame = Shown(line.frame);
            what = line.log ? "a candump log (can-utils), frames already decoded"
                            : "candump's screen output (can-utils), frames already decoded";
            reader = line.log ? fmt::format("replay it with canplayer -I {}, or read it with python-can's "
                                            "CanutilsLogReader; candev frame {} shows the first frame's bits",
                                            file, frame)
                              : fmt::format("candump -l writes a log canplayer replays; candev frame {} shows the "
                                            "first frame's bits",
                                            frame);
            break;
        }
        case InputKind::AscLog:
            what = "a Vector ASC log, frames already decoded";
            reader = "python-can reads it (can.ASCReader)";
            break;
        case InputKind::Vcd: {
            const std::string session = SessionNameFor(file);
            what = "a VCD waveform (as candev frame --vcd writes)";
            reader = fmt::format("make it a sigrok session and decode that: sigrok-cli -i {} -I vcd -o {} && candev "
                                 "decode {} --channel {} --bitrate auto",
                                 file, session, session, FirstVcdSignal(content));
            break;
        }
        case InputKind::Pcap:
        case InputKind::Pcapng:
            what = fmt::format("a {} file of traffic, frames already decoded (as candev decode --format pcap writes)",
                               kind == InputKind::Pcap ? "pcap" : "pcapng");
            reader = fmt::format("read it with tshark -r {} or Wireshark", file);
            break;
        case InputKind::Scenario:
            what = "a scenario in JSON";
            reader = fmt::format("run it with candev scenario {}", file);
            break;
        case InputKind::CandevJson:
            what = fmt::format("candev's own JSON output ({})", Shown(*CandevFormat(content)));
            reader = "it holds a command's results; decode the capture it was made from";
            break;
        case InputKind::JsonLines:
            what = "JSON lines (as --format jsonl writes), events already decoded";
            reader = "read them with jq or Python's json module";
            break;
        case InputKind::Json:
            what = "JSON";
            reader = "candev scenario runs a scenario written in JSON; decode reads one byte per sample or a sigrok session";
            break;
        case InputKind::Markup:
            what = content.find("<svg") != std::string_view::npos ? "an SVG picture (as candev frame --svg draws)"
                                                                 : "XML or HTML";
            reader = "open it in a browser; decode reads one byte per sample or a sigrok session";
            break;
        case InputKind::Csv:
            what = "comma-separated values (a text export)";
            reader = "export the capture as raw binary, one byte per sample, or as a sigrok session (.sr)";
            break;
        case InputKind::Compressed: {
            const Compression c = *CompressionOf(h);
            what = fmt::format("{}-compressed data", c.name);
            reader = fmt::format("decompress it on the way in: {} {} | candev decode - ...", c.reader, file);
            break;
        }
        case InputKind::Text:
            what = fmt::format("text (its first line: '{}')", Shown(FirstLine(content)));
            reader = "decode reads one byte per sample (raw binary) or a sigrok session (.sr)";
            break;
        case InputKind::Samples: break;
    }
    return fmt::format("{} looks like {}, not a capture of samples: {}", name, what, reader);
}

}  // namespace candev::capture
