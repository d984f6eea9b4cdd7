// The capture decoder against the network: each row plays a case on the
// network, samples its bus quantum by quantum into a capture and decodes
// it; what the decoder reports must be what a listen-only node on that
// network reported, bit for bit, with the flags' lengths the row expects.
// A few rows are written out as levels by hand instead.
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/network_case.h"
#include "receiver/sampled_decoder.h"

namespace candev {
namespace {

using net::test::Bench;
using net::test::Image;
using net::test::Levels;
using net::test::NodeRow;
using net::test::Receives;
using net::test::Sends;
using net::test::SendsWithTec;

constexpr uint32_t kQuanta = 16;
constexpr uint32_t kSamplesPerQuantum = 4;
constexpr uint32_t kBitRate = 500000;
constexpr uint32_t kSampleRate = kBitRate * kQuanta * kSamplesPerQuantum;
constexpr int64_t kLead = net::test::kFirstFrameBit;

// Pieces appended one by one: GCC 12 misreads `"lit" + std::string` at -O3 (-Wrestrict).
std::string Cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const std::string_view piece : pieces) out += piece;
    return out;
}

const char* CauseName(net::OverloadCause cause) {
    switch (cause) {
        case net::OverloadCause::LastEofBit: return "eof";
        case net::OverloadCause::Intermission: return "intermission";
        case net::OverloadCause::DelimiterLastBit: return "delimiter";
    }
    return "?";
}

// A case on the network: nodes, what disturbs the bus, how long it runs.
struct Play {
    const char* what;
    std::vector<NodeRow> nodes;
    std::vector<net::test::ForceRow> forces{};  // whole nominal bits
    std::vector<uint32_t> flagBits{};           // dominant bits of each error or overload flag, in order
    BitVector pattern{};                        // the instrument's pattern driver, from kLead on
    uint32_t jumpWidth = 1;
    int64_t glitchBit = -1;  // a dominant glitch over quanta [glitchFirst, glitchFirst + glitchCount) of that bit
    int64_t glitchFirst = 0;
    int64_t glitchCount = 0;
    int64_t bits = 240;
};

void PrintTo(const Play& p, std::ostream* os) { *os << p.what; }

net::test::TimingSetting Setting(const Play& p) {
    net::test::TimingSetting s{"typical16tq", {13, 2, 1, 0}, net::Stepping::Quanta};
    s.timing.sjw = p.jumpWidth;
    return s;
}

// Sets the row's network up with a listen-only node last; gives its index.
uint32_t SetUp(Bench& bench, const Play& p) {
    for (const NodeRow& node : p.nodes) {
        const uint32_t index = bench.Add(node.config);
        for (const char* frame : node.frames) bench.Queue(index, frame);
        if (node.tec != 0 || node.rec != 0) bench.At(index).SetCounters(node.tec, node.rec);
    }
    net::NodeConfig monitor;
    monitor.listenOnly = true;
    monitor.acknowledges = false;
    const uint32_t index = bench.Add(monitor);
    bench.ClearLog();
    for (const net::test::ForceRow& force : p.forces) bench.Force(force.bit, force.level, force.count);
    if (p.glitchBit >= 0) bench.ForceQuanta(p.glitchBit, p.glitchFirst, p.glitchCount, net::kDominant);
    if (p.pattern.count > 0) bench.Net().DrivePattern(p.pattern, kLead);
    return index;
}

// The bus, kSamplesPerQuantum samples a quantum: the case is played once
// for each quantum of the bit, keeping that quantum of every nominal bit.
std::vector<uint8_t> Capture(const Play& p) {
    std::vector<std::vector<uint8_t>> quanta(kQuanta);
    for (uint32_t q = 0; q < kQuanta; ++q) {
        Bench bench(Setting(p));
        SetUp(bench, p);
        bench.Net().TraceAt(q, nullptr, &quanta[q]);
        bench.Net().Run(p.bits);
    }
    std::vector<uint8_t> samples;
    for (size_t bit = 0; bit < quanta[0].size(); ++bit) {
        for (uint32_t q = 0; q < kQuanta; ++q) samples.insert(samples.end(), kSamplesPerQuantum, quanta[q][bit]);
    }
    return samples;
}

