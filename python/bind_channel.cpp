// candev.Channel: one ISO 11898-1 network that several python-can buses share
// (those opened on one channel name), a node per bus, each with its own error
// counters, its own transmit queue and its own bounded receive queue; and an
// attacker that overrides one node's frames. Bus time moves only when the
// owner runs it: the python-can interface paces it to the wall clock. With a
// data bit rate (or fd) its nodes are FD-enabled: they send and receive FD
// frames of ISO 11898-1:2015 as well as classical ones.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "network/network.h"
#include "network/scenario.h"
#include "receiver/socketcan_error.h"
#include "synth/fd_frame.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::python {

namespace {

// Frames and error frames a node keeps until they are taken; beyond that the
// oldest are dropped and counted.
constexpr size_t kMostQueued = 4096;

// Quanta of the nominal bit, the network's own count (disturbances and the attack driver count in them).
constexpr uint32_t kQuantaPerBit = 16;
// The data bit's sample point, as the scenario reader's default.
constexpr double kDataSamplePoint = 0.75;

// What one node took from the bus: a frame it received or sent, or an error it detected.
struct Arrival {
    int64_t bit = 0;  // the network's bit at which it happened
    bool own = false;  // a frame of the node's own that went through
    bool error = false;
    // An FD frame (then fdFrame holds it, and esi is its ESI), or an error
    // detected in one (esi: the detecting node is error passive or bus off).
    bool fd = false;
    bool esi = false;
    FdFrame fdFrame{};
    FrameImage image{};
    uint32_t errorId = 0;  // error: the SocketCAN error frame's can_id and data
    std::array<uint8_t, socketcan::kErrDlc> errorData{};
};

// An acceptance filter: a frame passes when (id & mask) == (can_id & mask)
// and, if extended is given, its identifier format matches.
struct Filter {
    uint32_t id = 0;
    uint32_t mask = 0;
    int32_t extended = -1;  // -1: either format
};

struct Member {
    bool open = true;
    bool sendingEsi = false;  // the ESI of the node's FD frame on the bus, from its start of frame
    bool ownFrames = false;
    std::vector<Filter> filters;  // empty: every frame
    std::deque<Arrival> queue;
    uint64_t overflow = 0;
};

bool Passes(const std::vector<Filter>& filters, bool extended, uint32_t id) {
    if (filters.empty()) return true;
    for (const Filter& f : filters) {
        if (f.extended >= 0 && (f.extended != 0) != extended) continue;
        if ((id & f.mask) == (f.id & f.mask)) return true;
    }
    return false;
}

class Channel final : public net::EventSink {
public:
    // dataTiming: FD-enabled nodes with that data phase; fd without it: FD-enabled at one rate.
    Channel(uint32_t bitRate, bool fd, std::optional<uint32_t> dataBitRate, std::optional<net::BitTiming> dataTiming)
        : bitRate_(bitRate),
          fd_(fd),
          dataBitRate_(dataBitRate),
          dataTiming_(dataTiming),
          network_(this, net::BitTiming{}.QuantaPerBit(), net::kMostNodes) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    uint32_t Join(bool ownFrames, const net::NodeConfig& setup) {
        // The count is checked before the network is asked for a node.
        if (members_.size() >= net::kMostNodes) {
            throw py::value_error(fmt::format("the channel holds at most {} buses", net::kMostNodes));
        }
        // Disturbances and the attack driver count the network's own quanta per bit.
        if (setup.timing.QuantaPerBit() != network_.QuantaPerBit()) {
            throw py::value_error(fmt::format("a node of {} time quanta per bit cannot join a channel of {}",
                                              setup.timing.QuantaPerBit(), network_.QuantaPerBit()));
        }
        const uint32_t node = network_.AddNode(setup);
        if (node == net::kNoNode) throw py::value_error(fmt::format("the channel holds at most {} buses", net::kMostNodes));
        members_.emplace_back();
        members_.back().ownFrames = ownFrames;
        return node;
    }
    // The node stays on the bus (a network keeps its nodes), still
    // acknowledging and signalling errors, but nothing more is kept for it.
    void Leave(uint32_t node) {
        Member& m = At(node);
        m.open = false;
        m.queue.clear();
    }
    bool Send(uint32_t node, const Frame& frame) {
        At(node);
        return network_.At(node).Queue(frame.image.data());
    }
    bool SendFd(uint32_t node, const FdFrame& frame) {
        At(node);
        net::Node& n = network_.At(node);
        if (n.Config().fd != net::FdMode::Enabled) {
            throw py::value_error(fmt::format("node {} is a classical node: open the channel with data_bitrate or fd", node));
        }
        if (frame.brs && !n.Config().dataTiming) {
            throw py::value_error("the channel has no data bit rate: an FD frame goes without brs");
        }
        return n.QueueFd(frame);
    }
    // Both counters of the node, its state following (as a node mid-life).
    void SetCounters(uint32_t node, uint32_t tec, uint32_t rec) {
        At(node);
        network_.At(node).SetCounters(tec, rec);
    }
    void SetFilters(uint32_t node, std::vector<Filter> filters) { At(node).filters = std::move(filters); }
    void SetOwnFrames(uint32_t node, bool own) { At(node).ownFrames = own; }

