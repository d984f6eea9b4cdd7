// The timing words for a bit rate: every word giving it exactly or, when none
// does, every word within a tolerance of it, best first. The tool's
// `timing --bitrate` and the Python module's Timing.for_bitrate share it.
#pragma once

#include <cstdint>
#include <vector>

#include "candev/port_protocol.h"

namespace candev::cli {

struct TimingChoice {
    uint16_t word;        // SJW and SAM left 0
    TimingFields fields;
    double samplePoint;   // fraction of the bit
    double bitRate;       // 16 MHz over the word's clocks per bit, untruncated
    double errorPpm;      // of bitRate against the rate asked for
    bool exact;           // the truncated rate is the rate asked for, with nothing cut
    bool withinIso;       // 8 to 25 quanta per bit, at most 1 Mbit/s (ISO 11898-1)
};

struct TimingSearch {
    bool exact = false;                // words holds the exact words
    std::vector<TimingChoice> words;   // exact: within ISO 11898-1 first, then the sample
                                       // point nearest 87.5 %, more quanta, smaller BRP;
                                       // else the nearest rate first, then the same
    TimingChoice nearest{};            // the nearest word of all, within the tolerance or not
};

TimingSearch TimingWordsFor(uint32_t bitRate, uint32_t tolerancePpm);

}  // namespace candev::cli