// The listen-only node's events ("1@30 error stuff DLC|STUFF 2"), with
// positions counted from the last start of frame: "sof", "@19 error stuff
// DLC|STUFF 2", "@20 active-flag", ...
std::vector<std::string> Expected(const Play& p) {
    Bench bench(Setting(p));
    const std::string node = std::to_string(SetUp(bench, p)) + "@";
    int64_t sof = 0;
    std::vector<std::string> out;
    for (const std::string& e : bench.Run(p.bits)) {
        if (e.rfind(node, 0) != 0) continue;
        const size_t space = e.find(' ');
        const int64_t bit = std::stoll(e.substr(node.size(), space - node.size()));
        std::string what = e.substr(space + 1);
        if (what == "sof rx") {
            sof = bit;
            out.emplace_back("sof");
        } else if (what.rfind("received", 0) == 0) {
            out.push_back(what);
        } else {
            if (what == "active-flag" || what == "passive-flag") what = "error-flag";
            out.push_back(Cat({"@", std::to_string(bit - sof), " ", what}));
        }
    }
    return out;
}

struct Decoded {
    std::vector<std::string> events;
    std::vector<uint32_t> flagBits;
};

Decoded Decode(const std::vector<uint8_t>& samples, uint32_t jumpWidth) {
    SamplingConfig config{kSampleRate, kBitRate};
    config.jumpWidth = jumpWidth;
    Decoded d;
    for (const CapturedFrame& c : DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), config)) {
        d.events.emplace_back("sof");
        const DecodedFrame& f = c.frame;
        const auto error = [&](const DetectedError& e) {
            d.events.push_back(Cat({"@", std::to_string(e.position), " error ", ErrorKindName(e.kind), " ",
                                    FlagNames(e.tag.flags), " ", std::to_string(e.tag.index)}));
        };
        if (f.state == DecodeState::Failed) error(f.error);
        if (f.state == DecodeState::Complete) d.events.push_back(Cat({"received ", net::test::FrameText(f.image)}));
        for (const BusEvent& b : c.after) {
            const std::string at = Cat({"@", std::to_string(b.position), " "});
            switch (b.kind) {
                case BusEventKind::Error: error(b.error); break;
                case BusEventKind::ErrorFlag:
                    d.events.push_back(Cat({at, "error-flag"}));
                    d.flagBits.push_back(b.bits);
                    break;
                case BusEventKind::OverloadFlag:
                    d.events.push_back(Cat({at, "overload-flag ", CauseName(b.cause)}));
                    d.flagBits.push_back(b.bits);
                    break;
                case BusEventKind::ErrorDelimiter: d.events.push_back(Cat({at, "error-delimiter"})); break;
                case BusEventKind::OverloadDelimiter: d.events.push_back(Cat({at, "overload-delimiter"})); break;
                default: break;
            }
        }
    }
    return d;
}

// The example frame's levels up to bit `upTo` (inverted there when `flip`),
// then `dominant` dominant bits: what a pattern driver plays to make an
// error and hold the flags on the bus.
BitVector Broken(const char* frame, int32_t upTo, bool flip, int32_t dominant) {
    const BitVector levels = Levels(frame);
    BitVector out;
    for (int32_t i = 0; i <= upTo; ++i) {
        const auto level = static_cast<uint8_t>(GetBit(levels, i) ^ (flip && i == upTo ? 1u : 0u));
        AppendBits(out, &level, 1);
    }
    const uint8_t zero = 0;
    for (int32_t i = 0; i < dominant; ++i) AppendBits(out, &zero, 1);
    return out;
}

class CaptureRules : public testing::TestWithParam<Play> {};

TEST_P(CaptureRules, DecodesWhatTheNetworksListenOnlyNodeReceived) {
    const Play& p = GetParam();
    const Decoded got = Decode(Capture(p), p.jumpWidth);
    EXPECT_EQ(got.events, Expected(p));
    if (!p.flagBits.empty()) {
        EXPECT_EQ(got.flagBits, p.flagBits);
    }
    if (std::string_view(p.what).find("retransmi") != std::string_view::npos) {
        // The frame sent again after the error frame comes through.
        ASSERT_FALSE(got.events.empty());
        EXPECT_EQ(got.events.back().rfind("received", 0), 0u) << got.events.back();
    }
}

