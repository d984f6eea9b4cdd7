// ISO 16845-1 8.3: the transmitter's active error frame: its flag and
// delimiter, the retransmission that follows, and the dominant bits it
// tolerates after its flag.
#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitterErrorFrame : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 8.3; ISO 11898-1: error flag, error delimiter, automatic retransmission.
TEST_P(TransmitterErrorFrame, Table) {
    const std::vector<CaseRow> rows = {
        {"ACK error twice: flag, delimiter, intermission, and the frame again", {Sends({"123#1122"})}, {}, 150,
         {"0@11 sof tx", "0@64 error ack ACK_SLOT 0", "0@64 tec 8 rec 0", "0@65 active-flag", "0@71 error-delimiter",
          "0@82 sof tx", "0@135 error ack ACK_SLOT 0", "0@135 tec 16 rec 0", "0@136 active-flag",
          "0@142 error-delimiter"}},
        // ISO 11898-1: up to seven dominant bits after a flag cost the transmitter nothing.
        {"seven dominant bits after the flag", {Sends({"123#1122"}), Receives()}, {{28, 0}, {35, 0, 7}}, 120,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0", "0@29 active-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "1@35 tec 0 rec 9",
          "0@42 error-delimiter", "1@42 error-delimiter", "0@53 sof tx", "1@53 sof rx", "1@106 tec 0 rec 8",
          "1@113 received 123#1122", "0@114 transmitted 123#1122", "0@114 tec 7 rec 0"}},
        {"one-shot: the frame is given up after its error", {Sends({"123#1122"}, OneShot()), Receives()}, {{28, 0}},
         120,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 dropped 123#1122", "0@28 tec 8 rec 0",
          "0@29 active-flag", "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag",
          "0@35 error-delimiter", "1@35 error-delimiter"}},
        {"one-shot: the frame is given up after losing arbitration",
         {Sends({"123#11"}), Sends({"124#11"}, OneShot())}, {}, 130,
         {"0@11 sof tx", "1@11 sof tx", "1@20 lost ID_BASE 8", "1@20 dropped 124#11", "1@62 received 123#11",
          "0@63 transmitted 123#11"}},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitterErrorFrame, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
