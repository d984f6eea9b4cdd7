// ISO 16845-1 7.1: valid frames received: critical stuff patterns, frame
// formats, back-to-back frames, and the receiver a transmitter becomes when
// it loses arbitration.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ValidFramesReceived : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 7.1
TEST_P(ValidFramesReceived, Table) {
    const std::vector<CaseRow> rows = {
        {"standard data frame", {Sends({"123#1122"}), Receives()}, {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122"}},
        {"stuff bits in identifier, DLC and data (all dominant)", {Sends({"000#00"}), Receives()}, {}, 80,
         {"0@11 sof tx", "1@11 sof rx", "1@65 received 000#00", "0@66 transmitted 000#00"}},
        {"stuff bits in identifier, data and CRC (all recessive)", {Sends({"7FF#FF"}), Receives()}, {}, 80,
         {"0@11 sof tx", "1@11 sof rx", "1@66 received 7FF#FF", "0@67 transmitted 7FF#FF"}},
        {"stuff bit after the last CRC bit", {Sends({"009#"}), Receives()}, {}, 70,
         {"0@11 sof tx", "1@11 sof rx", "1@58 received 009#", "0@59 transmitted 009#"}},
        {"extended data frame", {Sends({"048C0001#11"}), Receives()}, {}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@86 received 048C0001#11", "0@87 transmitted 048C0001#11"}},
        {"remote frame", {Sends({"123#R1"}), Receives()}, {}, 70,
         {"0@11 sof tx", "1@11 sof rx", "1@55 received 123#R1", "0@56 transmitted 123#R1"}},
        {"back-to-back frames three intermission bits apart", {Sends({"123#11", "124#11"}), Receives()}, {}, 130,
         {"0@11 sof tx", "1@11 sof rx", "1@62 received 123#11", "0@63 transmitted 123#11", "0@67 sof tx",
          "1@67 sof rx", "1@118 received 124#11", "0@119 transmitted 124#11"}},
        // ISO 11898-1: arbitration: the node sending recessive in the identifier loses and receives.
        {"arbitration lost in the identifier", {Sends({"123#11"}), Sends({"124#11"})}, {}, 130,
         {"0@11 sof tx", "1@11 sof tx", "1@20 lost ID_BASE 8", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@67 sof rx", "1@67 sof tx", "0@118 received 124#11", "1@119 transmitted 124#11"}},
        // ISO 11898-1: a data frame wins over a remote frame of the same identifier.
        {"arbitration lost at RTR: remote against data", {Sends({"123#11"}), Sends({"123#R1"})}, {}, 120,
         {"0@11 sof tx", "1@11 sof tx", "1@23 lost RTR 0", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@67 sof rx", "1@67 sof tx", "0@111 received 123#R1", "1@112 transmitted 123#R1"}},
        // ISO 11898-1: a standard frame wins over an extended frame of the same base identifier.
        {"arbitration lost at SRR: extended against standard", {Sends({"123#11"}), Sends({"048C0001#11"})}, {}, 150,
         {"0@11 sof tx", "1@11 sof tx", "1@23 lost SRR 0", "1@62 received 123#11", "0@63 transmitted 123#11",
          "0@67 sof rx", "1@67 sof tx", "0@142 received 048C0001#11", "1@143 transmitted 048C0001#11"}},
        // ISO 11898-1: bus integration takes eleven recessive bits in a row.
        {"a dominant bit during bus integration: eleven recessive bits after it first",
         {Sends({"123#1122"}), Receives()}, {{5, 0}}, 100,
         {"0@17 sof tx", "1@17 sof rx", "1@77 received 123#1122", "0@78 transmitted 123#1122"}},
    };
    ExpectRows(GetParam(), rows);
}

INSTANTIATE_TEST_SUITE_P(Timing, ValidFramesReceived, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
