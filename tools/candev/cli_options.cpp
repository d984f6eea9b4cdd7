#include "cli_options.h"

#include <fmt/format.h>

#include <limits>

#include "field_names.h"

namespace candev::cli {

namespace {

constexpr uint64_t kKilo = 1000;
constexpr uint64_t kMega = 1000000;
constexpr uint64_t kGiga = 1000000000;
constexpr size_t kEchoLimit = 40;  // characters of a bad argument shown back
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kHexBase = 16;
constexpr uint32_t kMaxPercent = 100;
constexpr uint32_t kMaxRepeat = 255;  // the block keeps eight bits of it
constexpr uint64_t kMaxTimingWord = 0xFFFF;
constexpr char kFieldJoin = '+';
constexpr char kWindowSeparator = ',';

std::optional<uint32_t> DigitValue(char c, uint32_t base) {
    uint32_t value = 0;
    if (c >= '0' && c <= '9') {
        value = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<uint32_t>(c - 'A' + 10);
    } else {
        return std::nullopt;
    }
    return value < base ? std::optional<uint32_t>(value) : std::nullopt;
}

// Digits in the base, without sign or prefix; nullopt when empty, not a
// number or beyond 64 bits.
std::optional<uint64_t> Digits(std::string_view text, uint32_t base) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const std::optional<uint32_t> digit = DigitValue(c, base);
        if (!digit) return std::nullopt;
        if (value > (std::numeric_limits<uint64_t>::max() - *digit) / base) return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

bool HasHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<uint64_t> DecimalOrHex(std::string_view text) {
    return HasHexPrefix(text) ? Digits(text.substr(2), kHexBase) : Digits(text, kDecimalBase);
}

// True when text is digits of the base only (a number, maybe beyond 64 bits).
bool AllDigits(std::string_view text, uint32_t base) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!DigitValue(c, base)) return false;
    }
    return true;
}

bool LooksNumeric(std::string_view text) {
    return HasHexPrefix(text) ? AllDigits(text.substr(2), kHexBase) : AllDigits(text, kDecimalBase);
}

// A rate's digits and its scale: an optional k, M or G suffix.
std::string_view RateDigits(std::string_view text, uint64_t& scale) {
    scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = kKilo;
    } else if (!text.empty() && text.back() == 'M') {
        scale = kMega;
    } else if (!text.empty() && (text.back() == 'G' || text.back() == 'g')) {
        scale = kGiga;
    }
    if (scale != 1) text.remove_suffix(1);
    return text;
}

// A rate: decimal with an optional k, M or G suffix; beyond 64 bits it is
// saturated, so that it reads as too large rather than as no number.
std::optional<uint64_t> Rate(std::string_view text) {
    uint64_t scale = 1;
    const std::string_view digits = RateDigits(text, scale);
    if (!AllDigits(digits, kDecimalBase)) return std::nullopt;
    const std::optional<uint64_t> value = Digits(digits, kDecimalBase);
    if (!value || *value > std::numeric_limits<uint64_t>::max() / scale) return std::numeric_limits<uint64_t>::max();
    return *value * scale;
}

// Applies parse to the option's text when the option was given.
template <class T, class Parse>
Checked ParseInto(const std::optional<std::string>& text, T& out, Parse parse) {
    if (!text) return Succeeded();
    auto parsed = parse(*text);
    if (!parsed) return Checked::Fail(parsed.error);
    out = static_cast<T>(*parsed.value);
    return Succeeded();
}

Parsed<uint64_t> ParseFieldMask(std::string_view text, std::string_view option) {
    return ParseNumber(text, option, "0x4000 (bit m selects the field's bit m, counted from its first sent bit)",
                       std::numeric_limits<uint64_t>::max());
}

Parsed<InjectionChoice> ParseWindowInto(std::string_view text, InjectionChoice& choice) {
    const size_t comma = text.find(kWindowSeparator);
    const auto bad = [&] {
        return Parsed<InjectionChoice>::Fail(fmt::format(
            "--window '{}' must be LOW,HIGH in percent of the bit time, 0..100 each, for instance 75,10", text));
    };
    if (comma == std::string_view::npos) return bad();
    const std::optional<uint64_t> low = DecimalOrHex(text.substr(0, comma));
    const std::optional<uint64_t> high = DecimalOrHex(text.substr(comma + 1));
    if (!low || !high || *low > kMaxPercent || *high > kMaxPercent) return bad();
    choice.options.percentLowHalf = static_cast<uint32_t>(*low);
    choice.options.percentHighHalf = static_cast<uint32_t>(*high);
    return Parsed<InjectionChoice>::Ok(choice);
}

}  // namespace

std::string Echo(std::string_view text) {
    if (text.size() <= kEchoLimit) return std::string(text);
    return std::string(text.substr(0, kEchoLimit)) + "...";
}

Parsed<uint64_t> ParseNumber(std::string_view text, std::string_view what, std::string_view example, uint64_t max) {
    const std::optional<uint64_t> value = DecimalOrHex(text);
    if (!value && LooksNumeric(text)) {
        return Parsed<uint64_t>::Fail(fmt::format("{} {} is too large (at most {})", what, Echo(text), max));
    }
    if (!value) {
        return Parsed<uint64_t>::Fail(fmt::format("{} '{}' is not a number; write it in decimal or as 0x hex, for "
                                                  "instance {}",
                                                  what, text, example));
    }
    if (*value > max) {
        return Parsed<uint64_t>::Fail(fmt::format("{} {} is too large (at most {})", what, Echo(text), max));
    }
    return Parsed<uint64_t>::Ok(*value);
}

