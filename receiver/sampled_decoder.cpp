#include "receiver/sampled_decoder.h"

#include <algorithm>
#include <cstring>

#include "candev/port_protocol.h"

namespace candev {

namespace {

constexpr uint8_t kDominantSample = 0;
constexpr double kMinSamplesPerBit = 2;     // below it no bit can be told from its neighbours
// After an error flag a receiver reads the error delimiter's eight recessive
// bits (the first recessive bit after the flags and seven more) and two
// intermission bits; a dominant bit from the third intermission bit on is a
// start of frame.
constexpr double kRecessiveBitsBeforeStart = 10;
// A sample stands for an instant; the edge lay somewhere in the sample
// period before the first dominant sample, on average half of it.
constexpr double kEdgeOffsetSamples = 0.5;

}  // namespace

double SamplePointOfTimingWord(uint16_t timingWord) {
    const TimingFields f = DecodeTimingWord(timingWord);
    return static_cast<double>(kSyncQuanta + f.tseg1 + 1) / static_cast<double>(QuantaPerBit(f));
}

CaptureDecoder::CaptureDecoder(const SamplingConfig& config)
    : samplesPerBit_(static_cast<double>(config.sampleRate) / static_cast<double>(config.bitRate)),
      samplePoint_(config.samplePoint),
      // Never before the edge's own sample: an early sample point would
      // otherwise read the idle level before the edge and never get past it.
      samplePointOffset_(std::max(0.0, samplePoint_ * samplesPerBit_ - kEdgeOffsetSamples)) {}

CaptureDecoder::CaptureDecoder(const uint8_t* samples, int64_t count, const SamplingConfig& config)
    : CaptureDecoder(config) {
    if (count > 0) Feed(samples, static_cast<size_t>(count));
    End();
}

uint8_t* CaptureDecoder::Space(size_t count) {
    Discard();
    if (buffer_.size() < held_ + count) buffer_.resize(held_ + count);
    return buffer_.data() + held_;
}

uint8_t* CaptureDecoder::Grow(size_t count) {
    uint8_t* out = Space(count);
    held_ += count;
    end_ += static_cast<int64_t>(count);
    return out;
}

void CaptureDecoder::CommitChannel(size_t count, uint32_t channel) {
    // In place: each byte is read before it is written.
    uint8_t* space = buffer_.data() + held_;
    ChannelLevels(space, space, count, channel);
    held_ += count;
    end_ += static_cast<int64_t>(count);
}

void CaptureDecoder::Feed(const uint8_t* samples, size_t count) {
    if (count == 0) return;
    std::memcpy(Grow(count), samples, count);
}

void CaptureDecoder::FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel) {
    if (count == 0) return;
    ChannelLevels(bytes, Grow(count), count, channel);
}

void CaptureDecoder::ChannelLevels(const uint8_t* bytes, uint8_t* out, size_t count, uint32_t channel) {
    // Eight bytes a word, four words a step: shifting a word moves bit
    // `channel` of every byte to that byte's bit 0; the mask drops what came
    // from the next byte. (In place, out == bytes, each word is read first.)
    constexpr uint64_t kLowBits = 0x0101010101010101;
    constexpr size_t kWords = 4;
    constexpr size_t kStep = kWords * sizeof(uint64_t);
    size_t i = 0;
    for (; i + kStep <= count; i += kStep) {
        uint64_t words[kWords];
        std::memcpy(words, bytes + i, kStep);
        for (uint64_t& word : words) word = word >> channel & kLowBits;
        std::memcpy(out + i, words, kStep);
    }
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(bytes[i] >> channel & 1u);
}

void CaptureDecoder::End() { ended_ = true; }

// The last of the recessive sample points the wait after an error frame
// reads, counted from the run's first recessive sample (the delimiter's edge).
int64_t CaptureDecoder::LastRecessiveSampleAfter(int64_t recessiveAt) const {
    return recessiveAt + static_cast<int64_t>((kRecessiveBitsBeforeStart - 1) * samplesPerBit_ + samplePointOffset_);
}

bool CaptureDecoder::WaitingForIdle() const {
    const bool idleAtEnd = recessiveAt_ >= 0 && end_ > LastRecessiveSampleAfter(recessiveAt_) + 1;
    return awaitIdle_ && !idleAtEnd;
}

// Drops the samples no later step reads: before the cursor while hunting,
// before the edge while a start of frame is checked (a glitch sends the
// hunt back to just after it), before the last sample taken within a frame.
void CaptureDecoder::Discard() {
    const int64_t keep = phase_ == Phase::Hunt ? cursor_ : phase_ == Phase::Start ? edge_ : sampleIndex_;
    const int64_t drop = std::min(keep, end_) - base_;
    if (drop <= 0 || static_cast<size_t>(drop) < held_ / 2) return;
    held_ -= static_cast<size_t>(drop);
    std::memmove(buffer_.data(), buffer_.data() + drop, held_);
    base_ += drop;
}