    // Steps the network to bit `until` (nothing when it is there already).
    void RunTo(int64_t until) {
        if (until > network_.Bit()) network_.Run(until - network_.Bit());
    }
    // Steps until no node has a frame waiting and the bus is free, at most `most` bits; the bits run.
    int64_t RunUntilQuiet(int64_t most) {
        const int64_t start = network_.Bit();
        while (network_.Bit() - start < most) {
            bool waiting = false;
            for (uint32_t k = 0; k < network_.NodeCount(); ++k) {
                const net::Node& n = network_.At(k);
                waiting |= n.Pending() != 0 && n.State() != net::NodeState::BusOff;
            }
            if (!waiting && network_.BusFree()) break;
            network_.Run(std::min<int64_t>(kQuietStep, most - (network_.Bit() - start)));
        }
        return network_.Bit() - start;
    }

    std::vector<Arrival> Take(uint32_t node) {
        Member& m = At(node);
        std::vector<Arrival> out(m.queue.begin(), m.queue.end());
        m.queue.clear();
        return out;
    }
    size_t Waiting(uint32_t node) { return At(node).queue.size(); }
    uint64_t Overflow(uint32_t node) { return At(node).overflow; }
    uint32_t Pending(uint32_t node) {
        At(node);
        return network_.At(node).Pending();
    }
    net::NodeSnapshot Counters(uint32_t node) {
        At(node);
        const net::Node& n = network_.At(node);
        return {n.Tec(), n.Rec(), n.State()};
    }

    // From now on, every frame the victim starts is overridden by the
    // frame's levels up to the first bit at which they differ from the
    // victim's frame (then the attacker lets go: the victim's error frame is
    // all that follows). The same identifier makes that a bit error of the
    // victim's, not a lost arbitration.
    void Attack(uint32_t victim, const Frame& frame, const Frame& victimFrame) {
        At(victim);
        FrameBits bits;
        BuildFrame(bits, frame.image.data());
        FrameBits own;
        BuildFrame(own, victimFrame.image.data());
        BitVector levels;
        for (int32_t k = 0; k < bits.stuffed.count; ++k) {
            const auto level = static_cast<uint8_t>(GetBit(bits.stuffed, k));
            AppendBits(levels, &level, 1);
            if (k < own.stuffed.count && GetBit(own.stuffed, k) != level) break;
        }
        network_.AttackNode(victim, levels);
    }
    void StopAttack() { network_.StopAttack(); }

