#include "receiver/sampled_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "candev/port_protocol.h"
#include "network/bit_timing.h"
#include "network/fault_confinement.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"
#include "synth/packed_frame.h"

namespace candev {

namespace {

constexpr uint8_t kDominantSample = 0;
constexpr double kMinSamplesPerBit = 2;  // below it no bit can be told from its neighbours
// A sample stands for an instant; the edge lay somewhere in the sample
// period before the first dominant sample, on average half of it.
constexpr double kEdgeOffsetSamples = 0.5;
// Phase errors are whole quanta; a grid whose quanta are whole samples
// lands on them up to rounding.
constexpr double kQuantumSlack = 1e-6;

net::NodeConfig MonitorConfig(bool fd) {
    net::NodeConfig c;
    c.acknowledges = false;
    c.listenOnly = true;
    // An FD node with a data rate takes FD frames; without one the node is
    // classical and an FD frame's FDF bit is its form error.
    c.fd = fd ? net::FdMode::Enabled : net::FdMode::Unaware;
    return c;
}

// What the reports show of an FD frame in a classical image: identifier,
// format, DLC and its first eight bytes.
FrameImage SummaryImage(const FdFrame& frame) {
    FrameImage image{};
    image[0] = static_cast<uint8_t>((frame.extended ? kInfoExtended : 0) | (frame.dlc & kInfoDlcMask));
    PutIdentifier(image.data(), frame.identifier, frame.extended ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t bytes = std::min(frame.Length(), kMaxDataBytes);
    std::copy_n(frame.data.begin(), bytes, image.begin() + DataOffset(image.data()));
    return image;
}

}  // namespace

const char* BusEventKindName(BusEventKind kind) {
    switch (kind) {
        case BusEventKind::Error: return "further-error";
        case BusEventKind::ErrorFlag: return "error-flag";
        case BusEventKind::ErrorDelimiter: return "error-delimiter";
        case BusEventKind::OverloadFlag: return "overload-flag";
        case BusEventKind::OverloadDelimiter: return "overload-delimiter";
        case BusEventKind::Intermission: return "intermission";
        case BusEventKind::BusIdle: return "bus-idle";
    }
    return "?";
}

double SamplePointOfTimingWord(uint16_t timingWord) {
    const TimingFields f = DecodeTimingWord(timingWord);
    return static_cast<double>(kSyncQuanta + f.tseg1 + 1) / static_cast<double>(QuantaPerBit(f));
}

SamplingConfig SamplingOfTimingWord(uint32_t sampleRate, uint32_t bitRate, uint16_t timingWord) {
    const net::BitTiming t = net::TimingOfWord(timingWord);
    SamplingConfig c{sampleRate, bitRate};
    c.samplePoint = static_cast<double>(t.SampleQuanta()) / static_cast<double>(t.QuantaPerBit());
    c.quantaPerBit = t.QuantaPerBit();
    c.jumpWidth = t.sjw;
    return c;
}

CaptureDecoder::Grid CaptureDecoder::GridOf(uint32_t sampleRate, uint32_t bitRate, double samplePoint,
                                            uint32_t quantaPerBit, uint32_t jumpWidth) {
    Grid g;
    g.samplesPerBit = bitRate == 0 ? 0 : static_cast<double>(sampleRate) / bitRate;
    g.quantum = g.samplesPerBit / std::max<uint32_t>(quantaPerBit, 1);
    // Never before the edge's own sample: an early sample point would
    // otherwise read the idle level before the edge and never get past it.
    g.samplePointOffset = std::max(samplePoint * g.samplesPerBit, kEdgeOffsetSamples);
    g.jump = static_cast<double>(jumpWidth);
    return g;
}

namespace {

bool Usable(double samplesPerBit, double samplePoint) {
    return samplesPerBit >= kMinSamplesPerBit && std::isfinite(samplesPerBit) && samplePoint >= 0 && samplePoint < 1;
}

}  // namespace

CaptureDecoder::CaptureDecoder(const SamplingConfig& config)
    : nominal_(GridOf(config.sampleRate, config.bitRate, config.samplePoint, config.quantaPerBit, config.jumpWidth)),
      data_(GridOf(config.sampleRate, config.dataBitRate, config.dataSamplePoint, config.dataQuantaPerBit,
                   config.dataJumpWidth)),
      fdEnabled_(config.dataBitRate != 0),
      usable_(Usable(nominal_.samplesPerBit, config.samplePoint) &&
              (!fdEnabled_ || Usable(data_.samplesPerBit, config.dataSamplePoint))),
      node_(0, MonitorConfig(fdEnabled_), &events_) {
    // The capture begins on an idle bus: the node is integrated before its first sample.
    for (uint32_t i = 0; i < net::kRecessiveRunBits; ++i) node_.Step(net::kRecessiveLevel);
    events_.list.clear();
    lastActivity_ = node_.Activity();
}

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
    TakeAs(static_cast<uint8_t>(1u << channel));
    held_ += count;
    end_ += static_cast<int64_t>(count);
}

void CaptureDecoder::Feed(const uint8_t* samples, size_t count) {
    if (count == 0) return;
    TakeAs(0xFF);
    std::memcpy(Grow(count), samples, count);
}

void CaptureDecoder::FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel) {
    if (count == 0) return;
    TakeAs(static_cast<uint8_t>(1u << channel));
    std::memcpy(Grow(count), bytes, count);
}

