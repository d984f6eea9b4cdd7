// ISO 16845-1 7.3: the active error frame as a receiver sends it: superposed
// flags, dominant bits after the flag, a bit error inside the flag, and a
// form error in the error delimiter.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ReceiverErrorFrame : public testing::TestWithParam<TimingSetting> {};


// ISO 16845-1 7.3; ISO 11898-1: error flag, superposition, error delimiter.
TEST_P(ReceiverErrorFrame, Table) {
    const std::vector<CaseRow> rows = {
        // The transmitter's flag after its bit error at bit 31 makes the sixth
        // equal bit at 37 for the receivers: their flags follow, superposed.
        {"superposed flags: receivers detect a stuff error in the transmitter's flag",
         {Sends({"123#1122"}), Receives(), Receives()},
         {{31, 1}},
         130,
         {"0@11 sof tx", "1@11 sof rx", "2@11 sof rx", "0@31 error bit DATA 0", "0@31 tec 8 rec 0",
          "0@32 active-flag", "1@37 error stuff DATA|STUFF 6", "1@37 tec 0 rec 1", "1@38 active-flag",
          "2@37 error stuff DATA|STUFF 6", "2@37 tec 0 rec 1", "2@38 active-flag", "0@44 error-delimiter",
          "1@44 error-delimiter", "2@44 error-delimiter", "0@55 sof tx", "1@55 sof rx", "2@55 sof rx",
          "1@108 tec 0 rec 0", "2@108 tec 0 rec 0", "1@115 received 123#1122", "2@115 received 123#1122",
          "0@116 transmitted 123#1122", "0@116 tec 7 rec 0"}},
        // ISO 11898-1: a receiver reading dominant as the first bit after its flag: REC + 8.
        {"dominant first bit after the flag", {Sends({"123#1122"}), Receives()}, {{28, 0}, {35, 0}}, 120,
         Then(kBothFlagAt29, {"1@35 tec 0 rec 9", "0@36 error-delimiter", "1@36 error-delimiter", "0@47 sof tx",
                              "1@47 sof rx", "1@100 tec 0 rec 8", "1@107 received 123#1122",
                              "0@108 transmitted 123#1122", "0@108 tec 7 rec 0"})},
        // ISO 11898-1: a bit error in an active error flag: + 8, and a new flag.
        {"bit error in the active error flag", {Sends({"123#1122"}), Receives()}, {{28, 0}, {31, 1}}, 120,
         Then(kBothFlagAt29, {"0@31 error bit 0 2", "0@31 tec 16 rec 0", "0@32 active-flag", "1@31 error bit 0 2",
                              "1@31 tec 0 rec 9", "1@32 active-flag", "0@38 error-delimiter",
                              "1@38 error-delimiter", "0@49 sof tx", "1@49 sof rx", "1@102 tec 0 rec 8",
                              "1@109 received 123#1122", "0@110 transmitted 123#1122", "0@110 tec 15 rec 0"})},
        // ISO 11898-1: the error delimiter is fixed form: a dominant second bit is a form error.
        {"form error in the error delimiter", {Sends({"123#1122"}), Receives()}, {{28, 0}, {36, 0}}, 120,
         Then(kBothFlagAt29, {"0@35 error-delimiter", "1@35 error-delimiter", "0@36 error form 0 1",
                              "0@36 tec 16 rec 0", "0@37 active-flag", "1@36 error form 0 1", "1@36 tec 0 rec 2",
                              "1@37 active-flag", "0@43 error-delimiter", "1@43 error-delimiter", "0@54 sof tx",
                              "1@54 sof rx", "1@107 tec 0 rec 1", "1@114 received 123#1122",
                              "0@115 transmitted 123#1122", "0@115 tec 15 rec 0"})},
        // Only a dominant eighth bit is an overload condition; the seventh is a form error.
        {"form error in the seventh bit of the error delimiter", {Sends({"123#1122"}), Receives()},
         {{28, 0}, {41, 0}}, 130,
         Then(kBothFlagAt29, {"0@35 error-delimiter", "1@35 error-delimiter", "0@41 error form 0 6",
                              "0@41 tec 16 rec 0", "0@42 active-flag", "1@41 error form 0 6", "1@41 tec 0 rec 2",
                              "1@42 active-flag", "0@48 error-delimiter", "1@48 error-delimiter", "0@59 sof tx",
                              "1@59 sof rx", "1@112 tec 0 rec 1", "1@119 received 123#1122",
                              "0@120 transmitted 123#1122", "0@120 tec 15 rec 0"})},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, ReceiverErrorFrame, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
