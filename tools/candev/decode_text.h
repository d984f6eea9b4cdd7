// The text of `candev decode`: a line or two for each frame, error or
// cut-off frame as it is decoded, and a summary at the end.
#pragma once

#include <cstdio>
#include <string>

#include "line_output.h"
#include "receiver/sampled_decoder.h"
#include "traffic_event.h"

namespace candev::cli {

// Takes what followed each decoded frame on the bus (its error frame,
// overload frames, intermission), after the frame's own events.
class FollowingSink {
public:
    virtual void PutFollowing(const CapturedFrame& captured) = 0;

protected:
    ~FollowingSink() = default;
};

// True when what followed a frame holds more than intermission and the idle
// bus: an error or overload frame.
bool TellsMore(const CapturedFrame& captured);

class DecodeTextWriter final : public traffic::TrafficSink, public FollowingSink {
public:
    // Writes to file (not owned); sampleRate turns sample numbers into time.
    DecodeTextWriter(std::FILE* file, uint32_t sampleRate);
    void Put(const traffic::TrafficEvent& event) override;
    Checked Finish() override;
    // After an error or an overload, the bus from there on as the receiver
    // took it: flags, delimiters, overload frames, intermission.
    void PutFollowing(const CapturedFrame& captured) override;
    // For the summary: the samples the capture held, and whether the bus
    // never went idle after its last error.
    void SetLength(int64_t samples, bool neverIdle);

private:
    traffic::LineOutput out_;
    uint32_t sampleRate_;
    size_t frames_ = 0;
    size_t errors_ = 0;
    int64_t samples_ = 0;
    bool neverIdle_ = false;
    std::string line_;  // a frame's lines, storage kept from frame to frame
};

}  // namespace candev::cli
