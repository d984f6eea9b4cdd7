// ISO 16845-1 7.4: overload frames under each condition a receiver meets: a
// dominant last EOF bit, a dominant first or second intermission bit, a
// dominant last delimiter bit; and a dominant third intermission bit taken
// as a start of frame.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ReceiverOverloadFrame : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 7.4; ISO 11898-1: overload conditions, overload delimiter, intermission.
TEST_P(ReceiverOverloadFrame, Table) {
    const std::vector<CaseRow> rows = {
        // The receiver has taken the frame at bit 71; the transmitter sees a
        // form error in its own EOF and sends the frame again.
        {"dominant last EOF bit: the receiver's overload flag, the transmitter's error flag",
         {Sends({"123#1122"}), Receives()},
         {{72, 0}},
         160,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 error form EOF 6", "0@72 tec 8 rec 0",
          "0@73 active-flag", "1@73 overload-flag eof", "0@79 error-delimiter", "1@79 overload-delimiter",
          "0@90 sof tx", "1@90 sof rx", "1@150 received 123#1122", "0@151 transmitted 123#1122",
          "0@151 tec 7 rec 0"}},
        {"dominant first intermission bit", {Sends({"123#1122"}), Receives()}, {{73, 0}}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@74 overload-flag intermission", "1@74 overload-flag intermission", "0@80 overload-delimiter",
          "1@80 overload-delimiter"}},
        {"dominant second intermission bit", {Sends({"123#1122"}), Receives()}, {{74, 0}}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@75 overload-flag intermission", "1@75 overload-flag intermission", "0@81 overload-delimiter",
          "1@81 overload-delimiter"}},
        {"dominant last bit of an overload delimiter: another overload frame", {Sends({"123#1122"}), Receives()},
         {{73, 0}, {87, 0}}, 110,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@74 overload-flag intermission", "1@74 overload-flag intermission", "0@80 overload-delimiter",
          "1@80 overload-delimiter", "0@88 overload-flag delimiter", "1@88 overload-flag delimiter",
          "0@94 overload-delimiter", "1@94 overload-delimiter"}},
        {"dominant last bit of an error delimiter", {Sends({"123#1122"}), Receives()}, {{28, 0}, {42, 0}}, 130,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0", "0@29 active-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "0@35 error-delimiter",
          "1@35 error-delimiter", "0@43 overload-flag delimiter", "1@43 overload-flag delimiter",
          "0@49 overload-delimiter", "1@49 overload-delimiter", "0@60 sof tx", "1@60 sof rx", "1@113 tec 0 rec 0",
          "1@120 received 123#1122", "0@121 transmitted 123#1122", "0@121 tec 7 rec 0"}},
        // ISO 11898-1: a dominant third intermission bit is a start of frame;
        // the node with a frame waiting sends it from the identifier on.
        {"dominant third intermission bit: start of frame, the waiting frame follows",
         {Sends({"123#11", "124#11"}), Receives()},
         {{66, 0}},
         130,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11", "0@66 sof tx",
          "1@66 sof rx", "1@117 received 124#11", "0@118 transmitted 124#11"}},
        {"dominant third intermission bit with nothing to send: a start of frame, then a stuff error",
         {Sends({"123#11"}), Receives()},
         {{66, 0}},
         100,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11", "0@66 sof rx",
          "1@66 sof rx", "0@72 error stuff ID_BASE|STUFF 5", "0@72 tec 0 rec 1", "0@73 active-flag",
          "1@72 error stuff ID_BASE|STUFF 5", "1@72 tec 0 rec 1", "1@73 active-flag", "0@79 error-delimiter",
          "1@79 error-delimiter"}},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, ReceiverOverloadFrame, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
