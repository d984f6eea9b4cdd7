// A node's bit timing to the time quantum: the segments and the jump width of
// an SJA1000-layout timing word, and how far the node's clock is off.
#pragma once

#include <cstdint>

namespace candev::net {

struct BitTiming {
    uint32_t tseg1 = 13;  // quanta from the end of the sync segment to the sample point (prop + phase 1)
    uint32_t tseg2 = 2;   // quanta from the sample point to the end of the bit (phase 2)
    uint32_t sjw = 1;     // resynchronisation jump width, quanta
    int32_t clockPpm = 0; // oscillator deviation, parts per million: positive runs fast

    uint32_t QuantaPerBit() const { return 1 + tseg1 + tseg2; }
    // Quanta from the start of the bit to the sample point.
    uint32_t SampleQuanta() const { return 1 + tseg1; }
    friend bool operator==(const BitTiming&, const BitTiming&) = default;
};

// TSEG1, TSEG2 and SJW of the timing word (BTR1 high byte, BTR0 low byte),
// each register value plus one, as the controller counts them.
BitTiming TimingOfWord(uint16_t timingWord, int32_t clockPpm = 0);

// Sample point in tenths of a percent of the bit.
uint32_t SamplePointPermille(const BitTiming& timing);

}  // namespace candev::net
