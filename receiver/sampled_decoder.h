// Decoder of sampled bus captures: a sampler that turns one byte per sample
// (0 dominant, otherwise recessive) into bit levels for the BitDecoder, with
// hard synchronisation on each start of frame and resynchronisation on
// recessive-to-dominant edges, frame after frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "receiver/bit_decoder.h"

namespace candev {

inline constexpr double kDefaultSamplePoint = 0.875;  // fraction of the bit time

struct SamplingConfig {
    uint32_t sampleRate = 0;  // samples/s
    uint32_t bitRate = 0;     // bit/s; sampleRate / bitRate must be at least 2
    double samplePoint = kDefaultSamplePoint;
};

// Sample point of an SJA1000-layout timing word, as a fraction of the bit:
// (1 + TSEG1 + 1) / (TSEG1 + TSEG2 + 3).
double SamplePointOfTimingWord(uint16_t timingWord);

struct CapturedFrame {
    int64_t startSample = 0;  // first dominant sample of the start of frame
    int64_t endSample = 0;    // sample at which the last bit was taken
    DecodedFrame frame;       // positions count bits from this frame's start of frame
};

// Walks a capture frame by frame, fed in chunks of any size: it keeps only
// the samples it may still look at (less than two bit times beyond the last
// chunk), so memory does not grow with the capture. After a complete frame it
// hunts for the next start of frame at once; after an error it first waits
// for eleven recessive bit times (error delimiter and intermission). The
// capture's first sample counts as idle bus. Fed whole or in pieces, a
// capture gives the same frames.
class CaptureDecoder {
public:
    explicit CaptureDecoder(const SamplingConfig& config);
    // The whole capture at once: fed and ended.
    CaptureDecoder(const uint8_t* samples, int64_t count, const SamplingConfig& config);
    // Appends samples, one byte each (0 dominant, otherwise recessive).
    void Feed(const uint8_t* samples, size_t count);
    // Appends bit `channel` of each byte as the level (0 dominant): a logic
    // analyser's one-byte-per-sample export.
    void FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel);
    // Room for count bytes after the samples fed so far, to read a chunk of
    // a logic analyser's export straight into; valid until the next call.
    uint8_t* Space(size_t count);
    // Takes the first count bytes written into Space as FeedChannel would.
    void CommitChannel(size_t count, uint32_t channel);
    // No samples follow: a frame still open is reported cut off.
    void End();
    // Decodes the next frame into out (storage reused); false when the samples
    // fed so far hold no further complete result (feed more, or after End:
    // the capture holds no further start of frame), and at once when the
    // configuration gives fewer than two samples per bit. A frame cut off by
    // the capture's end is returned with state InFrame.
    bool Next(CapturedFrame& out);
    // Samples fed so far.
    int64_t SamplesFed() const { return end_; }
    // Samples kept for later steps.
    size_t SamplesHeld() const { return held_; }
    // True when the last frame ended in an error and the bus has not been
    // idle for eleven bit times since: at the capture's end, a bus that never
    // goes idle (a wrong channel, an inverted level).
    bool WaitingForIdle() const;

private:
    enum class Phase : uint8_t { Hunt, Start, InFrame };
    bool FindStartOfFrame(int64_t& edge);
    uint8_t At(int64_t index) const { return buffer_[static_cast<size_t>(index - base_)]; }
    int64_t FindDominant(int64_t from, int64_t to) const;
    int64_t FindRecessive(int64_t from, int64_t to) const;
    void Discard();
    uint8_t* Grow(size_t count);
    static void ChannelLevels(const uint8_t* bytes, uint8_t* out, size_t count, uint32_t channel);

    double samplesPerBit_;
    double samplePoint_;
    double samplePointOffset_;
    // Samples base_ .. end_ - 1 in the first held_ bytes; grown, never
    // shrunk, so that feeding chunks of one size allocates only at first.
    std::vector<uint8_t> buffer_;
    size_t held_ = 0;
    int64_t base_ = 0;
    int64_t end_ = 0;
    bool ended_ = false;
    Phase phase_ = Phase::Hunt;
    int64_t cursor_ = 0;        // next sample not yet examined
    bool awaitIdle_ = false;    // an error frame is to be waited out
    int64_t recessiveAt_ = -1;  // while waiting out: start of the recessive run under way
    int64_t edge_ = 0;          // start of frame of the frame under way
    double samplePosition_ = 0;
    int64_t sampleIndex_ = 0;
    uint32_t lastLevel_ = 0;
    DecodeState state_ = DecodeState::Idle;
    BitDecoder decoder_;
};

// Every frame in the capture, in order.
std::vector<CapturedFrame> DecodeCapture(const uint8_t* samples, int64_t count, const SamplingConfig& config);

}  // namespace candev
