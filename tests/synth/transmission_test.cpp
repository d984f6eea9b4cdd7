#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"

// Options below name only the fields a case sets; the language zeroes the rest.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace candev::test {
namespace {

using Block = std::vector<uint32_t>;

// Standard data frame 0x123, DLC 2, data 11 22: 62 stuffed bits, stuff bits at 17 and 40.
const FrameImage kExample = {0x02, 0x23, 0x01, 0x11, 0x22};
constexpr uint32_t kExampleWord1 = 0x48860C48;
constexpr uint32_t kExampleWord2 = 0x3FFED304;
// Extended data frame 0x0F1E2D, DLC 1, data AA: 76 stuffed bits, ID_EXT | STUFF at 16.
const FrameImage kExtended = {0x81, 0x2D, 0x1E, 0x0F, 0x00, 0xAA};
// Standard data frame 0x009, DLC 0: a stuff bit follows the last CRC bit (37), at 38.
const FrameImage kStuffAfterCrc = {0x00, 0x09, 0x00};
// Standard data frame 0x197, DLC 4: no stuff bit at all, 76 stuffed bits.
const FrameImage kNoStuffBits = {0x04, 0x97, 0x01, 0xEA, 0x8D, 0x37, 0x17};

const Block kFinished(kInjectionWords, 0);
const Block kSendFlagOn = {0, 0, 0, 0, 0, 0, 0x100, 2, 0, 0, 0, 0, 0, 0, 0};

SendOptions WorkedExampleOptions() {
    return {.repeatCount = 3, .toggleMask = 0x8400, .bitRate = 500000, .reserved = 0, .errorEnable = 1,
            .percentLowHalf = 75, .percentHighHalf = 10, .randomErrorPercent = 0, .idErrorMask = 0x1,
            .dlcErrorMask = 0x4, .dataErrorMask = 0, .crcErrorMask = 0x4000};
}

class SendFrameTest : public DeviceTest {
protected:
    void FinishOnFirstRead() { port.readBacks[kCmdInjection] = {kFinished}; }
};

TEST_F(SendFrameTest, WorkedExampleWithoutOptions) {
    FinishOnFirstRead();
    EXPECT_EQ(device->SendFrame(kExample.data(), nullptr), 1);
    const std::vector<PortCall> expected = {
        Write(kCmdInjection, {0x013E0312, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}),
        Read(kCmdInjection, kFinished)};
    EXPECT_EQ(port.calls, expected);
    EXPECT_EQ(fake_platform::RandCalls(), 0u);
}

TEST_F(SendFrameTest, WorkedExampleWithOptionsAtAnOddAddress) {
    ASSERT_EQ(device->SetSendFlag(1), 1);
    FinishOnFirstRead();
    alignas(8) unsigned char storage[sizeof(SendOptions) + 1];
    const SendOptions options = WorkedExampleOptions();
    std::memcpy(storage + 1, &options, sizeof options);
    const auto* misaligned = reinterpret_cast<const SendOptions*>(storage + 1);

    EXPECT_EQ(device->SendFrame(kExample.data(), misaligned), 1);
    const std::vector<PortCall> expected = {
        Write(kCmdInjection, kSendFlagOn),
        Write(kCmdInjection, {0x033E00C7, kExampleWord1, 0x3FFED204, 0, 0, 0, 0x136, 1, 0x00140096, 0x00060002,
                              0x00080000, 0, 0, 0, 1}),
        Read(kCmdInjection, kFinished)};
    EXPECT_EQ(port.calls, expected);
    EXPECT_EQ(fake_platform::RandCalls(), 1u);
}

struct InjectionCase {
    const char* name;
    FrameImage image;
    SendOptions options;
    std::deque<int32_t> rands;
    Block written;
    std::size_t randCalls;
    friend void PrintTo(const InjectionCase& c, std::ostream* out) { *out << c.name; }
};

class InjectionBlocks : public SendFrameTest, public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(InjectionBlocks, WrittenAsTheOptionsSay) {
    const InjectionCase& c = GetParam();
    fake_platform::ScriptRand(c.rands);
    FinishOnFirstRead();
    EXPECT_EQ(device->SendFrame(c.image.data(), &c.options), 1);
    EXPECT_EQ(port.calls, (std::vector<PortCall>{Write(kCmdInjection, c.written), Read(kCmdInjection, kFinished)}));
    EXPECT_EQ(fake_platform::RandCalls(), c.randCalls);
}

constexpr uint32_t kControl500k = 0x013E00C7;  // 62 bits, once, 200 ticks
constexpr uint32_t kControl500k76 = 0x014C00C7;  // 76 bits, once, 200 ticks

INSTANTIATE_TEST_SUITE_P(
    Options, InjectionBlocks,
    ::testing::Values(
        // FindTag would match the first bit for mask 0; the toggle must not.
        InjectionCase{"ToggleMaskZeroInvertsNothing", kExample, {.repeatCount = 1, .bitRate = 500000}, {},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"UnknownToggleMaskInvertsNothing", kExample,
                      {.repeatCount = 1, .toggleMask = 0x10000, .bitRate = 500000}, {},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"ToggleStuffInvertsTheFirstStuffBit", kExample,
                      {.repeatCount = 1, .toggleMask = STUFF, .bitRate = 500000}, {},
                      {kControl500k, 0x48840C48, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"ToggleStuffWithoutStuffBits", kNoStuffBits,
                      {.repeatCount = 1, .toggleMask = STUFF, .bitRate = 500000}, {},
                      {kControl500k76, 0x8AB90E98, 0x428F4765, 0x00000FFE, 0, 0, 0x44, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"ErrorsDisabledKeepToggleAndPercentButDrawNothing", kExample,
                      {.repeatCount = 1, .toggleMask = 0x8400, .bitRate = 500000, .errorEnable = 0,
                       .percentLowHalf = 75, .percentHighHalf = 10, .randomErrorPercent = 100, .idErrorMask = 1,
                       .dlcErrorMask = 4, .dataErrorMask = 0xFFFF, .crcErrorMask = 0x4000},
                      {99, 5},
                      {kControl500k, kExampleWord1, 0x3FFED204, 0, 0, 0, 0x36, 1, 0x00140096, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"IdMaskBit11MarksNothingInAStandardFrame", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .idErrorMask = 1u << 11}, {},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 1}, 1},
        InjectionCase{"IdMaskBit11MarksIdExtIndex0AndItsStuffBit", kExtended,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .idErrorMask = 1u << 11}, {},
                      {kControl500k76, 0xA3C6F820, 0xAA5AAD05, 0x00000FFF, 0, 0, 0x44, 1, 0, 0x00030000, 0, 0, 0, 0,
                       1},
                      1},
        InjectionCase{"DlcMaskBit2MarksTheStuffBitBeforeIt", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .dlcErrorMask = 0x4}, {},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0x00060000, 0, 0, 0, 0, 1}, 1},
        InjectionCase{"MaskBitsBeyondTheirFieldsMarkNothing", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 7, .idErrorMask = ~uint64_t{0x7FF},
                       .dlcErrorMask = ~uint64_t{0xF}, .dataErrorMask = ~uint64_t{0xFFFF},
                       .crcErrorMask = ~uint64_t{0x7FFF}},
                      {},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 7}, 1},
        InjectionCase{"CrcMaskBit14MarksTheStuffBitAfterTheCrc", kStuffAfterCrc,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .crcErrorMask = 0x4000}, {},
                      {0x013100C7, 0x83E41220, 0x0001FFC1, 0, 0, 0, 0x29, 1, 0, 0, 0x60, 0, 0, 0, 1}, 1},
        InjectionCase{"RandomPercent0NeverMarks", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .randomErrorPercent = 0}, {0, 7},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 1}, 1},
        InjectionCase{"RandomPercent100MarksTheSecondDrawBesideTheMasks", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .randomErrorPercent = 100,
                       .dlcErrorMask = 0x4},
                      {99, 1000},  // 1000 mod 62 = 8
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0x00060100, 0, 0, 0, 0, 1}, 2},
        InjectionCase{"RandomBitMayFallInTheTrailer", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .randomErrorPercent = 50},
                      {149, 61},  // 49 < 50: mark the last EOF bit
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0x20000000, 0, 0, 0, 1}, 2},
        InjectionCase{"RandomDrawAtThePercentMarksNothing", kExample,
                      {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .randomErrorPercent = 50}, {150, 0},
                      {kControl500k, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 1}, 1},
        InjectionCase{"BitRateAbove100MHzGivesAllOnesBitTime", kExample,
                      {.repeatCount = 1, .bitRate = 100000001, .percentLowHalf = 75, .percentHighHalf = 10}, {},
                      {0x013EFFFF, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"BitRate1000Gives100000TicksModulo65536", kExample,
                      {.repeatCount = 1, .bitRate = 1000, .percentLowHalf = 75, .percentHighHalf = 10}, {},
                      {0x013E869F, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0x271024F8, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"PercentProductWrapsAt32Bits", kExample,
                      {.repeatCount = 1, .bitRate = 1000, .percentHighHalf = 50000}, {},
                      {0x013E869F, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0x94570000, 0, 0, 0, 0, 0, 0}, 0},
        InjectionCase{"RepeatCountKeepsItsLowByte", kExample, {.repeatCount = 0x1FF, .bitRate = 500000}, {},
                      {0xFF3E00C7, kExampleWord1, kExampleWord2, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<InjectionCase>& p) { return std::string(p.param.name); });

TEST_F(SendFrameTest, BitRateZeroReturns0WithoutPortCallOrDraw) {
    const SendOptions options = {.repeatCount = 1, .bitRate = 0, .errorEnable = 1, .randomErrorPercent = 100};
    EXPECT_EQ(device->SendFrame(kExample.data(), &options), 0);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(fake_platform::RandCalls(), 0u);
}

TEST_F(SendFrameTest, NullImageReturns0WithoutPortCallOrDraw) {
    const SendOptions options = {.repeatCount = 1, .bitRate = 500000, .errorEnable = 1, .randomErrorPercent = 100};
    EXPECT_EQ(device->SendFrame(nullptr, &options), 0);
    EXPECT_EQ(device->SendFrame(nullptr, nullptr), 0);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(fake_platform::RandCalls(), 0u);
}

// An instrument that echoes the block and never clears status: the budget is
// 80 polls per repeat as read back, plus 2 reads, with a 1 ms pause every 40.
struct BudgetCase {
    const char* name;
    uint32_t repeatCount;
    uint32_t repeatReadBack;  // the instrument's reply in control bits 24-31
    std::size_t reads;
    friend void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }
};

class PollBudget : public SendFrameTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(PollBudget, GivesUpAfterTheBudgetOfTheBlockReadBack) {
    const BudgetCase& c = GetParam();
    port.readHandlers[kCmdInjection] = [&c](uint32_t* block) {
        block[0] = (block[0] & 0x00FFFFFF) | c.repeatReadBack << 24;
    };
    const SendOptions options = {.repeatCount = c.repeatCount, .bitRate = 500000};
    EXPECT_EQ(device->SendFrame(kExample.data(), &options), 0);
    EXPECT_EQ(port.calls.size(), 1 + c.reads);
    EXPECT_EQ(port.CountOf(PortOp::ReadBlock, kCmdInjection), c.reads);
    EXPECT_EQ(fake_platform::Sleeps(), std::vector<uint32_t>(c.reads / 40, 1));
}

INSTANTIATE_TEST_SUITE_P(Repeats, PollBudget,
                         ::testing::Values(BudgetCase{"Once", 1, 1, 82}, BudgetCase{"Zero", 0, 0, 2},
                                           BudgetCase{"Byte256IsZero", 256, 0, 2},
                                           BudgetCase{"ThreeTimes", 3, 3, 242},
                                           BudgetCase{"ReplySetsTheBudget", 3, 1, 82},
                                           BudgetCase{"LargestRepeat", 255, 255, 20402}),
                         [](const ::testing::TestParamInfo<BudgetCase>& p) { return std::string(p.param.name); });

struct PortFailureCase {
    const char* name;
    std::deque<int32_t> results;  // write, then reads
    std::deque<Block> readBacks;
    int32_t result;
    std::vector<PortOp> ops;
    friend void PrintTo(const PortFailureCase& c, std::ostream* out) { *out << c.name; }
};

class SubmitOutcome : public SendFrameTest, public ::testing::WithParamInterface<PortFailureCase> {};

TEST_P(SubmitOutcome, StopsAtTheFirstFailureOrTheFinish) {
    const PortFailureCase& c = GetParam();
    port.results = c.results;
    port.readBacks[kCmdInjection] = c.readBacks;
    EXPECT_EQ(device->SendFrame(kExample.data(), nullptr), c.result);
    std::vector<PortOp> ops;
    for (const PortCall& call : port.calls) ops.push_back(call.op);
    EXPECT_EQ(ops, c.ops);
}

Block Pending() {
    Block b(kInjectionWords, 0);
    b[0] = 0x01000000;  // repeat 1
    b[7] = 1;
    return b;
}

constexpr PortOp W = PortOp::WriteBlock;
constexpr PortOp R = PortOp::ReadBlock;

INSTANTIATE_TEST_SUITE_P(
    Port, SubmitOutcome,
    ::testing::Values(PortFailureCase{"FinishedOnFirstReadBack", {}, {kFinished}, 1, {W, R}},
                      PortFailureCase{"FinishedOnThirdRead", {}, {Pending(), Pending(), kFinished}, 1, {W, R, R, R}},
                      PortFailureCase{"FailedWriteReadsNothing", {0}, {kFinished}, 0, {W}},
                      PortFailureCase{"FailedFirstRead", {1, 0}, {kFinished}, 0, {W, R}},
                      // A failed read is not retried, even when it delivered status 0.
                      PortFailureCase{"FailedPollRead", {1, 1, 0}, {Pending(), kFinished}, 0, {W, R, R}}),
    [](const ::testing::TestParamInfo<PortFailureCase>& p) { return std::string(p.param.name); });

struct SendFlagCase {
    const char* name;
    int32_t enable;
    int32_t writeResult;
    uint32_t flagBlockBit8;
    uint32_t sendFrameLengthFlags;
    friend void PrintTo(const SendFlagCase& c, std::ostream* out) { *out << c.name; }
};

class SendFlag : public SendFrameTest, public ::testing::WithParamInterface<SendFlagCase> {};

// The flag block says on/off; SendFrame carries bit 0 of the stored value.
TEST_P(SendFlag, StoredBeforeTheWriteAndBit0RidesInSendFrame) {
    const SendFlagCase& c = GetParam();
    port.results = {c.writeResult};
    EXPECT_EQ(device->SetSendFlag(c.enable), c.writeResult);
    EXPECT_EQ(device->StoredSendFlag(), c.enable);
    FinishOnFirstRead();
    ASSERT_EQ(device->SendFrame(kExample.data(), nullptr), 1);
    const std::vector<PortCall> expected = {
        Write(kCmdInjection, {0, 0, 0, 0, 0, 0, c.flagBlockBit8, 2, 0, 0, 0, 0, 0, 0, 0}),
        Write(kCmdInjection,
              {0x013E0312, kExampleWord1, kExampleWord2, 0, 0, 0, c.sendFrameLengthFlags, 1, 0, 0, 0, 0, 0, 0, 0}),
        Read(kCmdInjection, kFinished)};
    EXPECT_EQ(port.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, SendFlag,
                         ::testing::Values(SendFlagCase{"Two", 2, 1, 0x100, 0x36},
                                           SendFlagCase{"MinusOne", -1, 1, 0x100, 0x136},
                                           SendFlagCase{"Off", 0, 1, 0, 0x36},
                                           SendFlagCase{"StoredWhenTheWriteFails", 1, 0, 0x100, 0x136},
                                           SendFlagCase{"PortResultUnchanged", 1, 7, 0x100, 0x136}),
                         [](const ::testing::TestParamInfo<SendFlagCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace candev::test