    int64_t Bit() const { return network_.Bit(); }
    uint32_t BitRate() const { return bitRate_; }
    bool Fd() const { return fd_; }
    std::optional<uint32_t> DataBitRate() const { return dataBitRate_; }
    // A node's setup on this channel: its FD mode and data phase unless setup gives its own.
    net::NodeConfig Setup(const std::optional<net::NodeConfig>& setup) const {
        if (setup) return *setup;
        net::NodeConfig config;
        if (fd_) {
            config.fd = net::FdMode::Enabled;
            config.dataTiming = dataTiming_;
        }
        return config;
    }
    uint32_t Nodes() const { return network_.NodeCount(); }

    void OnEvent(const net::Event& e) override {
        if (e.node >= members_.size()) return;
        Member& m = members_[e.node];
        if (!m.open) return;
        Arrival a;
        a.bit = e.bit;
        const net::Node& node = network_.At(e.node);
        switch (e.kind) {
            case net::EventKind::StartOfFrame:
                // ISO 11898-1:2015 ESI: the transmitter's state as its frame begins.
                if (e.detail != 0) m.sendingEsi = e.state != net::NodeState::ErrorActive;
                return;
            case net::EventKind::FrameReceived:
                a.fd = e.detail != 0;
                if (a.fd) a.fdFrame = node.ReceivedFd();
                a.esi = a.fd && a.fdFrame.esi;
                if (!PassesEvent(m, a, e.image)) return;
                a.image = e.image;
                break;
            case net::EventKind::FrameTransmitted:
                if (!m.ownFrames) return;
                a.own = true;
                a.fd = e.detail != 0;
                if (a.fd) {
                    a.fdFrame = node.QueuedFd();
                    a.fdFrame.esi = m.sendingEsi;
                    a.esi = m.sendingEsi;
                }
                a.image = e.image;
                break;
            case net::EventKind::ErrorDetected: {
                a.fd = node.Receiving().fdFrame;
                a.esi = e.state != net::NodeState::ErrorActive;
                DetectedError error;
                error.kind = e.error;
                error.tag = e.tag;
                const socketcan::ErrorFrame f = socketcan::ErrorFrameOf(error, false, false);
                a.error = true;
                a.errorId = f.canId;
                a.errorData = f.data;
                break;
            }
            default: return;
        }
        if (m.queue.size() == kMostQueued) {
            m.queue.pop_front();
            ++m.overflow;
        }
        m.queue.push_back(a);
    }

private:
    static constexpr int64_t kQuietStep = 64;

    static bool PassesEvent(const Member& m, const Arrival& a, const FrameImage& image) {
        if (a.fd) return Passes(m.filters, a.fdFrame.extended, a.fdFrame.identifier);
        return Passes(m.filters, IsExtended(image.data()), Identifier(image.data()));
    }

    Member& At(uint32_t node) {
        if (node >= members_.size()) throw py::value_error(fmt::format("node {} is not on the channel", node));
        return members_[node];
    }

