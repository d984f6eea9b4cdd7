/*
 * Turns the tool's option texts into checked numbers: rates, tolerances, timing words, toggle
 * masks and injection settings. Whole numbers go through Digits; rates and percentages go through
 * SplitDecimal first, which cuts at the point so that scaling stays in integers and nothing is
 * rounded. Failures travel back as Parsed or Checked values that hold a message for the user.
 * ParseInjection runs the single parsers in a fixed order and stops at the first failure, while
 * the ISO checks only produce warnings and reject nothing.
 */
#include "cli_options.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "candev/port_protocol.h"
#include "field_names.h"

namespace candev::cli {

namespace {

constexpr uint32_t kKiloExponent = 3;
constexpr uint32_t kMegaExponent = 6;
constexpr uint32_t kGigaExponent = 9;
constexpr char kDecimalPoint = '.';
constexpr uint32_t kPercentExponent = 4;  // ppm in one percent: 10^4
constexpr uint64_t kPpmPerPercent = 10000;
constexpr size_t kEchoLimit = 40;  // characters of a bad argument shown back
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kHexBase = 16;
constexpr uint32_t kMaxPercent = 100;
constexpr uint32_t kMaxRepeat = 255;  // the block keeps eight bits of it
constexpr uint64_t kMaxTimingWord = 0xFFFF;
constexpr char kFieldJoin = '+';
constexpr char kWindowSeparator = ',';

// Letters are read as hex digits whatever the base, and the base is compared last: 'a' gives 10 in
// base 16 and nothing in base 10.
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
        // Tested before multiplying, because unsigned overflow would wrap silently. In base 10
        // with value at 1844674407370955161, a next digit 5 still fits (18446744073709551615, the
        // maximum), while a 6 is turned away.
        if (value > (std::numeric_limits<uint64_t>::max() - *digit) / base) return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

// At least one character must follow the prefix, so a bare "0x" is read as decimal and fails on
// its x.
bool HasHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<uint64_t> DecimalOrHex(std::string_view text) {
    return HasHexPrefix(text) ? Digits(text.substr(2), kHexBase) : Digits(text, kDecimalBase);
}

// True when text is digits of the base only (a number, maybe beyond 64 bits).
bool AllDigits(std::string_view text, uint32_t base) {
    // SplitDecimal relies on empty text being refused: it is what rules out ".5" and "5.".
    if (text.empty()) return false;
    for (const char c : text) {
        if (!DigitValue(c, base)) return false;
    }
    return true;
}

// Chooses the base exactly as DecimalOrHex does. When that returns nothing and this returns true,
// overflow is the only cause left, which is how ParseNumber tells a huge number from a mistyped
// one.
bool LooksNumeric(std::string_view text) {
    return HasHexPrefix(text) ? AllDigits(text.substr(2), kHexBase) : AllDigits(text, kDecimalBase);
}

// A rate's digits and the power of ten of its k, M or G suffix.
std::string_view RateDigits(std::string_view text, uint32_t& exponent) {
    exponent = 0;
    // Either case works for k and G, but only a capital M is taken; a lower-case m stays in the
    // text and makes it unreadable as a number.
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        exponent = kKiloExponent;
    } else if (!text.empty() && text.back() == 'M') {
        exponent = kMegaExponent;
    } else if (!text.empty() && (text.back() == 'G' || text.back() == 'g')) {
        exponent = kGigaExponent;
    }
    // Exponent 0 doubles as the sign that no suffix was found, so plain digits keep their last
    // character.
    if (exponent != 0) text.remove_suffix(1);
    return text;
}

// Has no overflow check: 10^19 is the largest power that fits 64 bits. The callers here pass at
// most 9.
uint64_t PowerOfTen(uint32_t exponent) {
    uint64_t value = 1;
    for (uint32_t i = 0; i < exponent; ++i) value *= kDecimalBase;
    return value;
}

// A decimal number, maybe with a fraction: digits, or digits '.' digits.
struct DecimalText {
    // Both parts are views into the caller's text, which must outlive them.
    std::string_view whole;
    std::string_view fraction;  // without trailing zeros
};

std::optional<DecimalText> SplitDecimal(std::string_view text) {
    const size_t point = text.find(kDecimalPoint);
    // Without a point, find gives npos and the whole text becomes the integer part.
    DecimalText d{text.substr(0, point), {}};
    if (point != std::string_view::npos) {
        d.fraction = text.substr(point + 1);
        // Checked before the trailing zeros go, so "5." fails but "5.0" passes with an empty
        // fraction. Since the zeros are dropped, the callers' limits on length count only digits
        // that matter: 1.500 has one.
        if (!AllDigits(d.fraction, kDecimalBase)) return std::nullopt;
        while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.remove_suffix(1);
    }
    if (!AllDigits(d.whole, kDecimalBase)) return std::nullopt;
    return d;
}

// What a rate's text says: a whole number of units, or why it is none.
struct RateText {
    std::optional<uint64_t> value;  // saturated beyond 64 bits, so it reads as too large
    bool notANumber = false;
    bool finerThanAUnit = false;  // 83.3333k: a fraction of a bit/s
};

// A rate: decimal with an optional k, M or G suffix, and with a suffix a
// fraction down to one unit (83.333k, 2.5M).
RateText Rate(std::string_view text) {
    uint32_t exponent = 0;
    const std::optional<DecimalText> d = SplitDecimal(RateDigits(text, exponent));
    if (!d) return RateText{std::nullopt, true, false};
    // Without a suffix the exponent is 0, so 2.5 is refused and 2.0 passes. With k there is room
    // for three digits: 83.333k passes, 83.3333k does not. This test also keeps the subtraction of
    // lengths below from going under zero.
    if (d->fraction.size() > exponent) return RateText{std::nullopt, false, true};
    constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
    // For 83.333k the scale is 1000, the whole 83 and the fraction 333, giving 83333. For 2.5M the
    // fraction is 5 times 10^5, giving 2500000.
    const uint64_t scale = PowerOfTen(exponent);
    const std::optional<uint64_t> whole = Digits(d->whole, kDecimalBase);
    // The fraction has at most as many digits as the suffix's exponent: it fits.
    const uint64_t fraction =
        d->fraction.empty() ? 0 : *Digits(d->fraction, kDecimalBase) * PowerOfTen(exponent - static_cast<uint32_t>(d->fraction.size()));
    // SplitDecimal let only digits through, so a missing whole can only mean overflow. Taking the
    // fraction off the maximum before dividing covers the final addition as well as the product.
    if (!whole || *whole > (kSaturated - fraction) / scale) return RateText{kSaturated};
    return RateText{*whole * scale + fraction};
}

// Applies parse to the option's text when the option was given.
template <class T, class Parse>
Checked ParseInto(const std::optional<std::string>& text, T& out, Parse parse) {
    // An option that was not given leaves out untouched, so the default set beforehand stands.
    if (!text) return Succeeded();
    auto parsed = parse(*text);
    if (!parsed) return Checked::Fail(parsed.error);
    // This cast can narrow, so parse itself has to bound the value, as the limit of 255 does for
    // the repeat count.
    out = static_cast<T>(*parsed.value);
    return Succeeded();
}

Parsed<uint64_t> ParseFieldMask(std::string_view text, std::string_view option) {
    return ParseNumber(text, option, "0x4000 (bit m selects the field's bit m, counted from its first sent bit)",
                       std::numeric_limits<uint64_t>::max());
}

Parsed<InjectionChoice> ParseWindowInto(std::string_view text, InjectionChoice& choice) {
    // Cuts at the first comma; a second one ends up in the HIGH part, where it fails as a digit.
    const size_t comma = text.find(kWindowSeparator);
    const auto bad = [&] {
        return Parsed<InjectionChoice>::Fail(fmt::format(
            "--window '{}' must be LOW,HIGH in percent of the bit time, 0..100 each, for instance 75,10", text));
    };
    if (comma == std::string_view::npos) return bad();
    const std::optional<uint64_t> low = DecimalOrHex(text.substr(0, comma));
    const std::optional<uint64_t> high = DecimalOrHex(text.substr(comma + 1));
    if (!low || !high || *low > kMaxPercent || *high > kMaxPercent) return bad();
    // Written only after both halves have passed, so a bad window leaves choice as it was. "75,10"
    // stores 75 for the low half and 10 for the high half.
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
    // Text made of digits that still gave no value is beyond 64 bits, so it gets the same answer
    // as a number above max instead of being called unreadable.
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
    const RateText rate = Rate(text);
    // Rate leaves value empty when either flag is set, so both flags must be tested before value
    // is read.
    if (rate.notANumber) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "bit rate '{}' is not a number; give it in bit/s, for instance 500000, 500k or 83.333k", Echo(text)));
    }
    if (rate.finerThanAUnit) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "bit rate '{}' has a fraction of a bit/s; give whole bit/s, for instance 83333 or 83.333k", Echo(text)));
    }
    if (*rate.value == 0) {
        return Parsed<uint32_t>::Fail("bit rate 0 is not allowed; give it in bit/s, for instance 500000 or 500k");
    }
    if (*rate.value > kMaxBitRate) {
        return Parsed<uint32_t>::Fail(
            fmt::format("bit rate {} is too large; at most 100000000 bit/s (one bit per tick of the 100 MHz time base)",
                        Echo(text)));
    }
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*rate.value));
}

