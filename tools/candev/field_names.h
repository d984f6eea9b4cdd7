// Names of the frame fields as the library's FieldTag spells them, both ways:
// for printing a bit's field and for reading the field names of --toggle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace candev::cli {

// The field of a tag's flags, STUFF left aside ("ID_BASE", "STUFF_COUNT"); "?" when no field flag is set.
std::string_view FieldName(uint32_t flags);
// The flag of one field name, STUFF included, ignoring case; nullopt when unknown.
std::optional<uint32_t> FieldFlagOfName(std::string_view name);
// Every name FieldFlagOfName accepts, in frame order, joined with ", ".
std::string FieldNameList();
// The flags as names joined with '+', the classical fields' first ("CRC+STUFF", "STUFF+FDF").
std::string FlagsToNames(uint32_t flags);

}  // namespace candev::cli
