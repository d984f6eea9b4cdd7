// ISO 16845-1 7.5: the error-passive receiver: its passive error flag, which
// ends once six equal bits in a row are seen, and its return to error active.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ReceiverErrorPassive : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 7.5; ISO 11898-1: passive error flag, REC after a successful reception while passive.
TEST_P(ReceiverErrorPassive, Table) {
    NodeRow passive = Receives();
    passive.rec = 130;
    const std::vector<CaseRow> rows = {
        // Its passive flag ends with the transmitter's six dominant bits.
        {"passive flag over the transmitter's active flag, then back to error active on the next frame",
         {Sends({"123#1122"}), passive},
         {{28, 0}},
         120,
         {"0@11 sof tx", "1@11 sof rx", "0@28 error bit DLC|STUFF 2", "0@28 tec 8 rec 0", "0@29 active-flag",
          "1@28 error stuff DLC|STUFF 2", "1@28 tec 0 rec 131", "1@29 passive-flag", "0@35 error-delimiter",
          "1@35 error-delimiter", "0@46 sof tx", "1@46 sof rx", "1@99 tec 0 rec 127", "1@99 error-active",
          "1@106 received 123#1122", "0@107 transmitted 123#1122", "0@107 tec 7 rec 0"}},
        {"a good frame while passive", {Sends({"123#1122"}), passive}, {}, 90,
         {"0@11 sof tx", "1@11 sof rx", "1@64 tec 0 rec 127", "1@64 error-active", "1@71 received 123#1122",
          "0@72 transmitted 123#1122"}},
    };
    ExpectRows(GetParam(), rows);
}

// ISO 16845-1 7.5: the instrument's pattern goes on after the receiver's
// stuff error (its DLC stuff bit sent dominant): the passive flag lasts until
// six equal bits have been seen, frame bits 49 to 54, and nothing of it
// shows on the bus.
TEST_P(ReceiverErrorPassive, PassiveFlagWaitsForSixEqualBits) {
    Bench bench(GetParam());
    bench.Add();
    bench.At(0).SetCounters(0, 130);
    bench.ClearLog();
    BitVector pattern = Levels("123#1122");
    ToggleBit(pattern, 17);
    bench.Net().DrivePattern(pattern, kFirstFrameBit);
    std::vector<uint8_t> bus;
    bench.Net().TraceBus(&bus);
    EXPECT_EQ(bench.Run(90), (std::vector<std::string>{"0@11 sof rx", "0@28 error stuff DLC|STUFF 2",
                                                        "0@28 tec 0 rec 131", "0@29 passive-flag",
                                                        "0@66 error-delimiter"}));
    std::vector<uint8_t> expected(90, 1);
    for (int32_t k = 0; k < pattern.count; ++k) expected[static_cast<size_t>(kFirstFrameBit + k)] = static_cast<uint8_t>(GetBit(pattern, k));
    EXPECT_EQ(bus, expected);
}

INSTANTIATE_TEST_SUITE_P(Timing, ReceiverErrorPassive, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
