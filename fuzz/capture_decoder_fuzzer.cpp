// The sampled-capture decoder on arbitrary bytes, at fuzzed sample and bit
// rates with at least two samples per bit and a sample point inside the bit,
// classical or with an FD data phase. Checks: no crash or read outside the
// capture, frames in capture order, and every frame received without error
// is one the encoder would send, up to the bits receivers accept at either
// level: its CRC (and an FD frame's stuff count) matched, its frame is
// canonical and its tags are those of the encoder's bits for it.
//
// Input: bit rate (4 bytes), samples per bit (2 bytes, in 1/16), sample point
// (1 byte, in 1/256), the data phase (1 byte: 0 classical, otherwise FD with
// the data bit rate a whole multiple of the nominal one, at most 8 and with
// 2 samples a bit, chosen by the byte), the data sample point (1 byte, in
// 1/256), then the samples (0 dominant, anything else recessive).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz_check.h"
#include "receiver/sampled_decoder.h"
#include "synth/fd_crc.h"
#include "synth/fd_encoder.h"
#include "synth/frame_encoder.h"

namespace {

using namespace candev;

constexpr std::size_t kHeaderBytes = 9;
constexpr uint32_t kMaxDataFactor = 8;  // data bit rate over nominal
constexpr uint32_t kMaxBitRate = 10000000;       // bit/s
constexpr uint32_t kSixteenthsPerSample = 16;
constexpr uint32_t kMinSamplesPerBit16 = 2 * kSixteenthsPerSample;
constexpr double kSamplePointSteps = 256.0;
constexpr std::size_t kMaxChunk = 1024;
constexpr std::size_t kChunkMixer = 31;
constexpr uint32_t kChannelMask = 7;
constexpr int32_t kCrcBits = 15;
constexpr uint32_t kCrcTopBit = 14;
constexpr uint32_t kCrcPolynomial = 0x4599;
constexpr uint32_t kCrcMask = 0x7FFF;
// ISO 11898-1: receivers accept SRR, R1 and R0 dominant or recessive. One
// bit of a variant number per bit, in this order.
constexpr uint32_t kAcceptedEitherWay[] = {SRR, R1, R0};
constexpr uint32_t kVariants = 1u << std::size(kAcceptedEitherWay);

uint32_t Le(const uint8_t* p, std::size_t n) {
    uint32_t v = 0;
    for (std::size_t k = n; k-- > 0;) v = v << 8 | p[k];
    return v;
}

// The tags of the frame the encoder sends for image, with the accepted bits
// set from variant and the CRC over the bits as they then are.
std::vector<BitTag> VariantTags(const FrameImage& image, uint32_t variant) {
    FrameBits f;
    EncodeFields(image.data(), f);
    for (int32_t i = 0; i < f.raw.count; ++i) {
        for (uint32_t k = 0; k < std::size(kAcceptedEitherWay); ++k) {
            if (f.tags[static_cast<std::size_t>(i)].flags == kAcceptedEitherWay[k]) SetBit(f.raw, i, (variant >> k) & 1);
        }
    }
    const int32_t crcStart = f.raw.count - kCrcBits;
    uint32_t crc = 0;
    for (int32_t i = 0; i < crcStart; ++i) {
        const uint32_t next = GetBit(f.raw, i) ^ (crc >> kCrcTopBit & 1);
        crc = (crc << 1 & kCrcMask) ^ (next != 0 ? kCrcPolynomial : 0);
    }
    for (int32_t k = 0; k < kCrcBits; ++k) {
        SetBit(f.raw, crcStart + k, static_cast<int32_t>(crc >> (kCrcBits - 1 - k) & 1));
    }
    StuffFrame(f);
    return f.tags;
}

bool TagsOfAnAcceptedVariant(const DecodedFrame& frame) {
    for (uint32_t variant = 0; variant < kVariants; ++variant) {
        if (VariantTags(frame.image, variant) == frame.tags) return true;
    }
    return false;
}

// ISO 11898-1:2015: in FD frames receivers accept SRR and RRS (in RTR's
// place) dominant or recessive.
constexpr uint32_t kFdAcceptedEitherWay[] = {SRR, RTR};
constexpr uint32_t kFdVariants = 1u << std::size(kFdAcceptedEitherWay);

// The tags of the FD frame the encoder sends, with the accepted bits set from
// variant: the dynamic stuff bits follow the levels up to the last data bit;
// from the stuff count on the stuff bits are fixed, whatever the CRC.
std::vector<BitTag> FdVariantTags(const FdFrame& frame, uint32_t variant) {
    FdFrameBits f;
    BuildFdFrame(frame, f);
    std::vector<BitTag> tags;
    int32_t raw = 0;
    uint32_t run = 0;
    uint32_t last = 1;
    std::size_t i = 0;
    for (; i < f.bits.tags.size() && (f.bits.tags[i].flags & STUFF_COUNT) == 0; ++i) {
        const BitTag tag = f.bits.tags[i];
        if ((tag.flags & STUFF) != 0) continue;
        uint32_t bit = GetBit(f.bits.raw, raw++);
        for (uint32_t k = 0; k < std::size(kFdAcceptedEitherWay); ++k) {
            if (tag.flags == kFdAcceptedEitherWay[k]) bit = (variant >> k) & 1;
        }
        if (run == kStuffRun) {
            tags.push_back({tag.flags | STUFF, tag.index});
            last = 1 - last;
            run = 1;
        }
        tags.push_back(tag);
        run = bit == last ? run + 1 : 1;
        last = bit;
    }
    tags.insert(tags.end(), f.bits.tags.begin() + static_cast<std::ptrdiff_t>(i), f.bits.tags.end());
    return tags;
}

void CheckFdFrame(const FdDecodedFrame& d) {
    FUZZ_CHECK(d.state == DecodeState::Complete && d.frame.fd && d.ChecksMatch());
    FUZZ_CHECK(d.frame == CanonicalFdFrame(d.frame));
    FUZZ_CHECK(d.crcBits == FdCrcBits(d.frame.Length()));
    FUZZ_CHECK((d.switchPosition != kNoPosition) == d.frame.brs);
    bool matched = false;
    for (uint32_t variant = 0; variant < kFdVariants && !matched; ++variant) {
        matched = FdVariantTags(d.frame, variant) == d.tags;
    }
    FUZZ_CHECK(matched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) return 0;
    SamplingConfig config;
    config.bitRate = 1 + Le(data, 4) % kMaxBitRate;
    const uint64_t samplesPerBit16 = kMinSamplesPerBit16 + Le(data + 4, 2);
    const uint64_t sampleRate = config.bitRate * samplesPerBit16 / kSixteenthsPerSample;
    config.sampleRate = static_cast<uint32_t>(sampleRate > UINT32_MAX ? UINT32_MAX : sampleRate);
    if (config.sampleRate / config.bitRate < 2) return 0;
    config.samplePoint = data[6] / kSamplePointSteps;
    if (data[7] != 0) {
        const uint32_t most = std::min(kMaxDataFactor, config.sampleRate / (2 * config.bitRate));
        config.dataBitRate = config.bitRate * (1 + (data[7] - 1u) % most);
        config.dataSamplePoint = data[8] / kSamplePointSteps;
    }

    // A copy of exactly the samples' length, so a read past the end is caught.
    const std::vector<uint8_t> samples(data + kHeaderBytes, data + size);
    const int64_t count = static_cast<int64_t>(samples.size());
    const std::vector<CapturedFrame> frames = DecodeCapture(samples.data(), count, config);

    int64_t previousEnd = -1;
    for (const CapturedFrame& c : frames) {
        FUZZ_CHECK(c.startSample > previousEnd && c.startSample < count);
        FUZZ_CHECK(samples[static_cast<std::size_t>(c.startSample)] == 0);
        FUZZ_CHECK(c.endSample >= c.startSample && c.endSample < count);
        FUZZ_CHECK(c.frame.state != DecodeState::Idle);
        previousEnd = c.endSample;
        FUZZ_CHECK(!c.fd || config.dataBitRate != 0);
        if (c.frame.state != DecodeState::Complete) continue;
        if (c.fd) {
            CheckFdFrame(c.fdFrame);
            continue;
        }
        FUZZ_CHECK(c.frame.receivedCrc == c.frame.computedCrc);
        FUZZ_CHECK(c.frame.image == CanonicalImage(c.frame.image.data()));
        FUZZ_CHECK(TagsOfAnAcceptedVariant(c.frame));
    }

    // Fed in chunks, through one channel bit of each byte (a neighbour bit
    // toggling), the capture gives the same frames; the header's bytes choose
    // the chunk size and the channel.
    const std::size_t chunk = 1 + (data[4] * kChunkMixer + data[6]) % kMaxChunk;
    const uint32_t channel = (data[0] ^ data[5]) & kChannelMask;
    std::vector<uint8_t> onChannel(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        onChannel[i] = static_cast<uint8_t>((samples[i] != 0 ? 1u : 0u) << channel | (i & 1u) << (channel ^ 1u));
    }
    CaptureDecoder streamed(config);
    std::size_t next = 0;
    CapturedFrame c;
    const auto same = [&](const CapturedFrame& got) {
        FUZZ_CHECK(next < frames.size());
        const CapturedFrame& want = frames[next++];
        FUZZ_CHECK(got.startSample == want.startSample && got.endSample == want.endSample);
        FUZZ_CHECK(got.frame.state == want.frame.state && got.frame.image == want.frame.image);
        FUZZ_CHECK(got.frame.error == want.frame.error && got.frame.tags == want.frame.tags);
        FUZZ_CHECK(got.fd == want.fd);
        FUZZ_CHECK(!got.fd || (got.fdFrame.frame == want.fdFrame.frame && got.fdFrame.tags == want.fdFrame.tags));
    };
    for (std::size_t at = 0; at < onChannel.size(); at += chunk) {
        streamed.FeedChannel(onChannel.data() + at, std::min(chunk, onChannel.size() - at), channel);
        while (streamed.Next(c)) same(c);
    }
    streamed.End();
    while (streamed.Next(c)) same(c);
    FUZZ_CHECK(next == frames.size());
    return 0;
}
