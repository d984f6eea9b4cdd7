/*
 * Turns frame text into binary frames and back, keeping no state between calls. ParseFrame cuts
 * the text at the first '#', has ParseIdentifier check the left part, stores the identifier in a
 * zeroed image and passes that image to ParseRemote or ParseData, which merge in the DLC as their
 * last step. ParseFdFrame follows the same path but fills an FdFrame. A bad input ends the parse
 * at once with a Parsed failure whose message is written for the user. In the other direction
 * AppendFrame and FormatFdFrame write the text, and the identifier's digit count carries standard
 * or extended both ways.
 */
#include "frame_notation.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "synth/frame_layout.h"

namespace candev::cli {

namespace {

// The digit count alone decides the frame format: 00000123 is an extended frame although its value
// would fit a standard one.
constexpr size_t kStandardIdDigits = 3;
constexpr size_t kExtendedIdDigits = 8;
constexpr uint32_t kBitsPerHexDigit = 4;
constexpr uint32_t kMaxRemoteDlcDigit = 8;
constexpr char kSeparator = '#';
constexpr char kByteDot = '.';
constexpr char kRawDlcMark = '_';

constexpr std::string_view kHowToWrite = "write ID#DATA, for instance 123#1122, 12345678#DEADBEEF, 123#R or 123#R4";

// An empty result means the character is no hex digit, which keeps it apart from '0', whose value
// is 0. Callers must test the result before they dereference it.
std::optional<uint32_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

// Quotes a piece of user text for a message, with unprintable bytes escaped.
std::string Quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // Plain char may be signed, so without this cast a byte such as 0xC3 would be negative,
        // and its escape would not come out as \xC3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += fmt::format("\\x{:02X}", byte);
        }
    }
    return out + "'";
}

// Writes the identifier low byte first, starting at image[1] because image[0] holds the info bits.
// Standard 0x123 gives image[1] = 0x23 and image[2] = 0x01. The extended argument must agree with
// the extended bit in image[0], or readers of the image will look for the identifier and data in
// the wrong bytes.
void PutIdentifier(FrameImage& image, uint32_t id, bool extended) {
    const size_t idBytes = extended ? 4 : 2;
    for (size_t i = 0; i < idBytes; ++i) image[1 + i] = static_cast<uint8_t>(id >> (kBitsPerByte * i));
}

Parsed<uint32_t> ParseIdentifier(std::string_view text) {
    // The length is checked before any digit is read. This also bounds the loop below: eight
    // digits of four bits fill the 32-bit id exactly, so no shift loses a bit.
    if (text.size() != kStandardIdDigits && text.size() != kExtendedIdDigits) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "identifier {} has {} hex digits; use 3 for a standard frame (123#...) or 8 for an extended frame "
            "(00000123#...)",
            Quote(text), text.size()));
    }
    uint32_t id = 0;
    for (const char c : text) {
        const std::optional<uint32_t> digit = HexDigit(c);
        if (!digit) {
            return Parsed<uint32_t>::Fail(fmt::format("{} in identifier {} is not a hex digit; {}",
                                                      Quote(std::string_view(&c, 1)), Quote(text), kHowToWrite));
        }
        // The shift binds tighter than the OR, so each digit enters at the low end: 7FF goes
        // through 0x7, 0x7F and 0x7FF.
        id = id << kBitsPerHexDigit | *digit;
    }
    // Three digits can spell up to 0xFFF, but a standard identifier has 11 bits, so 800 to FFF are
    // refused here.
    if (text.size() == kStandardIdDigits && id > frame_image::kMaxStandardId) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "identifier 0x{:03X} is too large for a standard frame (at most 0x7FF); use 8 hex digits for an "
            "extended identifier",
            id));
    }
    // Eight digits can spell 32 bits while an extended identifier has 29, so 20000000 and above
    // fail. Three-digit text cannot reach this limit.
    if (id > frame_image::kMaxExtendedId) {
        return Parsed<uint32_t>::Fail(
            fmt::format("identifier 0x{:08X} is too large for an extended frame (at most 0x1FFFFFFF)", id));
    }
    return Parsed<uint32_t>::Ok(id);
}

