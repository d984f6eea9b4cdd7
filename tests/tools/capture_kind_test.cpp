// What decode tells from a file's first KiB: each kind of file that is no
// capture by its own signs, and genuine captures of every shape left alone.
#include "capture_files/capture_kind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace candev::capture {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct KindCase {
    const char* name;
    std::vector<uint8_t> head;
    InputKind kind;
    const char* words;  // in the message
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class NotACaptureIsTold : public ::testing::TestWithParam<KindCase> {};

TEST_P(NotACaptureIsTold, WithItsKindAndItsReader) {
    const KindCase& c = GetParam();
    EXPECT_EQ(KindOf(c.head.data(), c.head.size()), c.kind);
    const std::optional<std::string> message = NotACapture(c.head.data(), c.head.size(), "in.bin");
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(c.words), std::string::npos) << *message;
    EXPECT_EQ(message->find('\n'), std::string::npos) << *message;
    EXPECT_EQ(message->rfind("'in.bin' looks like ", 0), 0u) << *message;
}

std::vector<uint8_t> Pcap(bool bigEndian, bool nano) {
    const uint32_t magic = nano ? 0xA1B23C4D : 0xA1B2C3D4;
    std::vector<uint8_t> h;
    const auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h.push_back(static_cast<uint8_t>(v >> (bigEndian ? 8 * (n - 1 - i) : 8 * i)));
    };
    put(magic, 4);
    put(2, 2);
    put(4, 2);
    put(0, 4);
    put(0, 4);
    put(65535, 4);
    put(227, 4);
    return h;
}

// Lines of German text whose byte kKindHeadBytes - 1 begins a two-byte sequence.
std::vector<uint8_t> CutInASequence() {
    const std::string first = "Messung am Prüfstand\n";
    std::string text = first;
    while (text.size() < 2 * kKindHeadBytes) text += "Änderungen ab Zeile zwölf: Öl prüfen, Maße über Größe\n";
    for (size_t shift = 0; shift < 64 && static_cast<unsigned char>(text[kKindHeadBytes - 1]) != 0xC3; ++shift) {
        text.insert(first.size(), 1, ' ');  // the lines after the first move on by a byte
    }
    return Bytes(text);
}

