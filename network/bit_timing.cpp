/*
 * Converts timing words to quantum counts and computes the sample point from such counts.
 */
#include "network/bit_timing.h"

#include "candev/port_protocol.h"

namespace candev::net {

BitTiming TimingOfWord(uint16_t timingWord, int32_t clockPpm) {
    const TimingFields fields = DecodeTimingWord(timingWord);
    BitTiming timing;
    timing.sjw = fields.sjw + 1;
    timing.tseg1 = fields.tseg1 + 1;
    timing.tseg2 = fields.tseg2 + 1;
    timing.clockPpm = clockPpm;
    // BRP is not carried over: prescaler keeps its default of 1.
    return timing;
}

uint32_t SamplePointPermille(const BitTiming& timing) {
    // Truncating division; 0x1C00 gives 14 * 1000 / 16 = 875.
    return timing.SampleQuanta() * 1000 / timing.QuantaPerBit();
}

}  // namespace candev::net