std::string PlayName(const testing::TestParamInfo<Play>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != 0; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

// Bit `bit` of the frame sent from kLead on, forced to the other level.
net::test::ForceRow Flip(const char* frame, int32_t bit) {
    return {kLead + bit, GetBit(Levels(frame), bit) != 0 ? net::kDominant : net::kRecessiveLevel};
}

constexpr int64_t kFrame = kLead;  // 123#1122 from bit 11: SOF 11, stuff bit 28, CRC delimiter 63, EOF 66..72
constexpr int64_t kDlcStuffBit = kFrame + 17;
constexpr int64_t kCrcDelimiter = kFrame + 52;
constexpr int64_t kAckDelimiter = kFrame + 54;
constexpr int64_t kEof = kFrame + 55;
constexpr int64_t kIntermission = kFrame + 62;

// ISO 11898-1 error detection and signalling: a stuff, form, CRC or ACK
// error at each field; the error flag (active, or passive when every node
// is error passive); the error delimiter; the frame sent again at the
// shortest spacing after it.
INSTANTIATE_TEST_SUITE_P(
    ErrorsAtEveryField, CaptureRules,
    testing::Values(
        Play{"stuff error in the identifier", {Sends({"7E0#"}), Receives()}, {{kFrame + 6, net::kRecessiveLevel}}},
        Play{"stuff error in the DLC then retransmitted", {Sends({"123#1122"}), Receives()},
             {{kDlcStuffBit, net::kDominant}}, {6}},
        Play{"bit error in the data then retransmitted", {Sends({"123#1122"}), Receives()}, {{kFrame + 21, net::kRecessiveLevel}}},
        Play{"bit error in the CRC", {Sends({"123#1122"}), Receives()}, {{kFrame + 40, net::kRecessiveLevel}}},
        Play{"dominant CRC delimiter then retransmitted", {Sends({"123#1122"}), Receives()}, {{kCrcDelimiter, net::kDominant}}, {6}},
        Play{"dominant ACK delimiter", {Sends({"123#1122"}), Receives()}, {{kAckDelimiter, net::kDominant}}},
        Play{"ACK error alone with the transmitter", {Sends({"123#1122"}, net::test::NoAck())}, {}, {}, {}, 1, -1, 0, 0,
             150},
        Play{"CRC error from a pattern", {Receives()}, {}, {}, [] {
                 BitVector b = Levels("123#1122");
                 BitVector out;
                 for (int32_t i = 0; i < b.count; ++i) {
                     const auto level = static_cast<uint8_t>(GetBit(b, i) ^ (i == 45 ? 1u : 0u));
                     AppendBits(out, &level, 1);
                 }
                 return out;
             }()},
        Play{"passive flags only", {NodeRow{{}, {}, 0, 130}, NodeRow{{}, {}, 0, 130}}, {}, {0},
             Broken("123#1122", 17, true, 0)},
        Play{"bit error at the start of frame", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 0)}},
        Play{"bit error in the RTR bit", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 12)}},
        Play{"bit error in the IDE bit", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 13)}},
        Play{"bit error in r0", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 14)}},
        Play{"bit error in the DLC", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 16)}},
        Play{"bit error in the extended identifier", {Sends({"12345678#11"}), Receives()},
             {Flip("12345678#11", 20)}},
        Play{"bit error in a remote frame's RTR bit", {Sends({"12345678#R"}), Receives()},
             {Flip("12345678#R", 33)}},
        Play{"stuff error at a CRC stuff bit", {Sends({"123#1122"}), Receives()}, {Flip("123#1122", 40)}},
        Play{"error passive transmitter then suspend and retransmission", {SendsWithTec({"123#1122"}, 130),
             Receives()}, {Flip("123#1122", 21)}, {6}}),
    PlayName);

// ISO 11898-1 fixed-form bits: a dominant EOF bit 0 to 5 is a form error,
// a dominant last EOF bit a receiver's overload condition.
INSTANTIATE_TEST_SUITE_P(
    EofBits, CaptureRules,
    testing::Values(Play{"EOF bit 0", {Sends({"123#1122"}), Receives()}, {{kEof + 0, net::kDominant}}},
                    Play{"EOF bit 1", {Sends({"123#1122"}), Receives()}, {{kEof + 1, net::kDominant}}},
                    Play{"EOF bit 2", {Sends({"123#1122"}), Receives()}, {{kEof + 2, net::kDominant}}},
                    Play{"EOF bit 3", {Sends({"123#1122"}), Receives()}, {{kEof + 3, net::kDominant}}},
                    Play{"EOF bit 4", {Sends({"123#1122"}), Receives()}, {{kEof + 4, net::kDominant}}},
                    Play{"EOF bit 5", {Sends({"123#1122"}), Receives()}, {{kEof + 5, net::kDominant}}},
                    Play{"EOF bit 6", {Sends({"123#1122"}), Receives()}, {{kEof + 6, net::kDominant}}, {6}}),
    PlayName);

