#include "describe.h"

#include <fmt/format.h>

#include "field_names.h"
#include "frame_notation.h"

namespace candev::cli {

std::string TagText(const BitTag& tag) {
    return fmt::format("{} index {}{}", FieldName(tag.flags), tag.index, (tag.flags & STUFF) != 0 ? ", stuff bit" : "");
}

std::string ErrorText(const DetectedError& error) {
    return fmt::format("{} error at bit {} ({}), error flag from bit {}", ErrorKindName(error.kind), error.position,
                       TagText(error.tag), error.flagStart);
}

std::string ReceiverText(const DecodedFrame& frame) {
    switch (frame.state) {
        case DecodeState::Idle: return "saw no start of frame";
        case DecodeState::InFrame: return "frame cut off before its end";
        case DecodeState::Failed: return ErrorText(frame.error);
        case DecodeState::Complete: break;
    }
    return fmt::format("received {} without error, CRC 0x{:04X} matches{}{}", FormatFrame(frame.image),
                       frame.receivedCrc, frame.acknowledged ? ", acknowledged" : "",
                       frame.overload ? ", dominant last EOF bit: overload" : "");
}

std::string TransmitterText(const TransmitterVerdict& verdict) {
    std::string lost;
    if (verdict.arbitrationLost != kNoPosition) {
        lost = fmt::format("lost arbitration at bit {}, then as a receiver: ", verdict.arbitrationLost);
    }
    switch (verdict.state) {
        case DecodeState::Idle: return lost + "sent nothing";
        case DecodeState::InFrame: return lost + "frame cut off before its end";
        case DecodeState::Failed: return lost + ErrorText(verdict.error);
        case DecodeState::Complete: break;
    }
    return lost + (verdict.acknowledged ? "sent the frame without error, acknowledged" : "sent the frame without error");
}

}  // namespace candev::cli
