// The traffic writers' SocketCAN view of frames and errors, in the can-utils
// notation of the candump log: identifiers and flags, remote frames, raw
// DLCs, FD frames with their flags, and error frames with their class, type
// and location; FD frames as canfd_frame packets, JSON lines and pcap records.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "candump_writer.h"
#include "frame_notation.h"
#include "instrument_log.h"
#include "jsonl_writer.h"
#include "pcap_writer.h"
#include "pcapng_writer.h"
#include "socketcan_frame.h"

namespace candev::traffic {
namespace {

FrameImage Image(const char* notation) { return *cli::ParseFrame(notation).value; }

TrafficEvent FrameEvent(const char* notation, uint32_t rawDlc = 0) {
    TrafficEvent e;
    e.image = Image(notation);
    if (rawDlc != 0) e.image = *cli::WithRawDlc(e.image, rawDlc).value;
    return e;
}

TrafficEvent ErrorEvent(ErrorKind kind, BitTag tag, uint32_t decodedFields = 0, FrameImage image = {},
                        Detector detector = Detector::Receiver) {
    TrafficEvent e;
    e.kind = EventKind::Error;
    e.error.kind = kind;
    e.error.tag = tag;
    e.decodedFields = decodedFields;
    e.image = image;
    e.detector = detector;
    return e;
}

TrafficEvent KindEvent(EventKind kind) {
    TrafficEvent e;
    e.kind = kind;
    return e;
}

// An FD frame of dlc whose data bytes count up from 0x01.
FdFrame Fd(uint32_t identifier, uint8_t dlc, bool brs = false, bool esi = false, bool extended = false) {
    FdFrame f;
    f.identifier = identifier;
    f.extended = extended;
    f.brs = brs;
    f.esi = esi;
    f.dlc = dlc;
    for (uint32_t i = 0; i < f.Length(); ++i) f.data[i] = static_cast<uint8_t>(i + 1);
    return f;
}

TrafficEvent FdEvent(const FdFrame& frame, EventKind kind = EventKind::Frame) {
    TrafficEvent e;
    e.kind = kind;
    e.fdFrame = frame;
    return e;
}

// Hex of the bytes 0x01 up to count.
std::string CountingHex(uint32_t count) {
    std::string text;
    for (uint32_t i = 1; i <= count; ++i) cli::AppendHexByte(text, static_cast<uint8_t>(i));
    return text;
}

struct Case {
    const char* name;
    TrafficEvent event;
    std::string candump;
    // By name: the event's padding is no value to print.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class SocketCanView : public ::testing::TestWithParam<Case> {};

TEST_P(SocketCanView, WritesTheCanUtilsNotation) { EXPECT_EQ(CandumpFrameText(GetParam().event), GetParam().candump); }

const FrameImage kExtended = Image("12345678#AA");
const FrameImage kStandard = Image("123#1122");

INSTANTIATE_TEST_SUITE_P(
    Traffic, SocketCanView,
    ::testing::Values(
        Case{"Standard", FrameEvent("123#1122"), "123#1122"},
        Case{"ExtendedInEightDigits", FrameEvent("12345678#AA"), "12345678#AA"},
        Case{"RemoteWithItsDlc", FrameEvent("123#R4"), "123#R4"},
        Case{"RemoteDlcZero", FrameEvent("123#R"), "123#R"},
        Case{"RawDlcAfterEightBytes", FrameEvent("123#0102030405060708", 15),
             "123#0102030405060708_F"},
        Case{"EmptyData", FrameEvent("123#"), "123#"},
        // Protocol violations: class PROT and BUSERROR, type in data[2], location in data[3].
        Case{"StuffInCrc", ErrorEvent(ErrorKind::Stuff, {CRC | STUFF, 4}), "20000088#0000040800000000"},
        Case{"FormInCrcDelimiter", ErrorEvent(ErrorKind::Form, {CRC_DELIM, 0}), "20000088#0000021800000000"},
        Case{"FormInEof", ErrorEvent(ErrorKind::Form, {EOF, 3}), "20000088#0000021A00000000"},
        Case{"FormInAckDelimiter", ErrorEvent(ErrorKind::Form, {ACK_DELIM, 0}), "20000088#0000021B00000000"},
        Case{"CrcLiesInTheCrcSequence", ErrorEvent(ErrorKind::Crc, {EOF, 0}), "20000088#0000000800000000"},
        Case{"BitInSofByTheSender", ErrorEvent(ErrorKind::Bit, {SOF, 0}, 0, {}, Detector::Transmitter),
             "20000088#0000810300000000"},
        Case{"Id28To21", ErrorEvent(ErrorKind::Bit, {ID_BASE, 7}), "20000088#0000010200000000"},
        Case{"Id20To18", ErrorEvent(ErrorKind::Bit, {ID_BASE, 8}), "20000088#0000010600000000"},
        Case{"Srr", ErrorEvent(ErrorKind::Bit, {SRR, 0}), "20000088#0000010400000000"},
        Case{"Ide", ErrorEvent(ErrorKind::Bit, {IDE, 0}), "20000088#0000010500000000"},
        Case{"Id17To13", ErrorEvent(ErrorKind::Stuff, {ID_EXT | STUFF, 4}), "20000088#0000040700000000"},
        Case{"Id12To05", ErrorEvent(ErrorKind::Stuff, {ID_EXT, 5}), "20000088#0000040F00000000"},
        Case{"Id04To00", ErrorEvent(ErrorKind::Stuff, {ID_EXT, 13}), "20000088#0000040E00000000"},
        // A standard frame's RTR bit stands where an extended frame's SRR does.
        Case{"StandardRtr", ErrorEvent(ErrorKind::Bit, {RTR, 0}, ID_BASE, kStandard), "20000088#0000010400000000"},
        Case{"ExtendedRtr", ErrorEvent(ErrorKind::Bit, {RTR, 0}, ID_BASE | SRR | IDE | ID_EXT, kExtended),
             "20000088#0000010C00000000"},
        Case{"R1", ErrorEvent(ErrorKind::Bit, {R1, 0}), "20000088#0000010D00000000"},
        Case{"R0", ErrorEvent(ErrorKind::Bit, {R0, 0}), "20000088#0000010900000000"},
        Case{"Dlc", ErrorEvent(ErrorKind::Stuff, {DLC, 2}), "20000088#0000040B00000000"},
        Case{"Data", ErrorEvent(ErrorKind::Stuff, {DATA, 9}), "20000088#0000040A00000000"},
        // ACK errors: their own class, the sender's, in the ACK slot.
        Case{"AckClass", ErrorEvent(ErrorKind::Ack, {ACK_SLOT, 0}, 0, {}, Detector::Transmitter),
             "200000A0#0000801900000000"},
        Case{"Overload", KindEvent(EventKind::Overload), "20000008#0000201A00000000"},
        Case{"CutOffIsNoFrame", KindEvent(EventKind::CutOff), ""},
        // FD frames: "##", the flags nibble (CANFD_FDF 4 always, BRS 1, ESI 2), the data.
        Case{"FdWithoutSwitch", FdEvent(Fd(0x123, 2)), "123##40102"},
        Case{"FdBitRateSwitch", FdEvent(Fd(0x123, 2, true)), "123##50102"},
        Case{"FdErrorPassiveSender", FdEvent(Fd(0x123, 2, false, true)), "123##60102"},
        Case{"FdNoData", FdEvent(Fd(0x7FF, 0, true, true)), "7FF##7"},
        Case{"FdDlc9IsTwelveBytes", FdEvent(Fd(0x123, 9, true)), "123##5" + CountingHex(12)},
        Case{"FdExtendedSixtyFourBytes", FdEvent(Fd(0x12345678, 15, true, false, true)),
             "12345678##5" + CountingHex(64)},
        // A classical frame in an FdFrame stays the image's.
        Case{"ClassicalFdFrameTakesTheImage",
             [] {
                 TrafficEvent e = FrameEvent("123#1122");
                 FdFrame classical = Fd(0x456, 2);
                 classical.fd = false;
                 e.fdFrame = classical;
                 return e;
             }(),
             "123#1122"},
        // Errors in an FD frame are classical error frames; its extended
        // identifier places a bit error after IDE as the extended RTR/RRS bit.
        Case{"ErrorInAnFdFrame",
             [] {
                 TrafficEvent e = FdEvent(Fd(0x123, 9), EventKind::Error);
                 e.error.kind = ErrorKind::Stuff;
                 e.error.tag = {DATA, 9};
                 return e;
             }(),
             "20000088#0000040A00000000"},
        Case{"ErrorAfterAnFdFramesIde",
             [] {
                 TrafficEvent e = FdEvent(Fd(0x12345678, 9, false, false, true), EventKind::Error);
                 e.error.kind = ErrorKind::Bit;
                 e.error.tag = {RTR, 0};
                 e.decodedFields = ID_BASE | SRR | IDE | ID_EXT;
                 return e;
             }(),
             "20000088#0000010C00000000"},
        Case{"FdCutOffIsNoFrame", FdEvent(Fd(0x123, 9), EventKind::CutOff), ""}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// canfd_frame packets (CANFD_MTU): identifier in network byte order, len,
// flags, two reserved bytes, 64 data bytes; classical frames stay can_frames.
TEST(SocketCanPacket, FdFramesAreCanFdFrames) {
    const SocketCanPacket fd = PacketOf(*ToSocketCan(FdEvent(Fd(0x12345678, 9, true, true, true))));
    ASSERT_EQ(fd.size, kCanFdFrameBytes);
    std::vector<uint8_t> expected = {0x92, 0x34, 0x56, 0x78, 12, kCanFdFdf | kCanFdBrs | kCanFdEsi, 0, 0};
    for (uint8_t i = 1; i <= 12; ++i) expected.push_back(i);
    expected.resize(kCanFdFrameBytes, 0);
    EXPECT_EQ(std::vector<uint8_t>(fd.bytes.begin(), fd.bytes.begin() + fd.size), expected);

    const SocketCanPacket classical = PacketOf(*ToSocketCan(FrameEvent("123#0102030405060708", 15)));
    ASSERT_EQ(classical.size, kCanFrameBytes);
    EXPECT_EQ(std::vector<uint8_t>(classical.bytes.begin(), classical.bytes.begin() + classical.size),
              (std::vector<uint8_t>{0, 0, 1, 0x23, 8, 0, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8}));
}

using Json = nlohmann::ordered_json;

// JSON lines of FD frames: a classical frame's fields, the DLC as sent (9..15
// standing for 12..64 bytes), then fd, brs and esi; errors say fd.
TEST(FdJsonLines, FramesCarryTheFdFields) {
    TrafficEvent frame = FdEvent(Fd(0x123, 9, true));
    frame.timeNs = 1000;
    frame.acknowledged = true;
    Json data = Json::array();
    for (int i = 1; i <= 12; ++i) data.push_back(i);
    EXPECT_EQ(TrafficEventJson(frame),
              (Json{{"type", "frame"}, {"timeNs", 1000}, {"notation", "123##5" + CountingHex(12)},
                    {"identifier", 291}, {"extended", false}, {"remote", false}, {"dlc", 9}, {"data", data},
                    {"fd", true}, {"brs", true}, {"esi", false}, {"acknowledged", true}}));

    TrafficEvent error = FdEvent(Fd(0x12345678, 15, false, true, true), EventKind::Error);
    error.decodedFields = ID_BASE | SRR | IDE | ID_EXT;
    const Json errorJson = TrafficEventJson(error);
    EXPECT_EQ(errorJson["identifier"], 0x12345678);
    EXPECT_EQ(errorJson["fd"], true);
    // Before the extension is in, an extended identifier is not yet known.
    error.decodedFields = ID_BASE | SRR | IDE;
    EXPECT_FALSE(TrafficEventJson(error).contains("identifier"));

    // A DLC beyond 15 (FdFrame's 0..15 broken) stands for 64 bytes, as 15 does.
    FdFrame wide = Fd(0x123, 15);
    wide.dlc = 200;
    EXPECT_EQ(FdFrameJson(wide)["dlc"], 15);
    EXPECT_EQ(FdFrameJson(wide)["data"].size(), 64u);

    // A classical frame keeps its fields, with no FD ones.
    const Json classical = TrafficEventJson(FrameEvent("123#1122"));
    EXPECT_FALSE(classical.contains("fd"));
    EXPECT_EQ(classical["notation"], "123#1122");
}

// The FdFrame of a classical frame has the classical frame's JSON.
TEST(FdJsonLines, ClassicalFdFrameAsItsImage) {
    FdFrame remote;
    remote.fd = false;
    remote.identifier = 0x12345;
    remote.extended = true;
    remote.remote = true;
    remote.dlc = 4;
    EXPECT_EQ(FdFrameJson(remote), FrameImageJson(Image("00012345#R4")));
}

// The bytes a writer left in a temporary file.
template <class Open>
std::string Written(const std::vector<TrafficEvent>& events, Open open) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::unique_ptr<TrafficSink> sink = open(file);
    EXPECT_NE(sink, nullptr);
    for (const TrafficEvent& e : events) sink->Put(e);
    EXPECT_TRUE(sink->Finish());
    sink.reset();
    std::string bytes;
    std::rewind(file);
    char buffer[4096];
    for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

// JSON lines of classical frames, written straight, are the bytes of their
// objects' dumps: random frames, with and without node names (some needing
// escapes) and sample positions; an FD frame and an error among them.
TEST(JsonLines, ClassicalFramesAreTheirObjectsDumps) {
    std::mt19937 random(7);
    const char* const names[] = {"", "engine", "a \"quoted\" node", "back\\slash", "tab\there", "caf\xc3\xa9", "~ {}[]:,/"};
    std::vector<TrafficEvent> events;
    for (int k = 0; k < 400; ++k) {
        TrafficEvent e;
        const bool extended = random() % 2 == 0;
        const bool remote = random() % 5 == 0;
        const uint32_t dlc = random() % 16;
        uint8_t* p = e.image.data();
        p[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (remote ? kInfoRemote : 0) | dlc);
        PutIdentifier(p, random() % (extended ? 0x20000000u : 0x800u), extended ? kExtendedIdBytes : kStandardIdBytes);
        for (uint32_t i = 0; i < DataBytesSent(p); ++i) p[DataOffset(p) + i] = static_cast<uint8_t>(random());
        e.timeNs = random() % 2 == 0 ? random() : (uint64_t{random()} << 32 | random());
        e.node = names[random() % std::size(names)];
        e.acknowledged = random() % 2 == 0;
        if (random() % 3 == 0) {
            e.startSample = static_cast<int64_t>(random());
            e.endSample = e.startSample + random() % 1000;
        }
        events.push_back(e);
    }
    events.push_back(FdEvent(Fd(0x123, 9, true)));
    events.push_back(ErrorEvent(ErrorKind::Stuff, {ID_BASE, 3}, ID_BASE, Image("123#11")));
    std::string want;
    for (const TrafficEvent& e : events) {
        want += TrafficEventJson(e).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
    }
    EXPECT_EQ(Written(events, [](std::FILE* file) { return MakeJsonlWriter(file); }), want);
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k])) << (8 * k);
    return v;
}

// pcap: the snap length holds a canfd_frame where the run may carry FD
// frames (a classical run's file is as it was), and each FD frame is one
// 72-byte record. The file header is 24 bytes, a record header 16.
TEST(FdCaptures, PcapRecordsAndSnapLength) {
    if (!PcapAvailable()) GTEST_SKIP() << kPcapNotBuilt;
    const std::vector<TrafficEvent> events = {FrameEvent("123#1122"), FdEvent(Fd(0x123, 15, true))};
    const std::string fd = Written(events, [](std::FILE* f) {
        std::string error;
        return OpenPcapWriter(f, 0, false, error, FrameFormats::WithFd);
    });
    ASSERT_EQ(fd.size(), 24 + 16 + kCanFrameBytes + 16 + kCanFdFrameBytes);
    EXPECT_EQ(LittleEndian32(fd, 16), kCanFdFrameBytes);
    EXPECT_EQ(LittleEndian32(fd, 24 + 8), kCanFrameBytes);
    const size_t second = 24 + 16 + kCanFrameBytes;
    EXPECT_EQ(LittleEndian32(fd, second + 8), kCanFdFrameBytes);
    EXPECT_EQ(LittleEndian32(fd, second + 12), kCanFdFrameBytes);
    EXPECT_EQ(fd.substr(second + 16, 8), std::string("\0\0\x01\x23\x40\x05\0\0", 8));

    // A classical run's file keeps the can_frame's snap length, and an FD
    // frame that reaches it anyway is still written whole.
    const std::string classical = Written(events, [](std::FILE* f) {
        std::string error;
        return OpenPcapWriter(f, 0, false, error);
    });
    EXPECT_EQ(LittleEndian32(classical, 16), kCanFrameBytes);
    EXPECT_EQ(classical.substr(24), fd.substr(24));
}

// pcapng: each interface's snap length likewise (the first interface block
// follows the 28-byte section header; its snap length is at byte 12).
TEST(FdCaptures, PcapngSnapLength) {
    for (const auto& [formats, snap] : {std::pair{FrameFormats::Classical, kCanFrameBytes},
                                        std::pair{FrameFormats::WithFd, kCanFdFrameBytes}}) {
        const std::string bytes = Written({FdEvent(Fd(0x123, 9))}, [formats = formats](std::FILE* f) {
            return MakePcapngWriter(f, 0, {"can0"}, formats);
        });
        EXPECT_EQ(LittleEndian32(bytes, 28 + 12), snap);
        // The enhanced packet block ends the file: captured and original lengths, then the packet.
        const size_t packet = bytes.size() - 4 - kCanFdFrameBytes;
        EXPECT_EQ(LittleEndian32(bytes, packet - 8), kCanFdFrameBytes);
        EXPECT_EQ(LittleEndian32(bytes, packet - 4), kCanFdFrameBytes);
        EXPECT_EQ(static_cast<uint8_t>(bytes[packet + 5]), kCanFdFdf);
    }
}

// Keeps the candump notation and time of every event.
class Recorder final : public TrafficSink {
public:
    void Put(const TrafficEvent& event) override {
        lines.push_back(std::to_string(event.timeNs) + " " + CandumpFrameText(event));
    }
    cli::Checked Finish() override { return cli::Succeeded(); }
    std::vector<std::string> lines;
};

// The virtual instrument's log as traffic: other nodes' frames in bus time,
// at its bit rate.
TEST(InstrumentLog, FramesOnTheSimulatedBusInBusTime) {
    sim::VirtualInstrument instrument;
    instrument.SetBusBitRate(500000);
    const FrameImage first = Image("123#1122");
    const FrameImage second = Image("12345678#AA");
    instrument.PutFrame(first.data());
    instrument.PutFrame(second.data());
    Recorder recorder;
    WriteInstrumentLog(instrument, recorder);
    // Bits of 2 us: the host's node starts each frame in the bit after it is
    // handed it; 123#1122 is 62 bits and 3 of intermission.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"2000 123#1122", "134000 12345678#AA"}));
}

}  // namespace
}  // namespace candev::traffic
