// What `candev scenario` prints as the run goes: each frame as it closes
// (text, or one JSON object per line), then the summary. Nothing is kept
// between frames, so a run of any length prints in bounded memory.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "network/scenario.h"

namespace candev::cli {

// The version of the JSON lines `candev scenario --json` writes.
inline constexpr const char* kScenarioJsonFormat = "candev.scenario/2";

class ScenarioReport {
public:
    virtual ~ScenarioReport() = default;
    virtual void Frame(const net::BusFrameOutcome& frame) = 0;
    virtual void Summary(const net::ScenarioSummary& summary) = 0;
};

std::unique_ptr<ScenarioReport> MakeTextReport(const net::Scenario& scenario, std::FILE* out);
std::unique_ptr<ScenarioReport> MakeJsonLinesReport(const net::Scenario& scenario, std::FILE* out);

// "the instrument", a node's name, or "(no sender)".
std::string SenderName(const net::Scenario& scenario, int32_t sender);
// "the instrument (instrument[2], attack on victim)".
std::string ActionName(const net::Scenario& scenario, int32_t action);

}  // namespace candev::cli
