// Text from outside (file names, probe and node names) made fit for the
// formats the tool writes: valid UTF-8 for JSON and SVG, escaped for XML, a
// single word for a VCD signal name.
#pragma once

#include <string>
#include <string_view>

namespace candev::cli {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);
// text with each byte that is not part of a well-formed sequence replaced by
// U+FFFD; valid text unchanged.
std::string ValidUtf8(std::string_view text);
// A file name as the system gave it, as UTF-8: on Windows the command line
// and the file system's narrow names are in the ANSI code page, converted;
// elsewhere ValidUtf8.
std::string PathText(std::string_view path);
// Valid UTF-8 with & < > " ' escaped and the control characters XML 1.0 cannot
// carry replaced by U+FFFD: for SVG text and attribute values.
std::string XmlText(std::string_view text);
// A VCD signal name: the declaration is split at white space, so every byte
// outside printable ASCII becomes '_'; never empty.
std::string VcdName(std::string_view text);

}  // namespace candev::cli
