// ISO 16845-1 7.2: error detection by a receiver: stuff errors at every
// stuffed position, the CRC error and where it is signalled, form errors at
// each fixed-form bit, and two errors at once giving one flag.
#include "network_case.h"

namespace candev::net::test {
namespace {

class ReceiverErrorDetection : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 7.2; ISO 11898-1: stuff rule. Every stuff bit of three frames
// in turn is sent at the level of the bits before it: a sixth equal bit.
TEST_P(ReceiverErrorDetection, StuffErrorAtEveryStuffBit) {
    for (const char* frame : {"000#00", "7FF#FF", "009#", "123#1122", "048C0001#11"}) {
        FrameBits bits;
        const FrameImage image = Image(frame);
        BuildFrame(bits, image.data());
        for (int32_t k = 0; k < bits.stuffed.count; ++k) {
            const BitTag tag = bits.tags[static_cast<size_t>(k)];
            if ((tag.flags & STUFF) == 0) continue;
            const uint32_t level = GetBit(bits.stuffed, k);
            const int64_t at = kFirstFrameBit + k;
            const std::string where = FlagNames(tag.flags) + " " + std::to_string(tag.index);
            // The transmitter reads its own stuff bit wrong: a bit error, but
            // for a recessive stuff bit in arbitration a stuff error that
            // leaves its counter alone.
            const bool arbitration = level == 1 && (tag.flags & (ID_BASE | SRR | IDE | ID_EXT | RTR)) != 0;
            SCOPED_TRACE(std::string(frame) + " bit " + std::to_string(k));
            EXPECT_EQ(RunRow(GetParam(), {"", {Sends({frame}), Receives()}, {{at, 1 - level}}, at + 120, {}}),
                      FlagsThenResend(at, (arbitration ? "stuff " : "bit ") + where, !arbitration, "stuff " + where,
                                      frame));
        }
    }
}

// ISO 16845-1 7.2: form errors at the CRC delimiter, the ACK delimiter and EOF bits 0-5.
TEST_P(ReceiverErrorDetection, FormErrorAtEachFixedFormBit) {
    const char* frame = "123#1122";  // CRC delimiter at bit 52 of the frame
    struct Row {
        int32_t frameBit;
        const char* where;
    };
    const Row rows[] = {{52, "CRC_DELIM 0"}, {54, "ACK_DELIM 0"}, {55, "EOF 0"}, {56, "EOF 1"},
                        {57, "EOF 2"},       {58, "EOF 3"},       {59, "EOF 4"}, {60, "EOF 5"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        const int64_t at = kFirstFrameBit + row.frameBit;
        EXPECT_EQ(RunRow(GetParam(), {"", {Sends({frame}), Receives()}, {{at, 0}}, at + 120, {}}),
                  FlagsThenResend(at, std::string("form ") + row.where, true, std::string("form ") + row.where, frame));
    }
}

// Node 0 receives; the instrument's pattern driver sends 123#1122 with CRC bit 9 inverted
// (frame bit 46; no stuff rule broken), so only the receiver can tell.
class ReceiverCrc : public testing::TestWithParam<TimingSetting> {};

// ISO 16845-1 7.2; ISO 11898-1: CRC error, signalled after the ACK delimiter;
// a form error in the ACK delimiter as well still gives one flag.
TEST_P(ReceiverCrc, CrcErrorSignalledAfterAckDelimiter) {
    struct Row {
        const char* what;
        bool formErrorToo;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"CRC error alone: no ACK, flag from the bit after the ACK delimiter", false,
         {"0@11 sof rx", "0@66 error crc EOF 0", "0@65 tec 0 rec 1", "0@66 active-flag", "0@72 error-delimiter"}},
        {"CRC error and a dominant ACK delimiter: one form error, one flag", true,
         {"0@11 sof rx", "0@65 error form ACK_DELIM 0", "0@65 tec 0 rec 1", "0@66 active-flag",
          "0@72 error-delimiter"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(GetParam());
        bench.Add();
        BitVector pattern = Levels("123#1122");
        ToggleBit(pattern, 46);
        bench.Net().DrivePattern(pattern, kFirstFrameBit);
        if (row.formErrorToo) bench.Force(kFirstFrameBit + 54, 0);
        EXPECT_EQ(bench.Run(100), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, ReceiverErrorDetection, testing::ValuesIn(kTimingSettings), SettingName);
INSTANTIATE_TEST_SUITE_P(Timing, ReceiverCrc, testing::ValuesIn(kTimingSettings), SettingName);

}  // namespace
}  // namespace candev::net::test
