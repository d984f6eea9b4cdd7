// ISO 16845-1 8.2: error detection by the transmitter: bit errors in each
// field outside arbitration, the ACK error, and form errors in its own
// fixed-form bits. Stuff errors with the arbitration exception, and the
// form error in the transmitter's last EOF bit, are in the receiver's
// tables (7.2, 7.4), whose rows show both views.
#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitterErrorDetection : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 8.2; ISO 11898-1: bit monitoring, ACK check, form check.
TEST_P(TransmitterErrorDetection, Table) {
    const std::vector<CaseRow> rows = {
        // A dominant identifier bit read recessive is a bit error, even in arbitration.
        {"bit error in the identifier", {Sends({"123#1122"}), Receives()}, {{12, 1}}, 110,
         {"0@11 sof tx", "1@11 sof rx", "0@12 error bit ID_BASE 0", "0@12 tec 8 rec 0", "0@13 active-flag",
          "1@18 error stuff ID_BASE|STUFF 6", "1@18 tec 0 rec 1", "1@19 active-flag", "0@25 error-delimiter",
          "1@25 error-delimiter", "0@36 sof tx", "1@36 sof rx", "1@89 tec 0 rec 0", "1@96 received 123#1122",
          "0@97 transmitted 123#1122", "0@97 tec 7 rec 0"}},
        {"bit error in the data field", {Sends({"123#1122"}), Receives()}, {{31, 1}}, 130,
         {"0@11 sof tx", "1@11 sof rx", "0@31 error bit DATA 0", "0@31 tec 8 rec 0", "0@32 active-flag",
          "1@37 error stuff DATA|STUFF 6", "1@37 tec 0 rec 1", "1@38 active-flag", "0@44 error-delimiter",
          "1@44 error-delimiter", "0@55 sof tx", "1@55 sof rx", "1@108 tec 0 rec 0", "1@115 received 123#1122",
          "0@116 transmitted 123#1122", "0@116 tec 7 rec 0"}},
        {"bit error in the CRC", {Sends({"123#1122"}), Receives()}, {{47, 1}}, 140,
         {"0@11 sof tx", "1@11 sof rx", "0@47 error bit CRC 0", "0@47 tec 8 rec 0", "0@48 active-flag",
          "1@53 error stuff CRC|STUFF 6", "1@53 tec 0 rec 1", "1@54 active-flag", "0@60 error-delimiter",
          "1@60 error-delimiter", "0@71 sof tx", "1@71 sof rx", "1@124 tec 0 rec 0", "1@131 received 123#1122",
          "0@132 transmitted 123#1122", "0@132 tec 7 rec 0"}},
        // The receiver without ACK meets the transmitter's flag in its ACK delimiter.
        {"ACK error: nobody acknowledges", {Sends({"123#1122"}), Receives(NoAck())}, {}, 80,
         {"0@11 sof tx", "1@11 sof rx", "0@64 error ack ACK_SLOT 0", "0@64 tec 8 rec 0", "0@65 active-flag",
          "1@65 error form ACK_DELIM 0", "1@65 tec 0 rec 1", "1@66 active-flag", "0@72 error-delimiter",
          "1@72 error-delimiter"}},
        {"ACK error: alone on the bus", {Sends({"123#1122"})}, {}, 80,
         {"0@11 sof tx", "0@64 error ack ACK_SLOT 0", "0@64 tec 8 rec 0", "0@65 active-flag",
          "0@71 error-delimiter"}},
        {"form error in the CRC delimiter", {Sends({"123#1122"}), Receives()}, {{63, 0}}, 150,
         FlagsThenResend(63, "form CRC_DELIM 0", true, "form CRC_DELIM 0", "123#1122")},
        {"form error in the ACK delimiter", {Sends({"123#1122"}), Receives()}, {{65, 0}}, 150,
         FlagsThenResend(65, "form ACK_DELIM 0", true, "form ACK_DELIM 0", "123#1122")},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitterErrorDetection, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
