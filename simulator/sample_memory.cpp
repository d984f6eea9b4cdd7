/*
 * Keeps captured frames in a bounded queue and turns one into samples only when Render asks, so
 * the sample spacing need not be known at capture.
 */
#include "simulator/sample_memory.h"

#include <algorithm>

namespace candev::sim {

namespace {

constexpr uint8_t kIdleSample = 1;

}  // namespace

uint32_t SampleMemory::Capture(const BusFrame& frame, uint32_t segmentsInArea) {
    // The maximum keeps the modulo from dividing by zero.
    const uint32_t number = static_cast<uint32_t>(captured_ % std::max<uint32_t>(segmentsInArea, 1));
    ++captured_;
    if (segments_.size() == kKeptSegments) segments_.pop_front();
    segments_.push_back({number, frame});
    return number;
}

void SampleMemory::Render(uint32_t segment, uint64_t ticksPerSample, uint8_t* out, uint32_t count) const {
    // Filling with idle first lets the early exits below leave a complete answer.
    std::fill(out, out + count, kIdleSample);
    // Searching from the newest matters once numbers repeat: with 4 segments, captures 0 and 4
    // both carry number 0.
    const auto found = std::find_if(segments_.rbegin(), segments_.rend(),
                                    [segment](const Segment& s) { return s.number == segment; });
    if (found == segments_.rend()) return;
    const BusFrame& frame = found->frame;
    if (frame.bitTicks == 0) return;
    const uint64_t leadIn = uint64_t{kSegmentLeadInBits} * frame.bitTicks;
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t tick = j * ticksPerSample;
        if (tick < leadIn) continue;
        // With 200-tick bits the lead-in is 400 ticks; at 10 ticks per sample, sample 65 is tick
        // 650, so bit 1, tick 50.
        const uint64_t bit = (tick - leadIn) / frame.bitTicks;
        if (bit >= static_cast<uint64_t>(frame.bus.count)) break;
        const uint32_t tickInBit = static_cast<uint32_t>((tick - leadIn) % frame.bitTicks);
        out[j] = static_cast<uint8_t>(frame.SeenLevel(static_cast<int32_t>(bit), tickInBit));
    }
}

int64_t SampleMemory::Latest() const { return segments_.empty() ? kNoSegment : segments_.back().number; }

void SampleMemory::Clear() {
    segments_.clear();
    captured_ = 0;
}

}  // namespace candev::sim
