// The virtual instrument's bus as a network of ISO 11898-1 nodes: the other
// nodes the host describes, a node for the frames the host puts on the bus,
// and the instrument's receiver as a listen-only node, with the instrument's
// transmitter as the network's pattern driver. Time advances bit by bit;
// every frame on the bus comes out as a BusFrame with every node's view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/network.h"
#include "network/scenario.h"
#include "simulator/bus_frame.h"
#include "synth/bit_vector.h"
#include "synth/frame_bits.h"

namespace candev::sim {

// A sample point of 0: the node samples where the instrument does.
inline constexpr double kSampleWhereInstrumentDoes = 0.0;
// Other nodes a bus holds beside the host's node and the instrument's receiver.
inline constexpr size_t kMostOtherNodes = net::kMostNodes - 2;
// Bits the bus waits for a start-of-frame opportunity (or for a frame to end) before it gives up.
inline constexpr int64_t kMostWaitBits = 1 << 16;

// One of the other nodes on the bus.
struct NodeDescription {
    std::string name;
    double samplePoint = kSampleWhereInstrumentDoes;  // fraction of the bit time
    int32_t clockPpm = 0;                             // oscillator deviation, positive runs fast
    bool acknowledges = true;
    bool oneShot = false;                             // gives a frame up after its first attempt
    std::vector<net::PeriodicFrame> frames;           // queued every period from the offset on
};

// What the bus needs of the instrument to build its nodes.
struct BusSetup {
    uint32_t bitTicks = 0;          // 100 MHz ticks per bit: one time quantum per tick
    uint32_t instrumentSampleTick = 0;
    uint32_t jumpWidthTicks = 1;    // every node's resynchronisation jump width
    std::vector<NodeDescription> nodes;
    friend bool operator==(const BusSetup&, const BusSetup&);
};

class InstrumentBus final : public net::EventSink {
public:
    // Called with every frame on the bus once it and its error or overload
    // frames and intermission are over.
    class FrameSink {
    public:
        virtual void OnBusFrame(BusFrame&& frame) = 0;

    protected:
        ~FrameSink() = default;
    };

    explicit InstrumentBus(FrameSink* sink) : sink_(sink) {}
    InstrumentBus(const InstrumentBus&) = delete;
    InstrumentBus& operator=(const InstrumentBus&) = delete;

    // Builds the nodes afresh (counters cleared, every node integrating)
    // unless setup is the one they were built for; bus time goes on from
    // where it was.
    void Configure(const BusSetup& setup);
    const BusSetup& Setup() const { return setup_; }

    // The instrument drives levels (layout: its own view of them) from the
    // next start-of-frame opportunity, whatever happens, with the bits set in
    // disturbed driven to the opposite of what the bus carries within window;
    // returns once its frame and what followed it are over.
    void SendPattern(const FrameBits& layout, const BitVector& disturbed, DisturbanceWindow window);
    // The host's node sends image once (it does not retransmit); returns
    // once the bus is quiet again.
    void SendFromHostNode(const uint8_t* image);
    // Advances bus time by bits, periodic frames included.
    void Run(int64_t bits);

    // Index of the host's node and of the instrument's receiver: after the described nodes.
    uint32_t HostNode() const { return static_cast<uint32_t>(setup_.nodes.size()); }
    uint32_t InstrumentNode() const { return HostNode() + 1; }
    uint32_t NodeCount() const { return network_ == nullptr ? 0 : network_->NodeCount(); }
    net::NodeSnapshot Counters(uint32_t node) const;
    // Simulated bus time in 100 MHz ticks.
    uint64_t Tick() const;

    void OnEvent(const net::Event& event) override;

private:
    void Build();
    void StepBit();
    void QueueDue();
    void Open(int64_t bit);
    void Close(int64_t endBit);
    bool FrameOver() const;
    bool InstrumentStartsFrame(size_t fromEvent) const;
    BusFrame Assemble(int64_t endBit) const;
    DecodedFrame ViewOf(uint32_t node) const;
    TransmitterVerdict VerdictOf(uint32_t node) const;
    BitVector Levels(const std::vector<uint8_t>& trace, int64_t from, int64_t to) const;

    FrameSink* sink_;
    BusSetup setup_;
    std::unique_ptr<net::Network> network_;
    uint64_t tickBase_ = 0;    // bus time at bitBase_
    int64_t bitBase_ = 0;      // the network's bit at which bus time tickBase_ began
    struct Due {
        uint32_t node;
        const net::PeriodicFrame* frame;
        int64_t nextBit;
    };
    std::vector<Due> due_;

    // The instrument's pattern in progress.
    const FrameBits* layout_ = nullptr;
    BitVector disturbed_;
    DisturbanceWindow window_;
    int64_t patternBit_ = -1;  // network bit of its first level

    // The frame on the bus being collected.
    bool open_ = false;
    int64_t start_ = 0;
    bool fromInstrument_ = false;
    std::vector<net::Event> events_;
    std::vector<int64_t> eventBits_;  // the network's bit of each event
    std::vector<uint8_t> wired_;      // from traceBase_: the drivers' wired AND at the instrument's sample tick
    std::vector<uint8_t> seen_;       // the same after disturbances
    int64_t traceBase_ = 0;
};

}  // namespace candev::sim