Parsed<uint32_t> ParseBitRate(std::string_view text) {
    const std::optional<uint64_t> rate = Rate(text);
    if (!rate) {
        return Parsed<uint32_t>::Fail(
            fmt::format("bit rate '{}' is not a number; give it in bit/s, for instance 500000 or 500k", text));
    }
    if (*rate == 0) {
        return Parsed<uint32_t>::Fail("bit rate 0 is not allowed; give it in bit/s, for instance 500000 or 500k");
    }
    if (*rate > kMaxBitRate) {
        return Parsed<uint32_t>::Fail(
            fmt::format("bit rate {} is too large; at most 100000000 bit/s (one bit per tick of the 100 MHz time base)",
                        Echo(text)));
    }
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*rate));
}

Parsed<uint32_t> ParseSampleRate(std::string_view text) {
    const std::optional<uint64_t> rate = Rate(text);
    if (!rate) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "sample rate '{}' is not a number of samples/s; for instance 100000000, 100M or 1G", text));
    }
    if (*rate > std::numeric_limits<uint32_t>::max()) {
        return Parsed<uint32_t>::Fail(
            fmt::format("sample rate {} is too large (at most 4294967295 samples/s)", Echo(text)));
    }
    if (*rate == 0) {
        return Parsed<uint32_t>::Fail("sample rate 0 is not allowed; give it in samples/s, for instance 100M");
    }
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*rate));
}

Parsed<uint16_t> ParseTimingWord(std::string_view text) {
    const std::optional<uint64_t> word = Digits(HasHexPrefix(text) ? text.substr(2) : text, kHexBase);
    if (!word || *word > kMaxTimingWord) {
        return Parsed<uint16_t>::Fail(fmt::format(
            "timing word '{}' must be 16 bits in hex (BTR1 high byte, BTR0 low byte), for instance 0x1C00", text));
    }
    return Parsed<uint16_t>::Ok(static_cast<uint16_t>(*word));
}

Parsed<uint32_t> ParseToggleMask(std::string_view text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        const Parsed<uint64_t> number =
            ParseNumber(text, "--toggle", "CRC+STUFF or 0x8400", std::numeric_limits<uint32_t>::max());
        if (!number) return Parsed<uint32_t>::Fail(number.error);
        return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*number.value));
    }
    uint32_t mask = 0;
    std::string_view rest = text;
    for (;;) {
        const size_t join = rest.find(kFieldJoin);
        const std::string_view name = rest.substr(0, join);
        const std::optional<uint32_t> flag = FieldFlagOfName(name);
        if (!flag) {
            return Parsed<uint32_t>::Fail(fmt::format(
                "unknown field '{}' in --toggle '{}'; fields are {}; join them with +, for instance CRC+STUFF", name,
                text, FieldNameList()));
        }
        mask |= *flag;
        if (join == std::string_view::npos) break;
        rest = rest.substr(join + 1);
    }
    return Parsed<uint32_t>::Ok(mask);
}

Parsed<InjectionChoice> ParseInjection(const InjectionText& text) {
    InjectionChoice choice;
    SendOptions& o = choice.options;
    o.repeatCount = 1;
    o.bitRate = kDefaultBitRate;
    Checked parsed = ParseInto(text.bitRate, o.bitRate, ParseBitRate);
    if (parsed) parsed = ParseInto(text.toggle, o.toggleMask, ParseToggleMask);
    if (parsed) {
        parsed = ParseInto(text.repeat, o.repeatCount,
                           [](std::string_view t) { return ParseNumber(t, "--repeat", "3", kMaxRepeat); });
    }
    if (parsed) {
        parsed = ParseInto(text.randomPercent, o.randomErrorPercent, [](std::string_view t) {
            return ParseNumber(t, "--random-percent", "10 (percent)", kMaxPercent);
        });
    }
    if (parsed) {
        parsed = ParseInto(text.idMask, o.idErrorMask, [](std::string_view t) { return ParseFieldMask(t, "--id-mask"); });
    }
    if (parsed) {
        parsed = ParseInto(text.dlcMask, o.dlcErrorMask,
                           [](std::string_view t) { return ParseFieldMask(t, "--dlc-mask"); });
    }
    if (parsed) {
        parsed = ParseInto(text.dataMask, o.dataErrorMask,
                           [](std::string_view t) { return ParseFieldMask(t, "--data-mask"); });
    }
    if (parsed) {
        parsed = ParseInto(text.crcMask, o.crcErrorMask,
                           [](std::string_view t) { return ParseFieldMask(t, "--crc-mask"); });
    }
    if (!parsed) return Parsed<InjectionChoice>::Fail(parsed.error);
    if (text.window) {
        const Parsed<InjectionChoice> windowed = ParseWindowInto(*text.window, choice);
        if (!windowed) return windowed;
    }
    const bool errorsGiven = text.idMask || text.dlcMask || text.dataMask || text.crcMask || text.randomPercent;
    o.errorEnable = errorsGiven ? 1u : 0u;
    choice.requested = errorsGiven || text.toggle || text.repeat || text.window;
    return Parsed<InjectionChoice>::Ok(choice);
}

}  // namespace candev::cli
