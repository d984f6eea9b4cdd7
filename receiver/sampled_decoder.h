// Decoder of sampled bus captures: one byte per sample (0 dominant, otherwise
// recessive) read by a listen-only network node, which places its sample
// points on a grid of time quanta (hard synchronisation at each start of
// frame, resynchronisation within the jump width) and follows frames, error
// and overload frames, delimiters and intermission as ISO 11898-1 says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/event.h"
#include "network/node.h"
#include "receiver/bit_decoder.h"
#include "receiver/fd_bit_decoder.h"

namespace candev {

inline constexpr double kDefaultSamplePoint = 0.875;  // fraction of the bit time
inline constexpr uint32_t kDefaultQuantaPerBit = 16;  // the instrument's default timing word 0x1C00
inline constexpr uint32_t kDefaultJumpWidth = 1;

struct SamplingConfig {
    uint32_t sampleRate = 0;  // samples/s
    uint32_t bitRate = 0;     // bit/s; sampleRate / bitRate must be at least 2
    double samplePoint = kDefaultSamplePoint;
    uint32_t quantaPerBit = kDefaultQuantaPerBit;  // 3..25 as a timing word gives them
    uint32_t jumpWidth = kDefaultJumpWidth;        // resynchronisation jump width, quanta (1..4)
    // FD frames: the data phase's bit rate (0: the node is classical and
    // takes an FD frame's FDF bit as a form error) and its bit timing, used
    // from BRS's sample point to the CRC delimiter's; at least 2 samples a bit.
    uint32_t dataBitRate = 0;
    double dataSamplePoint = kDefaultSamplePoint;
    uint32_t dataQuantaPerBit = kDefaultQuantaPerBit;
    uint32_t dataJumpWidth = kDefaultJumpWidth;
};

// Sample point of an SJA1000-layout timing word, as a fraction of the bit:
// (1 + TSEG1 + 1) / (TSEG1 + TSEG2 + 3).
double SamplePointOfTimingWord(uint16_t timingWord);
// The sampling a timing word gives at a sample rate and bit rate: its sample
// point, its quanta per bit and its jump width.
SamplingConfig SamplingOfTimingWord(uint32_t sampleRate, uint32_t bitRate, uint16_t timingWord);

// What followed a frame on the bus, as the node took it: its error frame
// (flags, delimiter) and what came after (further errors, overload frames,
// intermission, an idle bus).
enum class BusEventKind : uint8_t {
    Error,              // a further error, in an error or overload frame (form error in a delimiter)
    ErrorFlag,          // an error flag begins; bits: dominant bits the bus carried from here to the delimiter
    ErrorDelimiter,     // the first recessive bit after the flags
    OverloadFlag,       // an overload flag begins (cause); bits as for ErrorFlag
    OverloadDelimiter,  // the first recessive bit after the overload flags
    Intermission,       // intermission begins
    BusIdle,            // intermission over and no start of frame: the bus is idle
};

const char* BusEventKindName(BusEventKind kind);

// Superposed flags are at most twelve dominant bits, and seven more are
// tolerated after a flag: a flag holding more means a bus stuck dominant,
// and the frame is handed on without waiting for its error frame's end.
inline constexpr uint32_t kStuckFlagBits = 2 * kErrorFlagBits + 7;

struct BusEvent {
    BusEventKind kind = BusEventKind::Intermission;
    int32_t position = 0;  // bus bit from the frame's start of frame
    int64_t sample = 0;    // sample at that bit's sample point
    // ErrorFlag and OverloadFlag: dominant bits on the bus from the flag's
    // first bit to its delimiter: 6 for one active flag, 7 to 12 for flags
    // superposed on it, 0 when only passive flags were sent.
    uint32_t bits = 0;
    net::OverloadCause cause = net::OverloadCause::LastEofBit;  // OverloadFlag
    DetectedError error;  // Error: kind and tag (field 0, index: the bit in the flag or delimiter)

