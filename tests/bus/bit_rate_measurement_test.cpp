#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "candev/port_protocol.h"
#include "device_fixture.h"

namespace candev::test {
namespace {

inline constexpr uint32_t kValid = 0x80000000;  // bit 31: the word carries a reading
inline constexpr uint32_t kPaceMs = 50;
inline constexpr uint32_t kStart = 1000;
inline constexpr uint32_t kLongTimeoutMs = 10000;
inline constexpr uint32_t kUntouched = 0xA5A5A5A5;

std::deque<uint32_t> Repeat(uint32_t word, std::size_t n) { return std::deque<uint32_t>(n, word); }

std::deque<uint32_t> Concat(std::deque<uint32_t> a, const std::deque<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Clock values of n reads paced from start.
std::vector<uint32_t> PacedFrom(uint32_t start, std::size_t n) {
    std::vector<uint32_t> times;
    for (std::size_t i = 0; i < n; ++i) times.push_back(start + static_cast<uint32_t>(i) * kPaceMs);
    return times;
}

std::vector<uint32_t> Pauses(std::size_t n) { return std::vector<uint32_t>(n, kPaceMs); }

// The instrument answers command 10 from a script of words (0, no reading,
// once used up); every read is stamped with the fake clock's time.
class MeasureBitRateTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        fake_platform::SetTick(kStart);
        port.readHandlers[kCmdBitTime] = [this](uint32_t* word) {
            readTimes.push_back(fake_platform::Tick());
            if (!words.empty()) {
                *word = words.front();
                words.pop_front();
            }
            if (afterRead) afterRead();
        };
    }