INSTANTIATE_TEST_SUITE_P(
    Decode, NotACaptureIsTold,
    ::testing::Values(
        KindCase{"CandumpLog", Bytes("(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 7FF#R\n"),
                 InputKind::CandumpLog, "candev frame 123#1122 shows the first frame's bits"},
        KindCase{"CandumpLogFd", Bytes("(0.000000) vcan0 123##1112233\n"), InputKind::CandumpLog, "canplayer -I in.bin"},
        KindCase{"CandumpScreen", Bytes("  can0  123   [2]  11 22\n  can0  12345678   [0] \n"), InputKind::CandumpLog,
                 "candev frame 123#1122"},
        KindCase{"CandumpScreenRemote", Bytes("  can0  123   [2]  remote request\n"), InputKind::CandumpLog,
                 "candev frame 123#R2"},
        KindCase{"CandumpScreenStamped", Bytes(" (1703462400.000040)  can0  7FF   [1]  AA\n"), InputKind::CandumpLog,
                 "candev frame 7FF#AA"},
        KindCase{"AscLog", Bytes("date Mon Dec 25 00:00:00.000 2023\nbase hex  timestamps absolute\n"),
                 InputKind::AscLog, "can.ASCReader"},
        KindCase{"Vcd", Bytes("$date today $end\n$timescale 1 ns $end\n$scope module can $end\n$var wire 1 ! tx $end\n"),
                 InputKind::Vcd, "sigrok-cli -i in.bin -I vcd -o in.bin.sr && candev decode in.bin.sr --channel tx"},
        KindCase{"VcdAfterAComment", Bytes("\n$comment bit rate 500000 $end\n$var wire 1 # can_rx $end\n"),
                 InputKind::Vcd, "--channel can_rx"},
        KindCase{"PcapLittleEndian", Pcap(false, false), InputKind::Pcap, "tshark -r in.bin"},
        KindCase{"PcapBigEndianNanoseconds", Pcap(true, true), InputKind::Pcap, "a pcap file"},
        KindCase{"Pcapng",
                 {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                 InputKind::Pcapng, "a pcapng file"},
        KindCase{"Scenario", Bytes("{\n  \"name\": \"x\",\n  \"nodes\": [{\"name\": \"ecu\"}]\n}\n"), InputKind::Scenario,
                 "candev scenario in.bin"},
        KindCase{"CandevJson", Bytes("{\n  \"format\": \"candev.decode/1\",\n  \"file\": \"c.bin\"\n}\n"),
                 InputKind::CandevJson, "(candev.decode/1)"},
        KindCase{"JsonLines", Bytes("{\"type\":\"frame\",\"notation\":\"123#1122\"}\n{\"type\":\"error\"}\n"),
                 InputKind::JsonLines, "JSON lines"},
        KindCase{"OneJsonLine", Bytes("{\"type\":\"frame\",\"notation\":\"123#1122\"}\n"), InputKind::JsonLines,
                 "JSON lines"},
        KindCase{"JsonCutInAString", Bytes("{\"name\": \"a scenario whose name goes on and o"), InputKind::Json,
                 "like JSON"},
        KindCase{"JsonArraysOnePerLine", Bytes("[1, \"a\"]\n[2, \"b\"]\n"), InputKind::Json, "like JSON"},
        KindCase{"JsonArrayWithByteOrderMark", Bytes("\xEF\xBB\xBF[0, 1, 1, 0]\n"), InputKind::Json, "like JSON"},
        KindCase{"Svg", Bytes("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n"),
                 InputKind::Markup, "an SVG picture"},
        KindCase{"Csv", Bytes("Time [s],Channel 0,Channel 1\n0.000000,1,1\n0.000002,0,1\n"), InputKind::Csv,
                 "raw binary, one byte per sample"},
        KindCase{"Gzip", {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 3, 1, 2}, InputKind::Compressed,
                 "zcat in.bin | candev decode -"},
        KindCase{"Xz", {0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}, InputKind::Compressed, "xzcat in.bin"},
        KindCase{"Zstd", {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0}, InputKind::Compressed, "zstdcat in.bin"},
        KindCase{"Bzip2", Bytes(std::string("BZh91AY&SY\x01\x02", 12)), InputKind::Compressed, "bzcat in.bin"},
        KindCase{"Text", Bytes("# notes\nthe bus was quiet until noon, then ECU 2 woke up.\n"), InputKind::Text,
                 "its first line: '# notes'"},
        KindCase{"Utf8TextCutInASequence", CutInASequence(), InputKind::Text, "its first line: 'Messung am Prüfstand'"}),
    [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

TEST(NotACapture, TheUtf8CaseIsCutInASequence) { EXPECT_EQ(CutInASequence()[kKindHeadBytes - 1], 0xC3); }

TEST(NotACapture, NamesStandardInputAndKeepsAControlCharacterOutOfTheLine) {
    const std::vector<uint8_t> log = Bytes("(1703462400.000040) can0 123#1122\n");
    EXPECT_EQ(NotACapture(log.data(), log.size(), "-")->rfind("standard input looks like a candump log", 0), 0u);
    const std::string message = *NotACapture(log.data(), log.size(), "bus\n.log");
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("'bus?.log'"), std::string::npos) << message;
}

struct CaptureCase {
    const char* name;
    std::vector<uint8_t> head;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class GenuineCaptureIsTaken : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(GenuineCaptureIsTaken, AsSamples) {
    const CaptureCase& c = GetParam();
    EXPECT_EQ(KindOf(c.head.data(), c.head.size()), InputKind::Samples);
    EXPECT_FALSE(NotACapture(c.head.data(), c.head.size(), "in.bin").has_value());
}

// Levels in runs of the given lengths, starting recessive, each sample as one or zero.
std::vector<uint8_t> Runs(std::initializer_list<int> lengths, uint8_t one, uint8_t zero) {
    std::vector<uint8_t> out;
    bool level = true;
    for (int n = 0; n < 40; ++n) {
        for (const int length : lengths) {
            out.insert(out.end(), static_cast<size_t>(length), level ? one : zero);
            level = !level;
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Decode, GenuineCaptureIsTaken,
    ::testing::Values(CaptureCase{"Empty", {}}, CaptureCase{"ZeroAndOneBytes", Runs({20, 40, 20, 100}, 1, 0)},
                      CaptureCase{"ZeroAndFfBytes", Runs({20, 40, 20, 100}, 0xFF, 0)},
                      CaptureCase{"AllDominant", std::vector<uint8_t>(4096, 0)},
                      CaptureCase{"AllRecessive", std::vector<uint8_t>(4096, 1)},
                      // Other probes pulled up: CAN on bit 0 under bits 5 and 6 high.
                      CaptureCase{"ProbesPulledUp", Runs({20, 40, 20, 100}, 0x61, 0x60)},
                      // ASCII '0' and '1', oversampled: bit 0 is the level.
                      CaptureCase{"AsciiDigits", Runs({20, 40, 20, 100}, '1', '0')},
                      CaptureCase{"AsciiDigitsInLines", Bytes(std::string(30, '1') + "\n" + std::string(30, '0') + "\n" +
                                                               std::string(60, '1') + "\n")},
                      // Probes held so that every byte is a character JSON or XML opens with.
                      CaptureCase{"BracketsAndLetters", Runs({20, 40, 20, 100}, '[', 'S')},
                      CaptureCase{"BracketsOpenedAndClosed", Runs({20, 40, 20, 100}, '[', ']')},
                      CaptureCase{"BracesAndLetters", Runs({20, 40, 20, 100}, '{', 'z')},
                      CaptureCase{"AngleBracketsAndLetters", Runs({1, 1, 20, 100}, '<', 's')},
                      CaptureCase{"BracketThenDigits", Bytes(std::string(1, '[').append(4000, '1'))},
                      CaptureCase{"ZipSession", Bytes(std::string("PK\x03\x04", 4) + "metadata")},
                      CaptureCase{"TooShortToTell", Bytes("hello\n")},
                      CaptureCase{"PcapMagicWithoutItsVersion", {0xD4, 0xC3, 0xB2, 0xA1, 0x11, 0x11, 0x11, 0x11}},
                      CaptureCase{"GzipMagicWithReservedFlags", {0x1F, 0x8B, 0x08, 0xE0, 0, 0}}),
    [](const ::testing::TestParamInfo<CaptureCase>& p) { return std::string(p.param.name); });

// A logic analyser's eight probes, each held low, held high or an
// oversampled signal of its own (the CAN level at two samples per bit or
// more, others toggling as often as every sample), is never refused: not
// even when the probes held keep every byte printable.
TEST(GenuineCaptureIsTaken, WhateverItsProbesCarry) {
    std::mt19937 random(23);
    for (int trial = 0; trial < 300; ++trial) {
        uint8_t high = 0;      // probes held high
        uint8_t toggling = 0;  // the others are held low
        for (uint32_t bit = 0; bit < 8; ++bit) {
            const uint32_t state = random() % 3;
            if (state == 1) high |= static_cast<uint8_t>(1u << bit);
            if (state == 2) toggling |= static_cast<uint8_t>(1u << bit);
        }
        if (trial % 2 == 0) toggling &= 0x1F, high = static_cast<uint8_t>((high & 0x1F) | 0x20);  // printable bytes
        const uint32_t fastest = 1 + random() % 4;  // samples between changes of the busiest probe
        std::vector<uint8_t> head(kKindHeadBytes);
        uint8_t moving = static_cast<uint8_t>(random()) & toggling;
        for (uint8_t& sample : head) {
            // Four bits of one draw per probe: probe b changes about once in fastest * (b + 1) samples.
            const uint32_t draw = random();
            for (uint32_t bit = 0; bit < 8; ++bit) {
                if ((toggling >> bit & 1u) != 0 && (draw >> (4 * bit) & 15u) * fastest * (bit + 1) < 16) {
                    moving ^= static_cast<uint8_t>(1u << bit);
                }
            }
            sample = static_cast<uint8_t>(moving | high);
        }
        ASSERT_EQ(KindOf(head.data(), head.size()), InputKind::Samples)
            << "trial " << trial << ": high 0x" << std::hex << int{high} << ", toggling 0x" << int{toggling};
    }
}

}  // namespace
}  // namespace candev::capture
