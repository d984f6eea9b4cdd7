// Decoder of sampled bus captures: a sampler that turns one byte per sample
// (0 dominant, otherwise recessive) into bit levels for the BitDecoder, with
// hard synchronisation on each start of frame and resynchronisation on
// recessive-to-dominant edges, frame after frame.
#pragma once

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

// Walks a capture frame by frame. After a complete frame it hunts for the next
// start of frame at once; after an error it first waits for eleven recessive
// bit times (error delimiter and intermission). The capture's first sample
// counts as idle bus.
class CaptureDecoder {
public:
    CaptureDecoder(const uint8_t* samples, int64_t count, const SamplingConfig& config);
    // Decodes the next frame into out (storage reused); false when the capture
    // holds no further start of frame, or at once when the configuration gives
    // fewer than two samples per bit. A frame cut off by the capture's end is
    // returned with state InFrame.
    bool Next(CapturedFrame& out);

private:
    int64_t FindStartOfFrame();

    const uint8_t* samples_;
    int64_t count_;
    double samplesPerBit_;
    double samplePoint_;
    int64_t cursor_ = 0;       // next sample not yet examined
    bool awaitIdle_ = false;   // an error frame is to be waited out
    BitDecoder decoder_;
};

// Every frame in the capture, in order.
std::vector<CapturedFrame> DecodeCapture(const uint8_t* samples, int64_t count, const SamplingConfig& config);

}  // namespace candev
