// Reads a scenario file into the network's scenario, refusing what it cannot
// run: each refusal is one line naming the file and the line and column (a
// syntax error) or the key path (nodes[2].frames[0].period_ms), and saying
// what was expected. What would run but do nothing comes back as warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/scenario.h"
#include "parsed.h"

namespace candev::cli {

struct ScenarioFile {
    net::Scenario scenario;
    std::vector<std::string> warnings;  // "instrument[0]: ...", one line each
};

// The scenario in text; source names it in messages (a path, or the built-in name).
Parsed<ScenarioFile> ReadScenario(std::string_view text, std::string_view source);

// A built-in scenario's text by name (bus-off, faulty-receiver), or none.
std::optional<std::string_view> BuiltInScenario(std::string_view name);
// "bus-off, faulty-receiver".
std::string BuiltInScenarioNames();

// The scenario named by a built-in name or a file path: the file is read
// with its size capped first.
Parsed<ScenarioFile> LoadScenario(const std::string& nameOrPath);

// A bus time in ms as --duration gives it, checked as duration_ms is; in microseconds.
Parsed<uint64_t> ParseDurationMs(std::string_view text);

}  // namespace candev::cli
