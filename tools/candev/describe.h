// Words for the receiver library's results, shared by every text output:
// a bit's field and index, a detected error, a decoded frame's state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "receiver/bit_decoder.h"
#include "receiver/detected_error.h"
#include "receiver/transmitter_view.h"
#include "synth/frame_bits.h"

namespace candev::cli {

// "CRC index 4, stuff bit"
std::string TagText(const BitTag& tag);
// "stuff error at bit 40 (CRC index 4, stuff bit), error flag from bit 41"
std::string ErrorText(const DetectedError& error);
// A receiver's verdict in one line.
std::string ReceiverText(const DecodedFrame& frame);
// The transmitter's verdict in one line.
std::string TransmitterText(const TransmitterVerdict& verdict);

inline constexpr size_t kTerminalColumns = 80;

// "label text" with the label padded to labelWidth, continued on lines
// indented by labelWidth at the last ", " that keeps each within 80 columns.
std::string Labelled(std::string_view label, size_t labelWidth, const std::string& text);

}  // namespace candev::cli
