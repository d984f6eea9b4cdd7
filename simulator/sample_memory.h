// The virtual instrument's segmented sample memory: every frame on the bus
// while the instrument runs opens a new segment. Segments are kept as the
// bit-level record of their frame and rendered to one byte per sample (bus
// level 0 or 1) when the host reads them.
#pragma once

#include <cstdint>
#include <deque>

#include "simulator/bus_frame.h"

namespace candev::sim {

// While the instrument runs, every frame on the bus opens a new segment
// (numbered in order modulo the area's segment count by the command 2 layout):
// kSegmentLeadInBits idle bit times, the frame as the bus carried it
// (disturbances, error and overload flags, delimiters, intermission), then
// idle; a retransmission is a frame of its own. The most recent kKeptSegments are kept;
// other numbers read as idle bus. Transfer kind 1 writes min(byte count, L)
// samples of the descriptor's segment number, one byte each (0 dominant, 1
// recessive), 100 MHz / (divider + 1) apart (command 2 words 1 and 4), and
// rewrites the byte count with that number. It fails before a command 2 block
// with a nonzero L has been written. Writing command 2 clears the sample
// memory.
inline constexpr size_t kKeptSegments = 16;        // the most recent segments held; older ones read as idle bus
inline constexpr uint32_t kSegmentLeadInBits = 2;  // idle bit times before the start of frame
inline constexpr int64_t kNoSegment = -1;

class SampleMemory {
public:
    // Opens the next segment for frame, numbering segments in capture order
    // modulo segmentsInArea (at least 1); returns the segment's number.
    uint32_t Capture(const BusFrame& frame, uint32_t segmentsInArea);
    // Writes count samples of the segment numbered segment, ticksPerSample
    // 100 MHz ticks apart, from the segment's start: idle lead-in, the frame
    // with its disturbances, acknowledgements and error flags, then idle bus.
    // A number no kept segment carries reads as idle bus throughout.
    void Render(uint32_t segment, uint64_t ticksPerSample, uint8_t* out, uint32_t count) const;
    // Number of the most recent segment, or kNoSegment.
    int64_t Latest() const;
    void Clear();

private:
    struct Segment {
        uint32_t number = 0;
        BusFrame frame;
    };
    std::deque<Segment> segments_;
    uint64_t captured_ = 0;
};

}  // namespace candev::sim
