// The harness of the FD group tables: a pair of nominal and data timings,
// FD frames and their bits, and a network on which node 0 sends one FD frame
// from bit 11, its events with bits counted from the frame's start of frame
// ("1@F+37": node 1 at frame bit 37; data-phase bits count as bits).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "network_case.h"
#include "synth/fd_encoder.h"
#include "synth/fd_frame.h"

namespace candev::net::test {

struct TimingPair {
    const char* name;
    BitTiming nominal;
    BitTiming data;
};

inline void PrintTo(const TimingPair& pair, std::ostream* os) { *os << pair.name; }

// Minimum: 8 and 4 quanta a bit; typical: 16 and 4 (500 kbit/s and 2 Mbit/s
// at 8 MHz quanta); maximum: 25 and 10, the longest data segments a 25-quantum
// nominal bit leaves room for, jump widths 4 and 3.
inline const TimingPair kPairs[] = {
    {"min", {4, 3, 1, 0}, {2, 1, 1, 0}},
    {"typical", {13, 2, 1, 0}, {2, 1, 1, 0}},
    {"max", {16, 8, 4, 0}, {6, 3, 3, 0}},
};

inline FdFrame Fd(uint32_t identifier, std::vector<uint8_t> data, bool extended = false, bool brs = true) {
    FdFrame f;
    f.identifier = identifier;
    f.extended = extended;
    f.brs = brs;
    f.dlc = static_cast<uint8_t>(FdDlcFor(static_cast<uint32_t>(data.size())));
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

inline FdFrameBits BitsOf(const FdFrame& frame) {
    FdFrameBits bits;
    BuildFdFrame(frame, bits);
    return bits;
}

// Frame bit of the first bit tagged exactly tag.
inline int32_t BitOf(const FdFrameBits& bits, BitTag tag) {
    for (int32_t k = 0; k < bits.bits.stuffed.count; ++k) {
        if (bits.bits.tags[static_cast<size_t>(k)] == tag) return k;
    }
    ADD_FAILURE() << "no bit tagged " << FlagNames(tag.flags) << " " << tag.index;
    return 0;
}

// Frame bit k's tag as events name it: "DATA|STUFF 4".
inline std::string Tag(const FdFrameBits& bits, int32_t k) {
    const BitTag t = bits.bits.tags[static_cast<size_t>(k)];
    return FlagNames(t.flags) + " " + std::to_string(t.index);
}

// The frame as its events name it: identifier and the first eight bytes.
inline std::string TextOf(const FdFrame& frame) {
    FrameImage image{};
    image[0] = static_cast<uint8_t>((frame.extended ? kInfoExtended : 0) | (frame.dlc & kInfoDlcMask));
    PutIdentifier(image.data(), frame.identifier, frame.extended ? kExtendedIdBytes : kStandardIdBytes);
    std::copy_n(frame.data.begin(), std::min(frame.Length(), kMaxDataBytes), image.begin() + DataOffset(image.data()));
    return FrameText(image);
}

inline std::string F(uint32_t node, int64_t frameBit, const std::string& what) {
    return std::to_string(node) + "@F+" + std::to_string(frameBit) + " " + what;
}

// Node 0 sends one FD frame from bit 11; the others receive. The bus is
// forced for quanta of the frame's bits, or node 0 sends levels given.
class FdCase {
public:
    FdCase(const TimingPair& pair, const FdFrame& frame)
        : pair_(pair), bits_(BitsOf(frame)), network_(&log_, pair.nominal.StepsPerBit()) {}
    // A node of the pair's timings (the data timing if FD-enabled).
    NodeConfig Config(FdMode mode = FdMode::Enabled) const {
        NodeConfig c;
        c.fd = mode;
        c.timing = pair_.nominal;
        if (mode == FdMode::Enabled) c.dataTiming = pair_.data;
        return c;
    }
    uint32_t Add(FdMode mode = FdMode::Enabled) { return network_.AddNode(Config(mode)); }
    uint32_t Add(const NodeConfig& config) { return network_.AddNode(config); }
    Network& Net() { return network_; }
    const TimingPair& Pair() const { return pair_; }
    const FdFrameBits& Bits() const { return bits_; }
    int32_t Length() const { return bits_.bits.stuffed.count; }
    uint32_t Level(int32_t k) const { return GetBit(bits_.bits.stuffed, k); }
    // The quantum at which frame bit i begins: nominal bits to BRS, whose
    // phase segment 2 is at the data rate, data bits to the CRC delimiter,
    // whose phase segment 2 is nominal.
    // In time steps: the pair's timings with their prescalers.
    int64_t BitStart(int32_t i) const {
        const BitTiming nominal = pair_.nominal.InSteps();
        const BitTiming data = pair_.data.InSteps();
        const int64_t n = nominal.QuantaPerBit();
        const int64_t d = data.QuantaPerBit();
        const int64_t sof = kFirstFrameBit * n;
        const int32_t b = bits_.switchBit;
        const int32_t c = bits_.switchBackBit;
        if (b == kNoSwitch || i <= b) return sof + i * n;
        const int64_t afterBrs = sof + b * n + nominal.SampleQuanta() + data.tseg2;
        if (i <= c) return afterBrs + (i - b - 1) * d;
        const int64_t afterDelimiter = afterBrs + (c - b - 1) * d + data.SampleQuanta() + nominal.tseg2;
        return afterDelimiter + (i - c - 1) * n;
    }
    const BitTiming& TimingOf(int32_t i) const {
        return bits_.switchBit != kNoSwitch && i > bits_.switchBit && i < bits_.switchBackBit ? pair_.data
                                                                                              : pair_.nominal;
    }
    // Frame bit i at level from quantum first of the bit for count quanta.
    void ForceQuanta(int32_t i, int64_t first, int64_t count, uint32_t level) {
        network_.ForceQuanta(BitStart(i) + first, count, level);
    }
    // Frame bit i inverted over its whole length.
    void Invert(int32_t i) { ForceQuanta(i, 0, TimingOf(i).StepsPerBit(), 1 - Level(i)); }
    // Runs to the start of frame bit `bits` (bits past the frame at the
    // nominal rate); the events, bus integration left out, with bits from
    // the start of frame.
    std::vector<std::string> Run(int64_t bits) {
        const int64_t n = pair_.nominal.StepsPerBit();
        return RunNominal((BitStart(static_cast<int32_t>(bits)) + n - 1) / n - kFirstFrameBit);
    }
    // Runs to `bits` nominal bits after the start of frame.
    std::vector<std::string> RunNominal(int64_t bits) {
        network_.Run(kFirstFrameBit + bits);
        std::vector<std::string> out;
        for (const Event& e : log_.events) {
            if (e.kind == EventKind::BusIdle && e.bit < kFirstFrameBit) continue;
            std::string text = EventText(e);
            const size_t at = text.find('@');
            const size_t space = text.find(' ');
            text = text.substr(0, at) + "@F+" + std::to_string(e.bit - kFirstFrameBit) + text.substr(space);
            out.push_back(text);
        }
        log_.events.clear();
        return out;
    }

private:
    TimingPair pair_;
    FdFrameBits bits_;
    EventLog log_;
    Network network_;
};

}  // namespace candev::net::test
