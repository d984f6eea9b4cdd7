// `candev decode --json`: one JSON object for the capture, written as the
// capture is decoded: the settings first, then each frame or error as it is
// found (the objects of --format jsonl), each followed by what the bus did
// after it where it held an error or overload frame (flags, delimiters,
// overload frames, intermission, the idle bus), the counts last.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "decode_text.h"
#include "line_output.h"
#include "traffic_event.h"

namespace candev::cli {

// One of what followed a frame as a JSON object (type, time, sample, position, ...).
nlohmann::ordered_json BusEventJson(const BusEvent& event, uint32_t sampleRate);

// `candev decode --format jsonl`: what followed each frame, as lines of
// their own after the frame's, on the traffic writer's stream.
class JsonLinesFollowing final : public FollowingSink {
public:
    JsonLinesFollowing(std::FILE* file, uint32_t sampleRate) : out_(file), sampleRate_(sampleRate) {}
    void PutFollowing(const CapturedFrame& captured) override;

private:
    traffic::LineOutput out_;
    uint32_t sampleRate_;
};

class DecodeJsonWriter final : public traffic::TrafficSink, public FollowingSink {
public:
    // Writes to file (not owned); head holds the capture's settings, and
    // sampleRate turns sample numbers into time.
    DecodeJsonWriter(std::FILE* file, const nlohmann::ordered_json& head, uint32_t sampleRate);
    void Put(const traffic::TrafficEvent& event) override;
    void PutFollowing(const CapturedFrame& captured) override;
    Checked Finish() override;
    void SetLength(int64_t samples, bool neverIdle);

private:
    void Write(const nlohmann::ordered_json& object);
    traffic::LineOutput out_;
    uint32_t sampleRate_;
    bool first_ = true;
    size_t frames_ = 0;
    size_t errors_ = 0;
    int64_t samples_ = 0;
    bool neverIdle_ = false;
};

}  // namespace candev::cli
