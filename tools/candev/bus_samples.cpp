#include "bus_samples.h"

#include <cmath>

#include "candev/port_protocol.h"
#include "receiver/disturbance_window.h"
#include "synth/frame_layout.h"
#include "synth/injection.h"

namespace candev::cli {

namespace {

constexpr auto kRecessiveSample = static_cast<uint8_t>(kRecessive);

// One level per bit from the start of frame, and per bit whether a
// disturbance window inverts part of it.
struct BusBits {
    std::vector<uint8_t> level;      // outside any window
    std::vector<uint8_t> disturbed;  // 1: inverted within the window
    DisturbanceWindow window;
    uint32_t bitTicks = 1;
};

BusBits BitsOf(const FrameReport& r) {
    BusBits b;
    if (!r.injection) {
        const FrameBits& sent = r.Sent();
        for (int32_t i = 0; i < sent.stuffed.count; ++i) b.level.push_back(static_cast<uint8_t>(GetBit(sent.stuffed, i)));
        // The receivers acknowledge an undisturbed frame.
        b.level[static_cast<size_t>(sent.stuffed.count - kTrailerBits + 1)] = 0;
        b.disturbed.assign(b.level.size(), 0);
        return b;
    }
    const Explanation& ex = r.injection->explanation;
    b.level = r.injection->bus.levels;
    b.disturbed.assign(b.level.size(), 0);
    const SendOptions& o = r.injection->options;
    if (o.errorEnable == 0 || o.bitRate == 0) return b;
    b.bitTicks = BitTimeTicks(o.bitRate);
    b.window = WindowOf(PercentTicks(b.bitTicks, o.percentLowHalf, o.percentHighHalf), b.bitTicks);
    for (const ChangedBit& change : ex.changes) {
        const auto at = static_cast<size_t>(change.position);
        if (change.cause == ChangeCause::Toggle || at >= b.level.size()) continue;
        // The plays inverted the whole bit when the window reached the sample
        // point; outside the window the bus carries the other level.
        if (!ex.windowMissesSamplePoint) b.level[at] ^= 1u;
        b.disturbed[at] = 1;
    }
    return b;
}

double SamplesPerBit(const FrameReport& r, uint32_t sampleRate) {
    return static_cast<double>(sampleRate) / static_cast<double>(r.bitRate);
}

}  // namespace

DisturbedPart DisturbedPartOf(const FrameReport& report) {
    DisturbedPart part;
    if (!report.injection || report.injection->options.bitRate == 0) return part;
    const SendOptions& o = report.injection->options;
    const uint32_t ticks = BitTimeTicks(o.bitRate);
    const DisturbanceWindow w = WindowOf(PercentTicks(ticks, o.percentLowHalf, o.percentHighHalf), ticks);
    part.start = static_cast<double>(w.start) / ticks;
    part.end = static_cast<double>(w.end) / ticks;
    return part;
}

uint64_t BusSampleCount(const FrameReport& report, uint32_t sampleRate) {
    const size_t busBits = report.injection ? report.injection->bus.levels.size()
                                            : static_cast<size_t>(report.Sent().stuffed.count);
    const double bits = static_cast<double>(busBits + 2 * kIdleBitsAround);
    return static_cast<uint64_t>(std::ceil(bits * SamplesPerBit(report, sampleRate)));
}

std::vector<uint8_t> BusSamples(const FrameReport& report, uint32_t sampleRate) {
    const BusBits b = BitsOf(report);
    const double perBit = SamplesPerBit(report, sampleRate);
    const uint64_t count = BusSampleCount(report, sampleRate);
    std::vector<uint8_t> samples(count, kRecessiveSample);
    for (uint64_t s = 0; s < count; ++s) {
        const double bitTime = static_cast<double>(s) / perBit - kIdleBitsAround;
        if (bitTime < 0) continue;
        const auto bit = static_cast<size_t>(bitTime);
        if (bit >= b.level.size()) break;
        uint8_t level = b.level[bit];
        if (b.disturbed[bit] != 0) {
            const auto tick = static_cast<uint32_t>((bitTime - static_cast<double>(bit)) * b.bitTicks);
            if (b.window.Covers(tick)) level ^= 1u;
        }
        samples[s] = level;
    }
    return samples;
}

}  // namespace candev::cli