    uint32_t bitRate_;
    bool fd_;
    std::optional<uint32_t> dataBitRate_;
    std::optional<net::BitTiming> dataTiming_;
    net::Network network_;
    std::vector<Member> members_;
};

// The data phase in quanta of the nominal bit's length: 16 x bitrate /
// data_bitrate quanta a data bit, a whole number from 3 (a quantum each side
// of the sample point) to the nominal bit's 16.
net::BitTiming DataTimingOf(uint32_t bitRate, uint32_t dataBitRate) {
    const uint64_t scaled = uint64_t{kQuantaPerBit} * bitRate;
    if (dataBitRate == 0 || scaled % dataBitRate != 0 || scaled / dataBitRate < 3 || scaled / dataBitRate > kQuantaPerBit) {
        throw py::value_error(fmt::format(
            "data_bitrate {} gives a data bit of {:.4g} quanta of the {} bit/s bit's {}: give a rate from the bitrate up "
            "to 16/3 of it that makes it whole",
            dataBitRate, dataBitRate == 0 ? 0.0 : static_cast<double>(scaled) / dataBitRate, bitRate, kQuantaPerBit));
    }
    const auto whole = static_cast<uint32_t>(scaled / dataBitRate);
    const uint32_t sample = std::clamp<uint32_t>(
        static_cast<uint32_t>(std::lround(kDataSamplePoint * whole)), 2, whole - 1);
    net::BitTiming data;
    data.tseg1 = sample - 1;
    data.tseg2 = whole - sample;
    data.sjw = 1;
    return data;
}

// An FD frame from its fields: an 11- or 29-bit identifier, data of an FD length (0..8, 12, 16, 20, 24, 32, 48, 64).
PyFdFrame MakeFdFrame(const py::handle& id, const py::handle& dataObject, bool extended, bool brs, bool esi) {
    const auto identifier = IntegerOf<uint32_t>(id, "identifier");
    const uint32_t most = extended ? frame_image::kMaxExtendedId : frame_image::kMaxStandardId;
    if (identifier > most) {
        throw py::value_error(fmt::format("identifier 0x{:X} is too large for {} FD frame (at most 0x{:X})", identifier,
                                          extended ? "an extended" : "a standard", most));
    }
    std::string data;
    if (!dataObject.is_none()) {
        PyObject* bytes = PyBytes_FromObject(dataObject.ptr());
        if (bytes == nullptr) throw py::error_already_set();
        data = py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
    }
    if (data.size() > kFdMaxDataBytes || FdDataLength(FdDlcFor(static_cast<uint32_t>(data.size()))) != data.size()) {
        throw py::value_error(fmt::format(
            "data of {} bytes: an FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64", data.size()));
    }
    PyFdFrame out;
    out.frame.identifier = identifier;
    out.frame.extended = extended;
    out.frame.brs = brs;
    out.frame.esi = esi;
    out.frame.dlc = static_cast<uint8_t>(FdDlcFor(static_cast<uint32_t>(data.size())));
    std::copy(data.begin(), data.end(), out.frame.data.begin());
    return out;
}

py::bytes FdData(const FdFrame& f) { return py::bytes(reinterpret_cast<const char*>(f.data.data()), f.Length()); }

std::string FdText(const FdFrame& f) {
    std::string out = f.extended ? fmt::format("{:08X}##", f.identifier) : fmt::format("{:03X}##", f.identifier);
    out += fmt::format("{:X}", (f.brs ? 1 : 0) | (f.esi ? 2 : 0));
    for (uint32_t k = 0; k < f.Length(); ++k) out += fmt::format("{:02X}", f.data[k]);
    return out;
}

}  // namespace

