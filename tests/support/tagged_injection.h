// The injection block SendFrame writes, derived a second way: from the tagged
// bit list built field by field (EncodeFields, StuffFrame), the toggle found
// through the tags (ApplyToggle) and the error mask marked tag by tag
// (MarkFieldMaskBits). Tests and fuzz targets hold the packed encoder to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "candev/can_device.h"
#include "candev/port_protocol.h"
#include "synth/frame_bits.h"

namespace candev::test {

using InjectionWords = std::array<uint32_t, kInjectionWords>;

// The tagged bit list of image, field by field, without the packed encoder.
void BuildTaggedFrame(FrameBits& f, const uint8_t* image);

// The block as first written (status 1). defaultBitRate stands for the stored
// timing word's bit rate when options is null; rand is called exactly where
// SendFrame draws.
InjectionWords TaggedInjectionBlock(const uint8_t* image, const SendOptions* options, uint32_t defaultBitRate,
                                    int32_t sendFlag, const std::function<int32_t()>& rand);

}  // namespace candev::test
