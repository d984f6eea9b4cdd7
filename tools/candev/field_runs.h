// A frame's stuffed bits cut into runs of one field (a data byte each for
// DATA), stuff bits inside the run of the field bit they stand before: the
// rows of the bit table and the bands of the timing diagram.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/frame_bits.h"

namespace candev::cli {

struct FieldRun {
    uint32_t field = 0;      // one FieldTag flag, STUFF left aside
    int32_t first = 0;       // first stuffed position
    int32_t last = 0;        // last stuffed position, inclusive
    int32_t firstIndex = 0;  // field index of the first and last bits
    int32_t lastIndex = 0;
    int32_t dataByte = -1;   // DATA: the byte number; else -1
};

std::vector<FieldRun> FieldRuns(const std::vector<BitTag>& tags);

}  // namespace candev::cli
