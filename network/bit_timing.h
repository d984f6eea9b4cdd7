// A node's bit timing to the time quantum: the segments and the jump width of
// an SJA1000-layout timing word, the quantum's length in the network's time
// steps (the prescaler), and how far the node's clock is off.
#pragma once

#include <cstdint>

namespace candev::net {

struct BitTiming {
    uint32_t tseg1 = 13;  // quanta from the end of the sync segment to the sample point (prop + phase 1)
    uint32_t tseg2 = 2;   // quanta from the sample point to the end of the bit (phase 2)
    uint32_t sjw = 1;     // resynchronisation jump width, quanta
    int32_t clockPpm = 0; // oscillator deviation, parts per million: positive runs fast
    // Network time steps per quantum (ISO 11898-1:2015 gives an FD frame's
    // data phase a prescaler of its own): the network's step is then the
    // shortest quantum, the nominal one a multiple of it. 0 is taken as 1.
    uint32_t prescaler = 1;

    uint32_t QuantaPerBit() const { return 1 + tseg1 + tseg2; }
    // Quanta from the start of the bit to the sample point.
    uint32_t SampleQuanta() const { return 1 + tseg1; }
    uint32_t StepsPerBit() const { return InSteps().QuantaPerBit(); }
    // The same bit in time steps as quanta (prescaler 1): its sample point at
    // the end of the last step of phase segment 1, the jump width in steps.
    BitTiming InSteps() const {
        if (prescaler <= 1) return {tseg1, tseg2, sjw, clockPpm, 1};
        return {prescaler * (1 + tseg1) - 1, prescaler * tseg2, prescaler * sjw, clockPpm, 1};
    }
    friend bool operator==(const BitTiming&, const BitTiming&) = default;
};

// TSEG1, TSEG2 and SJW of the timing word (BTR1 high byte, BTR0 low byte),
// each register value plus one, as the controller counts them.
BitTiming TimingOfWord(uint16_t timingWord, int32_t clockPpm = 0);

// Sample point in tenths of a percent of the bit.
uint32_t SamplePointPermille(const BitTiming& timing);

}  // namespace candev::net