int64_t CaptureDecoder::FindDominant(int64_t from, int64_t to) const {
    if (from >= to) return -1;
    const uint8_t* first = buffer_.data() + (from - base_);
    const void* hit = std::memchr(first, kDominantSample, static_cast<size_t>(to - from));
    return hit == nullptr ? -1 : from + (static_cast<const uint8_t*>(hit) - first);
}

int64_t CaptureDecoder::FindRecessive(int64_t from, int64_t to) const {
    for (int64_t i = from; i < to; ++i) {
        if (At(i) != kDominantSample) return i;
    }
    return -1;
}

// The next start-of-frame edge in the samples fed so far; false when they
// hold none (the cursor then stands at their end).
bool CaptureDecoder::FindStartOfFrame(int64_t& edge) {
    if (!awaitIdle_) {
        edge = FindDominant(cursor_, end_);
        if (edge >= 0) return true;
        cursor_ = end_;
        return false;
    }
    for (;;) {
        if (recessiveAt_ < 0) {
            recessiveAt_ = FindRecessive(cursor_, end_);
            if (recessiveAt_ < 0) {
                cursor_ = end_;
                return false;
            }
            cursor_ = recessiveAt_;
        }
        const int64_t dominant = FindDominant(cursor_, end_);
        if (dominant < 0) {
            cursor_ = end_;
            return false;
        }
        // A dominant level before the last of those sample points is a new
        // error or overload flag (or a dominant bit tolerated after a flag):
        // the wait starts again at the next recessive level.
        const bool idle = dominant > LastRecessiveSampleAfter(recessiveAt_);
        recessiveAt_ = -1;
        cursor_ = dominant;
        if (idle) {
            awaitIdle_ = false;
            edge = dominant;
            return true;
        }
    }
}

bool CaptureDecoder::Next(CapturedFrame& out) {
    if (!(samplesPerBit_ >= kMinSamplesPerBit)) return false;  // also a bit rate of 0
    for (;;) {
        if (phase_ == Phase::Hunt) {
            if (!FindStartOfFrame(edge_)) return false;
            phase_ = Phase::Start;
        }
        if (phase_ == Phase::Start) {
            // Hard synchronisation: the bit grid starts at the start-of-frame edge.
            const double position = static_cast<double>(edge_) + samplePointOffset_;
            const auto index = static_cast<int64_t>(position);
            if (index >= end_) {
                if (!ended_) return false;
                phase_ = Phase::Hunt;
                cursor_ = end_;
                return false;
            }
            if (At(index) != kDominantSample) {
                // Recessive again at the sample point: a glitch, not a start of frame.
                cursor_ = std::max(index, edge_ + 1);
                phase_ = Phase::Hunt;
                continue;
            }
            decoder_.Reset();
            samplePosition_ = position;
            sampleIndex_ = index;
            state_ = decoder_.Push(kDominantSample);
            lastLevel_ = kDominantSample;
            phase_ = Phase::InFrame;
        }
        while (!IsFinished(state_)) {
            double nextPosition = samplePosition_ + samplesPerBit_;
            if (lastLevel_ != kDominantSample) {
                // Resynchronisation on the first recessive-to-dominant edge
                // after a recessive sample point: the grid restarts at the edge.
                const int64_t searchEnd = static_cast<int64_t>(nextPosition) + 1;
                if (searchEnd > end_ && !ended_) return false;
                const int64_t edgeIndex = FindDominant(sampleIndex_ + 1, std::min(searchEnd, end_));
                if (edgeIndex >= 0) nextPosition = static_cast<double>(edgeIndex) + samplePointOffset_;
            }
            const auto nextIndex = static_cast<int64_t>(nextPosition);
            if (nextIndex >= end_) {
                if (!ended_) return false;
                break;
            }
            samplePosition_ = nextPosition;
            sampleIndex_ = nextIndex;
            lastLevel_ = At(sampleIndex_) == kDominantSample ? 0u : 1u;
            state_ = decoder_.Push(lastLevel_);
        }
        out.startSample = edge_;
        out.endSample = sampleIndex_;
        out.frame = decoder_.Frame();
        const bool finished = IsFinished(state_);
        cursor_ = finished ? sampleIndex_ + 1 : end_;
        awaitIdle_ = state_ == DecodeState::Failed;
        recessiveAt_ = -1;
        state_ = DecodeState::Idle;
        phase_ = Phase::Hunt;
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
