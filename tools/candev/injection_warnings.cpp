/*
 * Compares the injection options in a finished report with the frame and with the instrument's
 * field widths, and returns a message for each setting that has no effect or is changed. Mask
 * checks come first, then the window without a disturbance, then the checks that need a bit time
 * in ticks. Nothing is altered or rejected, and a report without injection gives an empty list.
 */
#include "injection_warnings.h"

#include <fmt/format.h>

#include <algorithm>

#include "candev/port_protocol.h"
#include "synth/frame_layout.h"
#include "synth/injection.h"

namespace candev::cli {

namespace {

constexpr uint32_t kTicksPerSecond = 100000000;
constexpr uint32_t kBitTimeField = kControlBitTimeMask;  // control word bits 0-15: ticks - 1
constexpr uint32_t kHalfMask = kPercentLowMask;           // each half of percentTicks
constexpr uint32_t kStandardIdBits = kIdBaseBits;
constexpr uint32_t kExtendedIdBits = kIdBaseBits + kIdExtBits;
constexpr uint32_t kPercent = 100;

void MaskBeyond(std::vector<std::string>& out, const char* option, uint64_t mask, uint32_t bits, const char* what) {
    // The width test comes first because shifting a 64-bit mask by 64 is undefined, and eight data
    // bytes reach that width. With two data bytes, 0x10000 shifted by 16 leaves 1 and gives the
    // warning, while 0xFFFF leaves 0.
    if (bits >= 64 || mask >> bits == 0) return;
    out.push_back(fmt::format("{} 0x{:X} has bits beyond the {} {} of this frame; the instrument disturbs no bit "
                              "for them",
                              option, mask, bits, what));
}

}  // namespace

std::vector<std::string> InjectionWarnings(const FrameReport& r) {
    std::vector<std::string> out;
    if (!r.injection) return out;
    const SendOptions& o = r.injection->options;
    const uint8_t* image = r.image.data();
    if (o.errorEnable != 0) {
        MaskBeyond(out, "--id-mask", o.idErrorMask, IsExtended(image) ? kExtendedIdBits : kStandardIdBits,
                   "identifier bits");
        MaskBeyond(out, "--dlc-mask", o.dlcErrorMask, kDlcBits, "DLC bits");
        MaskBeyond(out, "--data-mask", o.dataErrorMask, DataBytesSent(image) * kBitsPerByte, "data bits");
        MaskBeyond(out, "--crc-mask", o.crcErrorMask, kCrcBits, "CRC bits");
    }
    const bool windowGiven = o.percentLowHalf != 0 || o.percentHighHalf != 0;
    // With errorEnable at 0 the masks and the percentage do not count, whatever their values.
    const bool anyDisturbance = o.errorEnable != 0 && (o.idErrorMask != 0 || o.dlcErrorMask != 0 ||
                                                       o.dataErrorMask != 0 || o.crcErrorMask != 0 ||
                                                       o.randomErrorPercent != 0);
    if (windowGiven && !anyDisturbance) {
        out.push_back("--window has no effect: no --id-mask, --dlc-mask, --data-mask, --crc-mask or "
                      "--random-percent disturbs a bit");
    }
    // The remaining checks divide time by the bit rate, so a rate of 0 stops here with the
    // warnings found so far.
    if (o.bitRate == 0) return out;
    const uint32_t ticks = BitTimeTicks(o.bitRate);
    if (ticks - 1 > kBitTimeField) {
        // The field holds ticks - 1, so the cut is made on that value and 1 is added back. For
        // 100000 ticks, 99999 keeps 34463 in its low 16 bits, which means 34464 ticks and 2901
        // bit/s.
        const uint32_t kept = ((ticks - 1) & kBitTimeField) + 1;
        out.push_back(fmt::format("bit rate {} bit/s: its bit time of {} ticks does not fit the instrument's 16-bit "
                                  "field (1526 bit/s or more); the instrument keeps {} ticks and sends at {} bit/s",
                                  o.bitRate, ticks, kept, kTicksPerSecond / kept));
    }
    if (windowGiven && anyDisturbance) {
        // Widened to 64 bits before multiplying, as a slow bit rate times a percentage can exceed
        // 32 bits. The division rounds down.
        const uint64_t start = uint64_t{ticks} * o.percentLowHalf / kPercent;
        const uint64_t length = uint64_t{ticks} * o.percentHighHalf / kPercent;
        // Reports only a length that was given and got lost in rounding: 1 percent of 50 ticks is
        // 0. A length given as 0 is not reported.
        if (o.percentHighHalf != 0 && length == 0) {
            out.push_back(fmt::format("--window {},{} at {} bit/s: the length rounds to 0 of the bit's {} ticks, which "
                                      "the instrument takes as up to the end of the bit: it disturbs from tick {} to the "
                                      "end",
                                      o.percentLowHalf, o.percentHighHalf, o.bitRate, ticks, start & kHalfMask));
        }
        // Either half can overflow by itself. At 100000 ticks a start of 70 percent is 70000, of
        // which the low 16 bits keep 4464.
        if (start > kHalfMask || length > kHalfMask) {
            out.push_back(fmt::format("--window {},{} at {} bit/s: {} ticks do not fit the block's 16-bit halves; the "
                                      "instrument keeps start {} and length {} ticks",
                                      o.percentLowHalf, o.percentHighHalf, o.bitRate, std::max(start, length),
                                      start & kHalfMask, length & kHalfMask));
        }
    }
    return out;
}

}  // namespace candev::cli