Parsed<uint32_t> ParseDataBitRate(std::string_view text, uint32_t nominal) {
    const Parsed<uint32_t> rate = ParseBitRate(text);
    if (!rate) return Parsed<uint32_t>::Fail(fmt::format("--data-bitrate: {}", rate.error));
    // An equal rate is accepted: with a nominal 500000, "500k" passes and "250k" fails.
    if (*rate.value < nominal) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "--data-bitrate {} is below the nominal --bitrate {}: the data phase is at least as fast", *rate.value, nominal));
    }
    return rate;
}

Parsed<uint32_t> ParseSampleRate(std::string_view text) {
    const RateText rate = Rate(text);
    if (rate.notANumber) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "sample rate '{}' is not a number of samples/s; for instance 100000000, 100M, 2.5M or 1G", Echo(text)));
    }
    if (rate.finerThanAUnit) {
        return Parsed<uint32_t>::Fail(fmt::format(
            "sample rate '{}' has a fraction of a sample/s; give whole samples/s, for instance 2.5M", Echo(text)));
    }
    // The same limit as kMaxSampleRate of the session files; with 0 refused below, a rate accepted
    // here lies in the range CheckStorable asks for.
    if (*rate.value > std::numeric_limits<uint32_t>::max()) {
        return Parsed<uint32_t>::Fail(
            fmt::format("sample rate {} is too large (at most 4294967295 samples/s)", Echo(text)));
    }
    if (*rate.value == 0) {
        return Parsed<uint32_t>::Fail("sample rate 0 is not allowed; give it in samples/s, for instance 100M");
    }
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(*rate.value));
}

