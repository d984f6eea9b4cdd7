// `candev decode --json`: one JSON object for the capture, written as the
// capture is decoded: the settings first, then each frame or error as it is
// found (the objects of --format jsonl), the counts last.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "line_output.h"
#include "traffic_event.h"

namespace candev::cli {

class DecodeJsonWriter final : public traffic::TrafficSink {
public:
    // Writes to file (not owned); head holds the capture's settings.
    DecodeJsonWriter(std::FILE* file, const nlohmann::ordered_json& head);
    void Put(const traffic::TrafficEvent& event) override;
    Checked Finish() override;
    void SetLength(int64_t samples, bool neverIdle);

private:
    traffic::LineOutput out_;
    bool first_ = true;
    size_t frames_ = 0;
    size_t errors_ = 0;
    int64_t samples_ = 0;
    bool neverIdle_ = false;
};

}  // namespace candev::cli
