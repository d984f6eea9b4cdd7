// Scenarios from Python as `candev scenario` runs them: a scenario file, a
// built-in name or a dict in the file's format (node names, not indices),
// read by the tool's reader with its messages, run on a network of its own;
// every frame with its real sender, outcome and counters, and the summary.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "field_names.h"
#include "frame_notation.h"
#include "network/scenario.h"
#include "scenario_file/scenario_reader.h"

namespace candev::python {

namespace {

// One error with its node by name.
struct ScenarioError {
    std::string node;
    std::string kind;
    std::string field;
    int32_t index = 0;
    bool stuffBit = false;
    int64_t bit = 0;
};

// A frame with every node named: what the tool prints of it.
struct ScenarioFrameView {
    uint64_t index = 0;
    int64_t startBit = 0;
    double timeMs = 0;
    std::optional<std::string> sender;  // a node's name, "instrument", or None
    std::optional<Frame> frame;
    std::string outcome;
    std::optional<int32_t> drivenBy;
    std::vector<std::string> lostArbitration;
    bool overload = false;
    std::vector<ScenarioError> errors;
    std::vector<net::NodeSnapshot> after;  // every node, in node order
};

struct NodeSummaryView {
    std::string node;
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    py::dict errors;
    py::dict msInState;
    double longestPassiveOrBusOffMs = 0;
    net::NodeSnapshot end;
};

struct ScenarioRun {
    std::string name;
    std::vector<std::string> nodeNames;
    std::vector<ScenarioFrameView> frames;
    uint64_t frameCount = 0;
    double busTimeMs = 0;
    double busLoad = 0;
    std::vector<NodeSummaryView> nodes;
    std::vector<std::string> warnings;
};

constexpr double kUsPerMs = 1000.0;

std::string Repr(const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); }
constexpr ErrorKind kCounted[] = {ErrorKind::Bit, ErrorKind::Stuff, ErrorKind::Crc, ErrorKind::Form, ErrorKind::Ack};


class Collect final : public net::ScenarioSink {
public:
    explicit Collect(const net::Scenario& s) : s_(s) {}
    void OnFrame(const net::BusFrameOutcome& f) override {
        ScenarioFrameView v;
        v.index = f.index;
        v.startBit = f.startBit;
        v.timeMs = f.timeMs;
        if (f.sender == net::kInstrument) v.sender = "instrument";
        if (f.sender >= 0) v.sender = s_.nodes[static_cast<size_t>(f.sender)].name;
        if (f.sender != net::kNoSender) v.frame = Frame{f.image};
        v.outcome = net::FrameOutcomeName(f.outcome);
        if (f.drivenBy != net::kNoAction) v.drivenBy = f.drivenBy;
        for (const uint32_t n : f.lostArbitration) v.lostArbitration.push_back(s_.nodes[n].name);
        v.overload = f.overload;
        for (const net::SeenError& e : f.errors) {
            v.errors.push_back({s_.nodes[e.node].name, ErrorKindName(e.kind), FieldOf(e.tag), e.tag.index,
                                (e.tag.flags & STUFF) != 0, e.bit});
        }
        v.after = f.after;
        frames.push_back(std::move(v));
    }
    std::vector<ScenarioFrameView> frames;

private:
    const net::Scenario& s_;
};

ScenarioRun Run(cli::ScenarioFile file, std::optional<double> durationMs) {
    net::Scenario& s = file.scenario;
    if (durationMs) {
        s.durationUs = ValueOrRaise(cli::ParseDurationMs(fmt::format("{}", *durationMs)));
    }
    if (const std::string problem = net::CheckScenario(s); !problem.empty()) throw py::value_error(problem);
    Collect collect(s);
    net::ScenarioSummary summary;
    {
        py::gil_scoped_release unlocked;
        summary = net::RunScenario(s, collect);
    }
    ScenarioRun run;
    run.name = s.name;
    for (const net::ScenarioNode& n : s.nodes) run.nodeNames.push_back(n.name);
    run.frames = std::move(collect.frames);
    run.frameCount = summary.frames;
    run.busTimeMs = static_cast<double>(summary.busTimeUs) / kUsPerMs;
    run.busLoad = summary.busLoad;
    for (size_t n = 0; n < summary.nodes.size() && n < s.nodes.size(); ++n) {
        const net::NodeSummary& ns = summary.nodes[n];
        NodeSummaryView v;
        v.node = s.nodes[n].name;
        v.framesSent = ns.framesSent;
        v.framesReceived = ns.framesReceived;
        for (const ErrorKind kind : kCounted) v.errors[ErrorKindName(kind)] = ns.errors[static_cast<size_t>(kind)];
        const char* states[] = {"error-active", "error-passive", "bus-off"};
        for (size_t k = 0; k < ns.usInState.size(); ++k) v.msInState[states[k]] = static_cast<double>(ns.usInState[k]) / kUsPerMs;
        v.longestPassiveOrBusOffMs = static_cast<double>(ns.longestPassiveOrBusOffUs) / kUsPerMs;
        v.end = ns.end;
        run.nodes.push_back(std::move(v));
    }
    run.warnings = std::move(file.warnings);
    return run;
}

// A file path, a built-in name or a dict in the scenario file format.
cli::ScenarioFile Load(const py::object& scenario) {
    if (py::isinstance<py::dict>(scenario)) {
        const std::string text = py::module_::import("json").attr("dumps")(scenario).cast<std::string>();
        return ValueOrRaise(cli::ReadScenario(text, "the scenario"));
    }
    if (py::isinstance<py::str>(scenario) || py::hasattr(scenario, "__fspath__")) {
        const std::string path = py::module_::import("os").attr("fsdecode")(scenario).cast<std::string>();
        return ValueOrRaise(cli::LoadScenario(path));
    }
    throw py::type_error("a scenario is a file path, a built-in name (bus-off, faulty-receiver) or a dict");
}

}  // namespace

