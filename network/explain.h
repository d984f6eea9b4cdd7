// What an injected error does: builds a frame with the library's encoder,
// applies SendOptions' toggle and error masks as the instrument would, and
// plays the transmitter against one receiver node on the network (network/),
// bit by bit, error flags included. Built into candev_network.
#pragma once

#include <cstdint>
#include <vector>

#include "candev/can_device.h"
#include "receiver/bit_decoder.h"
#include "receiver/sampled_decoder.h"
#include "receiver/transmitter_view.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev {

enum class ChangeCause : uint8_t {
    Toggle,       // inverted by toggleMask before sending: the transmitter drives it
    FieldMask,    // disturbed on the bus by one of the four field masks
    RandomBit,    // disturbed on the bus as the random error bit
};

struct ChangedBit {
    int32_t position = 0;  // stuffed bit of the encoder's frame
    BitTag tag;            // the encoder's tag of it
    ChangeCause cause = ChangeCause::Toggle;

    friend bool operator==(const ChangedBit&, const ChangedBit&) = default;
};

inline constexpr int32_t kNoRandomBit = -1;

// One frame played out on a wired-AND bus between its transmitter and one
// receiver: what the bus carried and what each node made of it.
struct BusPlay {
    BitVector bus;                   // levels on the bus, from the start of frame
    DecodedFrame receiver;           // the receiver's result
    TransmitterVerdict transmitter;  // the transmitter's result
};

// Plays sent (the levels the transmitter drives, any toggle included) bit by
// bit. The receiver node drives the ACK slot dominant when its CRC matched
// (and detects a bit error when it reads that bit recessive);
// disturbed[i] != 0 inverts bus bit i whatever the nodes drive (entries past
// its end: none). The receiver that detects an error drives a six-bit active
// error flag from its flagStart, which the transmitter then meets on the bus.
// Without errorFlags the transmitter drives its whole pattern, as the
// instrument does, and each verdict is a node's first detection in the
// injected frame and the receiver's flag. With errorFlags the transmitter
// reacts as an ISO 11898-1 node too: after lost arbitration it falls silent,
// after an error it drives its own flag.
BusPlay PlayFrame(const FrameBits& sent, const std::vector<uint8_t>& disturbed, bool errorFlags);

struct Explanation {
    FrameBits sent;                   // the encoder's frame with the toggle applied
    std::vector<ChangedBit> changes;  // toggled and disturbed bits, in position order
    // True when errors are enabled with a nonzero randomErrorPercent but no
    // random bit position was given: the random disturbance is left out.
    bool randomBitLeftOut = false;
    // True when errors are enabled but the disturbance window (percentTicks)
    // misses the nodes' sample point: the disturbed bits are driven on the bus
    // but no node reads them, so the plays below see none of them.
    bool windowMissesSamplePoint = false;
    BusPlay frameOnly;       // PlayFrame without error flags: the injected frame itself
    BusPlay withErrorFlags;  // PlayFrame with them: how the exchange runs on
};

// Explains image sent with options (null: no toggle, no errors): the toggle
// is applied as SendFrame applies it, and with errors enabled the bits the
// field masks select are disturbed. randomBit, when not kNoRandomBit, stands
// in for the random draw: it is disturbed when errors are enabled and
// randomErrorPercent is nonzero.
// Disturbances last for the window that the options' percentages give within
// each bit (see disturbance_window.h) and reach the nodes only when it covers
// their sample point, samplePoint (a fraction of the bit time).
Explanation Explain(const uint8_t* image, const SendOptions* options, int32_t randomBit = kNoRandomBit,
                    double samplePoint = kDefaultSamplePoint);

}  // namespace candev
