// The bit rate of a sampled bus, measured from its edges as the instrument's
// bit-time reading is: the shortest spacing between edges that recurs is one
// bit time (a lone glitch's shorter spacings are passed over, as the
// library's measurement drops its extreme readings), then every spacing of up
// to five bit times refines it, so that the rounding to whole samples
// averages out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace candev {

// Edge spacings kept: enough for a close measurement; later samples are not looked at.
inline constexpr size_t kBitRateSpacingsWanted = 4096;
// Fewer spacings than this measure nothing (a frame has some forty).
inline constexpr size_t kBitRateSpacingsNeeded = 16;
// How far a bit rate may be from another and still be taken for it: a little
// above the 1.58 % by which ISO 11898-1 lets a node's clock be off.
inline constexpr double kBitRateTolerance = 0.02;

struct BitTimeMeasurement {
    double samplesPerBit = 0;  // the bit time, in samples
    uint32_t spacings = 0;     // edge spacings it was measured from
};

// Gathers the spacings between the level changes of a capture fed in chunks
// of any size, up to kBitRateSpacingsWanted of them.
class EdgeSpacings {
public:
    // Samples, one byte each: 0 dominant, anything else recessive.
    void Feed(const uint8_t* levels, size_t count);
    // Bit channel (0..7) of each byte as the level.
    void FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel);
    bool Full() const { return spacings_.size() >= kBitRateSpacingsWanted; }
    size_t Count() const { return spacings_.size(); }
    uint64_t SamplesSeen() const { return seen_; }
    // The bit time; nullopt with fewer than kBitRateSpacingsNeeded spacings or
    // none that recur.
    std::optional<BitTimeMeasurement> Measure() const;

private:
    void Take(bool level);

    std::vector<uint32_t> spacings_;  // in samples, saturated at UINT32_MAX
    uint64_t seen_ = 0;
    uint64_t lastEdge_ = 0;
    bool edgeSeen_ = false;
    bool level_ = true;
};

// The bit rates CAN buses commonly run at (CiA 301's, with 33.333k, 62.5k and 83.333k).
std::span<const uint32_t> StandardBitRates();
// The standard bit rate within tolerance (a fraction) of bitRate, if there is one.
std::optional<uint32_t> StandardBitRateNear(double bitRate, double tolerance = kBitRateTolerance);

}  // namespace candev