// The samples held so far are rewritten as levels of the new kind when the
// feeding changes from levels to a channel or between channels.
void CaptureDecoder::TakeAs(uint8_t recessive) {
    if (recessive == recessive_) return;
    const auto level = static_cast<uint8_t>(1u << std::countr_zero(recessive));  // its lowest bit
    for (size_t i = 0; i < held_; ++i) buffer_[i] = (buffer_[i] & recessive_) == 0 ? uint8_t{0} : level;
    recessive_ = recessive;
}

void CaptureDecoder::End() { ended_ = true; }

bool CaptureDecoder::WaitingForIdle() const {
    using Doing = net::Node::Doing;
    switch (node_.Activity()) {
        case Doing::ActiveFlag:
        case Doing::PassiveFlag:
        case Doing::OverloadFlag:
        case Doing::AfterFlag:
        case Doing::ErrorDelimiter:
        case Doing::OverloadDelimiter: return true;
        default: return false;
    }
}

// Drops the samples no later step reads: those up to the last sample point.
void CaptureDecoder::Discard() {
    const int64_t drop = std::min(lastSample_ + 1, end_) - base_;
    if (drop <= 0 || static_cast<size_t>(drop) < held_ / 2) return;
    held_ -= static_cast<size_t>(drop);
    std::memmove(buffer_.data(), buffer_.data() + drop, held_);
    base_ += drop;
}

int64_t CaptureDecoder::FindDominant(int64_t from, int64_t to) const {
    from = std::max(from, base_);
    if (from >= to) return -1;
    const uint8_t* first = buffer_.data() + (from - base_);
    const auto count = static_cast<size_t>(to - from);
    if (recessive_ == 0xFF) {
        const void* hit = std::memchr(first, kDominantSample, count);
        return hit == nullptr ? -1 : from + (static_cast<const uint8_t*>(hit) - first);
    }
#ifdef __SSE2__
    // A channel's bit: thirty-two samples a step, a mask of the dominant ones
    // from two compares.
    const __m128i bit16 = _mm_set1_epi8(static_cast<char>(recessive_));
    const __m128i zero = _mm_setzero_si128();
    constexpr size_t kVector = sizeof(__m128i);
    size_t at = 0;
    for (; at + 2 * kVector <= count; at += 2 * kVector) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at + kVector));
        const auto low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, bit16), zero)));
        const auto high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, bit16), zero)));
        const uint32_t dominant = low | high << kVector;
        if (dominant != 0) return from + static_cast<int64_t>(at + static_cast<size_t>(std::countr_zero(dominant)));
    }
    if (count >= kVector) {
        // The rest (up to 31 samples) in at most two compares, the last one
        // overlapping samples seen already, instead of one by one: a bit's
        // search ends in such a rest.
        const auto dominantIn = [&](size_t offset) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + offset));
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, bit16), zero)));
        };
        if (at + kVector <= count) {
            const uint32_t dominant = dominantIn(at);
            if (dominant != 0) return from + static_cast<int64_t>(at + static_cast<size_t>(std::countr_zero(dominant)));
            at += kVector;
        }
        if (at < count) {
            const size_t last = count - kVector;
            const uint32_t dominant = dominantIn(last) >> (at - last);  // the samples from at on
            if (dominant != 0) return from + static_cast<int64_t>(at + static_cast<size_t>(std::countr_zero(dominant)));
        }
        return -1;
    }
    for (; at < count; ++at) {
        if ((first[at] & recessive_) == 0) return from + static_cast<int64_t>(at);
    }
    return -1;
