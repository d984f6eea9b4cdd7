// The traffic writers' SocketCAN view of frames and errors, in the can-utils
// notation of the candump log: identifiers and flags, remote frames, raw
// DLCs, and error frames with their class, type and location.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "candump_writer.h"
#include "frame_notation.h"
#include "instrument_log.h"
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

struct Case {
    const char* name;
    TrafficEvent event;
    const char* candump;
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
        Case{"CutOffIsNoFrame", KindEvent(EventKind::CutOff), ""}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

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
