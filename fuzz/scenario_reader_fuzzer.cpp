// The scenario file reader on arbitrary text. Checks: it answers with a
// scenario or a one-line message, never both and never neither, without
// crashing or recursing into deep nesting; a scenario it accepts stays
// within the format's ranges, names each node once, and is one the network
// runs.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "network/scenario.h"
#include "scenario_file/scenario_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace candev;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const cli::Parsed<cli::ScenarioFile> read = cli::ReadScenario(text, "fuzz.json");
    FUZZ_CHECK(read.value.has_value() == read.error.empty());
    if (!read) {
        FUZZ_CHECK(read.error.find('\n') == std::string::npos);
        return 0;
    }
    const net::Scenario& s = read.value->scenario;
    FUZZ_CHECK(!s.nodes.empty() && s.nodes.size() <= 32);
    FUZZ_CHECK(s.bitRate >= 1000 && s.bitRate <= 10000000);
    FUZZ_CHECK(s.durationUs > 0 && s.durationUs <= 86400000000ULL);
    std::set<std::string> names;
    for (const net::ScenarioNode& n : s.nodes) {
        FUZZ_CHECK(names.insert(n.name).second);
        FUZZ_CHECK(n.config.timing.QuantaPerBit() == 16);
        FUZZ_CHECK(n.config.timing.sjw >= 1 && n.config.timing.sjw <= n.config.timing.tseg2);
        for (const net::PeriodicFrame& f : n.frames) FUZZ_CHECK(f.periodUs > 0);
    }
    for (const net::InstrumentAction& a : s.actions) {
        FUZZ_CHECK(a.kind != net::ActionKind::Attack || a.victim < s.nodes.size());
        FUZZ_CHECK(a.untilUs >= a.fromUs);
    }
    for (const std::string& w : read.value->warnings) FUZZ_CHECK(w.find('\n') == std::string::npos);
    FUZZ_CHECK(net::CheckScenario(s).empty());
    return 0;
}