#else
    // A channel's bit: eight samples a word, four words a step. The
    // complement of a word, masked to the channel's bit of each byte, holds
    // a set bit for each dominant sample; the lowest is the first.
    constexpr uint64_t kEveryByte = 0x0101010101010101;
    const uint64_t bit = kEveryByte * recessive_;
    constexpr size_t kWords = 4;
    constexpr size_t kStep = kWords * sizeof(uint64_t);
    size_t i = 0;
    const auto hitIn = [&](uint64_t dominant, size_t at) {
        return from + static_cast<int64_t>(at + static_cast<size_t>(std::countr_zero(dominant)) / kBitsPerByte);
    };
    for (; i + kStep <= count; i += kStep) {
        uint64_t words[kWords];
        std::memcpy(words, first + i, kStep);
        uint64_t any = 0;
        for (uint64_t& word : words) {
            word = ~word & bit;
            any |= word;
        }
        if (any == 0) continue;
        for (size_t k = 0; k < kWords; ++k) {
            if (words[k] != 0) return hitIn(words[k], i + k * sizeof(uint64_t));
        }
    }
    for (; i < count; ++i) {
        if ((first[i] & recessive_) == 0) return from + static_cast<int64_t>(i);
    }
    return -1;
#endif
}

// One bit: where its sample point lies (the quantum grid moved by hard
// synchronisation or by at most the jump width), the level there, the node's
// step. The node's rule is that of its own quantum stepping: the first
// recessive-to-dominant edge after a recessive sample point synchronises,
// hard while it awaits a start of frame; an edge in the previous bit's phase
// segment 2 shortens it, one after the sync segment lengthens phase segment 1.
bool CaptureDecoder::Place(const Grid& g, double bitStart, int64_t lastSample, uint32_t lastLevel, bool awaitsStart,
                           BitPlace& out) const {
    out.bitStart = bitStart;
    out.lengthen = 0;
    out.edge = -1;
    out.hard = false;
    if (lastLevel != net::kDominant) {
        const auto nominal = static_cast<int64_t>(bitStart + g.samplePointOffset);
        if (nominal >= end_ && !ended_) return false;
        out.edge = FindDominant(lastSample + 1, std::min(nominal + 1, end_));
        out.hard = out.edge >= 0 && awaitsStart;
        if (out.hard) {
            out.bitStart = static_cast<double>(out.edge) - kEdgeOffsetSamples;
        } else if (out.edge >= 0) {
            const double early = static_cast<double>(out.edge) - kEdgeOffsetSamples - bitStart;
            // An edge right at the bit's start (a capture on the decoder's own
            // clock): no phase error, and no division to wait for.
            if (early == 0) return Finish(g, lastSample, out);
            const double phase = early / g.quantum;
            if (phase < 0) {
                // Early: the edge is in the last bit's phase segment 2, which ends sooner.
                out.bitStart -= std::min(std::ceil(-phase - kQuantumSlack), g.jump) * g.quantum;
            } else {
                // Late (or in the sync segment): phase segment 1 grows.
                out.lengthen = std::min(std::floor(phase + kQuantumSlack), g.jump) * g.quantum;
            }
        }
    }
    return Finish(g, lastSample, out);
}

bool CaptureDecoder::Finish(const Grid& g, int64_t lastSample, BitPlace& out) const {
    out.samplePoint = out.bitStart + g.samplePointOffset + out.lengthen;
    out.sample = std::max(static_cast<int64_t>(out.samplePoint), lastSample + 1);
    return out.sample < end_;
}

