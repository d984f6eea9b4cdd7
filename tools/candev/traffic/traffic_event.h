// What went over a bus, as a stream of events for the traffic writers
// (candump log, pcap, JSON lines, text): frames received, errors detected,
// overload conditions. Captures, the frame calculator, bus scenarios and the
// virtual instrument's log all describe their traffic this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsed.h"
#include "receiver/detected_error.h"
#include "synth/fd_frame.h"
#include "synth/frame_image.h"

namespace candev::traffic {

enum class EventKind : uint8_t {
    Frame,     // a frame received without error
    Error,     // an error detected in a frame
    Overload,  // an overload condition after a frame (dominant last EOF bit)
    CutOff,    // a frame cut off by the end of the recording
};

enum class Detector : uint8_t { Receiver, Transmitter };

inline constexpr int64_t kNoSample = -1;

struct TrafficEvent {
    EventKind kind = EventKind::Frame;
    uint64_t timeNs = 0;  // start of frame, from the start of the recording
    // Frame: the frame. Error and CutOff: the fields received so far, named
    // in decodedFields (an identifier is known once ID_BASE is set).
    FrameImage image{};
    // An FD frame (its fd true) in place of image, which has no room for it:
    // the frame, or for an error or a cut-off frame its fields received so
    // far. Empty for a classical frame.
    std::optional<FdFrame> fdFrame;
    uint32_t decodedFields = 0;
    bool acknowledged = false;
    bool overload = false;  // Frame: followed by an overload condition
    uint32_t crc = 0;       // Frame: the CRC sequence as received (CRC-15, or an FD frame's CRC-17 or CRC-21)
    // Frame, an FD one: the bits of its CRC (17 or 21; 0 for a classical
    // frame) and its stuff count field as received (Gray code and parity).
    uint32_t crcBits = 0;
    uint32_t stuffCount = 0;
    // Error: kind, the field and index of the bit at which it was detected,
    // and its position in bits from the start of frame.
    DetectedError error;
    Detector detector = Detector::Receiver;
    // The node the event is of, where a run names its nodes (a scenario's
    // interface name for the node): candump logs it as the interface, JSON
    // lines as "node". Empty elsewhere.
    std::string_view node;
    // From a sampled capture: first sample of the start of frame and the
    // sample at which the last bit was taken; kNoSample otherwise.
    int64_t startSample = kNoSample;
    int64_t endSample = kNoSample;
};

// The event is of an FD frame.
inline bool IsFd(const TrafficEvent& event) { return event.fdFrame && event.fdFrame->fd; }

// The frames a run may carry: the capture writers size their records
// (their snap length) for them, and classical runs' files stay as they were.
enum class FrameFormats : uint8_t { Classical, WithFd };

// Takes events in time order. Writers report a failed write once, at Finish.
class TrafficSink {
public:
    virtual ~TrafficSink() = default;
    virtual void Put(const TrafficEvent& event) = 0;
    // Completes the output; fails with the message when a write failed.
    virtual cli::Checked Finish() = 0;
};

}  // namespace candev::traffic
