// The transmitter's view of its own frame: bit monitoring of what it drove
// against the bus (bit errors, loss of arbitration, the ACK slot), plus the
// stuff and form checks it makes on the bus like every node.
#pragma once

#include <cstdint>

#include "receiver/bit_decoder.h"
#include "receiver/detected_error.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev {

struct TransmitterVerdict {
    DecodeState state = DecodeState::Idle;  // Complete: sent through the last EOF bit without error
    // Bus position at which it drove recessive in the arbitration field and
    // saw dominant: it lost arbitration (no error) and from there on is a
    // receiver; error is then its verdict as a receiver.
    int32_t arbitrationLost = kNoPosition;
    bool acknowledged = false;  // ACK slot seen dominant
    DetectedError error;        // bit, ACK, stuff or form error (or, after lost arbitration, a receiver's)
};

// Bit-by-bit transmitter. sent holds the levels it drives (stuffed, trailer
// included; a toggle it made itself is part of them) and the layout it knows
// them by (tags); both must outlive the monitor. Positions count from sent's bit 0.
class TransmitterMonitor {
public:
    explicit TransmitterMonitor(const FrameBits& sent);
    // Level the transmitter drives at the next bit: its frame bit while it
    // transmits, recessive once it lost arbitration, errored or finished.
    uint32_t NextDrive() const;
    // Takes the bus level of the next bit; returns the state after it.
    DecodeState Push(uint32_t busLevel);
    const TransmitterVerdict& Verdict() const { return verdict_; }

private:
    void Fail(ErrorKind kind, int32_t position, BitTag tag);

    const FrameBits* sent_;
    BitDecoder asReceiver_;  // the bus as it would read it once it lost arbitration
    TransmitterVerdict verdict_;
    bool extended_ = false;  // the frame it sends carries SRR: IDE belongs to arbitration
    int32_t position_ = 0;
    uint32_t lastLevel_ = 1;
    uint32_t run_ = 0;
};

// Whole-frame form: the verdict of the transmitter of sent over bus.
TransmitterVerdict ViewAsTransmitter(const FrameBits& sent, const BitVector& bus);

}  // namespace candev