// The raw DLC after '_': one hex digit 9..F.
Parsed<uint32_t> ParseRawDlcSuffix(std::string_view suffix) {
    // The size test comes first so that an empty suffix, as in "123#R8_", never reads suffix[0].
    // Digits 0 to 8 are refused because those DLCs are written without a suffix.
    const std::optional<uint32_t> digit = suffix.size() == 1 ? HexDigit(suffix[0]) : std::nullopt;
    if (!digit || *digit < kMinRawDlc) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "raw DLC {} must be one hex digit 9..F after eight data bytes, for instance 123#1122334455667788_C",
            Quote(suffix)));
    }
    return Parsed<uint32_t>::Ok(*digit);
}

// Expects rest to start with the R or r that ParseFrame saw; that character is skipped here
// without another check.
Parsed<FrameImage> ParseRemote(FrameImage image, std::string_view rest) {
    image[0] |= kInfoRemote;
    std::string_view dlcText = rest.substr(1);
    std::optional<std::string_view> rawDlc;
    // The split is at the first '_'. A second one lands in the suffix, which is then longer than
    // one digit and is rejected by ParseRawDlcSuffix.
    if (const size_t mark = dlcText.find(kRawDlcMark); mark != std::string_view::npos) {
        rawDlc = dlcText.substr(mark + 1);
        dlcText = dlcText.substr(0, mark);
    }
    // A bare R leaves this at 0, so 123#R and 123#R0 give the same frame.
    uint32_t dlc = 0;
    if (!dlcText.empty()) {
        const std::optional<uint32_t> digit = dlcText.size() == 1 ? HexDigit(dlcText[0]) : std::nullopt;
        if (!digit || *digit > kMaxRemoteDlcDigit) {
            return Parsed<FrameImage>::Fail(fmt::format(
                "remote frame DLC {} must be one digit 0..8 (123#R4); give a raw DLC 9..15 with --dlc",
                Quote(dlcText)));
        }
        dlc = *digit;
    }
    if (rawDlc) {
        const Parsed<uint32_t> raw = ParseRawDlcSuffix(*rawDlc);
        if (!raw) return Parsed<FrameImage>::Fail(raw.error);
        // The suffix only replaces a DLC of 8. R8_C ends with DLC 12, while R4_C and R_C stop here
        // with DLC 4 and 0.
        if (dlc != kMaxDataBytes) {
            return Parsed<FrameImage>::Fail("a raw DLC suffix on a remote frame follows R8, for instance 123#R8_C");
        }
        dlc = *raw.value;
    }
    // An OR is enough because the DLC bits are still zero in the image ParseFrame made, and dlc is
    // at most 15 at this point, so it cannot spill into the remote and extended bits.
    image[0] |= static_cast<uint8_t>(dlc);
    return Parsed<FrameImage>::Ok(image);
}

