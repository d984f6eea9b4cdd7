#include "field_names.h"

#include <array>
#include <cctype>

#include "synth/frame_bits.h"

namespace candev::cli {

namespace {

struct NamedField {
    uint32_t flag;
    std::string_view name;
};

constexpr std::array<NamedField, 16> kFields = {{
    {SOF, "SOF"},       {ID_BASE, "ID_BASE"},     {SRR, "SRR"},           {IDE, "IDE"},
    {ID_EXT, "ID_EXT"}, {RTR, "RTR"},             {R1, "R1"},             {R0, "R0"},
    {DLC, "DLC"},       {DATA, "DATA"},           {CRC, "CRC"},           {CRC_DELIM, "CRC_DELIM"},
    {ACK_SLOT, "ACK_SLOT"}, {ACK_DELIM, "ACK_DELIM"}, {EOF, "EOF"},       {STUFF, "STUFF"},
}};

// The fields only FD frames have: printed, never given to --toggle (the
// library's injection sends classical frames).
constexpr std::array<NamedField, 5> kFdFields = {{
    {FDF, "FDF"}, {RES, "RES"}, {BRS, "BRS"}, {ESI, "ESI"}, {STUFF_COUNT, "STUFF_COUNT"},
}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view FieldName(uint32_t flags) {
    for (const NamedField& field : kFields) {
        if (field.flag != STUFF && (flags & field.flag) != 0) return field.name;
    }
    for (const NamedField& field : kFdFields) {
        if ((flags & field.flag) != 0) return field.name;
    }
    return "?";
}

std::optional<uint32_t> FieldFlagOfName(std::string_view name) {
    for (const NamedField& field : kFields) {
        if (SameIgnoringCase(name, field.name)) return field.flag;
    }
    return std::nullopt;
}

std::string FieldNameList() {
    std::string list;
    for (const NamedField& field : kFields) {
        if (!list.empty()) list += ", ";
        list += field.name;
    }
    return list;
}

std::string FlagsToNames(uint32_t flags) {
    std::string names;
    for (const NamedField& field : kFields) {
        if ((flags & field.flag) == 0) continue;
        if (!names.empty()) names += '+';
        names += field.name;
    }
    for (const NamedField& field : kFdFields) {
        if ((flags & field.flag) == 0) continue;
        if (!names.empty()) names += '+';
        names += field.name;
    }
    return names;
}

}  // namespace candev::cli
