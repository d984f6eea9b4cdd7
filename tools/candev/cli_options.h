// The values of candev's options, read from their text with a message naming
// the option and how to write it when the text is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candev/can_device.h"
#include "parsed.h"

namespace candev::cli {

inline constexpr uint32_t kDefaultBitRate = 500000;      // bit/s
inline constexpr uint32_t kMaxBitRate = 100000000;       // one bit per 10 ns tick of the time base
inline constexpr uint32_t kDefaultSampleRate = 100000000;  // samples/s, the device's default
inline constexpr uint32_t kDefaultTolerancePpm = 5000;     // 0.5 %, python-can's for a bit rate near a request
inline constexpr uint32_t kMaxTolerancePpm = 100000;       // 10 %

// Classical CAN in ISO 11898-1: at most 1 Mbit/s, 8 to 25 time quanta per bit.
// The instrument goes beyond both (up to 2666666 bit/s, 3 quanta); the tool
// takes such values and warns.
inline constexpr uint32_t kIsoMaxBitRate = 1000000;
inline constexpr uint32_t kIsoMinQuanta = 8;
inline constexpr uint32_t kIsoMaxQuanta = 25;

// text as a message shows it back: cut after 40 characters ("...").
std::string Echo(std::string_view text);

// A whole number in decimal or, with 0x, in hex, up to max. what names the
// value in the message ("--repeat"), example shows a good one ("3").
Parsed<uint64_t> ParseNumber(std::string_view text, std::string_view what, std::string_view example, uint64_t max);
// Bit/s, 1..100000000, decimal with an optional k, M or G suffix (500k, 1M);
// with a suffix a fraction down to whole bit/s (83.333k, 33.3k).
Parsed<uint32_t> ParseBitRate(std::string_view text);
// --data-bitrate: a bit rate as ParseBitRate reads it, and at least the
// nominal one (an FD frame's data phase is not slower).
Parsed<uint32_t> ParseDataBitRate(std::string_view text, uint32_t nominal);
// Samples/s, 1..4294967295, written as a bit rate is (100M, 2.5M, 1G).
Parsed<uint32_t> ParseSampleRate(std::string_view text);
// A tolerance in percent, 0..10 with up to 4 decimals and an optional '%'
// (0.5, 1%), as parts per million.
Parsed<uint32_t> ParseTolerancePpm(std::string_view text);
// A 16-bit bus timing word in hex, with or without 0x (0x1C00, 1C00).
Parsed<uint16_t> ParseTimingWord(std::string_view text);
// The sentence saying that a bit rate is above ISO 11898-1's 1 Mbit/s;
// nullopt within it.
std::optional<std::string> BitRateBeyondIso(uint32_t bitRate);
// The sentence saying that a bit has fewer than 8 or more than 25 quanta.
std::optional<std::string> QuantaBeyondIso(uint32_t quantaPerBit);
// The sentences for a timing word: its quanta, then its bit rate.
std::vector<std::string> TimingWordBeyondIso(uint16_t word);
// Prints each as "candev: warning: ..." on stderr.
void PrintWarnings(const std::vector<std::string>& warnings);
// The warning of BitRateBeyondIso on stderr, for every command that takes a
// bit rate from the user (an option or a scenario file).
void WarnBitRateBeyondIso(uint32_t bitRate);

// Field names joined with '+' (CRC+STUFF), any case, or a number.
Parsed<uint32_t> ParseToggleMask(std::string_view text);

// The injection options of `candev frame`, as given on the command line.
struct InjectionText {
    std::optional<std::string> toggle;
    std::optional<std::string> idMask;
    std::optional<std::string> dlcMask;
    std::optional<std::string> dataMask;
    std::optional<std::string> crcMask;
    std::optional<std::string> randomPercent;
    std::optional<std::string> repeat;
    std::optional<std::string> window;  // LOW,HIGH
    std::optional<std::string> bitRate;
};

struct InjectionChoice {
    SendOptions options{};
    // True when an option beyond the bit rate was given: the tool then shows
    // the injection block and what the bus makes of the frame.
    bool requested = false;
};

// SendOptions from the options: repeat count 1, bit rate 500 kbit/s unless
// given; errors are enabled when a field mask or a random percentage is given.
Parsed<InjectionChoice> ParseInjection(const InjectionText& text);

}  // namespace candev::cli