// Collects hex digits in pairs into the image's data bytes and derives the DLC from the number of
// pairs. The raw suffix is cut off first so that '_' is not reported as a bad data digit.
Parsed<FrameImage> ParseData(FrameImage image, std::string_view rest) {
    std::optional<std::string_view> rawDlc;
    if (const size_t mark = rest.find(kRawDlcMark); mark != std::string_view::npos) {
        rawDlc = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    uint32_t bytes = 0;
    uint32_t digits = 0;  // hex digits of the current byte so far
    uint32_t value = 0;
    // The data start depends on the identifier's size, so ParseFrame has to set the extended bit
    // before the image arrives here.
    const uint32_t offset = DataOffset(image.data());
    for (const char c : rest) {
        // digits is 0 between bytes and 1 inside a pair. So 11.22 passes, and 1.122 is stopped at
        // the dot.
        if (c == kByteDot) {
            if (digits != 0) {
                return Parsed<FrameImage>::Fail(fmt::format(
                    "'.' in data {} splits a byte; dots may only stand between bytes, for instance 11.22",
                    Quote(rest)));
            }
            continue;
        }
        const std::optional<uint32_t> digit = HexDigit(c);
        if (!digit) {
            return Parsed<FrameImage>::Fail(
                fmt::format("{} in data {} is not a hex digit; write data bytes as hex pairs, for instance 1122 or "
                            "11.22",
                            Quote(std::string_view(&c, 1)), Quote(rest)));
        }
        value = value << kBitsPerHexDigit | *digit;
        if (++digits < 2) continue;
        // Tested when a pair is complete and before it is stored, so a ninth byte is never written
        // to the image. A lone seventeenth digit gets past this and is reported after the loop as
        // an odd count.
        if (bytes == kMaxDataBytes) {
            return Parsed<FrameImage>::Fail(fmt::format(
                "data {} has more than 8 bytes; a classical CAN frame carries at most 8", Quote(rest)));
        }
        image[offset + bytes++] = static_cast<uint8_t>(value);
        digits = 0;
        value = 0;
    }
    if (digits != 0) {
        return Parsed<FrameImage>::Fail(fmt::format(
            "data {} has an odd number of hex digits; write every byte as two digits, for instance 0102 for 1 and 2",
            Quote(rest)));
    }
    // Empty data is valid: 123# gives a data frame with DLC 0.
    uint32_t dlc = bytes;
    if (rawDlc) {
        const Parsed<uint32_t> raw = ParseRawDlcSuffix(*rawDlc);
        if (!raw) return Parsed<FrameImage>::Fail(raw.error);
        if (bytes != kMaxDataBytes) {
            return Parsed<FrameImage>::Fail(fmt::format(
                "a raw DLC {} needs eight data bytes, not {}; for instance 123#1122334455667788_{:X}",
                *raw.value, bytes, *raw.value));
        }
        dlc = *raw.value;
    }
    image[0] |= static_cast<uint8_t>(dlc);
    return Parsed<FrameImage>::Ok(image);
}

constexpr uint32_t kFdBrsFlag = 1;
constexpr uint32_t kFdEsiFlag = 2;
// Flag value 4 is accepted but not stored, because an FdFrame is FD by its type. 123##5AA
// therefore parses to the same frame as 123##1AA.
constexpr uint32_t kFdFlagsMask = 7;  // BRS, ESI and FDF
constexpr std::string_view kFdSeparator = "##";
constexpr std::string_view kHowToWriteFd =
    "write ID##F then the data, F a flags digit (1 BRS, 2 ESI), for instance 123##1AABBCC or 12345678##0";

}  // namespace

// Looks for the separator anywhere and checks nothing else, so a true result does not mean that
// ParseFdFrame will accept the text.
bool IsFdNotation(std::string_view text) { return text.find(kFdSeparator) != std::string_view::npos; }

