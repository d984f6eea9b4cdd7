// ISO 16845-1 8.1: the transmitter's valid frames: the bits it puts on the
// bus (stuff generation) and arbitration lost at every identifier bit.
#include "network_case.h"

namespace candev::net::test {
namespace {

class TransmitterValidFrames : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 8.1; ISO 11898-1: stuff rule. The bus carries the encoder's
// stuffed frame with the receiver's dominant ACK slot, and nothing else.
TEST_P(TransmitterValidFrames, StuffGeneration) {
    for (const char* frame : {"000#00", "7FF#FF", "009#", "123#1122", "048C0001#11", "1FFFFFFF#R8", "00000000#"}) {
        SCOPED_TRACE(frame);
        Bench bench(GetParam());
        bench.Add();
        bench.Add();
        bench.Queue(0, frame);
        std::vector<uint8_t> bus;
        bench.Net().TraceBus(&bus);
        bench.Run(120);
        const BitVector levels = Levels(frame);
        std::vector<uint8_t> expected(120, 1);
        for (int32_t k = 0; k < levels.count; ++k) {
            expected[static_cast<size_t>(kFirstFrameBit + k)] = static_cast<uint8_t>(GetBit(levels, k));
        }
        expected[static_cast<size_t>(kFirstFrameBit + levels.count - 9)] = 0;  // ACK slot
        EXPECT_EQ(bus, expected);
    }
}

// ISO 16845-1 8.1; ISO 11898-1: arbitration. Node 1's identifier differs
// from node 0's in one bit, recessive in node 1's: it loses there, receives
// node 0's frame, then sends its own.
TEST_P(TransmitterValidFrames, ArbitrationLostAtEveryIdentifierBit) {
    struct Row {
        const char* winner;
        uint32_t loserId;
        bool extended;
        int32_t bit;
    };
    std::vector<Row> rows;
    for (int32_t i = 0; i < 11; ++i) rows.push_back({"000#", 1u << (10 - i), false, i});
    for (int32_t i = 0; i < 18; ++i) rows.push_back({"00000000#", 1u << (17 - i), true, i});
    for (const Row& row : rows) {
        char loser[16];
        std::snprintf(loser, sizeof loser, row.extended ? "%08X#" : "%03X#", row.loserId);
        SCOPED_TRACE(loser);
        FrameBits bits;
        const FrameImage image = Image(loser);
        BuildFrame(bits, image.data());
        const uint32_t field = row.extended ? ID_EXT : ID_BASE;
        int32_t at = 0;
        while (bits.tags[static_cast<size_t>(at)] != BitTag{field, row.bit}) ++at;
        const int64_t lost = kFirstFrameBit + at;
        const int64_t first = LengthOf(row.winner);
        const int64_t second = LengthOf(loser);
        const int64_t again = kFirstFrameBit + first + 3;
        const std::vector<std::string> expected = {
            "0@11 sof tx", "1@11 sof tx", At(1, lost, std::string("lost ") + FlagNames(field) + " " + std::to_string(row.bit)),
            At(1, kFirstFrameBit + first - 2, std::string("received ") + row.winner),
            At(0, kFirstFrameBit + first - 1, std::string("transmitted ") + row.winner), At(0, again, "sof rx"),
            At(1, again, "sof tx"), At(0, again + second - 2, std::string("received ") + loser),
            At(1, again + second - 1, std::string("transmitted ") + loser)};
        EXPECT_EQ(RunRow(GetParam(), {"", {Sends({row.winner}), Sends({loser})}, {}, again + second + 5, {}}),
                  expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, TransmitterValidFrames, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
