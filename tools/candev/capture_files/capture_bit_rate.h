// What `candev decode` reads before it decodes: the first KiB, to refuse a
// file that is no capture; with --bitrate auto a bounded prefix (or a
// session's samples), to measure the bit rate from its edges; and, for a
// stated bit rate, the edges as they are decoded, to warn when they
// contradict it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parsed.h"
#include "receiver/bit_rate_estimate.h"

namespace candev::capture {

class SessionReader;

// The most of a raw capture read ahead to measure its bit rate: a streamed
// capture is held this far before its first frame is decoded.
inline constexpr size_t kAutoBitRatePrefixBytes = size_t{8} << 20;

// Up to count bytes into to, fewer when no more are there yet; 0 at the end, -1 on an error (errno).
using ReadSome = std::function<long(uint8_t* to, size_t count)>;

// True for --bitrate auto.
bool IsAutoBitRate(std::string_view text);

// Reads on into head until it holds kKindHeadBytes, the input ends, or a
// stream holds no more yet (after its first few hundred bytes), then fails
// with the one-line message when those bytes are no capture of samples.
cli::Checked CheckIsCapture(std::vector<uint8_t>& head, const ReadSome& read, const std::string& path);

// Reads on into head, feeding bit `channel` of each byte to edges, until
// edges are full, head holds kAutoBitRatePrefixBytes or the input ends.
cli::Checked GatherEdges(std::vector<uint8_t>& head, const ReadSome& read, const std::string& path, uint32_t channel,
                         EdgeSpacings& edges);
// The session's samples of channel to edges, until they are full.
cli::Checked GatherSessionEdges(SessionReader& reader, uint32_t channel, EdgeSpacings& edges);

// The bit rate to decode at, from the edges: the standard rate within
// kBitRateTolerance of what they give, else the measured rate; says on
// stderr what was found. Fails with the message when the edges give no bit
// rate between 1 and candev's largest at two samples per bit or more.
cli::Parsed<uint32_t> MeasuredBitRate(const EdgeSpacings& edges, uint32_t sampleRate);

// The warning for a stated bit rate more than kBitRateTolerance off what the
// edges give; empty when they agree or measure nothing.
std::string ContradictionOf(const EdgeSpacings& edges, uint32_t sampleRate, uint32_t stated);

// Watches a stated bit rate against the edges of the samples decoded: warns
// on stderr once, as soon as enough edges are in (or at Finish).
class BitRateWatch {
public:
    BitRateWatch(uint32_t sampleRate, uint32_t stated, bool active)
        : sampleRate_(sampleRate), stated_(stated), done_(!active) {}
    void Feed(const uint8_t* levels, size_t count);
    void FeedChannel(const uint8_t* bytes, size_t count, uint32_t channel);
    void Finish();

private:
    void CheckWhenFull();
    EdgeSpacings edges_;
    uint32_t sampleRate_;
    uint32_t stated_;
    bool done_;
};

}  // namespace candev::capture
