// The command-line tool's frame notation and option parsers on arbitrary text.
// Checks: every parser answers with a value or a message, never both and
// never neither, and without crashing; a parsed frame is written back in the
// same notation and parses again to the same image, in the classical and the
// FD form alike.
//
// Input: a selector byte, then the text; for the injection options the text
// is split at newlines into the options' texts, an empty piece meaning absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_options.h"
#include "frame_notation.h"
#include "fuzz_check.h"

namespace {

using namespace candev;
using namespace candev::cli;

template <class T>
void CheckAnswer(const Parsed<T>& p) {
    FUZZ_CHECK(p.value.has_value() == p.error.empty());
}

void FuzzFrame(std::string_view text, uint32_t rawDlc) {
    const Parsed<FrameImage> parsed = ParseFrame(text);
    CheckAnswer(parsed);
    if (!parsed) return;
    const std::string written = FormatFrame(*parsed.value);
    const Parsed<FrameImage> again = ParseFrame(written);
    FUZZ_CHECK(again && *again.value == *parsed.value);
    const Parsed<FrameImage> raw = WithRawDlc(*parsed.value, rawDlc);
    CheckAnswer(raw);
    if (raw) {
        FUZZ_CHECK(Dlc(raw.value->data()) == rawDlc);
        const Parsed<FrameImage> rawAgain = ParseFrame(FormatFrame(*raw.value));
        FUZZ_CHECK(rawAgain && *rawAgain.value == *raw.value);
    }
}

// The FD form of the notation on the same text: a frame of an FD length
// whose notation parses back to it.
void FuzzFdFrame(std::string_view text) {
    const Parsed<FdFrame> parsed = ParseFdFrame(text);
    CheckAnswer(parsed);
    if (!parsed) return;
    FUZZ_CHECK(parsed.value->fd && !parsed.value->remote && parsed.value->dlc <= kFdMaxDlc);
    const Parsed<FdFrame> again = ParseFdFrame(FormatFdFrame(*parsed.value));
    FUZZ_CHECK(again && *again.value == *parsed.value);
}

std::optional<std::string> Piece(const std::vector<std::string>& pieces, std::size_t k) {
    if (k >= pieces.size() || pieces[k].empty()) return std::nullopt;
    return pieces[k];
}

void FuzzInjection(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1) {
        pieces.emplace_back(text.substr(from, at - from));
    }
    pieces.emplace_back(text.substr(from));
    InjectionText options;
    options.toggle = Piece(pieces, 0);
    options.idMask = Piece(pieces, 1);
    options.dlcMask = Piece(pieces, 2);
    options.dataMask = Piece(pieces, 3);
    options.crcMask = Piece(pieces, 4);
    options.randomPercent = Piece(pieces, 5);
    options.repeat = Piece(pieces, 6);
    options.window = Piece(pieces, 7);
    options.bitRate = Piece(pieces, 8);
    const Parsed<InjectionChoice> parsed = ParseInjection(options);
    CheckAnswer(parsed);
    if (parsed) FUZZ_CHECK(parsed.value->options.bitRate != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr uint32_t kRawDlcChoices = 16;
    switch (selector % 7) {
        case 0:
            FuzzFrame(text, selector / 7u % kRawDlcChoices);
            FuzzFdFrame(text);
            break;
        case 1: {
            const Parsed<uint64_t> n = ParseNumber(text, "--repeat", "3", UINT64_MAX >> (selector / 7u % 64));
            CheckAnswer(n);
            if (n) FUZZ_CHECK(*n.value <= UINT64_MAX >> (selector / 7u % 64));
            break;
        }
        case 2: {
            const Parsed<uint32_t> rate = ParseBitRate(text);
            CheckAnswer(rate);
            if (rate) FUZZ_CHECK(*rate.value >= 1 && *rate.value <= kMaxBitRate);
            // The tolerance is read like a rate's digits: the same texts reach it.
            const Parsed<uint32_t> tolerance = ParseTolerancePpm(text);
            CheckAnswer(tolerance);
            if (tolerance) FUZZ_CHECK(*tolerance.value <= kMaxTolerancePpm);
            break;
        }
        case 3: {
            const Parsed<uint32_t> rate = ParseSampleRate(text);
            CheckAnswer(rate);
            if (rate) FUZZ_CHECK(*rate.value >= 1);
            break;
        }
        case 4: CheckAnswer(ParseTimingWord(text)); break;
        case 5: CheckAnswer(ParseToggleMask(text)); break;
        default: FuzzInjection(text); break;
    }
    return 0;
}
