// The virtual instrument's network from Python: the other nodes and their
// periodic frames, every node's counters and state, the bus's log with every
// node's events and bus time.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

#include "bindings.h"
#include "network/scenario.h"
#include "simulator/virtual_instrument.h"

namespace candev::python {

namespace {

using sim::BusFrame;
using sim::NodeDescription;
using sim::VirtualInstrument;


std::string CountersText(const net::NodeSnapshot& s) {
    return fmt::format("tec {}, rec {}, {}", s.tec, s.rec, net::NodeStateName(s.state));
}

// (frame, period_us) or (frame, period_us, offset_us).
net::PeriodicFrame PeriodicOf(const py::handle& item) {
    const py::tuple t = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
    if (t.size() != 2 && t.size() != 3) {
        throw py::value_error("a periodic frame is (frame, period_us) or (frame, period_us, offset_us)");
    }
    net::PeriodicFrame f;
    f.image = FrameOf(t[0]).image;
    f.periodUs = IntegerOf<uint64_t>(t[1], "a periodic frame's period_us");
    if (f.periodUs == 0) throw py::value_error("a periodic frame's period must be at least 1 us");
    if (t.size() == 3) f.offsetUs = IntegerOf<uint64_t>(t[2], "a periodic frame's offset_us");
    return f;
}

NodeDescription MakeNode(std::string name, double samplePoint, int32_t clockPpm, bool acknowledges, bool oneShot,
                         const py::iterable& frames) {
    if (samplePoint != sim::kSampleWhereInstrumentDoes && !(samplePoint > 0.0 && samplePoint < 1.0)) {
        throw py::value_error(fmt::format("sample point {} is not within (0, 1) (0: where the instrument samples)", samplePoint));
    }
    NodeDescription d;
    d.name = std::move(name);
    d.samplePoint = samplePoint;
    d.clockPpm = clockPpm;
    d.acknowledges = acknowledges;
    d.oneShot = oneShot;
    for (const py::handle item : frames) d.frames.push_back(PeriodicOf(item));
    return d;
}

py::list FramesOf(const NodeDescription& d) {
    py::list out;
    for (const net::PeriodicFrame& f : d.frames) out.append(py::make_tuple(Frame{f.image}, f.periodUs, f.offsetUs));
    return out;
}

py::object NodeOrNone(int32_t node) { return node < 0 ? py::object(py::none()) : py::object(py::int_(node)); }

}  // namespace

void BindNetwork(py::module_& m) {
    py::class_<net::NodeSnapshot>(m, "NodeCounters", "A node's transmit and receive error counters and its state.")
        .def_readonly("tec", &net::NodeSnapshot::tec)
        .def_readonly("rec", &net::NodeSnapshot::rec)
        .def_property_readonly("state", [](const net::NodeSnapshot& s) { return net::NodeStateName(s.state); },
                               "'error-active', 'error-passive' or 'bus-off'.")
        .def("__eq__", [](const net::NodeSnapshot& a, const net::NodeSnapshot& b) { return a == b; })
        .def("__repr__", [](const net::NodeSnapshot& s) { return fmt::format("<NodeCounters {}>", CountersText(s)); })
        .def("__str__", &CountersText);

    py::class_<net::Event>(m, "NetworkEvent", "Something that happened inside one node of the network.")
        .def_property_readonly("kind", [](const net::Event& e) { return net::EventKindName(e.kind); })
        .def_readonly("node", &net::Event::node)
        .def_readonly("detail", &net::Event::detail)
        .def_property_readonly("error", [](const net::Event& e) -> py::object {
            if (e.error == ErrorKind::None) return py::none();
            return py::str(ErrorKindName(e.error));
        })
        .def_property_readonly("field", [](const net::Event& e) { return FieldOf(e.tag); })
        .def_property_readonly("index", [](const net::Event& e) { return e.tag.index; })
        .def_property_readonly("state", [](const net::Event& e) { return net::NodeStateName(e.state); })
        .def_readonly("bit", &net::Event::bit, "The node's own bit count since the bus was built.")
        .def_readonly("tec", &net::Event::tec)
        .def_readonly("rec", &net::Event::rec)
        .def("__repr__", [](const net::Event& e) {
            return fmt::format("<NetworkEvent node {} {} at bit {}, {}>", e.node, net::EventKindName(e.kind), e.bit,
                               CountersText({e.tec, e.rec, e.state}));
        });

    py::class_<NodeDescription>(m, "Node", "A node on the virtual instrument's bus (or in a scenario).")
        .def(py::init(&MakeNode), py::arg("name") = "", py::kw_only(),
             py::arg("sample_point") = sim::kSampleWhereInstrumentDoes, py::arg("clock_ppm") = 0,
             py::arg("acknowledges") = true, py::arg("one_shot") = false, py::arg("frames") = py::list(),
             "frames: (frame, period_us) or (frame, period_us, offset_us) each; sample_point 0: where the instrument samples.")
        .def_readonly("name", &NodeDescription::name)
        .def_readonly("sample_point", &NodeDescription::samplePoint)
        .def_readonly("clock_ppm", &NodeDescription::clockPpm)
        .def_readonly("acknowledges", &NodeDescription::acknowledges)
        .def_readonly("one_shot", &NodeDescription::oneShot)
        .def_property_readonly("frames", &FramesOf)
        .def("__repr__", [](const NodeDescription& d) { return fmt::format("<Node '{}'>", d.name); });

    auto busFrame = py::reinterpret_borrow<py::class_<BusFrame>>(m.attr("BusFrame"));
    busFrame.def_property_readonly("node", [](const BusFrame& f) { return NodeOrNone(f.node); },
                                   "The node that kept transmitting after arbitration, or None.")
        .def_readonly("start_bit", &BusFrame::startBit)
        .def_readonly("overload", &BusFrame::overload)
        .def_readonly("events", &BusFrame::events, "Every node's events since the previous frame ended.")
        .def_readonly("after", &BusFrame::after, "Every node's counters after the frame.");

    auto vi = py::reinterpret_borrow<py::class_<VirtualInstrument>>(m.attr("VirtualInstrument"));
    vi.def("set_nodes",
           [](VirtualInstrument& v, std::vector<NodeDescription> nodes) {
               if (nodes.size() > sim::kMostOtherNodes) {
                   throw py::value_error(fmt::format("{} nodes: the bus holds at most {}", nodes.size(), sim::kMostOtherNodes));
               }
               v.SetNodes(std::move(nodes));
           },
           py::arg("nodes"),
           "The other nodes on the bus; the bus is built afresh (every counter cleared).")
        .def_property_readonly("nodes", &VirtualInstrument::Nodes)
        .def("run_bus", [](VirtualInstrument& v, Int<uint64_t, "microseconds"> us) { v.RunBus(us); },
             py::arg("microseconds"),
             "Lets bus time pass: the nodes' periodic frames go on the bus.")
        .def("counters",
             [](const VirtualInstrument& v, Int<uint32_t, "node"> node) {
                 if (node > v.InstrumentNode()) {
                     throw py::value_error(fmt::format("node {} is beyond the bus's {} nodes", node, v.InstrumentNode() + 1));
                 }
                 return v.NodeCounters(node);
             },
             py::arg("node"), "Node k's counters: the nodes given, then host_node, then instrument_node.")
        .def_property_readonly("host_node", &VirtualInstrument::HostNode)
        .def_property_readonly("instrument_node", &VirtualInstrument::InstrumentNode)
        .def_property_readonly("bus_time_us", &VirtualInstrument::BusTimeUs)
        .def_property_readonly("bus_log", [](const VirtualInstrument& v) {
            return std::vector<BusFrame>(v.BusLog().begin(), v.BusLog().end());
        });
}

}  // namespace candev::python
