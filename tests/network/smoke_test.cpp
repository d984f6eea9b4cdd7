/*
 * Prints the events of one frame between two nodes, under each timing setting.
 */
#include "network_case.h"

namespace candev::net::test {
namespace {

class Smoke : public testing::TestWithParam<TimingSetting> {};

TEST_P(Smoke, OneFrame) {
    Bench bench(GetParam());
    bench.Add();
    bench.Add();
    bench.Queue(0, "123#1122");
    // Bus integration takes 11 bits and the frame ends near bit 72, within 120.
    for (const auto& line : bench.Run(120)) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Timing, Smoke, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
