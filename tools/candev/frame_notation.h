// The frame notation of the Linux CAN utilities (cansend, candump -L):
// 123#1122 (3 hex digits: standard), 12345678#DEADBEEF (8 hex digits:
// extended), 123#R and 123#R4 (remote, with a DLC), '.' between data bytes,
// and a raw DLC of 9..15 as a _X suffix after eight data bytes or R8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parsed.h"
#include "synth/fd_frame.h"
#include "synth/frame_image.h"

namespace candev::cli {

inline constexpr uint32_t kMinRawDlc = 9;
inline constexpr uint32_t kMaxDlc = 15;

Parsed<FrameImage> ParseFrame(std::string_view text);
// Gives a frame the raw DLC 9..15 (the --dlc option): a data frame must carry
// eight data bytes, a remote frame may carry any DLC.
Parsed<FrameImage> WithRawDlc(const FrameImage& image, uint32_t dlc);

}  // namespace candev::cli

namespace candev::cli {

// An FD frame in the notation's FD form: ID##F then the data, F one hex digit
// of flags (1 BRS, 2 ESI, 4 FDF, which every FD frame has anyway) and 0..8,
// 12, 16, 20, 24, 32, 48 or 64 data bytes: 123##1AABBCC, 00000123##3.
Parsed<FdFrame> ParseFdFrame(std::string_view text);
// True when the text is written in the FD form (has "##").
bool IsFdNotation(std::string_view text);
// The FD frame in that notation (123##1AABBCC).
std::string FormatFdFrame(const FdFrame& frame);

// The frame in the same notation (123#1122, 00000123#R4, ..._C for a raw DLC).
std::string FormatFrame(const FrameImage& image);
// FormatFrame's text appended to out.
void AppendFrame(std::string& out, const FrameImage& image);
// Appends two upper-case hex digits.
void AppendHexByte(std::string& out, uint8_t byte);
// Appends value in upper-case hex digits, at least minDigits of them.
void AppendHex(std::string& out, uint64_t value, uint32_t minDigits);

}  // namespace candev::cli