bool CaptureDecoder::StepBit() {
    const Grid& g = Phase();
    BitPlace b;
    if (lastLevel_ != net::kDominant && node_.Idle()) {
        // Idle bus: skipped in bulk to the next dominant sample.
        b.edge = FindDominant(lastSample_ + 1, end_);
        if (b.edge < 0) {
            lastSample_ = std::max(lastSample_, end_ - 1);
            return false;
        }
        b.hard = true;
        b.bitStart = static_cast<double>(b.edge) - kEdgeOffsetSamples;
        b.samplePoint = b.bitStart + g.samplePointOffset;
        b.sample = std::max(static_cast<int64_t>(b.samplePoint), lastSample_ + 1);
        if (b.sample >= end_) return false;
        if (!fdEnabled_ && DominantAt(b.sample)) {
            const Whole whole = TryWholeFrame(b);
            if (whole == Whole::Taken) return true;
            // A frame cut by the end of a chunk: the next chunk is waited for
            // once, so that feeding in small pieces still goes bit by bit.
            if (whole == Whole::Short && !ended_ && waitedAt_ != b.edge) {
                waitedAt_ = b.edge;
                return false;
            }
        }
    } else if (!Place(g, nextBitStart_, lastSample_, lastLevel_, node_.AwaitsStartOfFrame(), b)) {
        return false;
    }
    const int64_t sample = b.sample;
    const uint32_t level = DominantAt(sample) ? net::kDominant : net::kRecessiveLevel;
    const int64_t bitBefore = node_.BitCount();
    events_.list.clear();
    node_.Step(level);
    lastSample_ = sample;
    lastLevel_ = level;
    nextBitStart_ = b.bitStart + g.samplesPerBit + b.lengthen;
    TakeEvents(bitBefore, b.hard ? b.edge : sample, level);
    // The bit rate switches at BRS's sample point and back at the CRC
    // delimiter's (or at an error, whose flag goes at the nominal rate): the
    // rest of this bit is phase segment 2 of the new timing.
    const bool data = fdEnabled_ && open_ && !frameDone_ && fdDecoder_.InDataPhase();
    if (data != dataPhase_) {
        dataPhase_ = data;
        nextBitStart_ = b.samplePoint + Phase().samplesPerBit - Phase().samplePointOffset;
    }
    return true;
}

namespace {

constexpr uint32_t kStandardHeader = 19;  // SOF, identifier, RTR, IDE, r0, DLC
constexpr uint32_t kExtendedHeader = 39;  // SOF, ID_BASE, SRR, IDE, ID_EXT, RTR, r1, r0, DLC
constexpr uint32_t kIdeRawBit = 13;
constexpr uint32_t kRtrBeforeHeaderEnd = 7;  // RTR, then r1 (IDE in a standard frame), r0 and the DLC
constexpr uint32_t kWordBits = 64;
constexpr uint32_t kMostWholeFrameBits = 160;  // the longest classical frame, 157 bits, and intermission
constexpr uint32_t kIntermissionBits = 3;

// The value of raw bits from .. from + width - 1, the first the most significant.
uint32_t FieldValue(const uint8_t* raw, uint32_t from, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t k = from; k < from + width; ++k) v = v << 1 | raw[k];
    return v;
}

}  // namespace