void BindChannel(py::module_& m) {
    py::class_<PyFdFrame>(m, "FdFrame", "A CAN FD frame: FDF recessive, up to 64 data bytes, with its BRS and ESI.")
        .def(py::init([](const py::object& id, const py::object& data, bool extended, bool brs, bool esi) {
                 return MakeFdFrame(id, data, extended, brs, esi);
             }),
             py::arg("id"), py::arg("data") = py::bytes(), py::kw_only(), py::arg("extended") = false,
             py::arg("brs") = false, py::arg("esi") = false)
        .def_property_readonly("id", [](const PyFdFrame& f) { return f.frame.identifier; })
        .def_property_readonly("extended", [](const PyFdFrame& f) { return f.frame.extended; })
        .def_property_readonly("brs", [](const PyFdFrame& f) { return f.frame.brs; })
        .def_property_readonly("esi", [](const PyFdFrame& f) { return f.frame.esi; })
        .def_property_readonly("dlc", [](const PyFdFrame& f) { return f.frame.dlc; })
        .def_property_readonly("data", [](const PyFdFrame& f) { return FdData(f.frame); })
        .def("__eq__", [](const PyFdFrame& a, const py::object& b) {
            return py::isinstance<PyFdFrame>(b) && a.frame == b.cast<const PyFdFrame&>().frame;
        })
        .def("__hash__", [](const PyFdFrame& f) { return py::hash(py::str(FdText(f.frame))); })
        .def("__str__", [](const PyFdFrame& f) { return FdText(f.frame); })
        .def("__repr__", [](const PyFdFrame& f) { return fmt::format("<FdFrame {}>", FdText(f.frame)); });

    py::class_<Arrival>(m, "Arrival", "A frame a channel's node received or sent, or an error it detected.")
        .def_readonly("bit", &Arrival::bit)
        .def_readonly("own", &Arrival::own)
        .def_readonly("error", &Arrival::error)
        .def_readonly("fd", &Arrival::fd)
        .def_readonly("esi", &Arrival::esi)
        .def_property_readonly("frame", [](const Arrival& a) -> py::object {
            if (a.fd && !a.error) return py::cast(PyFdFrame{a.fdFrame});
            return py::cast(Frame{a.image});
        })
        .def_readonly("error_id", &Arrival::errorId)
        .def_property_readonly("error_data", [](const Arrival& a) {
            return py::bytes(reinterpret_cast<const char*>(a.errorData.data()), a.errorData.size());
        })
        .def("__repr__", [](const Arrival& a) {
            if (a.error) return fmt::format("<Arrival error 0x{:08X} at bit {}>", a.errorId, a.bit);
            const std::string text = a.fd ? FdText(a.fdFrame) : py::str(py::cast(Frame{a.image})).cast<std::string>();
            return fmt::format("<Arrival {}{} at bit {}>", text, a.own ? " (own)" : "", a.bit);
        });

    py::class_<Channel>(m, "Channel",
                        "One CAN network shared by several buses, a node for each; bus time moves only when run.")
        .def(py::init([](const py::object& bitrate, const py::object& dataBitrate, std::optional<bool> fd) {
                 const uint32_t rate = BitRateFrom(bitrate);
                 if (dataBitrate.is_none()) return std::make_unique<Channel>(rate, fd.value_or(false), std::nullopt, std::nullopt);
                 if (fd.has_value() && !*fd) throw py::value_error("data_bitrate is the FD data phase's: not with fd=False");
                 const uint32_t data = IsInteger(dataBitrate) ? IntegerOf<uint32_t>(dataBitrate, "data_bitrate")
                                                              : BitRateFrom(dataBitrate);
                 return std::make_unique<Channel>(rate, true, data, DataTimingOf(rate, data));
             }),
             py::arg("bitrate") = 500000, py::arg("data_bitrate") = py::none(), py::kw_only(), py::arg("fd") = py::none(),
             "FD-enabled nodes with data_bitrate (their data phase) or fd=True (FD frames at the one rate).")
        .def(
            "join",
            [](Channel& c, bool own, const std::optional<net::NodeConfig>& setup) {
                return c.Join(own, c.Setup(setup));
            },
            py::arg("own_frames") = false, py::kw_only(), py::arg("setup") = py::none(),
            "Adds a node (a scenario node's timing, clock and options with setup); its index.")
        .def("leave", [](Channel& c, Int<uint32_t, "node"> node) { c.Leave(node); }, py::arg("node"))
        .def(
            "send",
            [](Channel& c, Int<uint32_t, "node"> node, const py::object& frame) {
                if (py::isinstance<PyFdFrame>(frame)) return c.SendFd(node, frame.cast<const PyFdFrame&>().frame);
                return c.Send(node, FrameOf(frame));
            },
            py::arg("node"), py::arg("frame"),
            "Queues the frame (a Frame, its notation or an FdFrame) at the node; False when its transmit queue is "
            "full. An FD frame's ESI is the node's own.")
        .def(
            "set_counters",
            [](Channel& c, Int<uint32_t, "node"> node, Int<uint8_t, "tec"> tec, Int<uint8_t, "rec"> rec) {
                c.SetCounters(node, tec, rec);
            },
            py::arg("node"), py::arg("tec"), py::arg("rec"),
            "Sets the node's error counters (0..255 each), as a node mid-life; its state follows.")
        .def(
            "set_filters",
            [](Channel& c, Int<uint32_t, "node"> node, const py::object& filters) {
                std::vector<Filter> out;
                if (!filters.is_none()) {
                    for (const py::handle item : filters) {
                        const py::tuple t = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
                        if (t.size() != 3) throw py::value_error("a filter is (can_id, can_mask, extended or None)");
                        Filter f;
                        f.id = IntegerOf<uint32_t>(t[0], "a filter's can_id");
                        f.mask = IntegerOf<uint32_t>(t[1], "a filter's can_mask");
                        f.extended = t[2].is_none() ? -1 : (t[2].cast<bool>() ? 1 : 0);
                        out.push_back(f);
                    }
                }
                c.SetFilters(node, std::move(out));
            },
            py::arg("node"), py::arg("filters"), "(can_id, can_mask, extended or None) each; None: every frame.")
        .def("set_own_frames", [](Channel& c, Int<uint32_t, "node"> node, bool own) { c.SetOwnFrames(node, own); },
             py::arg("node"), py::arg("own"))
        .def("run_to", [](Channel& c, Int<int64_t, "bit"> bit) { c.RunTo(bit); }, py::arg("bit"),
             "Steps the network up to this bit.")
        .def("run_until_quiet", [](Channel& c, Int<int64_t, "most_bits"> most) { return c.RunUntilQuiet(most); },
             py::arg("most_bits"), "Steps until no frame waits and the bus is free; the bits run.")
        .def("take", [](Channel& c, Int<uint32_t, "node"> node) { return c.Take(node); }, py::arg("node"),
             "What the node received since the last take, oldest first.")
        .def("waiting", [](Channel& c, Int<uint32_t, "node"> node) { return c.Waiting(node); }, py::arg("node"))
        .def("overflow", [](Channel& c, Int<uint32_t, "node"> node) { return c.Overflow(node); }, py::arg("node"),
             "Arrivals dropped because the node's queue was full.")
        .def("pending", [](Channel& c, Int<uint32_t, "node"> node) { return c.Pending(node); }, py::arg("node"),
             "Frames in the node's transmit queue.")
        .def("counters", [](Channel& c, Int<uint32_t, "node"> node) { return c.Counters(node); }, py::arg("node"))
        .def(
            "attack",
            [](Channel& c, Int<uint32_t, "victim"> victim, const py::object& frame, const py::object& victimFrame) {
                c.Attack(victim, FrameOf(frame), FrameOf(victimFrame));
            },
            py::arg("victim"), py::arg("frame"), py::arg("victim_frame"),
            "Overrides each frame the victim starts with this frame's levels up to the first bit that differs "
            "from victim_frame, until stop_attack.")
        .def("stop_attack", &Channel::StopAttack)
        .def_property_readonly("bit", &Channel::Bit)
        .def_property_readonly("bitrate", &Channel::BitRate)
        .def_property_readonly("fd", &Channel::Fd)
        .def_property_readonly("data_bitrate", &Channel::DataBitRate)
        .def_property_readonly("nodes", &Channel::Nodes)
        .def("__repr__", [](const Channel& c) {
            const std::string fd = !c.Fd()               ? ""
                                   : c.DataBitRate().has_value() ? fmt::format(", FD with data at {} bit/s", *c.DataBitRate())
                                                                 : std::string(", FD at one rate");
            return fmt::format("<Channel {} nodes, {} bit/s{}, at bit {}>", c.Nodes(), c.BitRate(), fd, c.Bit());
        });
    m.attr("Channel").attr("most_nodes") = net::kMostNodes;
}

}  // namespace candev::python
