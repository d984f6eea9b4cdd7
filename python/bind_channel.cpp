// candev.Channel: one ISO 11898-1 network that several python-can buses share
// (those opened on one channel name), a node per bus, each with its own error
// counters, its own transmit queue and its own bounded receive queue; and an
// attacker that overrides one node's frames. Bus time moves only when the
// owner runs it: the python-can interface paces it to the wall clock.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "network/network.h"
#include "network/scenario.h"
#include "receiver/socketcan_error.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"

namespace candev::python {

namespace {

// Frames and error frames a node keeps until they are taken; beyond that the
// oldest are dropped and counted.
constexpr size_t kMostQueued = 4096;

// What one node took from the bus: a frame it received or sent, or an error it detected.
struct Arrival {
    int64_t bit = 0;  // the network's bit at which it happened
    bool own = false;  // a frame of the node's own that went through
    bool error = false;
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
    bool ownFrames = false;
    std::vector<Filter> filters;  // empty: every frame
    std::deque<Arrival> queue;
    uint64_t overflow = 0;
};

bool Passes(const std::vector<Filter>& filters, const FrameImage& image) {
    if (filters.empty()) return true;
    const bool extended = IsExtended(image.data());
    const uint32_t id = Identifier(image.data());
    for (const Filter& f : filters) {
        if (f.extended >= 0 && (f.extended != 0) != extended) continue;
        if ((id & f.mask) == (f.id & f.mask)) return true;
    }
    return false;
}

class Channel final : public net::EventSink {
public:
    explicit Channel(uint32_t bitRate) : bitRate_(bitRate), network_(this, net::BitTiming{}.QuantaPerBit(), net::kMostNodes) {}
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
    uint32_t Nodes() const { return network_.NodeCount(); }

    void OnEvent(const net::Event& e) override {
        if (e.node >= members_.size()) return;
        Member& m = members_[e.node];
        if (!m.open) return;
        Arrival a;
        a.bit = e.bit;
        switch (e.kind) {
            case net::EventKind::FrameReceived:
                if (!Passes(m.filters, e.image)) return;
                a.image = e.image;
                break;
            case net::EventKind::FrameTransmitted:
                if (!m.ownFrames) return;
                a.own = true;
                a.image = e.image;
                break;
            case net::EventKind::ErrorDetected: {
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

    Member& At(uint32_t node) {
        if (node >= members_.size()) throw py::value_error(fmt::format("node {} is not on the channel", node));
        return members_[node];
    }

    uint32_t bitRate_;
    net::Network network_;
    std::vector<Member> members_;
};

}  // namespace

void BindChannel(py::module_& m) {
    py::class_<Arrival>(m, "Arrival", "A frame a channel's node received or sent, or an error it detected.")
        .def_readonly("bit", &Arrival::bit)
        .def_readonly("own", &Arrival::own)
        .def_readonly("error", &Arrival::error)
        .def_property_readonly("frame", [](const Arrival& a) { return Frame{a.image}; })
        .def_readonly("error_id", &Arrival::errorId)
        .def_property_readonly("error_data", [](const Arrival& a) {
            return py::bytes(reinterpret_cast<const char*>(a.errorData.data()), a.errorData.size());
        })
        .def("__repr__", [](const Arrival& a) {
            if (a.error) return fmt::format("<Arrival error 0x{:08X} at bit {}>", a.errorId, a.bit);
            return fmt::format("<Arrival {}{} at bit {}>", py::str(py::cast(Frame{a.image})).cast<std::string>(),
                               a.own ? " (own)" : "", a.bit);
        });

    py::class_<Channel>(m, "Channel",
                        "One CAN network shared by several buses, a node for each; bus time moves only when run.")
        .def(py::init([](const py::object& bitrate) { return std::make_unique<Channel>(BitRateFrom(bitrate)); }),
             py::arg("bitrate") = 500000)
        .def(
            "join",
            [](Channel& c, bool own, const std::optional<net::NodeConfig>& setup) {
                return c.Join(own, setup.value_or(net::NodeConfig{}));
            },
            py::arg("own_frames") = false, py::kw_only(), py::arg("setup") = py::none(),
            "Adds a node (a scenario node's timing, clock and options with setup); its index.")
        .def("leave", [](Channel& c, Int<uint32_t, "node"> node) { c.Leave(node); }, py::arg("node"))
        .def("send", [](Channel& c, Int<uint32_t, "node"> node, const Frame& frame) { return c.Send(node, frame); },
             py::arg("node"), py::arg("frame"),
             "Queues the frame at the node; False when its transmit queue is full.")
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
        .def_property_readonly("nodes", &Channel::Nodes)
        .def("__repr__", [](const Channel& c) {
            return fmt::format("<Channel {} nodes, {} bit/s, at bit {}>", c.Nodes(), c.BitRate(), c.Bit());
        });
    m.attr("Channel").attr("most_nodes") = net::kMostNodes;
}

}  // namespace candev::python