    std::deque<uint32_t> words;
    std::function<void()> afterRead;
    std::vector<uint32_t> readTimes;
    uint32_t rate = kUntouched;
};

struct RateCase {
    const char* name;
    std::deque<uint32_t> words;
    uint32_t expected;
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class TrimmedMean : public MeasureBitRateTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TrimmedMean, TenReadsNinePausesAndNoneAfterTheTenth) {
    words = GetParam().words;
    EXPECT_EQ(device->MeasureBitRate(&rate, kLongTimeoutMs), 1);
    EXPECT_EQ(rate, GetParam().expected);
    EXPECT_EQ(readTimes, PacedFrom(kStart, 10));
    EXPECT_EQ(fake_platform::Sleeps(), Pauses(9));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TrimmedMean,
    ::testing::Values(
        // Sorted positions 1-8 are the eight 200s: 800000000 / 1600.
        RateCase{"SmallestAndLargestDropped",
                 Concat(Concat({kValid | 5000}, Repeat(kValid | 200, 8)), {kValid | 100}), 500000},
        // Sorted first: the outliers 5000 and 100 stand in the middle of the
        // reads. The kept eight sum to 1610, which 8 does not divide: the
        // quotient 800000000 / 1610 is taken once, not from a truncated mean.
        RateCase{"OutliersInTheMiddle",
                 {kValid | 210, kValid | 5000, kValid | 200, kValid | 201, kValid | 100, kValid | 199, kValid | 202,
                  kValid | 198, kValid | 203, kValid | 197},
                 496894},
        RateCase{"TruncatingDivision", Repeat(kValid | 787, 10), 127064},
        RateCase{"Bits24To30Ignored", Repeat(0xFF0000C8, 10), 500000},
        RateCase{"LargestReadings", Repeat(kValid | 0xFFFFFF, 10), 5}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

TEST_F(MeasureBitRateTest, WordsWithoutBit31StillCostAPause) {
    words = Concat({0x000000C8, 0x7FFFFFFF}, Repeat(kValid | 200, 10));
    EXPECT_EQ(device->MeasureBitRate(&rate, kLongTimeoutMs), 1);
    EXPECT_EQ(rate, 500000u);
    EXPECT_EQ(readTimes, PacedFrom(kStart, 12));
    EXPECT_EQ(fake_platform::Sleeps(), Pauses(11));
}

TEST_F(MeasureBitRateTest, DeadlineBeforeTenReadingsGives0) {
    words = Repeat(kValid | 200, 9);
    EXPECT_EQ(device->MeasureBitRate(&rate, 200), 0);
    EXPECT_EQ(rate, kUntouched);
    // The test at 1200 is not below the deadline.
    EXPECT_EQ(readTimes, PacedFrom(kStart, 4));
    EXPECT_EQ(fake_platform::Sleeps(), Pauses(4));
}

TEST_F(MeasureBitRateTest, TenthReadingCountsEvenWhenItsReadOutlastsTheDeadline) {
    words = Repeat(kValid | 200, 10);
    afterRead = [this] {
        if (readTimes.size() == 10) fake_platform::SetTick(fake_platform::Tick() + 1000);
    };
    EXPECT_EQ(device->MeasureBitRate(&rate, 460), 1);
    EXPECT_EQ(rate, 500000u);
}

TEST_F(MeasureBitRateTest, ReadFailureAfterNineReadingsDropsThem) {
    words = Repeat(kValid | 200, 10);
    port.results = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(device->MeasureBitRate(&rate, kLongTimeoutMs), 0);
    EXPECT_EQ(rate, kUntouched);
    EXPECT_EQ(readTimes, PacedFrom(kStart, 10));
    EXPECT_EQ(fake_platform::Sleeps(), Pauses(9));
}

struct NoReadCase {
    const char* name;
    uint32_t start;
    uint32_t tickStep;  // added after each clock reading
    uint32_t timeoutMs;
};

// Printed by its name: GoogleTest would otherwise dump the struct's bytes,
// padding included, which Valgrind rightly reports as uninitialised.
void PrintTo(const NoReadCase& c, std::ostream* os) { *os << c.name; }

class DeadlineAlreadyPassed : public MeasureBitRateTest, public ::testing::WithParamInterface<NoReadCase> {};

TEST_P(DeadlineAlreadyPassed, Gives0WithoutARead) {
    fake_platform::SetTick(GetParam().start);
    fake_platform::SetTickStep(GetParam().tickStep);
    words = Repeat(kValid | 200, 10);
    EXPECT_EQ(device->MeasureBitRate(&rate, GetParam().timeoutMs), 0);
    EXPECT_EQ(rate, kUntouched);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_TRUE(fake_platform::Sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, DeadlineAlreadyPassed,
    ::testing::Values(NoReadCase{"TimeoutZero", kStart, 0, 0},
                      // The first test reads the clock afresh rather than reusing the start.
                      NoReadCase{"FreshTickAtTheDeadline", kStart, 10, 10},
                      // start + timeout wraps past 0xFFFFFFFF.
                      NoReadCase{"LargestTimeout", 1, 0, 0xFFFFFFFF},
                      NoReadCase{"DeadlineWrapsNearTheTop", 0xFFFFFF00, 0, 0x200}),
    [](const ::testing::TestParamInfo<NoReadCase>& p) { return std::string(p.param.name); });

TEST_F(MeasureBitRateTest, LargestTimeoutFromZeroDoesNotWrapAndMeasures) {
    fake_platform::SetTick(0);
    words = Repeat(kValid | 200, 10);
    EXPECT_EQ(device->MeasureBitRate(&rate, 0xFFFFFFFF), 1);
    EXPECT_EQ(rate, 500000u);
}

// The deadline 0xFFFFFFF0 lies within one pause of the top: the test after
// the fifth pause sees the wrapped count 0x0A, below the deadline, yet 250 ms
// have passed of 224.
TEST_F(MeasureBitRateTest, CounterWrappingDuringTheWaitStillEndsItOnTime) {
    fake_platform::SetTick(0xFFFFFF10);
    std::deque<int32_t> results(30, 1);
    results.push_back(0);  // ends a wait that would otherwise go on for 49 days
    port.results = results;
    EXPECT_EQ(device->MeasureBitRate(&rate, 224), 0);
    EXPECT_EQ(rate, kUntouched);
    EXPECT_EQ(readTimes, PacedFrom(0xFFFFFF10, 5));
    EXPECT_EQ(fake_platform::Sleeps(), Pauses(5));
}

class NothingToDivideBy : public MeasureBitRateTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(NothingToDivideBy, Gives0AndLeavesTheOutput) {
    words = GetParam().words;
    EXPECT_EQ(device->MeasureBitRate(&rate, kLongTimeoutMs), 0);
    EXPECT_EQ(rate, kUntouched);
    EXPECT_EQ(readTimes.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Readings, NothingToDivideBy,
                         ::testing::Values(RateCase{"AllZero", Repeat(kValid, 10), 0},
                                           RateCase{"OnlyTheDroppedLargestNonzero",
                                                    Concat(Repeat(kValid, 9), {kValid | 5}), 0}),
                         [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

TEST_F(MeasureBitRateTest, NullOutputIsRefusedBeforeAnyRead) {
    words = Repeat(kValid | 200, 10);
    EXPECT_EQ(device->MeasureBitRate(nullptr, kLongTimeoutMs), 0);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_TRUE(fake_platform::Sleeps().empty());
}

}  // namespace
}  // namespace candev::test
