#include "describe.h"

#include <fmt/format.h>

#include <algorithm>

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

std::string Labelled(std::string_view label, size_t labelWidth, const std::string& text) {
    std::string out;
    labelWidth = std::max(labelWidth, label.size() + (!label.empty() && label.back() == ' ' ? 0 : 1));
    std::string line = fmt::format("{:<{}}", label, labelWidth);
    std::string rest = text;
    while (line.size() + rest.size() > kTerminalColumns && line.size() < kTerminalColumns) {
        const size_t cut = rest.rfind(", ", kTerminalColumns - line.size());
        if (cut == std::string::npos) break;
        out += line + rest.substr(0, cut + 1) + "\n";
        rest = rest.substr(cut + 2);
        line = std::string(labelWidth, ' ');
    }
    return out + line + rest + "\n";
}

}  // namespace candev::cli
