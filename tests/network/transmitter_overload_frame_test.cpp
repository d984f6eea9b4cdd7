// ISO 16845-1 8.4: overload frames around the transmitter: its waiting frame
// follows the overload frame's delimiter and intermission.
#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitterOverloadFrame : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 8.4; ISO 11898-1: overload conditions in intermission and in the overload delimiter.
TEST_P(TransmitterOverloadFrame, Table) {
    const std::vector<CaseRow> rows = {
        {"dominant first intermission bit: the next frame waits for the overload frame",
         {Sends({"123#11", "124#11"}), Receives()}, {{64, 0}}, 150,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@65 overload-flag intermission", "1@65 overload-flag intermission", "0@71 overload-delimiter",
          "1@71 overload-delimiter", "0@82 sof tx", "1@82 sof rx", "1@133 received 124#11",
          "0@134 transmitted 124#11"}},
        {"two overload frames, then the next frame", {Sends({"123#11", "124#11"}), Receives()}, {{65, 0}, {79, 0}},
         170,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@66 overload-flag intermission", "1@66 overload-flag intermission", "0@72 overload-delimiter",
          "1@72 overload-delimiter", "0@80 overload-flag delimiter", "1@80 overload-flag delimiter",
          "0@86 overload-delimiter", "1@86 overload-delimiter", "0@97 sof tx", "1@97 sof rx",
          "1@148 received 124#11", "0@149 transmitted 124#11"}},
        // ISO 11898-1: a bit error in an overload flag: the transmitter of the last frame counts 8.
        {"bit error in the overload flag", {Sends({"123#11"}), Receives()}, {{64, 0}, {67, 1}}, 90,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@65 overload-flag intermission", "1@65 overload-flag intermission", "0@67 error bit 0 2",
          "0@67 tec 8 rec 0", "0@68 active-flag", "1@67 error bit 0 2", "1@67 tec 0 rec 8", "1@68 active-flag",
          "0@74 error-delimiter", "1@74 error-delimiter"}},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitterOverloadFrame, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
