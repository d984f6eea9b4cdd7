// ISO 16845-1 7.6: the receive error counter: + 1 per error, + 8 for a
// dominant first bit after the flag, for a bit error in an active error or
// overload flag and for each eight dominant bits after a flag, - 1 per frame
// received and acknowledged.
#include "network_case.h"

namespace candev::net::test {
namespace {

// Runs a table of small bus scenarios and compares the logged events with lists written out by
// hand. A row names its nodes, the bus bits forced to a level, how many bits to run and the
// expected events. The node presets built first set the starting receive counter, so that one
// short run reaches the step, threshold or limit under test. An event starts with node index and
// bit number, node 0 being the sender, and counter changes appear as tec and rec values.
class ReceiveErrorCounter : public testing::TestWithParam<TimingSetting> {};


// ISO 16845-1 7.6; ISO 11898-1: fault confinement rules for the receive error counter.
TEST_P(ReceiveErrorCounter, Table) {
    // Starts at 10 so that the decrement shows: one good frame gives 9 at bit 64. A count of zero
    // has nothing to take off. The overload rows use this node too, where 9 must remain the last
    // value.
    NodeRow counted = Receives();
    counted.rec = 10;
    // Joins as node 2 beside a receiver that does acknowledge, so the sender still completes its
    // frame. Its row expects no counter event for node 2: the count stays at 10.
    NodeRow notAcking = Receives(NoAck());
    notAcking.rec = 10;
    // One below the error passive limit: the stuff error at bit 28 makes it 128, and the good
    // repeat brings it back to 127 and error active.
    NodeRow nearlyPassive = Receives();
    nearlyPassive.rec = 127;
    // Already error passive, hence the passive flag. The stuff error gives 251, and the dominant
    // bit 35 would add eight to make 259, but 255 is expected.
    NodeRow nearlyFull = Receives();
    nearlyFull.rec = 250;
    // Worked example for the sixteen-bit row: the flag fills bits 29 to 34, with the receiver at 1
    // from the stuff error. Dominant bit 35 adds eight (9), the eighth at bit 42 eight more (17),
    // the sixteenth at bit 50 again (25), and the repeated frame takes one off (24). The sender
    // gets nothing extra at bit 35, so it goes 8, 16, 24, then 23.
    const std::vector<CaseRow> rows = {
        {"minus one for a frame received and acknowledged", {Sends({"123#1122"}), counted}, {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "1@64 tec 0 rec 9", "1@71 received 123#1122",
          "0@72 transmitted 123#1122"}},
        {"unchanged for a frame received without sending the ACK", {Sends({"123#1122"}), Receives(), notAcking},
         {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "2@11 sof rx", "1@71 received 123#1122", "2@71 received 123#1122",
          "0@72 transmitted 123#1122"}},
        {"eight dominant bits after the flag: plus eight at the first and at the eighth",
         {Sends({"123#1122"}), Receives()}, {{28, 0}, {35, 0, 8}}, 130,
         Then(kBothFlagAt29, {"1@35 tec 0 rec 9", "0@42 tec 16 rec 0", "1@42 tec 0 rec 17", "0@43 error-delimiter",
                              "1@43 error-delimiter", "0@54 sof tx", "1@54 sof rx", "1@107 tec 0 rec 16",
                              "1@114 received 123#1122", "0@115 transmitted 123#1122", "0@115 tec 15 rec 0"})},
        {"sixteen dominant bits after the flag: plus eight for each further eight",
         {Sends({"123#1122"}), Receives()}, {{28, 0}, {35, 0, 16}}, 140,
         Then(kBothFlagAt29, {"1@35 tec 0 rec 9", "0@42 tec 16 rec 0", "1@42 tec 0 rec 17", "0@50 tec 24 rec 0",
                              "1@50 tec 0 rec 25", "0@51 error-delimiter", "1@51 error-delimiter", "0@62 sof tx",
                              "1@62 sof rx", "1@115 tec 0 rec 24", "1@122 received 123#1122",
                              "0@123 transmitted 123#1122", "0@123 tec 23 rec 0"})},
        {"bit error in an overload flag: plus eight, and an error flag", {Sends({"123#1122"}), Receives()},
         {{73, 0}, {76, 1}}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@74 overload-flag intermission", "1@74 overload-flag intermission", "0@76 error bit 0 2",
          "0@76 tec 8 rec 0", "0@77 active-flag", "1@76 error bit 0 2", "1@76 tec 0 rec 8", "1@77 active-flag",
          "0@83 error-delimiter", "1@83 error-delimiter"}},
        {"an overload frame alone changes no counter", {Sends({"123#1122"}), counted}, {{73, 0}}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@64 tec 0 rec 9", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@74 overload-flag intermission", "1@74 overload-flag intermission", "0@80 overload-delimiter",
          "1@80 overload-delimiter"}},
        // Plus eight applies after an error flag only.
        {"one dominant bit after an overload flag changes no counter", {Sends({"123#1122"}), counted},
         {{73, 0}, {80, 0}}, 100,
         {"0@11 sof tx", "1@11 sof rx", "1@64 tec 0 rec 9", "1@71 received 123#1122", "0@72 transmitted 123#1122",
          "0@74 overload-flag intermission", "1@74 overload-flag intermission", "0@81 overload-delimiter",
          "1@81 overload-delimiter"}},
        // The flag is chosen when the error is detected, while still error active.
        {"error passive at 128", {Sends({"123#1122"}), nearlyPassive}, {{28, 0}}, 120,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0", "0@29 active-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 128", "1@28 error-passive", "1@29 active-flag",
          "0@35 error-delimiter", "1@35 error-delimiter", "0@46 sof tx", "1@46 sof rx", "1@99 tec 0 rec 127",
          "1@99 error-active", "1@106 received 123#1122", "0@107 transmitted 123#1122", "0@107 tec 7 rec 0"}},
        // The receive counter goes no higher than 255.
        {"no higher than 255", {Sends({"123#1122"}), nearlyFull}, {{28, 0}, {35, 0}}, 40,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0", "0@29 active-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 251", "1@29 passive-flag", "1@35 tec 0 rec 255",
          "0@36 error-delimiter", "1@36 error-delimiter"}},
    };
    ExpectRows(GetParam(), rows);
}

// Events are given in whole bits, not time quanta, so the same expected lists must hold under
// every timing setting.
INSTANTIATE_TEST_SUITE_P(Timing, ReceiveErrorCounter, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