// ISO 11898-1 overload frame, for each condition: a dominant last EOF bit
// (above), first or second intermission bit, last bit of an error or
// overload delimiter; the waiting frame goes out after it.
INSTANTIATE_TEST_SUITE_P(
    OverloadFrames, CaptureRules,
    testing::Values(Play{"first intermission bit then the waiting frame retransmitted", {Sends({"123#1122", "124#33"}), Receives()},
                         {{kIntermission, net::kDominant}}, {6}},
                    Play{"second intermission bit then the waiting frame retransmitted", {Sends({"123#1122", "124#33"}), Receives()},
                         {{kIntermission + 1, net::kDominant}}, {6}},
                    // Stuff error at the DLC's stuff bit: flag 29-34, delimiter 35-42.
                    Play{"last bit of an error delimiter then retransmitted", {Sends({"123#1122"}), Receives()},
                         {{kDlcStuffBit, net::kDominant}, {kDlcStuffBit + 14, net::kDominant}}, {6, 6}},
                    Play{"last bit of an overload delimiter", {Sends({"123#1122"}), Receives()},
                         {{kIntermission, net::kDominant}, {kIntermission + 14, net::kDominant}}, {6, 6}}),
    PlayName);

// ISO 11898-1 error flags superposed: other nodes' flags (here the pattern
// driver's dominant bits) on the first one make 6 to 12 dominant bits
// before the delimiter.
INSTANTIATE_TEST_SUITE_P(
    SuperposedFlags, CaptureRules,
    testing::Values(Play{"6 bits", {Receives()}, {}, {6}, Broken("123#1122", 17, true, 0)},
                    Play{"7 bits", {Receives()}, {}, {7}, Broken("123#1122", 17, true, 7)},
                    Play{"8 bits", {Receives()}, {}, {8}, Broken("123#1122", 17, true, 8)},
                    Play{"9 bits", {Receives()}, {}, {9}, Broken("123#1122", 17, true, 9)},
                    Play{"10 bits", {Receives()}, {}, {10}, Broken("123#1122", 17, true, 10)},
                    Play{"11 bits", {Receives()}, {}, {11}, Broken("123#1122", 17, true, 11)},
                    Play{"12 bits", {Receives()}, {}, {12}, Broken("123#1122", 17, true, 12)}),
    PlayName);

// A dominant glitch in the identifier's recessive bit 2 (the frame's bit 3):
// over quanta 4-6, before the sample point (quantum 13), or over 12-14.
constexpr int64_t kRecessiveIdBit = kFrame + 3;
Play GlitchBeforeTheSamplePoint() {
    return Play{"glitch before the sample point", {Sends({"123#1122"}), Receives()}, {}, {}, {}, 1, kRecessiveIdBit, 4, 3};
}
Play GlitchOverTheSamplePoint() {
    return Play{"glitch over the sample point", {Sends({"123#1122"}), Receives()}, {}, {}, {}, 1, kRecessiveIdBit, 12, 3};
}

net::NodeConfig Clock(int32_t ppm) {
    net::NodeConfig c;
    c.timing.clockPpm = ppm;
    return c;
}

// ISO 11898-1 bit timing: a transmitter whose clock is 1 % off is followed
// with jump width 1 and 4 (resynchronisation within the jump width); a
// dominant glitch before the sample point resynchronises, one reaching it
// is read.
INSTANTIATE_TEST_SUITE_P(
    BitTiming, CaptureRules,
    testing::Values(Play{"1 percent fast jump width 1", {Sends({"123#1122", "7FF#FFFFFFFF"}, Clock(10000)), Receives()}},
                    Play{"1 percent slow jump width 1", {Sends({"123#1122", "7FF#FFFFFFFF"}, Clock(-10000)), Receives()}},
                    Play{"1 percent fast jump width 4", {Sends({"123#1122", "7FF#FFFFFFFF"}, Clock(10000)), Receives()},
                         {}, {}, {}, 4},
                    Play{"1 percent slow jump width 4", {Sends({"123#1122", "7FF#FFFFFFFF"}, Clock(-10000)), Receives()},
                         {}, {}, {}, 4},
                    GlitchBeforeTheSamplePoint(), GlitchOverTheSamplePoint()),
    PlayName);

