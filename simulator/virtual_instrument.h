// The virtual instrument: a complete simulated instrument behind IDevicePort,
// with a simulated CAN bus of ISO 11898-1 nodes, so that hosts run, test and
// demo the library without hardware. Deterministic: no threads, no clock, no
// global state; bit-time jitter comes from a generator seeded at construction.
//
// What it does where the library leaves the instrument's behaviour open is
// written beside the names it concerns: below, and for the sample memory in
// sample_memory.h, the records' layout in raw_record.h, the log in
// transmission_log.h and the faults in fault_injection.h.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include <cstdio>

#include "candev/device_port.h"
#include "candev/port_protocol.h"
#include "simulator/fault_injection.h"

// The frame synthesis headers drop the C library's EOF macro (a field tag
// carries that name). The host's code keeps it: <cstdio> is in first, and the
// macro is saved around them and restored after.
#pragma push_macro("EOF")
#include "simulator/bus_frame.h"
#include "simulator/instrument_bus.h"
#include "simulator/raw_record.h"
#include "simulator/sample_memory.h"
#include "simulator/transmission_log.h"
#include "synth/frame_image.h"
#pragma pop_macro("EOF")

namespace candev::sim {

// Status word (QueryStatus): kPortStatusConnected (clear only while
//   unplugged), kPortStatusConfigured (a command 0 block has been written),
//   kPortStatusRunning (the last command 5 block had kRunEnable set).

// Commands 0, 1, 2, 5, 17 and 20 keep the block last written (command 20: its
//   first kRawBlockWords words). Reads: command 1 answers {0, 48 x waiting
//   records, 0}; command 2 the block as written (zeros before any); command
//   17 {state bit, frames transmitted (64 bits, low word first), frames
//   received (64 bits), errors seen (32 bits), 0, 0}; command 10 a bit-time
//   reading; command 18 the transmission block. Reads of 0, 5 and 20, and
//   writes of 10, fail (result 0); so do unknown codes.
inline constexpr uint32_t kRawBlockWords = 8;

// Auxiliary unit (command 17 word 0 bit 0): a bus statistics unit. While on it
//   counts every frame the instrument puts on the bus (each repeat), every
//   record queued, and every frame on the bus (retransmissions and other
//   nodes' periodic frames included) in which a node, the instrument's
//   receiver or the sender detected an error. Switching it on
//   from off clears the counters; switching it off keeps them.

// Bus bit rate: by default the bus carries traffic at the bit rate of the
//   timing word last written under command 0 (none before that: a quiet bus).
//   SetBusBitRate overrides it; 0 makes the bus quiet.
inline constexpr uint32_t kBusFollowsTiming = 0xFFFFFFFF;  // SetBusBitRate: the command 0 timing word's rate

// Command 10: while running and while the bus carries traffic, bit 31 set and
//   bits 0-23 the bus's bit time in 100 MHz ticks (100000000 / bit rate,
//   truncated) plus a seeded jitter uniform in [-jitter, +jitter] ticks
//   (1 by default); otherwise 0.
// The jitter's generator starts from the seed given at construction, by default:
inline constexpr uint64_t kDefaultSeed = 0x5EED;

// Command 18, status 1: a transmission of `repeat count` frames of the
//   block's pattern (control bits 16-23 bits, at most 160) at its bit time
//   (control bits 0-15, plus 1, ticks). The N-th read-back of command 18 after
//   the write (N = SetReadsUntilFinished, 1 by default; 0 finishes it at the write) finishes it: the frames go
//   on the bus one after another and that read and all later ones report the
//   block as written with status 0 (the repeat count echoed); earlier reads
//   report status 1. With word 14 nonzero, each bit marked in the error mask
//   is driven to the opposite level of what the bus would carry for the
//   window percentTicks gives: bits 0-15 the start, bits 16-31 the length, in
//   ticks from the bit's start; both 0 the whole bit, length 0 alone up to the
//   bit's end. Every node takes each bit at its sample point: the instrument
//   at SamplePointOfTimingWord of its command 0 timing word (87.5% before
//   one is written), other nodes at theirs (SetNodes). The instrument
//   drives its whole pattern whatever happens; it checks its own frame as a
//   transmitter (bit, stuff, form and ACK errors) and, with lengthFlags bit 8
//   set in the block, also receives it. A new status 1 block replaces a
//   pending one (logged Replaced). Status 0 cancels a pending transmission
//   (logged Cancelled; nothing goes on the bus). Status 2 stores lengthFlags
//   bit 8 as the send flag (SendFlag) and changes nothing else. Other status
//   values are accepted and ignored.

// The bus: a network of ISO 11898-1 nodes (instrument_bus.h), stepped bit by
//   bit, one time quantum per 100 MHz tick where a clock is off or a
//   disturbance covers part of a bit. The instrument's transmitter is its
//   pattern driver: each repeat starts at the next start-of-frame opportunity
//   (every node idle; a node in suspend transmission is not; nodes with a
//   frame waiting start theirs in the same bit and arbitrate against it) and
//   drives its whole pattern whatever happens. Its receiver is a listen-only
//   node. The other nodes (SetNodes; one by default, sampling where the
//   instrument does) each have a sample point, a clock tolerance, whether it
//   acknowledges, one-shot or retransmitting, and periodic frames; they keep
//   error counters and state from frame to frame, send error and overload
//   frames and retransmit. A further node, the host's, sends PutFrame's
//   frames once each at the bus bit rate (the default timing word 0x0014's
//   when the bus is quiet) and never acknowledges. The nodes run at the bit
//   time of what is being sent (they are configured for it): the bus is
//   built afresh, every counter cleared, when that bit time, the
//   instrument's sample point or the nodes change.
inline constexpr size_t kLoggedBusFrames = 256;  // BusLog

// Records: a frame the instrument's receiver accepted (at the last but one
//   EOF bit) while the instrument runs is queued as a record (its own frames
//   only with lengthFlags bit 8 set; at most kMaxWaitingRecords; further
//   ones are dropped and counted in DroppedRecords). Layout in raw_record.h;
//   the timestamp is the simulated bus time of the start of frame in
//   microseconds. Transfer kind 0 delivers whole waiting records, oldest
//   first, up to the requested byte count, removes them, and rewrites the
//   byte count with the bytes delivered (0 when none wait; still success).
inline constexpr size_t kMaxWaitingRecords = 4096;

// Simulated bus time is the network's: it advances bit by bit while frames
//   are sent and while the host runs the bus (RunBus).

// Faults: the instrument keeps its own PortFaults (fault_injection.h):
//   FailNextCalls, Unplug and Plug below are its. A failed read-back of
//   command 18 does not count towards finishing. SetNeverFinish keeps every
//   transmission pending until cancelled or replaced.

class VirtualInstrument final : public IDevicePort, private InstrumentBus::FrameSink {
public:
    explicit VirtualInstrument(uint64_t seed = kDefaultSeed);