Parsed<uint32_t> ParseTolerancePpm(std::string_view text) {
    std::string_view number = text;
    // Takes off one percent sign, so "0.5" and "0.5%" mean the same and "0.5%%" fails.
    if (!number.empty() && number.back() == '%') number.remove_suffix(1);
    const std::optional<DecimalText> d = SplitDecimal(number);
    const auto bad = [&] {
        return Parsed<uint32_t>::Fail(fmt::format(
            "--tolerance '{}' must be a percentage of the bit rate from 0 to 10, up to 4 decimals, for instance 0.5",
            Echo(text)));
    };
    // Leading zeros count towards the length of the whole part, so 00010 is refused; 0.50000
    // passes because its trailing zeros are already gone.
    if (!d || d->fraction.size() > kPercentExponent || d->whole.size() > kPercentExponent) return bad();
    // At most four digits each side: the value fits before it is scaled.
    const uint64_t whole = *Digits(d->whole, kDecimalBase);
    const uint64_t fraction =
        d->fraction.empty()
            ? 0
            : *Digits(d->fraction, kDecimalBase) * PowerOfTen(kPercentExponent - static_cast<uint32_t>(d->fraction.size()));
    // For 0.5 the fraction is 5 times 10^3, giving 5000 ppm; for 10 the whole gives 100000. Four
    // digits on each side reach 99999999 at most.
    const uint64_t ppm = whole * kPpmPerPercent + fraction;
    if (ppm > kMaxTolerancePpm) return bad();
    return Parsed<uint32_t>::Ok(static_cast<uint32_t>(ppm));
}

std::optional<std::string> BitRateBeyondIso(uint32_t bitRate) {
    if (bitRate <= kIsoMaxBitRate) return std::nullopt;
    return fmt::format("{} bit/s is above the 1 Mbit/s of classical CAN in ISO 11898-1", bitRate);
}

