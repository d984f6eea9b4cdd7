// The virtual instrument's transmission log: the most recent
// kLoggedTransmissions transmissions (the instrument's and the host's node's),
// oldest first, each with its first kLoggedFramesPerTransmission frames on
// the bus: bits, disturbances, bus levels and every verdict.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "candev/port_protocol.h"
#include "simulator/bus_frame.h"
#include "synth/frame_image.h"

namespace candev::sim {

inline constexpr size_t kLoggedTransmissions = 32;
inline constexpr size_t kLoggedFramesPerTransmission = 8;

enum class TransmissionState : uint8_t {
    Pending,    // written, not yet finished
    Finished,   // its frames went on the bus
    Cancelled,  // a status 0 block arrived first
    Replaced,   // a new status 1 block arrived first
};

struct Transmission {
    uint32_t id = 0;  // counts every transmission since construction
    Sender sender = Sender::Instrument;
    TransmissionState state = TransmissionState::Pending;
    std::array<uint32_t, kInjectionWords> block{};  // the instrument's command 18 block as written
    FrameImage image{};                // another node's frame
    uint32_t framesOnBus = 0;          // frames put on the bus (repeats)
    std::vector<BusFrame> frames;      // the first kLoggedFramesPerTransmission of them
};

class TransmissionLog {
public:
    // A new entry with the next id, the oldest one dropped when the log is full.
    // The reference is valid until the next New.
    Transmission& New(Sender sender);
    // The entry of a transmission id, or null once it has left the log.
    Transmission* Find(uint32_t id);
    const std::deque<Transmission>& Entries() const { return entries_; }

private:
    std::deque<Transmission> entries_;
    uint32_t next_ = 0;
};

}  // namespace candev::sim
