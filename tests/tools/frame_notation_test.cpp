// The can-utils frame notation and the option values, in-process: what each
// accepted text builds, and what each rejected one is told.
#include <gtest/gtest.h>

#include <random>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "frame_notation.h"
#include "synth/frame_bits.h"

namespace candev::cli {
namespace {

// The image is compared whole. Byte 0 holds the extended flag (0x80), the remote flag (0x40) and
// the DLC in its low four bits. The identifier follows, low byte first, in two bytes for a
// standard frame or four for an extended one, and then the data. Bytes an entry leaves out are
// zero, so the parser must leave its unused tail zero too.
struct GoodFrame {
    const char* text;
    FrameImage image;
};

class ParseFrameAccepts : public ::testing::TestWithParam<GoodFrame> {};

TEST_P(ParseFrameAccepts, BuildsTheImage) {
    const Parsed<FrameImage> parsed = ParseFrame(GetParam().text);
    // ASSERT, not EXPECT, because the next line dereferences the value, which a rejected text does
    // not have.
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_EQ(*parsed.value, GetParam().image);
}

// For "123#R8_F", the remote flag 0x40 joined with raw DLC 15 gives 0x4F, then 0x123 is stored as
// 0x23, 0x01. A raw DLC after "_" replaces the length in byte 0 but not the data: "_C" gives 0x0C
// with eight data bytes still present. Dots between bytes are skipped, even two in a row, and both
// hex digits and "R" may be lower case.
INSTANTIATE_TEST_SUITE_P(
    Notation, ParseFrameAccepts,
    ::testing::Values(
        GoodFrame{"123#1122", {0x02, 0x23, 0x01, 0x11, 0x22}},
        GoodFrame{"000F1E2D#AA", {0x81, 0x2D, 0x1E, 0x0F, 0x00, 0xAA}},
        // Eight digits make an extended frame whatever the value.
        GoodFrame{"00000123#11", {0x81, 0x23, 0x01, 0x00, 0x00, 0x11}},
        GoodFrame{"12345678#deadbeef", {0x84, 0x78, 0x56, 0x34, 0x12, 0xDE, 0xAD, 0xBE, 0xEF}},
        GoodFrame{"7FF#", {0x00, 0xFF, 0x07}},
        GoodFrame{"1FFFFFFF#R", {0xC0, 0xFF, 0xFF, 0xFF, 0x1F}},
        GoodFrame{"123#R", {0x40, 0x23, 0x01}},
        GoodFrame{"123#r4", {0x44, 0x23, 0x01}},
        GoodFrame{"123#R8_F", {0x4F, 0x23, 0x01}},
        GoodFrame{"123#11.22..33", {0x03, 0x23, 0x01, 0x11, 0x22, 0x33}},
        GoodFrame{"123#1122334455667788_C", {0x0C, 0x23, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}));

// The words are matched as a substring, so a message may be reworded around them without breaking
// the test.
struct BadFrame {
    const char* text;
    const char* words;  // the message must contain these
};

class ParseFrameRejects : public ::testing::TestWithParam<BadFrame> {};

TEST_P(ParseFrameRejects, NamesTheBadPart) {
    const Parsed<FrameImage> parsed = ParseFrame(GetParam().text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error.find(GetParam().words), std::string::npos) << parsed.error;
    // The message has to stay on one line even when it quotes odd input; the last entry of the
    // table expects control characters to come back as visible \x01 escapes.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line: " << parsed.error;
}

// The digit count picks the frame format before the range is checked: "800" has three digits, so
// it is judged as a standard identifier and exceeds 0x7FF, while lengths other than three or eight
// are refused by their count.
INSTANTIATE_TEST_SUITE_P(
    Notation, ParseFrameRejects,
    ::testing::Values(
        BadFrame{"", "no frame given"}, BadFrame{"123", "has no '#'"},
        BadFrame{"800#11", "identifier 0x800 is too large for a standard frame (at most 0x7FF)"},
        BadFrame{"20000000#11", "identifier 0x20000000 is too large for an extended frame (at most 0x1FFFFFFF)"},
        BadFrame{"12#11", "has 2 hex digits"}, BadFrame{"1234#11", "has 4 hex digits"},
        BadFrame{"1234567#11", "has 7 hex digits"}, BadFrame{"12G#11", "'G' in identifier '12G' is not a hex digit"},
        BadFrame{"123#1G", "'G' in data '1G' is not a hex digit"},
        BadFrame{"123#112", "odd number of hex digits"}, BadFrame{"123#1.122", "splits a byte"},
        BadFrame{"123#112233445566778899", "more than 8 bytes"}, BadFrame{"123#R9", "must be one digit 0..8"},
        BadFrame{"123#11_C", "needs eight data bytes, not 1"}, BadFrame{"123#1122334455667788_5", "9..F"},
        BadFrame{"123#R4_C", "follows R8"}, BadFrame{"123##1122", "CAN FD"},
        BadFrame{"1\x01\x02#", "'1\\x01\\x02'"}));

// Raw DLCs run from 9 to 15, so 8 and 16 probe the values just outside. A remote frame with length
// 0 is accepted here, although in the text notation a raw DLC has to follow R8.
TEST(WithRawDlc, NeedsEightDataBytesOrARemoteFrame) {
    const FrameImage eight = *ParseFrame("123#1122334455667788").value;
    EXPECT_EQ(WithRawDlc(eight, 12).value->at(0), 0x0C);
    EXPECT_EQ(WithRawDlc(*ParseFrame("123#R").value, 15).value->at(0), 0x4F);
    EXPECT_NE(WithRawDlc(*ParseFrame("123#11").value, 12).error.find("needs eight data bytes"), std::string::npos);
    EXPECT_NE(WithRawDlc(eight, 8).error.find("out of range"), std::string::npos);
    EXPECT_NE(WithRawDlc(eight, 16).error.find("out of range"), std::string::npos);
}

// Property: every frame the notation can express prints back to a text that
// parses to the same image.
TEST(FormatFrame, RoundTripsThroughParseFrame) {
    constexpr uint32_t kSeed = 20240801;
    constexpr int kCases = 2000;
    // The fixed seed and the standard-defined mt19937 sequence make a reported case number
    // reproducible. Adding or reordering rng() calls changes every later case.
    std::mt19937 rng(kSeed);
    for (int i = 0; i < kCases; ++i) {
        // Starts zeroed for each case, since the final comparison covers the unused bytes as well.
        FrameImage image{};
        const bool extended = rng() % 2 != 0;
        const bool remote = rng() % 2 != 0;
        // Covers 9 to 15 too, so the formatter must also print raw DLCs in a form the parser takes
        // back.
        const uint32_t dlc = rng() % 16;
        const uint32_t id = extended ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
        // Has to be written before the data loop, because DataBytesSent and DataOffset work from
        // the image itself.
        image[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (remote ? kInfoRemote : 0) | dlc);
        // Low byte first: 0x123 in a standard frame becomes 0x23, then 0x01.
        for (uint32_t b = 0; b < (extended ? 4u : 2u); ++b) image[1 + b] = static_cast<uint8_t>(id >> (8 * b));
        for (uint32_t b = 0; b < DataBytesSent(image.data()); ++b) {
            image[DataOffset(image.data()) + b] = static_cast<uint8_t>(rng());
        }
        const std::string text = FormatFrame(image);
        const Parsed<FrameImage> parsed = ParseFrame(text);
        ASSERT_TRUE(parsed) << "seed " << kSeed << ", case " << i << ": " << text << ": " << parsed.error;
        ASSERT_EQ(*parsed.value, image) << "seed " << kSeed << ", case " << i << ": " << text;
    }
}

// Toggle names are joined with "+" and matched without regard to case, the window is the low-half
// percentage followed by the high-half one, and the mask is read as hex.
TEST(ParseInjection, MirrorsSendOptions) {
    InjectionText text;
    text.toggle = "crc+Stuff";
    text.repeat = "3";
    text.bitRate = "250k";
    text.window = "75,10";
    text.dlcMask = "0x4";
    const Parsed<InjectionChoice> parsed = ParseInjection(text);
    ASSERT_TRUE(parsed) << parsed.error;
    const SendOptions& o = parsed.value->options;
    EXPECT_TRUE(parsed.value->requested);
    // Comparing all the fields as one list also proves that options not given stay 0, and a
    // failure prints them side by side.
    EXPECT_EQ((std::vector<uint64_t>{o.repeatCount, o.toggleMask, o.bitRate, o.errorEnable, o.percentLowHalf,
                                     o.percentHighHalf, o.randomErrorPercent, o.idErrorMask, o.dlcErrorMask,
                                     o.dataErrorMask, o.crcErrorMask}),
              (std::vector<uint64_t>{3, CRC | STUFF, 250000, 1, 75, 10, 0, 0, 4, 0, 0}));
}

// A bit rate is a plain send setting, so it is filled in while both requested and errorEnable stay
// off.
TEST(ParseInjection, TheBitRateAloneRequestsNoInjection) {
    InjectionText text;
    text.bitRate = "1M";
    const Parsed<InjectionChoice> parsed = ParseInjection(text);
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_FALSE(parsed.value->requested);
    EXPECT_EQ(parsed.value->options.bitRate, 1000000u);
    EXPECT_EQ(parsed.value->options.errorEnable, 0u);
}

// Shared by two suites: the value is bits per second for bit rates and parts per million for
// tolerances.
struct RateText {
    const char* text;
    std::optional<uint32_t> value;  // nullopt: rejected
};

class ParseBitRateReads : public ::testing::TestWithParam<RateText> {};

TEST_P(ParseBitRateReads, WholeBitsPerSecond) {
    const Parsed<uint32_t> parsed = ParseBitRate(GetParam().text);
    EXPECT_EQ(parsed.value, GetParam().value) << parsed.error;
    // Exactly one of the two is set: an error text comes with every rejection and never with a
    // value.
    EXPECT_EQ(parsed.error.empty(), parsed.value.has_value());
}

// The scaled result must be a whole number from 1 to 100000000. "83.333k" is exactly 83333, but
// "83.3333k" would be 83333.3 and is refused; a trailing zero, as in "83.3330k", does no harm.
// "0.1000000001G" is over the limit by only a tenth of a bit per second, so rounding it down would
// wrongly let it in. The twenty-digit entry exceeds 64 bits and must be refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseBitRateReads,
    ::testing::Values(RateText{"83333", 83333}, RateText{"83.333k", 83333}, RateText{"33.3k", 33300},
                      RateText{"83.3330k", 83333}, RateText{"1.0", 1}, RateText{"2.5M", 2500000},
                      RateText{"0.001M", 1000}, RateText{"0.1G", 100000000}, RateText{"100000000", 100000000},
                      RateText{"83.3333k", std::nullopt}, RateText{"1.5", std::nullopt},
                      RateText{"0.0000001G", 100}, RateText{"100000001", std::nullopt},
                      RateText{"0.1000000001G", std::nullopt}, RateText{"99999999999999999999.5k", std::nullopt},
                      RateText{"1.2.3k", std::nullopt}, RateText{".5k", std::nullopt}, RateText{"5.k", std::nullopt},
                      RateText{"0.0k", std::nullopt}, RateText{"-1k", std::nullopt}, RateText{"", std::nullopt}));

// A fixture of its own keeps the bit rate table from also running against the tolerance parser.
class ParseToleranceReads : public ::testing::TestWithParam<RateText> {};

TEST_P(ParseToleranceReads, PartsPerMillion) {
    const Parsed<uint32_t> parsed = ParseTolerancePpm(GetParam().text);
    EXPECT_EQ(parsed.value, GetParam().value) << parsed.error;
}

// The text is a percentage, with or without "%", and 1 percent is 10000 ppm. The smallest step is
// 0.0001, or 1 ppm, so "0.00001" is refused instead of becoming 0. The upper limit of 10 percent
// is itself accepted, while "10.0001", one ppm more, is not. Unlike a bit rate, zero is valid.
INSTANTIATE_TEST_SUITE_P(Options, ParseToleranceReads,
                         ::testing::Values(RateText{"0.5", 5000}, RateText{"1%", 10000}, RateText{"0", 0},
                                           RateText{"10", 100000}, RateText{"0.0001", 1}, RateText{"1.02", 10200},
                                           RateText{"0.00001", std::nullopt}, RateText{"10.0001", std::nullopt},
                                           RateText{"99999", std::nullopt}, RateText{"1e-3", std::nullopt},
                                           RateText{"%", std::nullopt}, RateText{"", std::nullopt}));

}  // namespace
}  // namespace candev::cli