// Both ends are inside the range: 8 and 25 give no warning, 7 and 26 do.
std::optional<std::string> QuantaBeyondIso(uint32_t quantaPerBit) {
    if (quantaPerBit >= kIsoMinQuanta && quantaPerBit <= kIsoMaxQuanta) return std::nullopt;
    return fmt::format("{} time quanta per bit is outside the 8 to 25 of ISO 11898-1", quantaPerBit);
}

// Quanta and bit rate are judged separately, so one word can give two warnings, or an empty list
// when both are within the limits.
std::vector<std::string> TimingWordBeyondIso(uint16_t word) {
    std::vector<std::string> out;
    const TimingFields fields = DecodeTimingWord(word);
    if (const std::optional<std::string> q = QuantaBeyondIso(QuantaPerBit(fields))) {
        out.push_back(fmt::format("timing word 0x{:04X}: {}", word, *q));
    }
    if (const std::optional<std::string> r = BitRateBeyondIso(BitRateOf(word))) {
        out.push_back(fmt::format("timing word 0x{:04X}: {}", word, *r));
    }
    return out;
}

// Goes to stderr, which keeps warnings out of whatever is piped from standard output.
void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) std::fputs(fmt::format("candev: warning: {}\n", warning).c_str(), stderr);
}

void WarnBitRateBeyondIso(uint32_t bitRate) {
    if (const std::optional<std::string> warning = BitRateBeyondIso(bitRate)) PrintWarnings({*warning});
}

Parsed<uint16_t> ParseTimingWord(std::string_view text) {
    // Always hex, with or without the prefix, unlike ParseNumber: "1400" here means 0x1400, not
    // decimal 1400.
    const std::optional<uint64_t> word = Digits(HasHexPrefix(text) ? text.substr(2) : text, kHexBase);
    if (!word || *word > kMaxTimingWord) {
        return Parsed<uint16_t>::Fail(fmt::format(
            "timing word '{}' must be 16 bits in hex (BTR1 high byte, BTR0 low byte), for instance 0x1C00", text));
    }
    return Parsed<uint16_t>::Ok(static_cast<uint16_t>(*word));
}

Parsed<uint32_t> ParseToggleMask(std::string_view text) {
    // The first character decides the form: a digit means a number, anything else, empty text
    // included, is looked up as field names.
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
        // On the last name join is npos, so substr takes all that is left.
        const std::string_view name = rest.substr(0, join);
        const std::optional<uint32_t> flag = FieldFlagOfName(name);
        if (!flag) {
            return Parsed<uint32_t>::Fail(fmt::format(
                "unknown field '{}' in --toggle '{}'; fields are {}; join them with +, for instance CRC+STUFF", name,
                text, FieldNameList()));
        }
        // Flags are joined with OR, so naming a field twice changes nothing.
        mask |= *flag;
        if (join == std::string_view::npos) break;
        // After a trailing + the rest is empty, and the loop looks up that empty name too instead
        // of dropping it.
        rest = rest.substr(join + 1);
    }
    return Parsed<uint32_t>::Ok(mask);
}

Parsed<InjectionChoice> ParseInjection(const InjectionText& text) {
    InjectionChoice choice;
    SendOptions& o = choice.options;
    // These defaults must be set before parsing, as ParseInto overwrites them only for options
    // that were given.
    o.repeatCount = 1;
    o.bitRate = kDefaultBitRate;
    Checked parsed = ParseInto(text.bitRate, o.bitRate, ParseBitRate);
    // Each step runs only while parsed is still good; otherwise a later success would replace an
    // earlier failure and its message would be lost.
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
        // The window goes straight into choice through the reference; the returned copy matters
        // only when it carries a failure.
        const Parsed<InjectionChoice> windowed = ParseWindowInto(*text.window, choice);
        if (!windowed) return windowed;
    }
    // Presence counts here, not the value: "--id-mask 0" still switches errorEnable on.
    const bool errorsGiven = text.idMask || text.dlcMask || text.dataMask || text.crcMask || text.randomPercent;
    o.errorEnable = errorsGiven ? 1u : 0u;
    // A toggle, repeat or window requests an injection without setting errorEnable. A bit rate
    // alone requests nothing.
    choice.requested = errorsGiven || text.toggle || text.repeat || text.window;
    return Parsed<InjectionChoice>::Ok(choice);
}

}  // namespace candev::cli
