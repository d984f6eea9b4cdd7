// sigrok session files (.sr, as sigrok-cli and PulseView save them): a zip
// archive holding "version" (2), "metadata" (an INI text: the sample rate,
// the channel names probe1..probeN, bytes per sample) and the samples in
// chunks "logic-1-1", "logic-1-2", ..., channel k in bit k of each sample.
// Read and written with libzip; without it in the build, each says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parsed.h"

namespace candev::capture {

inline constexpr const char* kSigrokNotBuilt = "sigrok session (.sr) files are not built into this candev";

bool SigrokAvailable();

// True when bytes begin as a zip archive does ("PK\3\4").
bool LooksLikeZip(const uint8_t* bytes, size_t count);

struct SessionInfo {
    uint64_t sampleRate = 0;  // samples/s; 0 when the metadata gives none
    uint32_t unitSize = 1;    // bytes per sample
    std::vector<std::string> channels;  // probe1 first: channel 0
};

// An open session file, read chunk by chunk.
class SessionReader {
public:
    virtual ~SessionReader() = default;
    virtual const SessionInfo& Info() const = 0;
    // Hands every chunk of samples (unitSize bytes each) to take, in order;
    // fails with the message when a chunk cannot be read.
    virtual cli::Checked ReadSamples(const std::function<void(const uint8_t*, size_t)>& take) = 0;
};

// Opens path; fails with the message when it is no sigrok session or cannot be read.
cli::Parsed<std::unique_ptr<SessionReader>> OpenSession(const std::string& path);

// Fails with the message unless a session can carry the sample rate (1 to
// kMaxSampleRate) and the channels (at most 8, each name one line of the
// metadata with no white space at its ends), so that it reads back as written.
cli::Checked CheckStorable(uint64_t sampleRate, const std::vector<std::string>& channels);

// Writes a session of one-byte samples (channel k in bit k) at sampleRate
// with the channels named; fails with the message when it cannot.
cli::Checked WriteSession(const std::string& path, uint64_t sampleRate, const std::vector<std::string>& channels,
                                  const std::vector<uint8_t>& samples);

// The largest sample rate a session may give: the tool's --sample-rate limit.
inline constexpr uint64_t kMaxSampleRate = 4294967295;

// sigrok's spelling of a sample rate in the metadata ("10 MHz", "12345 Hz",
// "1.5 MHz"), and back: 0 when unreadable, not a whole number of hertz or
// beyond kMaxSampleRate.
std::string SampleRateText(uint64_t sampleRate);
uint64_t ParseSampleRateText(const std::string& text);

}  // namespace candev::capture