    // IDevicePort.
    int32_t QueryStatus(uint32_t* status) override;
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override;
    int32_t ReadBlock(uint32_t code, uint32_t* block) override;
    int32_t Transfer(TransferDescriptor* descriptor) override;

    // The bus and its nodes.
    void SetBusBitRate(uint32_t bitRate);
    void SetBitTimeJitter(uint32_t ticks);
    // One entry per other node: its sample point as a fraction of the bit
    // time; every other property as NodeDescription's defaults.
    void SetOtherNodes(std::vector<double> samplePoints);
    // The other nodes in full (the first kMostOtherNodes). Changing them
    // builds the bus afresh (every counter cleared).
    void SetNodes(std::vector<NodeDescription> nodes);
    const std::vector<NodeDescription>& Nodes() const { return nodes_; }
    // The host's node sends image (13 bytes) once; returns its log entry,
    // valid until the next transmission.
    const Transmission& PutFrame(const uint8_t* image);
    // Lets bus time pass: the other nodes' periodic frames go on the bus.
    void RunBus(uint64_t microseconds);
    // Counters and state of node k: the described nodes, then HostNode(),
    // then InstrumentNode() (listen-only: its counters never move).
    net::NodeSnapshot NodeCounters(uint32_t node) const { return bus_.Counters(node); }
    uint32_t HostNode() const { return static_cast<uint32_t>(nodes_.size()); }
    uint32_t InstrumentNode() const { return HostNode() + 1; }
    // Simulated bus time, microseconds.
    uint64_t BusTimeUs() const;
    // The most recent kLoggedBusFrames frames on the bus, whoever sent them,
    // each with every node's events (errors, flags, overload frames,
    // counter and state changes) and counters after it.
    const std::deque<BusFrame>& BusLog() const { return busLog_; }