Parsed<FdFrame> ParseFdFrame(std::string_view text) {
    const size_t separator = text.find(kFdSeparator);
    if (separator == std::string_view::npos) {
        return Parsed<FdFrame>::Fail(fmt::format("FD frame {} has no '##'; {}", Quote(text), kHowToWriteFd));
    }
    const std::string_view idText = text.substr(0, separator);
    const std::string_view rest = text.substr(separator + kFdSeparator.size());
    const Parsed<uint32_t> id = ParseIdentifier(idText);
    if (!id) return Parsed<FdFrame>::Fail(id.error);
    // The empty test protects rest[0] when the text ends right after '##'. Once a flags digit is
    // found, rest has at least one character, which the substr(1) below relies on.
    const std::optional<uint32_t> flags = rest.empty() ? std::nullopt : HexDigit(rest[0]);
    if (!flags || *flags > kFdFlagsMask) {
        return Parsed<FdFrame>::Fail(fmt::format("FD frame {} needs a flags digit 0..7 after '##'; {}", Quote(text),
                                                 kHowToWriteFd));
    }
    FdFrame frame;
    frame.identifier = *id.value;
    frame.extended = idText.size() == kExtendedIdDigits;
    frame.brs = (*flags & kFdBrsFlag) != 0;
    frame.esi = (*flags & kFdEsiFlag) != 0;
    const std::string_view data = rest.substr(1);
    uint32_t bytes = 0;
    uint32_t digits = 0;
    uint32_t value = 0;
    for (const char c : data) {
        if (c == kByteDot) {
            if (digits != 0) {
                return Parsed<FdFrame>::Fail(fmt::format(
                    "'.' in data {} splits a byte; dots may only stand between bytes, for instance 11.22",
                    Quote(data)));
            }
            continue;
        }
        const std::optional<uint32_t> digit = HexDigit(c);
        if (!digit) {
            return Parsed<FdFrame>::Fail(fmt::format(
                "{} in data {} is not a hex digit; write data bytes as hex pairs, for instance 1122 or 11.22",
                Quote(std::string_view(&c, 1)), Quote(data)));
        }
        value = value << kBitsPerHexDigit | *digit;
        if (++digits < 2) continue;
        // Same order as in ParseData: the limit is tested before the write, which keeps the index
        // inside frame.data.
        if (bytes == kFdMaxDataBytes) {
            return Parsed<FdFrame>::Fail(
                fmt::format("data {} has more than 64 bytes; an FD frame carries at most 64", Quote(data)));
        }
        frame.data[bytes++] = static_cast<uint8_t>(value);
        digits = 0;
        value = 0;
    }
    if (digits != 0) {
        return Parsed<FdFrame>::Fail(fmt::format(
            "data {} has an odd number of hex digits; write every byte as two digits, for instance 0102 for 1 and 2",
            Quote(data)));
    }
    // The DLC is converted back to a length to find counts that FD cannot express. Nine bytes, for
    // instance, have no DLC of their own; the next length is 12, so the two differ and the message
    // asks for padding to 12.
    frame.dlc = static_cast<uint8_t>(FdDlcFor(bytes));
    if (FdDataLength(frame.dlc) != bytes) {
        return Parsed<FdFrame>::Fail(fmt::format(
            "data of {} bytes: an FD frame carries 0..8, 12, 16, 20, 24, 32, 48 or 64; pad it to {} bytes", bytes,
            FdDataLength(frame.dlc)));
    }
    return Parsed<FdFrame>::Ok(frame);
}

Parsed<FrameImage> ParseFrame(std::string_view text) {
    if (text.empty()) return Parsed<FrameImage>::Fail(fmt::format("no frame given; {}", kHowToWrite));
    const size_t separator = text.find(kSeparator);
    if (separator == std::string_view::npos) {
        return Parsed<FrameImage>::Fail(fmt::format("frame {} has no '#'; {}", Quote(text), kHowToWrite));
    }
    const std::string_view idText = text.substr(0, separator);
    const std::string_view rest = text.substr(separator + 1);
    // Caught before the data is parsed; otherwise the second '#' would be reported as a bad hex
    // digit, which would hide the real reason.
    if (!rest.empty() && rest[0] == kSeparator) {
        return Parsed<FrameImage>::Fail("CAN FD frames (ID##FLAGS DATA) are not supported; write a classical frame, "
                                        "for instance 123#1122");
    }
    const Parsed<uint32_t> id = ParseIdentifier(idText);
    if (!id) return Parsed<FrameImage>::Fail(id.error);

    // Starts from all zeros, which the later ORs into image[0] depend on. Data bytes that the text
    // does not give also stay zero.
    FrameImage image{};
    const bool extended = idText.size() == kExtendedIdDigits;
    if (extended) image[0] |= kInfoExtended;
    PutIdentifier(image, *id.value, extended);
    // R is not a hex digit, so its first position cannot be confused with data. Empty text after
    // '#' goes to ParseData.
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) return ParseRemote(image, rest);
    return ParseData(image, rest);
}