    friend bool operator==(const BusEvent&, const BusEvent&) = default;
};

struct CapturedFrame {
    int64_t startSample = 0;  // first dominant sample of the start of frame
    int64_t endSample = 0;    // sample at which the frame's last bit was taken
    DecodedFrame frame;       // positions count bits from this frame's start of frame
    // An FD frame (with a data bit rate configured): fdFrame holds it, and
    // frame its state, error and the image of its identifier, DLC and first
    // eight bytes.
    bool fd = false;
    FdDecodedFrame fdFrame;
    // From the frame's end to the next start of frame or the idle bus.
    std::vector<BusEvent> after;
    // Bus bit, from the start of frame, where what follows begins: the next
    // start of frame, the idle bus, or the bit after the last one taken.
    int32_t endPosition = 0;
};

// Walks a capture frame by frame, fed in chunks of any size: it keeps only
// the samples it may still look at (from its last sample point on), so
// memory does not grow with the capture. A listen-only node takes one level
// per bit; the decoder places each bit's sample point over the samples
// (edges found and idle stretches skipped in bulk; a frame without error
// that the samples hold whole goes through the node at once), and hands the
// frame and what followed it on at the next start of frame, the idle bus or
// the capture's end. The capture's first sample counts as idle bus. Fed whole or
// in pieces, a capture gives the same frames.
class CaptureDecoder {
public:
    explicit CaptureDecoder(const SamplingConfig& config);
    // The whole capture at once: fed and ended.
    CaptureDecoder(const uint8_t* samples, int64_t count, const SamplingConfig& config);
    CaptureDecoder(const CaptureDecoder&) = delete;
    CaptureDecoder& operator=(const CaptureDecoder&) = delete;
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
    // The records' frames come without their tags (each bit's field), for
    // an output that shows none: a frame taken whole is not expanded bit by
    // bit. Everything else in a record stays as it is.
    void LeaveOutTags() { tags_ = false; }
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
    // True when the bus is inside an error or overload frame at the end of
    // what was fed (a flag, the dominant bits after it, its delimiter): at
    // the capture's end, a bus that never goes idle (a wrong channel, an
    // inverted level).
    bool WaitingForIdle() const;

private:
    // One phase's bit grid, in samples.
    struct Grid {
        double samplesPerBit = 0;
        double quantum = 0;            // samples per time quantum
        double samplePointOffset = 0;  // from the start of a bit to its sample point
        double jump = 0;               // the jump width
    };
    class Events final : public net::EventSink {
    public:
        void OnEvent(const net::Event& event) override { list.push_back(event); }
        std::vector<net::Event> list;
    };
    bool StepBit();  // false when the samples fed so far do not reach the next sample point
    // Where a bit's sample point lies: the bit's start after synchronisation,
    // phase segment 1's lengthening, the edge taken (-1: none), whether it
    // synchronised hard, and the sample taken.
    struct BitPlace {
        double bitStart = 0;
        double lengthen = 0;
        int64_t edge = -1;
        bool hard = false;
        double samplePoint = 0;
        int64_t sample = 0;
    };
    // The bit from bitStart on, after a sample point at lastSample that read
    // lastLevel; awaitsStart: a recessive-to-dominant edge is a start of
    // frame. False when the samples fed so far do not reach its sample point.
    bool Place(const Grid& g, double bitStart, int64_t lastSample, uint32_t lastLevel, bool awaitsStart,
               BitPlace& out) const;
    bool Finish(const Grid& g, int64_t lastSample, BitPlace& out) const;  // the sample point once the bit start is known
    enum class Whole : uint8_t { Taken, NotWhole, Short };  // Short: the samples end before the frame
    Whole TryWholeFrame(const BitPlace& start);
    void TakeEvents(int64_t bitBefore, int64_t sample, uint32_t level);
    void Open(int64_t startSample, int64_t bit);
    void Close(int64_t endBit);
    bool DominantAt(int64_t index) const { return (buffer_[static_cast<size_t>(index - base_)] & recessive_) == 0; }
    int64_t FindDominant(int64_t from, int64_t to) const;
    void Discard();
    uint8_t* Grow(size_t count);
    void TakeAs(uint8_t recessive);

    static Grid GridOf(uint32_t sampleRate, uint32_t bitRate, double samplePoint, uint32_t quantaPerBit,
                       uint32_t jumpWidth);
    const Grid& Phase() const { return dataPhase_ ? data_ : nominal_; }
    void FinishFrame();

    Grid nominal_;
    Grid data_;
    bool fdEnabled_;
    bool dataPhase_ = false;  // the bit after the last sample point runs at the data rate
    bool usable_;
    // Samples base_ .. end_ - 1 in the first held_ bytes; grown, never
    // shrunk, so that feeding chunks of one size allocates only at first.
    // They are kept as fed: a sample is recessive when it has one of the
    // bits of recessive_ set (all of them for levels, the channel's bit for
    // a logic analyser's bytes), so a channel needs no pass of its own.
    std::vector<uint8_t> buffer_;
    uint8_t recessive_ = 0xFF;
    size_t held_ = 0;
    int64_t base_ = 0;
    int64_t end_ = 0;
    bool ended_ = false;

    // The bit grid: the start of the bit after the last one taken, and the
    // last sample point.
    double nextBitStart_ = 0;
    int64_t lastSample_ = -1;
    uint32_t lastLevel_ = net::kRecessiveLevel;

    Events events_;
    net::Node node_;
    int64_t sofBit_ = 0;      // the node's bit count at the record's start of frame
    bool open_ = false;       // a record is being built
    bool frameDone_ = false;  // its frame ended (the bit decoder finished)
    bool ready_ = false;      // current_ is complete and waits for Next
    CapturedFrame current_;
    CapturedFrame finished_;
    size_t flagEvent_ = 0;    // index in after of the flag being counted
    bool inFlag_ = false;
    uint32_t flagDominant_ = 0;
    net::Node::Doing lastActivity_ = net::Node::Doing::Idle;
    BitDecoder decoder_;
    FdBitDecoder fdDecoder_;  // with a data bit rate: the frame as either format
    FrameBits wholeFrame_;    // a frame taken whole: its tags (storage kept)
    int64_t waitedAt_ = -1;   // the start of frame whose whole frame was waited for once
    bool classicalDone_ = false;
    bool tags_ = true;
};

// Every frame in the capture, in order.
std::vector<CapturedFrame> DecodeCapture(const uint8_t* samples, int64_t count, const SamplingConfig& config);

}  // namespace candev