// ISO 11898-1 bit timing: with the clock 1 % off either way, at jump width
// 1 and 4, both frames are received.
TEST(CaptureClock, OnePercentOffIsDecoded) {
    for (const int32_t ppm : {10000, -10000}) {
        for (const uint32_t sjw : {1u, 4u}) {
            Play p{"1 percent", {Sends({"123#1122", "7FF#FFFFFFFF"}, Clock(ppm)), Receives()}, {}, {}, {}, sjw};
            const Decoded got = Decode(Capture(p), sjw);
            const std::vector<std::string> expected{"sof", "received 123#1122", "sof", "received 7FF#FFFFFFFF"};
            EXPECT_EQ(got.events, expected) << ppm << " ppm, jump width " << sjw;
        }
    }
}

// ISO 11898-1 bit timing: the glitch before the sample point is not read
// (the frame is received), the one over it is (the transmitter's bit error).
TEST(CaptureGlitch, IsReadOnlyWhereItHoldsTheSamplePoint) {
    const auto received = [](const std::vector<std::string>& events) {
        return !events.empty() && events[1].rfind("received", 0) == 0;
    };
    EXPECT_TRUE(received(Decode(Capture(GlitchBeforeTheSamplePoint()), 1).events));
    EXPECT_FALSE(received(Decode(Capture(GlitchOverTheSamplePoint()), 1).events));
}

// ISO 11898-1 bit timing: a transmitter 5 % off is beyond what
// resynchronisation follows: the capture decoder, like the network's own
// receiver, takes none of its frames (where the error frames then go differs
// with the grid's rounding).
TEST(CaptureClock, FivePercentOffIsNotDecoded) {
    const Play p{"5 percent fast", {Sends({"7FF#FFFFFFFF"}, Clock(50000)), Receives()}};
    const Decoded got = Decode(Capture(p), 1);
    const std::vector<std::string> expected = Expected(p);
    ASSERT_GE(got.events.size(), 2u);
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(got.events[1], expected[1]);  // the first error, where both see it
    for (const std::string& e : got.events) EXPECT_EQ(e.find("received"), std::string::npos) << e;
    for (const std::string& e : expected) EXPECT_EQ(e.find("received"), std::string::npos) << e;
}

// ISO 11898-1 error signalling, written out by hand: the example frame
// broken at its DLC stuff bit, nine dominant bits (superposed flags), the
// error delimiter and intermission, and the frame again at the shortest
// spacing.
TEST(CaptureByHand, SuperposedFlagsThenTheFrameAtTheShortestSpacing) {
    constexpr uint32_t kPerBit = kQuanta * kSamplesPerQuantum;
    std::vector<uint8_t> levels(11, 1);
    const BitVector broken = Broken("123#1122", 17, true, 0);
    for (int32_t i = 0; i < broken.count; ++i) levels.push_back(static_cast<uint8_t>(GetBit(broken, i)));
    levels.insert(levels.end(), 9, 0);   // flags, 18-26
    levels.insert(levels.end(), 10, 1);  // delimiter 27-34, intermission 35-36; a start of frame in its third bit
    BitVector good = Levels("123#1122");
    for (int32_t i = 0; i < good.count; ++i) {
        levels.push_back(static_cast<uint8_t>(i == good.count - 9 ? 0 : GetBit(good, i)));  // acknowledged
    }
    levels.insert(levels.end(), 11, 1);
    std::vector<uint8_t> samples;
    for (uint8_t l : levels) samples.insert(samples.end(), kPerBit, l);
    const std::vector<CapturedFrame> frames =
        DecodeCapture(samples.data(), static_cast<int64_t>(samples.size()), {kSampleRate, kBitRate});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.error, (DetectedError{ErrorKind::Stuff, 17, 18, {DLC | STUFF, 2}}));
    std::vector<std::pair<BusEventKind, int32_t>> after;
    for (const BusEvent& b : frames[0].after) after.emplace_back(b.kind, b.position);
    const std::vector<std::pair<BusEventKind, int32_t>> expected{
        {BusEventKind::ErrorFlag, 18}, {BusEventKind::ErrorDelimiter, 27}, {BusEventKind::Intermission, 35}};
    EXPECT_EQ(after, expected);
    EXPECT_EQ(frames[0].after[0].bits, 9u);
    EXPECT_EQ(frames[1].frame.state, DecodeState::Complete);
    EXPECT_EQ(frames[1].frame.image, Image("123#1122"));
    ASSERT_FALSE(frames[1].after.empty());
    EXPECT_EQ(frames[1].after.back().kind, BusEventKind::BusIdle);
}

}  // namespace
}  // namespace candev
