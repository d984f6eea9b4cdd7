// The text of `candev decode`: a line or two for each frame, error or
// cut-off frame as it is decoded, and a summary at the end.
#pragma once

#include <cstdio>
#include <string>

#include "line_output.h"
#include "traffic_event.h"

namespace candev::cli {

class DecodeTextWriter final : public traffic::TrafficSink {
public:
    // Writes to file (not owned); sampleRate turns sample numbers into time.
    DecodeTextWriter(std::FILE* file, uint32_t sampleRate);
    void Put(const traffic::TrafficEvent& event) override;
    Checked Finish() override;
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
};

}  // namespace candev::cli