Parsed<FrameImage> WithRawDlc(const FrameImage& image, uint32_t dlc) {
    if (dlc < kMinRawDlc || dlc > kMaxDlc) {
        return Parsed<FrameImage>::Fail(fmt::format(
            "--dlc {} is out of range; it gives a raw DLC 9..15 (a DLC 0..8 follows from the data)", dlc));
    }
    // For a data frame the DLC serves as the byte count, so it has to be 8 before it may be
    // raised. A remote frame has no data to count and skips the test.
    if (!IsRemote(image.data()) && Dlc(image.data()) != kMaxDataBytes) {
        return Parsed<FrameImage>::Fail(fmt::format(
            "--dlc {} needs eight data bytes, not {}; a raw DLC 9..15 still sends 8", dlc, Dlc(image.data())));
    }
    FrameImage out = image;
    // The old DLC is cleared first, since a plain OR would mix the two: 4 OR 9 would give 13. The
    // other info bits are kept.
    out[0] = static_cast<uint8_t>((out[0] & ~kInfoDlcMask) | dlc);
    return Parsed<FrameImage>::Ok(out);
}

}  // namespace candev::cli

namespace candev::cli {

std::string FormatFrame(const FrameImage& image) {
    std::string out;
    AppendFrame(out, image);
    return out;
}

// Written digit by digit: `candev decode` appends a line for each of tens
// of thousands of frames a second of bus time.
void AppendFrame(std::string& out, const FrameImage& image) {
    const uint8_t* p = image.data();
    // Padding to the full width matters for reading back: extended 0x123 must come out as
    // 00000123, because 123 would parse as a standard frame.
    AppendHex(out, Identifier(p), static_cast<uint32_t>(IsExtended(p) ? kExtendedIdDigits : kStandardIdDigits));
    out += '#';
    const uint32_t dlc = Dlc(p);
    if (IsRemote(p)) {
        out += 'R';
        if (dlc == 0) return;
        if (dlc <= kMaxDataBytes) {
            out += static_cast<char>('0' + dlc);
        } else {
            // DLC 12 becomes R8_C, the form ParseRemote accepts.
            out += "8_";
            AppendHex(out, dlc, 1);
        }
        return;
    }
    const uint32_t offset = DataOffset(p);
    for (uint32_t i = 0; i < DataBytesSent(p); ++i) AppendHexByte(out, p[offset + i]);
    // The bytes above carry no trace of a raw DLC, so without this suffix a frame with DLC 12
    // would read back with DLC 8.
    if (dlc > kMaxDataBytes) {
        out += '_';
        AppendHex(out, dlc, 1);
    }
}

void AppendHex(std::string& out, uint64_t value, uint32_t minDigits) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr uint32_t kNibble = 4;
    constexpr uint64_t kNibbleMask = 0xF;
    constexpr uint32_t kMostDigits = 2 * sizeof(value);
    // Starting at 1 makes zero print as one digit. The bound of 16 digits keeps the shift below
    // 64, where shifting a 64-bit value would be undefined.
    uint32_t digits = 1;
    while (digits < kMostDigits && (value >> (digits * kNibble)) != 0) ++digits;
    for (uint32_t d = std::max(digits, minDigits); d > 0; --d) {
        // Positions above the value's own digits are padding. With 0x1F and minDigits 3, digits is
        // 2, so the loop writes '0', '1' and 'F'.
        out += d > digits ? '0' : kDigits[value >> ((d - 1) * kNibble) & kNibbleMask];
    }
}

void AppendHexByte(std::string& out, uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr uint32_t kNibble = 4;
    constexpr uint32_t kNibbleMask = 0xF;
    out += kDigits[byte >> kNibble];
    out += kDigits[byte & kNibbleMask];
}

std::string FormatFdFrame(const FdFrame& frame) {
    std::string out = frame.extended ? fmt::format("{:08X}", frame.identifier) : fmt::format("{:03X}", frame.identifier);
    // Only BRS and ESI are written, so the flags digit is 0 to 3 even when the text that was
    // parsed had the FDF value 4 in it.
    out += fmt::format("##{:X}", (frame.brs ? kFdBrsFlag : 0u) | (frame.esi ? kFdEsiFlag : 0u));
    for (uint32_t j = 0; j < frame.Length(); ++j) AppendHexByte(out, frame.data[j]);
    return out;
}

}  // namespace candev::cli
