// One frame on the virtual instrument's simulated bus as its network played
// it (see instrument_bus.h): the sender's levels, the bus, an injected
// disturbance that drives chosen bits to the opposite level for a window of
// the bit, and every node's verdict.
#pragma once

#include <cstdint>
#include <vector>

#include "network/event.h"
#include "network/scenario.h"
#include "receiver/bit_decoder.h"
#include "receiver/disturbance_window.h"
#include "receiver/transmitter_view.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev::sim {

enum class Sender : uint8_t {
    Instrument,  // a command 18 transmission
    OtherNode,   // a frame the host put on the bus from another node
};


// Everything a frame did on the bus, as the log and the sample memory keep it.
struct BusFrame {
    Sender sender = Sender::Instrument;
    uint32_t bitTicks = 0;
    uint64_t startTick = 0;          // simulated bus time of the start of frame
    BitVector pattern;               // levels the sender drove, as it meant to drive them
    BitVector disturbed;             // bits driven to the opposite level
    DisturbanceWindow window;        // within each disturbed bit
    // Wired-AND of every node's drive (sender, acknowledgements, error flags),
    // one level per bit from the start of frame until the last flag ended;
    // the disturbance comes on top of it.
    BitVector bus;
    std::vector<DecodedFrame> nodes;  // each other node's verdict, in node order
    DecodedFrame instrument;          // what the instrument's own receiver decoded
    TransmitterVerdict transmitter;   // the sender's own view of its frame
    bool recorded = false;            // queued as a received frame record
    // The network's side of it: the node that kept transmitting after
    // arbitration (-1: none, the instrument alone); every node's events
    // since the previous frame ended (bus-off recovery on the idle bus
    // included) to the end of this one's intermission, each at the node's
    // own bit count since the bus was built; the bus's bit count at the
    // start of frame; and every node's counters and state after it (the
    // described nodes, the host's node, the instrument's receiver).
    int32_t node = -1;
    int64_t startBit = 0;
    bool overload = false;            // an overload frame followed
    std::vector<net::Event> events;
    std::vector<net::NodeSnapshot> after;

    // Level a node sampling at tickInBit saw at bit i.
    uint32_t SeenLevel(int32_t bit, uint32_t tickInBit) const;
    // True when some node, the instrument or the sender detected an error.
    // (Every node's ErrorDetected event counts.)
    bool AnyError() const;
};

// Layout for a pattern the instrument was handed without its tags: the tags
// its own decoding of the pattern gives, neutral (flags 0: only bit
// monitoring) beyond the first error or the frame's end.
FrameBits LayoutOfPattern(const BitVector& pattern);

}  // namespace candev::sim
