// candev's traffic and capture files read back by the field's own tools:
// tshark's CAN dissector on the pcap, can-utils' log2asc and python-can's
// log reader on the candump log, sigrok-cli's CAN decoder on the sigrok
// session; FD frames as the traffic writers write them. A test whose tool
// is not installed is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "candump_writer.h"
#include "cli_run.h"
#include "example_capture.h"
#include "pcap_writer.h"
#include "pcapng_writer.h"

namespace candev::cli::test {
namespace {

// The time of an event at time 0: 2023-12-25 00:00:00 UTC, as candev's logs have it.
constexpr uint64_t kStartNs = 1703462400ULL * 1000000000ULL;

constexpr const char* kPython = "/usr/bin/python3";

class FieldTools : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // Runs candev with args and expects success.
    void Candev(const std::vector<std::string>& args) {
        const RunResult run = RunCandev(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string folder_;
};

#define REQUIRE_PROGRAM(name) \
    if (!HaveProgram(name)) GTEST_SKIP() << name << " is not installed"

// What tshark's CAN dissector reads from a pcap, one line per packet.
std::string TsharkFields(const std::string& pcap) {
    const RunResult run = RunShell(
        "tshark -r '" + pcap +
        "' -T fields -E separator=, -e can.id -e can.flags.xtd -e can.flags.rtr -e can.len -e data.data"
        " -e can.flags.err -e can.err.prot -e can.err.ack -e can.err.prot.type.bit -e can.err.prot.type.form"
        " -e can.err.prot.type.stuff -e can.err.prot.type.tx -e can.err.prot.location");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

struct PcapCase {
    const char* name;
    std::vector<std::string> args;
    // id,xtd,rtr,len,data,err,prot,ack,bit,form,stuff,tx,location
    const char* fields;
};

class PcapInTshark : public FieldTools, public ::testing::WithParamInterface<PcapCase> {};

TEST_P(PcapInTshark, ShowsFramesErrorTypesAndLocations) {
    REQUIRE_PROGRAM("tshark");
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--format", "pcap", "--output", Path("f.pcap")});
    Candev(args);
    EXPECT_EQ(TsharkFields(Path("f.pcap")), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Candev, PcapInTshark,
    ::testing::Values(
        PcapCase{"Standard", {"frame", "123#1122"}, "291,0,0,2,1122,0,,,,,,,\n"},
        PcapCase{"Extended", {"frame", "12345678#DEADBEEF"}, "305419896,1,0,4,deadbeef,0,,,,,,,\n"},
        PcapCase{"Remote", {"frame", "123#R4"}, "291,0,1,4,00000000,0,,,,,,,\n"},
        // Receiver: stuff error in the CRC sequence.
        PcapCase{"StuffInCrc", {"frame", "123#1122", "--toggle", "CRC+STUFF"}, ",,,8,,1,1,0,0,0,1,0,8\n"},
        // Receiver: CRC error; sender: bit error in the CRC sequence.
        PcapCase{"DisturbedCrc",
                 {"frame", "123#1122", "--crc-mask", "0x4000"},
                 ",,,8,,1,1,0,0,0,0,0,8\n,,,8,,1,1,0,1,0,0,1,8\n"},
        // Receiver: form error in the CRC delimiter.
        PcapCase{"FormInCrcDelimiter", {"frame", "123#1122", "--toggle", "CRC_DELIM"}, ",,,8,,1,1,0,0,1,0,0,24\n"},
        // Receiver: form error in the CRC delimiter; sender: a bit error in
        // its CRC sequence, where the receiver's error flag meets its
        // recessive bit (ISO 11898-1 bit monitoring).
        PcapCase{"BitErrorAtTheReceiversFlag", {"frame", "12345678#11", "--toggle", "RTR"},
                 ",,,8,,1,1,0,0,1,0,0,24\n,,,8,,1,1,0,1,0,0,1,8\n"},
        // Receiver: CRC error; sender: no acknowledgement, a class of its own
        // (the dissector reads type and location under the protocol class only).
        PcapCase{"AckError", {"frame", "123#1122", "--toggle", "DATA"}, ",,,8,,1,1,0,0,0,0,0,8\n,,,8,,1,0,1,,,,,\n"},
        // Sender: bit error in ID28..ID21.
        PcapCase{"BitErrorInTheIdentifier", {"frame", "123#1122", "--id-mask", "0x1"},
                 ",,,8,,1,1,0,0,0,0,0,8\n,,,8,,1,1,0,1,0,0,1,2\n"}),
    [](const ::testing::TestParamInfo<PcapCase>& p) { return std::string(p.param.name); });

// A scenario run in tshark: the victim's bit error as the transmitter's, the
// other nodes' stuff errors in the data field, frames delivered in between.
TEST_F(FieldTools, ScenarioTrafficInTshark) {
    REQUIRE_PROGRAM("tshark");
    Candev({"scenario", "bus-off", "--format", "pcap", "--output", Path("s.pcap")});
    const std::string fields = TsharkFields(Path("s.pcap"));
    EXPECT_EQ(fields.substr(0, fields.find('\n', fields.find('\n', fields.find('\n') + 1) + 1) + 1),
              ",,,8,,1,1,0,1,0,0,1,10\n,,,8,,1,1,0,0,0,1,0,10\n,,,8,,1,1,0,0,0,1,0,10\n");
    EXPECT_NE(fields.find("291,0,0,1,11,0,,,,,,,\n"), std::string::npos) << fields;
    // Each event on the interface of its node (pcapng's if_name).
    const RunResult names = RunShell("tshark -r '" + Path("s.pcap") + "' -c 4 -T fields -e frame.interface_name");
    EXPECT_EQ(names.out, "victim\ngateway\nlogger\nvictim\n") << names.err;
}

// A decoded capture in tshark: the frame at its time, then the error frame.
TEST_F(FieldTools, DecodedCaptureInTshark) {
    REQUIRE_PROGRAM("tshark");
    WriteBytes(Path("c.bin"), ExampleCapture());
    Candev({"decode", Path("c.bin"), "--bitrate", "500k", "--sample-rate", "10M", "--format", "pcap", "--output",
            Path("c.pcap")});
    EXPECT_EQ(TsharkFields(Path("c.pcap")), "291,0,0,2,1122,0,,,,,,,\n,,,8,,1,1,0,0,0,1,0,8\n");
    const RunResult times = RunShell("tshark -r '" + Path("c.pcap") + "' -T fields -e frame.time_epoch");
    EXPECT_EQ(times.out, "1703462400.000040000\n1703462400.000204000\n");
}

// pcap through a pipe, as tshark -r - reads it: the same packets as from the file.
TEST_F(FieldTools, PcapThroughAPipeInTshark) {
    REQUIRE_PROGRAM("tshark");
    WriteBytes(Path("c.bin"), ExampleCapture());
    const RunResult run = RunShell(
        CandevCommand({"decode", "-", "--bitrate", "500k", "--sample-rate", "10M", "--format", "pcap"}) + " < '" +
        Path("c.bin") + "' | tshark -r - -T fields -e can.id -e can.flags.err -e frame.time_epoch");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "291\t0\t1703462400.000040000\n\t1\t1703462400.000204000\n");
}

// can-utils reads the log: log2asc converts frames and error frames.
TEST_F(FieldTools, CandumpLogInLog2asc) {
    REQUIRE_PROGRAM("log2asc");
    WriteBytes(Path("c.bin"), ExampleCapture());
    Candev({"decode", Path("c.bin"), "--bitrate", "500k", "--sample-rate", "10M", "--format", "candump", "--output",
            Path("c.log")});
    EXPECT_EQ(ReadText(Path("c.log")),
              "(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 20000088#0000040800000000\n");
    const RunResult run = RunShell("TZ=UTC log2asc -I '" + Path("c.log") + "' can0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("date Mon Dec 25 00:00:00 2023\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   0.000000 1  123             Rx   d 2 11 22\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   0.000164 1  ErrorFrame\n"), std::string::npos) << run.out;
}

// python-can's reader of candump logs: identifiers, flags, data and times.
TEST_F(FieldTools, CandumpLogInPythonCan) {
    if (RunShell(std::string(kPython) + " -c 'import can'").status != 0) GTEST_SKIP() << "python3-can is not installed";
    const std::string log = Path("f.log");
    RunShell(CandevCommand({"frame", "123#1122", "--format", "candump"}) + " >> '" + log + "'");
    RunShell(CandevCommand({"frame", "000F1E2D#AA", "--format", "candump"}) + " >> '" + log + "'");
    RunShell(CandevCommand({"frame", "123#R4", "--format", "candump"}) + " >> '" + log + "'");
    RunShell(CandevCommand({"frame", "123#1122", "--toggle", "CRC+STUFF", "--format", "candump"}) + " >> '" + log + "'");
    const RunResult run = RunShell(std::string(kPython) +
                                   " -c 'import can, sys\n"
                                   "for m in can.CanutilsLogReader(sys.argv[1]):\n"
                                   "    print(hex(m.arbitration_id), m.is_extended_id, m.is_remote_frame,"
                                   " m.is_error_frame, m.dlc, m.data.hex(), m.timestamp)' '" +
                                   log + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "0x123 False False False 2 1122 1703462400.0\n"
              "0xf1e2d True False False 1 aa 1703462400.0\n"
              "0x123 False True False 4  1703462400.0\n"
              "0x0 True False True 0  1703462400.0\n");
}

// FD frames through the writers, as a run carrying them would give them:
// without and with the bit-rate switch, from an error-passive sender, with
// an extended identifier and 64 bytes, then a classical frame and an error.
std::vector<traffic::TrafficEvent> FdTraffic() {
    std::vector<traffic::TrafficEvent> events;
    const auto fd = [&events](uint32_t identifier, bool extended, uint8_t dlc, bool brs, bool esi) {
        traffic::TrafficEvent e;
        e.timeNs = 1000 * events.size();
        FdFrame f;
        f.identifier = identifier;
        f.extended = extended;
        f.dlc = dlc;
        f.brs = brs;
        f.esi = esi;
        for (uint32_t i = 0; i < f.Length(); ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
        e.fdFrame = f;
        events.push_back(e);
    };
    fd(0x123, false, 2, false, false);
    fd(0x123, false, 9, true, false);
    fd(0x456, false, 0, false, true);
    fd(0x12345678, true, 15, true, true);
    traffic::TrafficEvent classical;
    classical.timeNs = 4000;
    classical.image = {0x02, 0x23, 0x01, 0x11, 0x22};
    events.push_back(classical);
    traffic::TrafficEvent error;
    error.kind = traffic::EventKind::Error;
    error.timeNs = 5000;
    error.error.kind = ErrorKind::Stuff;
    error.error.tag = {DATA, 9};
    error.fdFrame = events[1].fdFrame;
    events.push_back(error);
    return events;
}

// Hex of the bytes 0xA0 up, count of them.
std::string FdData(uint32_t count) {
    std::string hex;
    for (uint32_t i = 0; i < count; ++i) hex += fmt::format("{:02x}", 0xA0 + i);
    return hex;
}

using OpenSink = std::function<std::unique_ptr<traffic::TrafficSink>(std::FILE*)>;

// FdTraffic() through the sink open makes, into the file at path.
void WriteTraffic(const std::string& path, const OpenSink& open) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::unique_ptr<traffic::TrafficSink> sink = open(file);
    ASSERT_NE(sink, nullptr);
    for (const traffic::TrafficEvent& e : FdTraffic()) sink->Put(e);
    EXPECT_TRUE(sink->Finish());
    sink.reset();
    EXPECT_EQ(std::fclose(file), 0);
}

// What tshark's CAN and CAN FD dissectors read: protocol, identifier,
// extended, length, BRS, ESI, data, error flag.
std::string TsharkFdFields(const std::string& capture) {
    const RunResult run = RunShell("tshark -r '" + capture +
                                   "' -T fields -E separator=, -e _ws.col.Protocol -e can.id -e can.flags.xtd"
                                   " -e can.len -e canfd.flags.brs -e canfd.flags.esi -e data.data -e can.flags.err");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::string FdInTshark() {
    return "CANFD,291,0,2,0,0," + FdData(2) + ",\n" +        //
           "CANFD,291,0,12,1,0," + FdData(12) + ",\n" +      //
           "CANFD,1110,0,0,0,1,,\n" +                        //
           "CANFD,305419896,1,64,1,1," + FdData(64) + ",\n" +  //
           "CAN,291,0,2,,,1122,0\n" +                        //
           "CAN,,,8,,,,1\n";
}

// pcap: canfd_frames with CANFD_FDF, which tshark's CAN FD dissector takes,
// beside the can_frames of classical frames and errors.
TEST_F(FieldTools, FdPcapInTshark) {
    REQUIRE_PROGRAM("tshark");
    WriteTraffic(Path("fd.pcap"), [](std::FILE* file) {
        std::string error;
        return traffic::OpenPcapWriter(file, kStartNs, false, error, traffic::FrameFormats::WithFd);
    });
    EXPECT_EQ(TsharkFdFields(Path("fd.pcap")), FdInTshark());
}

TEST_F(FieldTools, FdPcapngInTshark) {
    REQUIRE_PROGRAM("tshark");
    WriteTraffic(Path("fd.pcapng"), [](std::FILE* file) {
        return traffic::MakePcapngWriter(file, kStartNs, {"fd0"}, traffic::FrameFormats::WithFd);
    });
    EXPECT_EQ(TsharkFdFields(Path("fd.pcapng")), FdInTshark());
}

// python-can's log reader (can.LogReader picks its candump reader by the
// .log name) on "##": FD, bit-rate switch and error state indicator per
// frame, the length as the DLC, the data.
TEST_F(FieldTools, FdCandumpLogInPythonCan) {
    if (RunShell(std::string(kPython) + " -c 'import can'").status != 0) GTEST_SKIP() << "python3-can is not installed";
    WriteTraffic(Path("fd.log"), [](std::FILE* file) { return traffic::MakeCandumpWriter(file, kStartNs); });
    const RunResult run = RunShell(std::string(kPython) +
                                   " -c 'import can, sys\n"
                                   "for m in can.LogReader(sys.argv[1]):\n"
                                   "    print(hex(m.arbitration_id), m.is_extended_id, m.is_error_frame, m.is_fd,"
                                   " m.bitrate_switch, m.error_state_indicator, m.dlc, m.data.hex())' '" +
                                   Path("fd.log") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0x123 False False True False False 2 " + FdData(2) + "\n" +
                           "0x123 False False True True False 12 " + FdData(12) + "\n" +
                           "0x456 False False True False True 0 \n" +
                           "0x12345678 True False True True True 64 " + FdData(64) + "\n" +
                           "0x123 False False False False False 2 1122\n" +
                           "0x0 True True False False False 0 \n");
}

// An FD scenario's pcapng in tshark: the FD sender's frames as CANFD with
// their flags and data on its interface, the classical node's error frames
// as CAN on its own.
TEST_F(FieldTools, FdScenarioTrafficInTshark) {
    REQUIRE_PROGRAM("tshark");
    Candev({"scenario", "fd-mixed", "--format", "pcap", "--output", Path("fd.pcapng")});
    const std::string fields = TsharkFdFields(Path("fd.pcapng"));
    EXPECT_NE(fields.find("CANFD,291,0,4,1,0,11223344,\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("CAN,,,8,,,,1\n"), std::string::npos) << fields;
    const RunResult names = RunShell("tshark -r '" + Path("fd.pcapng") +
                                     "' -Y canfd -T fields -e frame.interface_name | sort -u");
    EXPECT_EQ(names.out, "fd-sender\n") << names.err;
}

// An FD capture decoded with --data-bitrate, in tshark: the canfd_frame with
// its flags and data.
TEST_F(FieldTools, DecodedFdCaptureInTshark) {
    REQUIRE_PROGRAM("tshark");
    const RunResult session =
        RunShell(CandevCommand({"frame", "12345678##1" + FdData(64), "--data-bitrate", "2M", "--sr", Path("f.sr")}));
    if (session.status != 0) GTEST_SKIP() << session.err;  // built without sigrok sessions
    Candev({"decode", Path("f.sr"), "--bitrate", "500k", "--data-bitrate", "2M", "--format", "pcap", "--output",
            Path("f.pcap")});
    EXPECT_EQ(TsharkFdFields(Path("f.pcap")), "CANFD,305419896,1,64,1,0," + FdData(64) + ",\n");
}

// `candev frame` of FD frames in the field's tools: tshark's CAN FD
// dissector on the pcap, python-can's log reader on the candump lines.
TEST_F(FieldTools, FdFrameCommandInTsharkAndPythonCan) {
    const std::vector<std::vector<std::string>> frames = {
        {"frame", "123##1AABBCC", "--data-bitrate", "2M"},
        {"frame", "12345678##3" + FdData(64), "--data-bitrate", "4M"},
        {"frame", "456##2"},
    };
    const std::string log = Path("fd.log");
    std::string pcaps;
    for (size_t k = 0; k < frames.size(); ++k) {
        std::vector<std::string> args = frames[k];
        const std::string pcap = Path(fmt::format("f{}.pcap", k));
        args.insert(args.end(), {"--format", "pcap", "--output", pcap});
        Candev(args);
        pcaps += " '" + pcap + "'";
        args = frames[k];
        args.insert(args.end(), {"--format", "candump"});
        ASSERT_EQ(RunShell(CandevCommand(args) + " >> '" + log + "'").status, 0);
    }
    if (HaveProgram("tshark")) {
        std::string fields;
        for (size_t k = 0; k < frames.size(); ++k) fields += TsharkFdFields(Path(fmt::format("f{}.pcap", k)));
        EXPECT_EQ(fields, "CANFD,291,0,3,1,0,aabbcc,\nCANFD,305419896,1,64,1,1," + FdData(64) + ",\nCANFD,1110,0,0,0,1,,\n");
    }
    if (RunShell(std::string(kPython) + " -c 'import can'").status == 0) {
        const RunResult run = RunShell(std::string(kPython) +
                                       " -c 'import can, sys\n"
                                       "for m in can.LogReader(sys.argv[1]):\n"
                                       "    print(hex(m.arbitration_id), m.is_extended_id, m.is_fd, m.bitrate_switch,"
                                       " m.error_state_indicator, m.dlc, m.data.hex())' '" +
                                       log + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "0x123 False True True False 3 aabbcc\n0x12345678 True True True True 64 " + FdData(64) +
                               "\n0x456 False True False True 0 \n");
    }
    if (!HaveProgram("tshark") && RunShell(std::string(kPython) + " -c 'import can'").status != 0) {
        GTEST_SKIP() << "neither tshark nor python3-can is installed";
    }
}

// The text with each run of spaces made one.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' || (!out.empty() && out.back() != ' ' && out.back() != '\n')) out.push_back(c);
    }
    return out;
}

// can-utils reads the FD log too: log2asc's CAN FD lines give BRS, ESI, the
// DLC and the length before the data.
TEST_F(FieldTools, FdCandumpLogInLog2asc) {
    REQUIRE_PROGRAM("log2asc");
    WriteTraffic(Path("fd.log"), [](std::FILE* file) { return traffic::MakeCandumpWriter(file, kStartNs); });
    const RunResult run = RunShell("TZ=UTC log2asc -I '" + Path("fd.log") + "' can0");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = Squeezed(run.out);
    const auto bytes = [](uint32_t count) {
        std::string hex;
        for (uint32_t i = 0; i < count; ++i) hex += fmt::format(" {:02X}", 0xA0 + i);
        return hex;
    };
    for (const std::string& line : {"0.000000 CANFD 1 Rx 123 0 0 2 2" + bytes(2) + " ",
                                    "0.000001 CANFD 1 Rx 123 1 0 9 12" + bytes(12) + " ",
                                    std::string("0.000002 CANFD 1 Rx 456 0 1 0 0 "),
                                    "0.000003 CANFD 1 Rx 12345678x 1 1 f 64" + bytes(64) + " ",
                                    std::string("0.000004 1 123 Rx d 2 11 22\n"),
                                    std::string("0.000005 1 ErrorFrame\n")}) {
        EXPECT_NE(out.find("\n" + line), std::string::npos) << line << "\n" << out;
    }
}

// What libsigrokdecode's CAN decoder reads from a session: the identifier,
// data and CRC rows.
std::string SigrokCan(const std::string& session) {
    const RunResult run = RunShell("sigrok-cli -i '" + session +
                                   "' -P can:can_rx=can:nominal_bitrate=500000 -A can=id:full-id:data:crc-sequence:ack-slot:"
                                   "warnings:eof");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
}

constexpr const char* kExampleInSigrok =
    "can-1: Identifier: 291 (0x123)\ncan-1: Data byte 0: 0x11\ncan-1: Data byte 1: 0x22\n"
    "can-1: CRC-15 sequence: 0x04b7\ncan-1: ACK slot: ACK\ncan-1: End of frame\n";

TEST_F(FieldTools, FrameSessionInSigrokCanDecoder) {
    REQUIRE_PROGRAM("sigrok-cli");
    Candev({"frame", "123#1122", "--sr", Path("f.sr"), "--sample-rate", "10M"});
    EXPECT_EQ(SigrokCan(Path("f.sr")), kExampleInSigrok);
    Candev({"frame", "12345678#DEADBEEF", "--sr", Path("e.sr"), "--sample-rate", "8M"});
    EXPECT_EQ(SigrokCan(Path("e.sr")),
              "can-1: Identifier: 1165 (0x48d)\ncan-1: Full Identifier: 305419896 (0x12345678)\ncan-1: Data byte 0: 0xde\ncan-1: Data byte 1: 0xad\n"
              "can-1: Data byte 2: 0xbe\ncan-1: Data byte 3: 0xef\ncan-1: CRC-15 sequence: 0x331b\n"
              "can-1: ACK slot: ACK\ncan-1: End of frame\n");
}

// The VCD loads in sigrok without a warning, and its CAN decoder reads the
// transmitted level and, with injection, the bus level.
TEST_F(FieldTools, VcdInSigrokWithoutWarnings) {
    REQUIRE_PROGRAM("sigrok-cli");
    Candev({"frame", "123#1122", "--vcd", Path("f.vcd")});
    Candev({"frame", "123#1122", "--crc-mask", "0x1", "--vcd", Path("g.vcd")});
    for (const auto& [file, channel] : {std::pair{"f.vcd", "tx"}, std::pair{"g.vcd", "bus"}}) {
        const RunResult run = RunShell("sigrok-cli -i '" + Path(file) + "' -I vcd -P can:can_rx=" + channel +
                                       ":nominal_bitrate=500000 -A can=id:data");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << file;
        EXPECT_EQ(run.out, "can-1: Identifier: 291 (0x123)\ncan-1: Data byte 0: 0x11\ncan-1: Data byte 1: 0x22\n")
            << file;
    }
}

// An FD frame's session and VCD in sigrok's CAN decoder, with its data
// bit rate: identifier, FDF, BRS, the data bytes at the data rate, the
// acknowledgement. (Its CRC and stuff count it does not read yet: the
// decoder lacks the FD CRC field's fixed stuff bits.)
TEST_F(FieldTools, FdFrameSessionAndVcdInSigrokCanDecoder) {
    REQUIRE_PROGRAM("sigrok-cli");
    Candev({"frame", "123##1AABBCC", "--data-bitrate", "2M", "--sr", Path("f.sr"), "--sample-rate", "20M", "--vcd",
            Path("f.vcd")});
    // Two samples per data bit are enough.
    Candev({"frame", "1F345678##1A5A5", "--data-bitrate", "4M", "--sr", Path("e.sr"), "--sample-rate", "8M"});
    const auto decode = [&](const std::string& input, const std::string& channel, const char* dataRate) {
        const RunResult run = RunShell("sigrok-cli -i '" + input + "' -P can:can_rx=" + channel +
                                       ":nominal_bitrate=500000:fast_bitrate=" + dataRate +
                                       " -A can=id:full-id:data:ack-slot:warnings:eof");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << input;
        return run.out;
    };
    const std::string frame = "can-1: Identifier: 291 (0x123)\ncan-1: Data byte 0: 0xaa\ncan-1: Data byte 1: 0xbb\n"
                              "can-1: Data byte 2: 0xcc\ncan-1: ACK slot: ACK\ncan-1: End of frame\n";
    EXPECT_EQ(decode(Path("f.sr"), "can", "2000000"), frame);
    EXPECT_EQ(decode(Path("f.vcd") + "' -I 'vcd", "bus", "2000000"), frame);
    EXPECT_EQ(decode(Path("e.sr"), "can", "4000000"),
              "can-1: Identifier: 1997 (0x7cd)\ncan-1: Full Identifier: 523523704 (0x1f345678)\n"
              "can-1: Data byte 0: 0xa5\ncan-1: Data byte 1: 0xa5\ncan-1: ACK slot: ACK\ncan-1: End of frame\n");
    const RunResult flags = RunShell("sigrok-cli -i '" + Path("f.sr") +
                                     "' -P can:can_rx=can:nominal_bitrate=500000:fast_bitrate=2000000 -A can");
    EXPECT_NE(flags.out.find("Flexible data format: 1\n"), std::string::npos) << flags.out;
    EXPECT_NE(flags.out.find("Bit rate switch: 1\n"), std::string::npos) << flags.out;
}

// The demo's sample-memory segments: both frames, the second up to the
// stuff bit the toggle broke.
TEST_F(FieldTools, DemoSessionInSigrokCanDecoder) {
    REQUIRE_PROGRAM("sigrok-cli");
    const RunResult run = RunCandev({"demo"}, folder_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string decoded = SigrokCan(Path("demo-capture.sr"));
    EXPECT_EQ(decoded.find(kExampleInSigrok), 0u) << decoded;
    EXPECT_NE(decoded.find("can-1: Identifier: 291 (0x123)", 1), std::string::npos) << decoded;
}

// A session sigrok-cli wrote from a raw capture, decoded by candev with the
// channel by name and by number, at the session's own sample rate.
TEST_F(FieldTools, SessionFromSigrokCliDecodes) {
    REQUIRE_PROGRAM("sigrok-cli");
    std::vector<uint8_t> samples = ExampleCapture();
    for (uint8_t& s : samples) s = static_cast<uint8_t>(s << 5 | 0x01);  // CAN on channel 5, channel 0 stuck high
    WriteBytes(Path("c.bin"), samples);
    const RunResult convert = RunShell("sigrok-cli -I binary:numchannels=8:samplerate=10000000 -i '" + Path("c.bin") +
                                       "' -o '" + Path("c.sr") + "'");
    ASSERT_EQ(convert.status, 0) << convert.err;
    for (const char* channel : {"5", "0x5"}) {
        const RunResult run = RunCandev({"decode", Path("c.sr"), "--bitrate", "500k", "--channel", channel});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("10000000 samples/s, sigrok session\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  123#1122  standard data frame, CRC 0x04B7 ok, acknowledged\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("2 frames: 1 without error, 1 with an error or cut off\n"), std::string::npos) << run.out;
    }
    // Sixteen channels, two bytes a sample: CAN on channel 11.
    std::vector<uint8_t> wide;
    for (const uint8_t level : ExampleCapture()) wide.insert(wide.end(), {0xFF, static_cast<uint8_t>(level << 3)});
    WriteBytes(Path("w.bin"), wide);
    const RunResult convertWide = RunShell("sigrok-cli -I binary:numchannels=16:samplerate=10000000 -i '" +
                                           Path("w.bin") + "' -o '" + Path("w.sr") + "'");
    ASSERT_EQ(convertWide.status, 0) << convertWide.err;
    const RunResult onEleven = RunCandev({"decode", Path("w.sr"), "--bitrate", "500k", "--channel", "11"});
    ASSERT_EQ(onEleven.status, 0) << onEleven.err;
    EXPECT_NE(onEleven.out.find("2 frames: 1 without error, 1 with an error or cut off\n"), std::string::npos)
        << onEleven.out;
    const RunResult wrong = RunCandev({"decode", Path("c.sr"), "--bitrate", "500k", "--channel", "can"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "candev: --channel 'can' is no channel of this session; it has 0, 1, 2, 3, 4, 5, 6, 7\n");
}

}  // namespace
}  // namespace candev::cli::test
