#include "receiver/sampled_decoder.h"

#include <algorithm>
#include <cstring>

#include "candev/port_protocol.h"

namespace candev {

namespace {

constexpr uint8_t kDominantSample = 0;
constexpr double kMinSamplesPerBit = 2;     // below it no bit can be told from its neighbours
constexpr double kIdleBitsAfterError = 11;  // error delimiter (8) and intermission (3)
// A sample stands for an instant; the edge lay somewhere in the sample
// period before the first dominant sample, on average half of it.
constexpr double kEdgeOffsetSamples = 0.5;

int64_t FindDominant(const uint8_t* samples, int64_t from, int64_t to) {
    if (from >= to) return -1;
    const void* hit = std::memchr(samples + from, kDominantSample, static_cast<size_t>(to - from));
    return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - samples;
}

int64_t FindRecessive(const uint8_t* samples, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
        if (samples[i] != kDominantSample) return i;
    }
    return -1;
}

}  // namespace

double SamplePointOfTimingWord(uint16_t timingWord) {
    const TimingFields f = DecodeTimingWord(timingWord);
    return static_cast<double>(kSyncQuanta + f.tseg1 + 1) / static_cast<double>(QuantaPerBit(f));
}

CaptureDecoder::CaptureDecoder(const uint8_t* samples, int64_t count, const SamplingConfig& config)
    : samples_(samples),
      count_(count),
      samplesPerBit_(static_cast<double>(config.sampleRate) / static_cast<double>(config.bitRate)),
      samplePoint_(config.samplePoint) {}

int64_t CaptureDecoder::FindStartOfFrame() {
    if (!awaitIdle_) return FindDominant(samples_, cursor_, count_);
    const double idleSamples = kIdleBitsAfterError * samplesPerBit_;
    int64_t from = cursor_;
    for (;;) {
        const int64_t recessive = FindRecessive(samples_, from, count_);
        if (recessive < 0) return -1;
        const int64_t dominant = FindDominant(samples_, recessive, count_);
        if (dominant < 0) return -1;
        if (static_cast<double>(dominant - recessive) >= idleSamples) {
            awaitIdle_ = false;
            return dominant;
        }
        from = dominant;
    }
}

bool CaptureDecoder::Next(CapturedFrame& out) {
    if (!(samplesPerBit_ >= kMinSamplesPerBit)) return false;  // also a bit rate of 0
    // Never before the edge's own sample: an early sample point would
    // otherwise read the idle level before the edge and never get past it.
    const double samplePointOffset = std::max(0.0, samplePoint_ * samplesPerBit_ - kEdgeOffsetSamples);
    for (;;) {
        const int64_t edge = FindStartOfFrame();
        if (edge < 0) {
            cursor_ = count_;
            return false;
        }
        // Hard synchronisation: the bit grid starts at the start-of-frame edge.
        decoder_.Reset();
        double samplePosition = static_cast<double>(edge) + samplePointOffset;
        int64_t sampleIndex = static_cast<int64_t>(samplePosition);
        if (sampleIndex >= count_) {
            cursor_ = count_;
            return false;
        }
        if (samples_[sampleIndex] != kDominantSample) {
            // Recessive again at the sample point: a glitch, not a start of frame.
            cursor_ = std::max(sampleIndex, edge + 1);
            continue;
        }
        DecodeState state = decoder_.Push(kDominantSample);
        uint32_t lastLevel = kDominantSample;
        while (!IsFinished(state)) {
            double nextPosition = samplePosition + samplesPerBit_;
            if (lastLevel != kDominantSample) {
                // Resynchronisation on the first recessive-to-dominant edge
                // after a recessive sample point: the grid restarts at the edge.
                const int64_t edgeIndex =
                    FindDominant(samples_, sampleIndex + 1, std::min<int64_t>(static_cast<int64_t>(nextPosition) + 1, count_));
                if (edgeIndex >= 0) nextPosition = static_cast<double>(edgeIndex) + samplePointOffset;
            }
            const int64_t nextIndex = static_cast<int64_t>(nextPosition);
            if (nextIndex >= count_) break;
            samplePosition = nextPosition;
            sampleIndex = nextIndex;
            lastLevel = samples_[sampleIndex] == kDominantSample ? 0u : 1u;
            state = decoder_.Push(lastLevel);
        }
        out.startSample = edge;
        out.endSample = sampleIndex;
        out.frame = decoder_.Frame();
        cursor_ = IsFinished(state) ? sampleIndex + 1 : count_;
        awaitIdle_ = state == DecodeState::Failed;
        return true;
    }
}

std::vector<CapturedFrame> DecodeCapture(const uint8_t* samples, int64_t count, const SamplingConfig& config) {
    std::vector<CapturedFrame> frames;
    CaptureDecoder decoder(samples, count, config);
    CapturedFrame frame;
    while (decoder.Next(frame)) frames.push_back(frame);
    return frames;
}

}  // namespace candev
