// What an injected error does: builds a frame with the library's encoder,
// applies SendOptions' toggle and error masks as the instrument would, and
// plays the transmitter against one receiver on a simulated bus, bit by bit,
// error flags included.
#pragma once

#include <cstdint>
#include <vector>

#include "candev/can_device.h"
#include "receiver/bit_decoder.h"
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

struct Explanation {
    FrameBits sent;                    // the encoder's frame with the toggle applied
    std::vector<ChangedBit> changes;   // in position order
    // True when errors are enabled with a nonzero randomErrorPercent but no
    // random bit position was given: the random disturbance is left out.
    bool randomBitLeftOut = false;
    BitVector bus;                     // levels on the simulated bus, from the start of frame
    DecodedFrame receiver;             // the receiver's result
    TransmitterVerdict transmitter;    // the transmitter's result
};

// Explains image sent with options (null: no toggle, no errors). randomBit,
// when not kNoRandomBit, stands in for the random draw: it is disturbed when
// errors are enabled and randomErrorPercent is nonzero. A receiver drives the
// ACK slot dominant when its CRC matched; a node that detects an error drives
// a six-bit active error flag from its flagStart; disturbed bits are inverted
// on the bus whatever the nodes drive.
Explanation Explain(const uint8_t* image, const SendOptions* options, int32_t randomBit = kNoRandomBit);

}  // namespace candev
