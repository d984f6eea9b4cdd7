// What happens inside the nodes of a simulated CAN network, as one stream of
// events that logs, tables, plots and verdicts all read instead of
// re-deriving the protocol's rules.
#pragma once

#include <cstdint>

#include "network/fault_confinement.h"
#include "receiver/detected_error.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"

namespace candev::net {

enum class EventKind : uint8_t {
    StartOfFrame,      // the node took part in a frame from its start of frame (transmitting: detail 1)
    ArbitrationLost,   // it drove recessive in the arbitration field and read dominant; now a receiver
    ErrorDetected,     // error (kind) at tag
    ErrorFlag,         // its error flag begins this bit (detail 1 active, 0 passive)
    ErrorDelimiter,    // first recessive bit after its error flag: the delimiter begins
    OverloadFlag,      // its overload flag begins this bit (detail: the condition, see OverloadCause)
    OverloadDelimiter, // first recessive bit after its overload flag
    FrameTransmitted,  // its frame went through the last EOF bit without error
    FrameReceived,     // it accepted a frame at the last but one EOF bit
    FrameDropped,      // a one-shot frame was given up after its only attempt
    SuspendTransmission,  // an error-passive transmitter waits eight more recessive bits
    Counters,          // its transmit or receive error counter changed
    StateChange,       // error active, error passive or bus off
    BusIdle,           // bus integration or recovery finished: idle from the next bit
};

enum class OverloadCause : uint8_t {
    LastEofBit = 1,        // receiver: dominant last EOF bit
    Intermission = 2,      // dominant first or second intermission bit
    DelimiterLastBit = 3,  // dominant eighth bit of an error or overload delimiter
};

struct Event {
    EventKind kind = EventKind::StartOfFrame;
    uint8_t node = 0;        // index of the node in its network
    uint8_t detail = 0;      // see EventKind
    ErrorKind error = ErrorKind::None;  // ErrorDetected
    NodeState state = NodeState::ErrorActive;  // after the event
    int64_t bit = 0;         // the node's own bit count since the network started
    BitTag tag;              // field and index (ErrorDetected, ArbitrationLost)
    uint16_t tec = 0;        // after the event
    uint16_t rec = 0;
    FrameImage image{};      // FrameReceived, FrameTransmitted, FrameDropped, ArbitrationLost, StartOfFrame sending

    friend bool operator==(const Event&, const Event&) = default;
};

// A reader of the event stream. Called inside the bit step; must not throw.
class EventSink {
public:
    virtual void OnEvent(const Event& event) = 0;

protected:
    ~EventSink() = default;
};

const char* EventKindName(EventKind kind);

}  // namespace candev::net
