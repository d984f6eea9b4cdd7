#include "receiver/bit_rate_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace candev {

namespace {

constexpr size_t kWord = sizeof(uint64_t);
constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint32_t kMaxChannel = 7;
// A spacing that recurs: at least this share of them (and 3) lie between
// the shortest candidate and 30 % (and a sample) above it. A glitch leaves
// two short spacings: a glitch every few frames stays below the share.
constexpr size_t kQuorumShare = 8;
constexpr size_t kMinQuorum = 3;
constexpr double kClusterWidth = 0.3;
// A spacing counts as k bit times when within a quarter bit (and a sample) of it.
constexpr double kSpacingSlack = 0.25;
constexpr int64_t kFirstPassBits = 2;
constexpr int64_t kMaxBitsPerSpacing = 5;  // the longest run stuffing allows

constexpr std::array<uint32_t, 12> kStandardBitRates = {10000,  20000,  33333,  50000,  62500,  83333,
                                                        100000, 125000, 250000, 500000, 800000, 1000000};

uint64_t LoadWord(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, kWord);
    return v;
}

bool HasZeroByte(uint64_t v) { return ((v - kLowBits) & ~v & kHighBits) != 0; }

// The mean bit time over the spacings within slack of k times bitTime, k 1..maxBits.
std::optional<BitTimeMeasurement> Refined(const std::vector<uint32_t>& spacings, double bitTime, int64_t maxBits) {
    double samples = 0;
    int64_t bits = 0;
    uint32_t used = 0;
    for (const uint32_t s : spacings) {
        const double ratio = s / bitTime;
        if (ratio > static_cast<double>(maxBits) + 1) continue;  // also keeps the rounding below in range
        const int64_t k = std::llround(ratio);
        if (k < 1 || k > maxBits) continue;
        if (std::abs(s - static_cast<double>(k) * bitTime) > kSpacingSlack * bitTime + 1) continue;
        samples += s;
        bits += k;
        ++used;
    }
    if (bits == 0) return std::nullopt;
    return BitTimeMeasurement{samples / static_cast<double>(bits), used};
}

}  // namespace

void EdgeSpacings::Take(bool level) {
    if (level != level_) {
        if (edgeSeen_) {
            const uint64_t spacing = seen_ - lastEdge_;
            spacings_.push_back(static_cast<uint32_t>(std::min<uint64_t>(spacing, std::numeric_limits<uint32_t>::max())));
        }
        edgeSeen_ = true;
        lastEdge_ = seen_;
        level_ = level;
    }
    ++seen_;
}

void EdgeSpacings::Feed(const uint8_t* levels, size_t count) {
    size_t i = 0;
    while (i < count && !Full()) {
        // Whole words at the level held are passed over at once.
        if (i + kWord <= count) {
            const uint64_t v = LoadWord(levels + i);
            if (level_ ? !HasZeroByte(v) : v == 0) {
                seen_ += kWord;
                i += kWord;
                continue;
            }
        }
        Take(levels[i] != 0);
        ++i;
    }
    seen_ += count - i;
}

void EdgeSpacings::FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel) {
    if (channel > kMaxChannel) return;
    const uint64_t mask = kLowBits << channel;
    size_t i = 0;
    while (i < count && !Full()) {
        if (i + kWord <= count && (LoadWord(bytes + i) & mask) == (level_ ? mask : 0)) {
            seen_ += kWord;
            i += kWord;
            continue;
        }
        Take((bytes[i] >> channel & 1u) != 0);
        ++i;
    }
    seen_ += count - i;
}

std::optional<BitTimeMeasurement> EdgeSpacings::Measure() const {
    const size_t n = spacings_.size();
    if (n < kBitRateSpacingsNeeded) return std::nullopt;
    std::vector<uint32_t> sorted = spacings_;
    std::sort(sorted.begin(), sorted.end());
    const size_t quorum = std::max(kMinQuorum, n / kQuorumShare);
    for (size_t i = 0; i + quorum <= n; ++i) {
        const double shortest = sorted[i];
        const double limit = shortest * (1 + kClusterWidth) + 1;
        const auto end = std::upper_bound(sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.end(), limit,
                                          [](double value, uint32_t s) { return value < s; });
        const auto inCluster = static_cast<size_t>(end - sorted.begin()) - i;
        if (inCluster < quorum) continue;
        // Their mean: at a few samples per bit one bit is, say, 2 or 3 samples long.
        double sum = 0;
        for (size_t k = i; k < i + inCluster; ++k) sum += sorted[k];
        const std::optional<BitTimeMeasurement> first =
            Refined(spacings_, sum / static_cast<double>(inCluster), kFirstPassBits);
        if (!first) return std::nullopt;
        return Refined(spacings_, first->samplesPerBit, kMaxBitsPerSpacing);
    }
    return std::nullopt;
}

std::span<const uint32_t> StandardBitRates() { return kStandardBitRates; }

std::optional<uint32_t> StandardBitRateNear(double bitRate, double tolerance) {
    if (!std::isfinite(bitRate) || bitRate <= 0) return std::nullopt;
    std::optional<uint32_t> best;
    double bestOff = tolerance;
    for (const uint32_t rate : kStandardBitRates) {
        const double off = std::abs(bitRate - rate) / rate;
        if (off <= bestOff) {
            best = rate;
            bestOff = off;
        }
    }
    return best;
}

}  // namespace candev
