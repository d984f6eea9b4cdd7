// The virtual instrument, its simulated bus and its log, and the SocketCAN
// error frames of the errors detected on that bus.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "bindings.h"
#include "simulator/virtual_instrument.h"
#include "receiver/socketcan_error.h"

namespace candev::python {

namespace {

using sim::BusFrame;
using sim::PortOperation;
using sim::Sender;
using sim::Transmission;
using sim::TransmissionState;
using sim::VirtualInstrument;


const char* SenderName(Sender s) { return s == Sender::Instrument ? "instrument" : "other_node"; }

const char* StateName(TransmissionState s) {
    switch (s) {
        case TransmissionState::Pending: return "pending";
        case TransmissionState::Finished: return "finished";
        case TransmissionState::Cancelled: return "cancelled";
        case TransmissionState::Replaced: return "replaced";
    }
    return "?";
}

// An error seen on the bus, as a SocketCAN error frame.
struct BusError {
    uint32_t transmission = 0;  // the log entry's id
    double timestamp = 0;       // seconds of simulated bus time at the start of the first error flag
    socketcan::ErrorFrame frame;
};

// The first error any node detected in the frame (the sender's own view first
// on a tie), as the reporting controller's error frame; none without an error.
std::optional<BusError> FirstError(const Transmission& t, const BusFrame& f) {
    const bool extended = IsExtended(f.instrument.image.data()) || (t.sender == Sender::OtherNode && IsExtended(t.image.data()));
    const DetectedError* first = nullptr;
    int32_t driven = socketcan::kLevelUnknown;
    const auto consider = [&](const DetectedError& e, int32_t level) {
        if (e.kind == ErrorKind::None || (first != nullptr && e.position >= first->position)) return;
        first = &e;
        driven = level;
    };
    const DetectedError& sent = f.transmitter.error;
    consider(sent, sent.kind == ErrorKind::Bit ? static_cast<int32_t>(GetBit(f.pattern, sent.position))
                                               : socketcan::kLevelUnknown);
    for (const DecodedFrame& node : f.nodes) consider(node.error, socketcan::kLevelUnknown);
    consider(f.instrument.error, socketcan::kLevelUnknown);
    if (first == nullptr) return std::nullopt;
    BusError out;
    out.transmission = t.id;
    out.timestamp =
        (static_cast<double>(f.startTick) + static_cast<double>(first->flagStart) * f.bitTicks) / static_cast<double>(kTicksPerSecond);
    out.frame = socketcan::ErrorFrameOf(*first, extended, t.sender == Sender::Instrument, driven);
    return out;
}

// Error frames of the finished log entries after transmission id `after`
// (-1: all), and the id to pass next time: scanning stops at a pending entry.
py::tuple ErrorsSince(const VirtualInstrument& vi, int64_t after) {
    std::vector<BusError> errors;
    int64_t last = after;
    for (const Transmission& t : vi.Log()) {
        if (static_cast<int64_t>(t.id) <= after) continue;
        if (t.state == TransmissionState::Pending) break;
        last = t.id;
        for (const BusFrame& f : t.frames) {
            if (const std::optional<BusError> e = FirstError(t, f)) errors.push_back(*e);
        }
    }
    return py::make_tuple(errors, last);
}

PortOperation OperationOf(const std::string& name) {
    if (name == "query_status") return PortOperation::QueryStatus;
    if (name == "write_block") return PortOperation::WriteBlock;
    if (name == "read_block") return PortOperation::ReadBlock;
    if (name == "transfer") return PortOperation::Transfer;
    throw py::value_error(fmt::format(
        "port operation '{}' is none of query_status, write_block, read_block, transfer", name));
}

}  // namespace

void BindSimulator(py::module_& m) {
    py::class_<BusError>(m, "BusError", "An error detected on the simulated bus, as a SocketCAN error frame.")
        .def_readonly("transmission", &BusError::transmission)
        .def_readonly("timestamp", &BusError::timestamp)
        .def_property_readonly("can_id", [](const BusError& e) { return e.frame.canId; })
        .def_property_readonly("data", [](const BusError& e) {
            return py::bytes(reinterpret_cast<const char*>(e.frame.data.data()), e.frame.data.size());
        })
        .def("__repr__", [](const BusError& e) {
            std::string data;
            for (const uint8_t b : e.frame.data) data += fmt::format("{:02X}", b);
            return fmt::format("<BusError 0x{:08X} {} of transmission {} at {:.6f} s>", e.frame.canId, data,
                               e.transmission, e.timestamp);
        });

    m.def(
        "error_frame",
        [](const DetectedError& error, bool extended, bool transmitting, std::optional<int32_t> drivenLevel) {
            const socketcan::ErrorFrame f =
                socketcan::ErrorFrameOf(error, extended, transmitting, drivenLevel.value_or(socketcan::kLevelUnknown));
            return py::make_tuple(f.canId, py::bytes(reinterpret_cast<const char*>(f.data.data()), f.data.size()));
        },
        py::arg("error"), py::kw_only(), py::arg("extended") = false, py::arg("transmitting") = false,
        py::arg("driven_level") = py::none(),
        "The SocketCAN error frame of a detected error: (can_id with CAN_ERR_FLAG, eight data bytes).");

    py::class_<DisturbanceWindow>(m, "DisturbanceWindow", "The part of a disturbed bit driven, in 10 ns ticks.")
        .def_readonly("start", &DisturbanceWindow::start)
        .def_readonly("end", &DisturbanceWindow::end)
        .def("__repr__", [](const DisturbanceWindow& w) {
            return fmt::format("<DisturbanceWindow ticks {}-{}>", w.start, w.end);
        });

    py::class_<BusFrame>(m, "BusFrame", "One frame on the simulated bus and every node's verdict.")
        .def_property_readonly("sender", [](const BusFrame& f) { return SenderName(f.sender); })
        .def_readonly("bit_ticks", &BusFrame::bitTicks)
        .def_readonly("start_tick", &BusFrame::startTick)
        .def_property_readonly("pattern", [](const BusFrame& f) { return LevelBytes(f.pattern); })
        .def_property_readonly("disturbed", [](const BusFrame& f) { return LevelBytes(f.disturbed); })
        .def_readonly("window", &BusFrame::window)
        .def_property_readonly("bus", [](const BusFrame& f) { return LevelBytes(f.bus); })
        .def_readonly("nodes", &BusFrame::nodes, "Each other node's verdict, in node order.")
        .def_readonly("instrument", &BusFrame::instrument, py::return_value_policy::reference_internal)
        .def_readonly("transmitter", &BusFrame::transmitter, py::return_value_policy::reference_internal)
        .def_readonly("recorded", &BusFrame::recorded)
        .def_property_readonly("any_error", &BusFrame::AnyError)
        .def("__repr__", [](const BusFrame& f) {
            return fmt::format("<BusFrame from the {} at tick {}, {} bits{}>", SenderName(f.sender), f.startTick,
                               f.bus.count, f.AnyError() ? ", with an error" : "");
        });

    py::class_<Transmission>(m, "Transmission", "One transmission in the virtual instrument's log.")
        .def_readonly("id", &Transmission::id)
        .def_property_readonly("sender", [](const Transmission& t) { return SenderName(t.sender); })
        .def_property_readonly("state", [](const Transmission& t) { return StateName(t.state); })
        .def_readonly("block", &Transmission::block)
        .def_property_readonly("frame", [](const Transmission& t) { return Frame{t.image}; })
        .def_readonly("frames_on_bus", &Transmission::framesOnBus)
        .def_readonly("frames", &Transmission::frames)
        .def("__repr__", [](const Transmission& t) {
            return fmt::format("<Transmission {} by the {}, {}, {} frames on the bus>", t.id, SenderName(t.sender),
                               StateName(t.state), t.framesOnBus);
        });

    // The network of nodes, scenarios and counters binds beside this class (bind_network.cpp).
    py::class_<VirtualInstrument>(m, "VirtualInstrument",
                                  "A simulated instrument with a bus of ISO 11898-1 nodes, behind the driver port.")
        .def(py::init([](Int<uint64_t, "seed"> seed) { return std::make_unique<VirtualInstrument>(seed); }),
             py::arg("seed") = sim::kDefaultSeed)
        .def("set_bus_bit_rate",
             [](VirtualInstrument& vi, Int<uint32_t, "bitrate"> bitrate) { vi.SetBusBitRate(bitrate); },
             py::arg("bitrate"))
        .def("follow_timing", [](VirtualInstrument& vi) { vi.SetBusBitRate(sim::kBusFollowsTiming); },
             "The bus carries traffic at the bit rate of the timing word last written (the default).")
        .def("set_bit_time_jitter",
             [](VirtualInstrument& vi, Int<uint32_t, "ticks"> ticks) { vi.SetBitTimeJitter(ticks); }, py::arg("ticks"))
        .def("set_other_nodes", &VirtualInstrument::SetOtherNodes, py::arg("sample_points"),
             "One entry per other node: its sample point as a fraction of the bit (0: where the instrument samples).")
        .def("put_frame", [](VirtualInstrument& vi, const py::object& frame) { return vi.PutFrame(FrameOf(frame).image.data()); },
             py::arg("frame"), "Another node sends the frame; its log entry.")
        .def("set_reads_until_finished",
             [](VirtualInstrument& vi, Int<uint32_t, "reads"> reads) { vi.SetReadsUntilFinished(reads); },
             py::arg("reads"))
        .def("set_never_finish", &VirtualInstrument::SetNeverFinish, py::arg("never"))
        .def("fail_next_calls",
             [](VirtualInstrument& vi, const std::string& operation, Int<uint32_t, "code"> code,
                Int<uint32_t, "count"> count) {
                 vi.FailNextCalls(OperationOf(operation), code, count);
             },
             py::arg("operation"), py::arg("code"), py::arg("count") = 1)
        .def("unplug", &VirtualInstrument::Unplug)
        .def("plug", &VirtualInstrument::Plug)
        .def_property_readonly("status_word", &VirtualInstrument::StatusWord)
        .def_property_readonly("log", [](const VirtualInstrument& vi) {
            return std::vector<Transmission>(vi.Log().begin(), vi.Log().end());
        })
        .def_property_readonly("waiting_records", [](const VirtualInstrument& vi) { return vi.WaitingRecords().size(); })
        .def_property_readonly("dropped_records", &VirtualInstrument::DroppedRecords)
        .def_property_readonly("aux_unit_on", &VirtualInstrument::AuxUnitOn)
        .def_property_readonly("send_flag", &VirtualInstrument::SendFlag)
        .def_property_readonly("raw_block", &VirtualInstrument::RawBlock)
        .def_property_readonly("raw_block_writes", &VirtualInstrument::RawBlockWrites)
        .def("calls",
             [](const VirtualInstrument& vi, const std::string& operation, Int<uint32_t, "code"> code) {
                 return vi.Calls(OperationOf(operation), code);
             },
             py::arg("operation"), py::arg("code") = 0)
        .def_property_readonly("latest_segment",
                               [](const VirtualInstrument& vi) -> py::object {
                                   if (vi.LatestSegment() == sim::kNoSegment) return py::none();
                                   return py::int_(vi.LatestSegment());
                               })
        .def("segment_address",
             [](const VirtualInstrument& vi, Int<uint32_t, "segment"> segment) { return vi.SegmentAddress(segment); },
             py::arg("segment"))
        .def("bus_errors_since",
             [](const VirtualInstrument& vi, Int<int64_t, "transmission"> after) { return ErrorsSince(vi, after); },
             py::arg("transmission") = -1,
             "Error frames of the log's finished transmissions after the given id, and the id to pass next.");
}

}  // namespace candev::python
