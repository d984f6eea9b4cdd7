// Bit-rate measurement of a live bus from the instrument's bit-time readings:
// ten valid readings, paced one read per 50 ms, trimmed mean of the middle eight.
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "candev/port_protocol.h"
#include "device/can_device.h"
#include "platform/platform.h"

namespace candev {

namespace {

inline constexpr uint32_t kReadingsNeeded = 10;
inline constexpr uint32_t kReadingsKept = 8;  // the smallest and the largest are dropped
inline constexpr uint32_t kReadPaceMs = 50;

// The caller's deadline on the wrapping millisecond counter. A deadline that
// itself wraps past 0xFFFFFFFF counts as already passed; otherwise the time
// is up at the deadline, or once timeoutMs have elapsed should the counter
// wrap before any test saw the deadline.
class Deadline {
public:
    Deadline(uint32_t start, uint32_t timeoutMs) : start_(start), timeoutMs_(timeoutMs), end_(start + timeoutMs) {}

    bool TimeLeft(uint32_t now) const { return now < end_ && now - start_ < timeoutMs_; }

private:
    uint32_t start_;
    uint32_t timeoutMs_;
    uint32_t end_;  // modulo 2^32
};

// Ticks per second over the mean of the kept readings; 0 when they sum to 0.
uint32_t BitRateOfReadings(uint32_t (&readings)[kReadingsNeeded]) {
    std::sort(readings, readings + kReadingsNeeded);
    const uint32_t* kept = readings + 1;
    // At most 8 * 0xFFFFFF: no overflow.
    const uint32_t sum = std::accumulate(kept, kept + kReadingsKept, uint32_t{0});
    return sum == 0 ? 0 : kTicksPerSecond * kReadingsKept / sum;
}

}  // namespace

int32_t CCANDevice::MeasureBitRate(uint32_t* bitRate, uint32_t timeoutMs) {
    if (bitRate == nullptr) {
        return 0;
    }
    uint32_t readings[kReadingsNeeded] = {};
    uint32_t held = 0;

    const Deadline deadline(platform::TickCountMs(), timeoutMs);
    if (!deadline.TimeLeft(platform::TickCountMs())) {
        return 0;
    }
    for (;;) {
        uint32_t word = 0;
        if (port_->ReadBlock(kCmdBitTime, &word) == 0) {
            return 0;
        }
        if ((word & kReadingValid) != 0) {
            readings[held++] = word & kReadingTicks;
        }
        // The tenth reading counts even when the deadline passed during its read.
        if (held == kReadingsNeeded) {
            break;
        }
        platform::SleepMs(kReadPaceMs);
        if (!deadline.TimeLeft(platform::TickCountMs())) {
            return 0;
        }
    }

    const uint32_t rate = BitRateOfReadings(readings);
    if (rate == 0) {
        return 0;
    }
    *bitRate = rate;
    return 1;
}

}  // namespace candev
