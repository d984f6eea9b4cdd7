/*
 * Computes the injection block for one frame from the encoder and injection helpers. The frame is
 * encoded and stuffed with its field tags, packed as the bit pattern, and then its stuffed storage
 * is reused for the error mask, so the pattern must be packed first.
 */
#include "tagged_injection.h"

#include <algorithm>

#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev::test {

void BuildTaggedFrame(FrameBits& f, const uint8_t* image) {
    // Clears whatever an earlier frame left behind. Stuffing works on the encoded fields, so it
    // comes last.
    f = FrameBits{};
    EncodeFields(image, f);
    StuffFrame(f);
}

InjectionWords TaggedInjectionBlock(const uint8_t* image, const SendOptions* options, uint32_t defaultBitRate,
                                    int32_t sendFlag, const std::function<int32_t()>& rand) {
    InjectionWords block{};
    FrameBits f;
    BuildTaggedFrame(f, image);
    const int32_t count = f.stuffed.count;
    if (options != nullptr) {
        const uint32_t ticks = BitTimeTicks(options->bitRate);
        block[kBlockControl] = ControlWord(ticks, options->repeatCount);
        // Must precede the packing below, or the toggled bits would not reach the pattern.
        ApplyToggle(f, options->toggleMask);
        block[kBlockErrorEnable] = options->errorEnable;
        block[kBlockPercentTicks] = PercentTicks(ticks, options->percentLowHalf, options->percentHighHalf);
    } else {
        block[kBlockControl] = ControlWord(BitTimeTicks(defaultBitRate), 1);
    }
    PackIntoBlockWords(f.stuffed, &block[kBlockPattern]);
    // Merged in after the branches, because both assign the whole control word.
    block[kBlockControl] = WithStuffedCount(block[kBlockControl], count);
    block[kBlockLengthFlags] = LengthFlags(count, sendFlag);
    block[kBlockStatus] = kStatusSubmit;
    if (options != nullptr && options->errorEnable != 0) {
        // The error mask is marked in the frame's own stuffed storage, cleared first.
        std::fill(f.stuffed.bytes.begin(), f.stuffed.bytes.end(), uint8_t{0});
        // The second draw happens only if the first one hits, so scripted random values must
        // follow that order. With errorEnable at 0 nothing is drawn.
        if (RandomDrawHits(rand(), options->randomErrorPercent)) {
            SetBit(f.stuffed, RandomBitPosition(rand(), count), 1);
        }
        // Marks the field bits in the storage that may already hold the random bit.
        MarkFieldMaskBits(f.tags, *options, f.stuffed);
        PackIntoBlockWords(f.stuffed, &block[kBlockErrorMask]);
    }
    return block;
}

}  // namespace candev::test
