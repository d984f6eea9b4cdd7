/*
 * Gathers what is known about one frame into a FrameReport and names its parts for display.
 * BuildFrameReport encodes the frame, derives the counts and CRC, and only when injection was
 * requested also runs the library's SendFrame on a capturing port, explains the disturbed frame
 * and plays it on a simulated bus. The random draw is made twice from the same seed through the
 * process-wide rand() state, so the order and number of rand() calls must match SendFrame's.
 */
#include "frame_report.h"

#include <fmt/format.h>

#include <cstdlib>

#include "capture_port.h"
#include "synth/crc15.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev::cli {

namespace {

constexpr double kMicrosecondsPerSecond = 1e6;

// The random draw exactly as SendFrame makes it, from the same seed.
int32_t RandomBitOf(const SendOptions& options, uint32_t seed, int32_t stuffedCount) {
    if (options.errorEnable == 0 || options.randomErrorPercent == 0) return kNoRandomBit;
    std::srand(seed);
    // The first number decides whether the draw hits and the second picks the position. A miss
    // takes no second number.
    if (!RandomDrawHits(std::rand(), options.randomErrorPercent)) return kNoRandomBit;
    return RandomBitPosition(std::rand(), stuffedCount);
}

std::array<uint32_t, kInjectionWords> LibraryBlock(const FrameImage& image, const SendOptions& options,
                                                   uint32_t seed) {
    CapturePort port;
    ICANDevice* device = CreateCANDevice(&port);
    std::array<uint32_t, kInjectionWords> block{};
    // Without a device the block stays all zero and the report is still built.
    if (device == nullptr) return block;
    // Seeds again because RandomBitOf has already used numbers from the sequence; SendFrame must
    // start from its beginning to pick the same bit.
    std::srand(seed);
    device->SendFrame(image.data(), &options);
    device->Release();
    const std::vector<uint32_t> written = port.LastWrite(kCmdInjection);
    std::copy(written.begin(), written.end(), block.begin());
    return block;
}

}  // namespace

FrameReport BuildFrameReport(const FrameImage& image, const InjectionChoice& choice, uint32_t seed) {
    FrameReport report;
    report.image = image;
    report.bitRate = choice.options.bitRate;
    BuildFrame(report.bits, image.data());
    CrcContext context{};
    BuildCrcTable(context.table);
    report.crc = ComputeCrc(image.data(), context);
    report.rawBits = report.bits.raw.count;
    report.totalBits = report.bits.stuffed.count;
    // Found by subtraction, since the stuffed sequence holds the raw bits, the stuff bits and the
    // trailer.
    report.stuffBits = report.totalBits - report.rawBits - kTrailerBits;
    if (choice.requested) {
        InjectionReport injection;
        injection.options = choice.options;
        injection.seed = seed;
        injection.randomBit = RandomBitOf(choice.options, seed, report.totalBits);
        injection.block = LibraryBlock(image, choice.options, seed);
        injection.explanation = Explain(image.data(), &injection.options, injection.randomBit);
        // Needs the explanation from the step above. The last argument is true when the window
        // does cover the sample point.
        injection.bus = PlayFrameBus(injection.explanation.sent, injection.explanation.changes,
                                     !injection.explanation.windowMissesSamplePoint);
        report.injection = std::move(injection);
    }
    return report;
}

std::string FrameKindName(const FrameImage& image) {
    return fmt::format("{} {} frame", IsExtended(image.data()) ? "extended" : "standard",
                       IsRemote(image.data()) ? "remote" : "data");
}

std::string IdentifierText(const FrameImage& image) {
    return IsExtended(image.data()) ? fmt::format("0x{:08X}", Identifier(image.data()))
                                    : fmt::format("0x{:03X}", Identifier(image.data()));
}

// For instance, 500000 bit/s gives 2 microseconds.
double BitTimeMicroseconds(uint32_t bitRate) { return kMicrosecondsPerSecond / static_cast<double>(bitRate); }

std::string ChangeSource(const ChangedBit& change) {
    switch (change.cause) {
        case ChangeCause::Toggle: return "--toggle";
        case ChangeCause::RandomBit: return "--random-percent";
        case ChangeCause::FieldMask: break;
    }
    // Only field mask changes get here; the other causes have returned. A bit with no identifier,
    // DLC or data flag is put down to the CRC mask.
    const uint32_t flags = change.tag.flags;
    if ((flags & (ID_BASE | ID_EXT)) != 0) return "--id-mask";
    if ((flags & DLC) != 0) return "--dlc-mask";
    if ((flags & DATA) != 0) return "--data-mask";
    return "--crc-mask";
}

}  // namespace candev::cli