void BindScenario(py::module_& m) {
    py::class_<ScenarioError>(m, "ScenarioError", "An error one node detected in a scenario's frame.")
        .def_readonly("node", &ScenarioError::node)
        .def_readonly("kind", &ScenarioError::kind)
        .def_readonly("field", &ScenarioError::field)
        .def_readonly("index", &ScenarioError::index)
        .def_readonly("stuff_bit", &ScenarioError::stuffBit)
        .def_readonly("bit", &ScenarioError::bit)
        .def("__repr__", [](const ScenarioError& e) {
            return fmt::format("ScenarioError(node={}, kind={}, field={}, index={}, bit={})", Repr(e.node), Repr(e.kind),
                               Repr(e.field), e.index, e.bit);
        });
    py::class_<ScenarioFrameView>(m, "ScenarioFrame", "One frame on a scenario's bus and every node's counters after it.")
        .def_readonly("index", &ScenarioFrameView::index)
        .def_readonly("start_bit", &ScenarioFrameView::startBit)
        .def_readonly("time_ms", &ScenarioFrameView::timeMs)
        .def_readonly("sender", &ScenarioFrameView::sender, "a node's name, 'instrument', or None")
        .def_readonly("frame", &ScenarioFrameView::frame)
        .def_readonly("outcome", &ScenarioFrameView::outcome, "'delivered', 'failed' or 'not-finished'")
        .def_property_readonly("delivered", [](const ScenarioFrameView& f) { return f.outcome == "delivered"; })
        .def_readonly("driven_by", &ScenarioFrameView::drivenBy, "index of the instrument action that drove over it")
        .def_readonly("lost_arbitration", &ScenarioFrameView::lostArbitration)
        .def_readonly("overload", &ScenarioFrameView::overload)
        .def_readonly("errors", &ScenarioFrameView::errors)
        .def_readonly("after", &ScenarioFrameView::after, "every node's counters, in node order")
        .def("__repr__", [](const ScenarioFrameView& f) {
            return fmt::format("ScenarioFrame(index={}, time_ms={:.3f}, sender={}, frame={}, outcome={})", f.index,
                               f.timeMs, f.sender ? Repr(*f.sender) : "None",
                               f.frame ? Repr(cli::FormatFrame(f.frame->image)) : "None", Repr(f.outcome));
        });
    py::class_<NodeSummaryView>(m, "ScenarioNodeSummary", "What one node did over a scenario's run.")
        .def_readonly("node", &NodeSummaryView::node)
        .def_readonly("frames_sent", &NodeSummaryView::framesSent)
        .def_readonly("frames_received", &NodeSummaryView::framesReceived)
        .def_readonly("errors", &NodeSummaryView::errors)
        .def_readonly("ms_in_state", &NodeSummaryView::msInState)
        .def_readonly("longest_passive_or_bus_off_ms", &NodeSummaryView::longestPassiveOrBusOffMs)
        .def_readonly("end", &NodeSummaryView::end, "its counters at the end")
        .def("__repr__", [](const NodeSummaryView& v) {
            return fmt::format("ScenarioNodeSummary(node={}, frames_sent={}, frames_received={}, tec={}, rec={}, state={})",
                               Repr(v.node), v.framesSent, v.framesReceived, v.end.tec, v.end.rec,
                               Repr(net::NodeStateName(v.end.state)));
        });
    py::class_<ScenarioRun>(m, "ScenarioRun", "A scenario's run: its frames, its summary and the reader's warnings.")
        .def_readonly("name", &ScenarioRun::name)
        .def_readonly("node_names", &ScenarioRun::nodeNames)
        .def_readonly("frames", &ScenarioRun::frames)
        .def_readonly("frame_count", &ScenarioRun::frameCount)
        .def_readonly("bus_time_ms", &ScenarioRun::busTimeMs)
        .def_readonly("bus_load", &ScenarioRun::busLoad)
        .def_readonly("nodes", &ScenarioRun::nodes)
        .def_readonly("warnings", &ScenarioRun::warnings)
        .def("__repr__", [](const ScenarioRun& r) {
            return fmt::format("ScenarioRun(name={}, frames={}, bus_time_ms={:.3f})", Repr(r.name), r.frameCount, r.busTimeMs);
        });

    py::class_<net::NodeConfig>(m, "NodeSetup",
                                "A scenario node's bit timing, clock and options, for Channel.join(setup=...).")
        .def_property_readonly("sample_point",
                               [](const net::NodeConfig& c) {
                                   return static_cast<double>(c.timing.SampleQuanta()) * 100.0 /
                                          static_cast<double>(c.timing.QuantaPerBit());
                               })
        .def_property_readonly("sjw", [](const net::NodeConfig& c) { return c.timing.sjw; })
        .def_property_readonly("clock_ppm", [](const net::NodeConfig& c) { return c.timing.clockPpm; })
        .def_readonly("acknowledges", &net::NodeConfig::acknowledges)
        .def_readonly("listen_only", &net::NodeConfig::listenOnly)
        .def_readonly("one_shot", &net::NodeConfig::oneShot)
        .def("__repr__", [](const net::NodeConfig& c) {
            return fmt::format("<NodeSetup {} quanta, sample point {}, sjw {}, clock {:+} ppm{}{}{}>",
                               c.timing.QuantaPerBit(), c.timing.SampleQuanta(), c.timing.sjw, c.timing.clockPpm,
                               c.acknowledges ? "" : ", no acknowledgement", c.listenOnly ? ", listen-only" : "",
                               c.oneShot ? ", one-shot" : "");
        });

    m.def(
        "scenario_plan",
        [](const py::object& scenario) {
            cli::ScenarioFile file = Load(scenario);
            const net::Scenario& s = file.scenario;
            py::list nodes;
            for (const net::ScenarioNode& n : s.nodes) {
                py::list frames;
                for (const net::PeriodicFrame& f : n.frames) {
                    const py::object frame = f.fd ? py::cast(PyFdFrame{f.fdFrame}) : py::cast(Frame{f.image});
                    frames.append(py::make_tuple(frame, static_cast<double>(f.periodUs) / kUsPerMs,
                                                 static_cast<double>(f.offsetUs) / kUsPerMs));
                }
                const net::BitTiming plain;
                const bool otherPoint = n.config.timing.tseg1 != plain.tseg1 || n.config.timing.tseg2 != plain.tseg2 ||
                                        n.config.timing.sjw != plain.sjw;
                const bool otherwise = n.config.timing.clockPpm != 0 || !n.config.acknowledges || n.config.oneShot ||
                                       n.config.listenOnly;
                nodes.append(py::dict(py::arg("name") = n.name, py::arg("frames") = frames,
                                      py::arg("sample_point") = static_cast<double>(n.config.timing.SampleQuanta()) * 100.0 /
                                                                static_cast<double>(n.config.timing.QuantaPerBit()),
                                      py::arg("own_sample_point") = otherPoint, py::arg("plain") = !otherwise,
                                      py::arg("setup") = n.config));
            }
            py::list actions;
            for (const net::InstrumentAction& a : s.actions) {
                const bool attack = a.kind == net::ActionKind::Attack;
                const auto& victim = s.nodes[a.victim];
                actions.append(py::dict(
                    py::arg("kind") = attack ? "attack" : "send", py::arg("victim") = attack ? py::object(py::int_(a.victim)) : py::none(),
                    py::arg("frame") = a.hasFrame ? py::cast(Frame{a.image}) : py::object(py::none()),
                    py::arg("victim_frame") = attack && !victim.frames.empty() ? py::cast(Frame{victim.frames.front().image})
                                                                              : py::object(py::none()),
                    py::arg("from_ms") = static_cast<double>(a.fromUs) / kUsPerMs,
                    py::arg("until_ms") = a.untilUs == UINT64_MAX ? py::object(py::none())
                                                                  : py::object(py::float_(static_cast<double>(a.untilUs) / kUsPerMs)),
                    py::arg("period_ms") = static_cast<double>(a.periodUs) / kUsPerMs, py::arg("injects") = a.injects));
            }
            return py::dict(py::arg("name") = s.name, py::arg("bitrate") = s.bitRate, py::arg("nodes") = nodes,
                            py::arg("actions") = actions, py::arg("warnings") = file.warnings);
        },
        py::arg("scenario"),
        "A scenario read as run_scenario reads it, as plain data for a bus's network: name, bitrate, nodes "
        "[{name, frames [(Frame or FdFrame, period_ms, offset_ms)], sample_point, own_sample_point, plain, setup}], actions [{kind, victim, frame, victim_frame, "
        "from_ms, until_ms, period_ms, injects}], warnings.");

    m.def(
        "run_scenario",
        [](const py::object& scenario, std::optional<double> durationMs) { return Run(Load(scenario), durationMs); },
        py::arg("scenario"), py::kw_only(), py::arg("duration_ms") = py::none(),
        "Runs a scenario as `candev scenario` does: a file path, a built-in name or a dict in the scenario file "
        "format; duration_ms in place of its duration. Bad scenarios raise ValueError with the tool's message.");
}

}  // namespace candev::python