    // Transmission pacing and faults.
    void SetReadsUntilFinished(uint32_t reads);
    void SetNeverFinish(bool never);
    void FailNextCalls(PortOperation op, uint32_t code, uint32_t count) { faults_.FailNextCalls(op, code, count); }
    void Unplug() { faults_.Unplug(); }
    void Plug() { faults_.Plug(); }

    // Inspection.
    uint32_t StatusWord() const;
    const std::deque<Transmission>& Log() const { return log_.Entries(); }
    const std::deque<RawRecord>& WaitingRecords() const { return records_; }
    uint64_t DroppedRecords() const { return dropped_; }
    bool AuxUnitOn() const;
    uint32_t SendFlag() const { return sendFlag_; }
    const std::array<uint32_t, kRawBlockWords>& RawBlock() const { return rawBlock_; }
    uint32_t RawBlockWrites() const { return rawBlockWrites_; }
    // Every call so far of op with code, failed ones included (QueryStatus: code 0).
    uint32_t Calls(PortOperation op, uint32_t code) const { return faults_.Calls(op, code); }
    // Number of the most recent sample-memory segment, or kNoSegment.
    int64_t LatestSegment() const { return memory_.Latest(); }
    // An address for which ReadSegment fetches the segment numbered segment.
    uint32_t SegmentAddress(uint32_t segment) const;

private:
    static constexpr uint16_t kDefaultTimingWord = 0x0014;  // the library's default, the bus's when quiet

    // Transmissions (transmissions.cpp).
    void WriteInjection(const uint32_t* block);
    void FinishTransmission();
    void Count(uint64_t& counter);

    // Register state and the bus (virtual_instrument.cpp).
    uint32_t BitTimeReading();
    uint32_t BusBitRate() const;
    uint16_t TimingWord() const;
    double InstrumentSamplePoint() const;
    // The network's side (instrument_frames.cpp).
    void OnBusFrame(BusFrame&& frame) override;
    void ConfigureBus(uint32_t bitTicks);
    uint32_t BusBitTicks() const;
    bool Running() const;
    uint32_t SegmentsInArea() const;
    int32_t TransferRecords(TransferDescriptor& d);
    int32_t TransferSegment(TransferDescriptor& d);

    uint64_t rng_;
    PortFaults faults_;
    bool configured_ = false;
    std::array<uint32_t, kBusTimingWords> timingBlock_{};
    std::array<uint32_t, kReceiveQueueWords> queueBlock_{};
    std::array<uint32_t, kSampleLayoutWords> layoutBlock_{};
    std::array<uint32_t, kRunControlWords> runBlock_{};
    std::array<uint32_t, kAuxUnitWords> auxBlock_{};
    std::array<uint32_t, kInjectionWords> injectionBlock_{};  // as read back
    std::array<uint32_t, kRawBlockWords> rawBlock_{};
    uint32_t rawBlockWrites_ = 0;
    uint32_t sendFlag_ = 0;

    uint64_t framesTransmitted_ = 0;
    uint64_t framesReceived_ = 0;
    uint64_t errorsSeen_ = 0;

    bool pending_ = false;
    uint32_t pendingId_ = 0;
    uint32_t readsLeft_ = 0;
    uint32_t readsUntilFinished_ = 1;
    bool neverFinish_ = false;

    uint32_t busBitRate_ = kBusFollowsTiming;
    uint32_t jitterTicks_ = 1;
    std::vector<NodeDescription> nodes_{NodeDescription{}};
    InstrumentBus bus_{this};
    Transmission* current_ = nullptr;  // the transmission whose frames the bus is playing
    bool receiveOwn_ = false;
    std::deque<BusFrame> busLog_;

    std::deque<RawRecord> records_;
    uint32_t recordSequence_ = 0;
    uint64_t dropped_ = 0;
    SampleMemory memory_;
    TransmissionLog log_;
};

}  // namespace candev::sim