// A classical frame without error from its start of frame through
// intermission, on an idle bus: the samples give the bits of the frame that
// the packed encoder makes of the image they carry (any ACK slot), seven
// recessive EOF bits and three recessive intermission bits with no start of
// frame in the last. Then nothing the node does can differ from the frame
// the network carries whole, and the node is carried through it with the
// network's jumps: the same events at the same bits; the record gets what
// the bit decoder would make of the bits (the encoder's tags). Otherwise
// nothing changes: NotWhole, or Short when the samples fed end first.
CaptureDecoder::Whole CaptureDecoder::TryWholeFrame(const BitPlace& start) {
    const Grid& g = nominal_;
    std::array<int64_t, kMostWholeFrameBits> samples;
    uint64_t levels[3] = {};
    uint8_t raw[kMostWholeFrameBits] = {};
    samples[0] = start.sample;
    uint32_t count = 1;
    uint32_t total = kMostWholeFrameBits;  // known once the header is in
    uint32_t rawCount = 1;                  // the start of frame, dominant
    uint32_t rawTotal = kMostWholeFrameBits;
    uint32_t run = 1;
    uint32_t previous = net::kDominant;
    bool stuffing = true;
    double bitStart = start.bitStart + g.samplesPerBit;
    int64_t last = start.sample;
    uint32_t lastLevel = net::kDominant;
    while (count < total) {
        if (count == kMostWholeFrameBits) return Whole::NotWhole;
        BitPlace b;
        if (!Place(g, bitStart, last, lastLevel, count + 1 == total, b)) return Whole::Short;
        if (b.hard) return Whole::NotWhole;
        const uint32_t level = DominantAt(b.sample) ? net::kDominant : net::kRecessiveLevel;
        samples[count] = b.sample;
        levels[count / kWordBits] |= uint64_t{level} << (count % kWordBits);
        last = b.sample;
        lastLevel = level;
        bitStart = b.bitStart + g.samplesPerBit + b.lengthen;
        ++count;
        if (!stuffing) continue;
        if (run == kStuffRun) {
            if (level == previous) return Whole::NotWhole;  // a stuff error
            previous = level;
            run = 1;
        } else {
            run = level == previous ? run + 1 : 1;
            previous = level;
            raw[rawCount++] = static_cast<uint8_t>(level);
            const bool extended = rawCount > kIdeRawBit && raw[kIdeRawBit] != 0;
            const uint32_t header = extended ? kExtendedHeader : kStandardHeader;
            if (rawCount == header) {
                const bool remote = raw[header - kRtrBeforeHeaderEnd] != 0;
                const uint32_t dlc = FieldValue(raw, header - kDlcBits, kDlcBits);
                rawTotal = header + (remote ? 0 : std::min(dlc, kMaxDataBytes) * kDataByteBits) + kCrcBits;
            }
        }
        if (rawCount == rawTotal && run != kStuffRun) {
            stuffing = false;
            total = count + net::kTrailerBits + kIntermissionBits;
        }
    }
    // The image the bits carry, and the bits the encoder makes of it.
    const bool extended = raw[kIdeRawBit] != 0;
    const uint32_t header = extended ? kExtendedHeader : kStandardHeader;
    const bool remote = raw[header - kRtrBeforeHeaderEnd] != 0;
    const uint32_t dlc = FieldValue(raw, header - kDlcBits, kDlcBits);
    FrameImage image{};
    image[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (remote ? kInfoRemote : 0) | dlc);
    const uint32_t identifier =
        extended ? FieldValue(raw, 1, kIdBaseBits) << kIdExtBits | FieldValue(raw, kIdeRawBit + 1, kIdExtBits)
                 : FieldValue(raw, 1, kIdBaseBits);
    PutIdentifier(image.data(), identifier, extended ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t dataBytes = remote ? 0 : std::min(dlc, kMaxDataBytes);
    for (uint32_t j = 0; j < dataBytes; ++j) {
        image[DataOffset(image.data()) + j] = static_cast<uint8_t>(FieldValue(raw, header + j * kDataByteBits, kDataByteBits));
    }
    PackedFrame p;
    EncodePacked(image.data(), p);
    const auto length = static_cast<int32_t>(p.stuffedCount);
    if (p.stuffedCount + kIntermissionBits != total) return Whole::NotWhole;
    const uint32_t ackSlot = p.stuffedCount - net::kTrailerBits + 1;
    for (uint32_t w = 0; w < 3; ++w) {
        const uint32_t from = w * kWordBits;
        uint64_t expected = p.bits[w];
        uint64_t care = total >= from + kWordBits ? ~uint64_t{0} : total > from ? (uint64_t{1} << (total - from)) - 1 : 0;
        for (uint32_t k = p.stuffedCount; k < total; ++k) {
            if (k / kWordBits == w) expected |= uint64_t{1} << (k % kWordBits);  // intermission, recessive
        }
        if (ackSlot / kWordBits == w) care &= ~(uint64_t{1} << (ackSlot % kWordBits));  // either level
        if (((levels[w] ^ expected) & care) != 0) return Whole::NotWhole;
    }

    // The node: the network's whole-frame jumps for a receiver.
    const int64_t sofBit = node_.BitCount();
    uint16_t crc = 0;
    for (uint32_t k = p.rawCount - kCrcBits; k < p.rawCount; ++k) {
        crc = static_cast<uint16_t>(crc << 1 | (p.raw[k / kWordBits] >> (k % kWordBits) & 1u));
    }
    events_.list.clear();
    node_.JumpStartOfFrame(false);
    node_.JumpAckSlot(net::Node::ViewAtCrcDelimiter(image.data(), length - static_cast<int32_t>(net::kTrailerBits), crc),
                      static_cast<int32_t>(ackSlot));
    node_.JumpFrameReceived(length - 2);
    node_.JumpEndOfFrame(length - 1);
    node_.JumpIntermission(length);
    events_.list.clear();

    // The record, as the bit path builds it bit by bit.
    Open(start.edge, sofBit);
    sofBit_ = sofBit;
    const auto spb = static_cast<int64_t>(nominal_.samplesPerBit);
    const auto add = [&](BusEventKind kind, int32_t position, int64_t sample) {
        BusEvent& e = current_.after.emplace_back();
        e.kind = kind;
        e.position = position;
        e.sample = sample;
    };
    // What the bit decoder makes of the frame, complete at its last EOF bit:
    // the encoder's tags and the fields it received.
    DecodedFrame& f = current_.frame;
    f.state = DecodeState::Complete;
    f.start = 0;
    f.image = image;
    constexpr uint32_t kEveryFrame = SOF | ID_BASE | IDE | R0 | DLC | CRC | CRC_DELIM | ACK_SLOT | ACK_DELIM | EOF;
    constexpr uint32_t kExtendedOnly = SRR | ID_EXT | RTR | R1;
    f.decodedFields = kEveryFrame | (extended ? kExtendedOnly : uint32_t{RTR}) | (dataBytes > 0 ? uint32_t{DATA} : 0u);
    f.receivedCrc = crc;
    f.computedCrc = crc;
    f.acknowledged = (levels[ackSlot / kWordBits] >> (ackSlot % kWordBits) & 1u) == net::kDominant;
    f.overload = false;
    f.tags.clear();
    if (tags_) {
        ExpandPacked(p, wholeFrame_);
        f.tags.assign(wholeFrame_.tags.begin(), wholeFrame_.tags.end());
    }
    f.error = DetectedError{};
    current_.endSample = samples[p.stuffedCount - 1];
    frameDone_ = true;
    add(BusEventKind::Intermission, length, samples[p.stuffedCount - 1] + spb);
    add(BusEventKind::BusIdle, length + static_cast<int32_t>(kIntermissionBits), samples[total - 1] + spb);
    lastSample_ = samples[total - 1];
    lastLevel_ = net::kRecessiveLevel;
    nextBitStart_ = bitStart;
    lastActivity_ = node_.Activity();
    Close(sofBit + length + kIntermissionBits);
    return Whole::Taken;
}

void CaptureDecoder::Open(int64_t startSample, int64_t bit) {
    if (open_) Close(bit);
    open_ = true;
    frameDone_ = false;
    inFlag_ = false;
    current_.startSample = startSample;
    current_.endSample = startSample;
    current_.after.clear();
    current_.fd = false;
    decoder_.Reset();
    if (fdEnabled_) fdDecoder_.Reset();  // a classical node never reads it
    classicalDone_ = false;
    dataPhase_ = false;
}

// The frame as decoded so far, when it ends: complete, failed or cut off.
void CaptureDecoder::FinishFrame() {
    current_.frame = decoder_.Frame();
    if (!tags_) current_.frame.tags.clear();
    current_.endSample = lastSample_;
    frameDone_ = true;
    if (!fdEnabled_ || !fdDecoder_.Frame().frame.fd) return;
    const FdDecodedFrame& f = fdDecoder_.Frame();
    current_.fd = true;
    current_.fdFrame = f;
    current_.frame.state = f.state;
    current_.frame.error = f.error;
    current_.frame.acknowledged = f.acknowledged;
    current_.frame.overload = f.overload;
    current_.frame.decodedFields = f.decodedFields;
    current_.frame.image = SummaryImage(f.frame);
}

void CaptureDecoder::Close(int64_t endBit) {
    current_.endPosition = static_cast<int32_t>(endBit - sofBit_);
    if (!frameDone_) FinishFrame();  // cut off by the capture's end
    if (inFlag_) current_.after[flagEvent_].bits = flagDominant_;
    inFlag_ = false;
    std::swap(current_, finished_);
    open_ = false;
    ready_ = true;
}

void CaptureDecoder::TakeEvents(int64_t bitBefore, int64_t sample, uint32_t level) {
    using net::EventKind;
    if (inFlag_ && level == net::kDominant && ++flagDominant_ > kStuckFlagBits && open_ && frameDone_) {
        // A bus that stays dominant: the frame is handed on without waiting
        // for the end of its error frame.
        Close(node_.BitCount());
    }
    for (const net::Event& e : events_.list) {
        if (e.kind == EventKind::StartOfFrame) {
            Open(sample, e.bit);
            sofBit_ = e.bit;
        }
    }
    if (!open_) {
        lastActivity_ = node_.Activity();
        return;
    }
    const int64_t here = lastSample_;
    if (!frameDone_ && fdEnabled_) {
        // Both formats: the classical decoder gives a classical frame's
        // record, the FD one says which format it is and when it ends.
        if (!classicalDone_) classicalDone_ = IsFinished(decoder_.Push(level));
        if (IsFinished(fdDecoder_.Push(level))) FinishFrame();
    } else if (!frameDone_ && IsFinished(decoder_.Push(level))) {
        FinishFrame();
    }
    const auto positionOf = [&](int64_t bit) { return static_cast<int32_t>(bit - sofBit_); };
    const auto sampleOf = [&](int64_t bit) {
        return here + static_cast<int64_t>(static_cast<double>(bit - bitBefore) * nominal_.samplesPerBit);
    };
    const auto add = [&](BusEventKind kind, int64_t bit) -> BusEvent& {
        BusEvent& b = current_.after.emplace_back();
        b.kind = kind;
        b.position = positionOf(bit);
        b.sample = sampleOf(bit);
        return b;
    };
    const auto closeFlag = [&]() {
        if (inFlag_) current_.after[flagEvent_].bits = flagDominant_;
        inFlag_ = false;
    };
    for (const net::Event& e : events_.list) {
        switch (e.kind) {
            case EventKind::ErrorDetected: {
                const int32_t at = positionOf(e.bit);
                const DetectedError error{e.error, at, e.error == ErrorKind::Crc ? at : at + 1, e.tag};
                if (lastActivity_ == net::Node::Doing::Frame) {
                    // The frame's own error, as the node detected it.
                    if (!frameDone_) FinishFrame();
                    current_.frame.state = DecodeState::Failed;
                    current_.frame.error = error;
                    if (current_.fd) {
                        current_.fdFrame.state = DecodeState::Failed;
                        current_.fdFrame.error = error;
                    }
                } else {
                    add(BusEventKind::Error, e.bit).error = error;
                }
                break;
            }
            case EventKind::ErrorFlag:
            case EventKind::OverloadFlag: {
                closeFlag();
                const bool overload = e.kind == EventKind::OverloadFlag;
                BusEvent& b = add(overload ? BusEventKind::OverloadFlag : BusEventKind::ErrorFlag, e.bit);
                if (overload) b.cause = static_cast<net::OverloadCause>(e.detail);
                flagEvent_ = current_.after.size() - 1;
                inFlag_ = true;
                flagDominant_ = 0;
                break;
            }
            case EventKind::ErrorDelimiter:
            case EventKind::OverloadDelimiter:
                closeFlag();
                add(e.kind == EventKind::ErrorDelimiter ? BusEventKind::ErrorDelimiter : BusEventKind::OverloadDelimiter,
                    e.bit);
                break;
            default: break;
        }
    }
    const net::Node::Doing now = node_.Activity();
    if (now != lastActivity_) {
        if (now == net::Node::Doing::Intermission) add(BusEventKind::Intermission, bitBefore + 1);
        if (now == net::Node::Doing::Idle) {
            add(BusEventKind::BusIdle, bitBefore + 1);
            Close(bitBefore + 1);
        }
    }
    lastActivity_ = now;
}

bool CaptureDecoder::Next(CapturedFrame& out) {
    if (!usable_) return false;
    for (;;) {
        if (ready_) {
            std::swap(out, finished_);
            ready_ = false;
            return true;
        }
        if (StepBit()) continue;
        if (!ended_ || !open_) return false;
        Close(node_.BitCount());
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
