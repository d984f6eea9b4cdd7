// ISO 16845-1 8.5: the error-passive transmitter (passive flag, suspend
// transmission, the ACK error exception) and bus off with its recovery.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ErrorPassiveAndBusOff : public testing::TestWithParam<TimingSetting> {};


// ISO 16845-1 8.5; ISO 11898-1: passive error flag, suspend transmission,
// ACK error exception, bus off, recovery after 128 x 11 recessive bits.
TEST_P(ErrorPassiveAndBusOff, Table) {
    NodeRow busOffWithRec = SendsWithTec({"123#1122"}, 250);
    busOffWithRec.rec = 20;
    const std::vector<CaseRow> rows = {
        {"passive transmitter: passive flag, then eight bits of suspend before each frame it sends",
         {SendsWithTec({"123#1122"}, 130), Receives()}, {{28, 0}}, 130,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 138 rec 0", "0@29 passive-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "0@35 error-delimiter",
          "1@35 error-delimiter", "0@46 suspend", "0@54 sof tx", "1@54 sof rx", "1@107 tec 0 rec 0",
          "1@114 received 123#1122", "0@115 transmitted 123#1122", "0@115 tec 137 rec 0", "0@119 suspend"}},
        {"passive transmitter back to error active on a good frame", {SendsWithTec({"123#1122"}, 128), Receives()},
         {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "1@71 received 123#1122", "0@72 transmitted 123#1122", "0@72 tec 127 rec 0",
          "0@72 error-active"}},
        // ISO 11898-1: a passive transmitter's ACK error costs nothing unless
        // it reads a dominant bit during its passive flag.
        {"ACK error while passive, no dominant bit in the passive flag", {SendsWithTec({"123#1122"}, 130)}, {}, 160,
         {"0@11 sof tx", "0@64 error ack ACK_SLOT 0", "0@65 passive-flag", "0@71 error-delimiter", "0@82 suspend",
          "0@90 sof tx", "0@143 error ack ACK_SLOT 0", "0@144 passive-flag", "0@150 error-delimiter"}},
        {"ACK error while passive, a dominant bit in the passive flag", {SendsWithTec({"123#1122"}, 130)}, {{67, 0}},
         90,
         {"0@11 sof tx", "0@64 error ack ACK_SLOT 0", "0@65 passive-flag", "0@67 tec 138 rec 0",
          "0@74 error-delimiter", "0@85 suspend"}},
        // A start of frame in the third intermission bit, when it is due to
        // suspend: it takes the frame as a receiver; after that frame, which
        // it did not send, it does not suspend.
        {"passive transmitter due to suspend: no frame of its own at a start of frame in the third intermission bit",
         {SendsWithTec({"123#1122"}, 130), Receives()}, {{28, 0}, {45, 0}}, 150,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 138 rec 0", "0@29 passive-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "0@35 error-delimiter",
          "1@35 error-delimiter", "0@45 sof rx", "1@45 sof rx", "0@51 error stuff ID_BASE|STUFF 5",
          "0@51 tec 138 rec 1", "0@52 passive-flag", "1@51 error stuff ID_BASE|STUFF 5", "1@51 tec 0 rec 2",
          "1@52 active-flag", "0@58 error-delimiter", "1@58 error-delimiter", "0@69 sof tx", "1@69 sof rx",
          "1@122 tec 0 rec 1", "1@129 received 123#1122", "0@130 transmitted 123#1122", "0@130 tec 137 rec 1",
          "0@134 suspend"}},
        // ISO 11898-1: suspend transmission follows a frame it transmitted,
        // not one it received after losing arbitration.
        {"passive transmitter that lost arbitration: no suspend after the frame it received",
         {SendsWithTec({"124#11"}, 130), Sends({"123#11"})}, {}, 140,
         {"0@11 sof tx", "1@11 sof tx", "0@20 lost ID_BASE 8", "0@62 received 123#11", "1@63 transmitted 123#11",
          "0@67 sof tx", "1@67 sof rx", "1@118 received 124#11", "0@119 transmitted 124#11", "0@119 tec 129 rec 0",
          "0@123 suspend"}},
        // Bus off at once: no flag; back after 128 runs of eleven recessive
        // bits from bit 35, error active with both counters 0, and its frame goes out.
        {"bus off, then recovery", {SendsWithTec({"123#1122"}, 250), Receives()}, {{28, 0}}, 1520,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 258 rec 0", "0@28 bus-off",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "1@35 error-delimiter",
          "0@1442 tec 0 rec 0", "0@1442 error-active", "0@1443 sof tx", "1@1443 sof rx", "1@1496 tec 0 rec 0",
          "1@1503 received 123#1122", "0@1504 transmitted 123#1122"}},
        {"bus off, then recovery: the receive counter cleared too", {busOffWithRec, Receives()}, {{28, 0}}, 1450,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 258 rec 20", "0@28 bus-off",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag", "1@35 error-delimiter",
          "0@1442 tec 0 rec 0", "0@1442 error-active", "0@1443 sof tx", "1@1443 sof rx"}},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1 8.5; ISO 11898-1: suspend transmission. Another node's frame
// that begins during the suspend wins the bus without arbitration; the
// passive node, not its transmitter, then sends at once.
TEST_P(ErrorPassiveAndBusOff, FrameDuringSuspend) {
    Bench bench(GetParam());
    bench.Add();
    bench.Add();
    bench.Queue(0, "123#1122");
    bench.At(0).SetCounters(130, 0);
    bench.Force(28, 0);
    bench.ClearLog();
    std::vector<std::string> events = bench.Run(20);
    bench.Queue(1, "124#11");
    const std::vector<std::string> rest = bench.Run(160);
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(events, (std::vector<std::string>{
                          "0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 138 rec 0",
                          "0@29 passive-flag", "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 1", "1@29 active-flag",
                          "0@35 error-delimiter", "1@35 error-delimiter", "0@46 suspend", "0@46 sof rx",
                          "1@46 sof tx", "0@97 received 124#11", "1@98 transmitted 124#11", "0@102 sof tx",
                          "1@102 sof rx", "1@155 tec 0 rec 0", "1@162 received 123#1122",
                          "0@163 transmitted 123#1122", "0@163 tec 137 rec 0", "0@167 suspend"}));
}

INSTANTIATE_TEST_SUITE_P(Timing, ErrorPassiveAndBusOff, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
