// Strings into JSON, always valid: nlohmann's dump aborts on text that is not
// UTF-8. Text that is not gets its bad bytes replaced by U+FFFD and is named
// in the object's "invalidUtf8" list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "safe_text.h"

namespace candev::cli {

template <class Json>
void FlagReplaced(Json& object, const std::string& key) {
    if (!object.contains("invalidUtf8")) object["invalidUtf8"] = Json::array();
    object["invalidUtf8"].push_back(key);
}

// object[key] = text, as valid UTF-8.
template <class Json>
void SetText(Json& object, const std::string& key, std::string_view text) {
    if (IsUtf8(text)) {
        object[key] = std::string(text);
        return;
    }
    object[key] = ValidUtf8(text);
    FlagReplaced(object, key);
}

// object[key] = a file name, in UTF-8 (converted from the ANSI code page on Windows).
template <class Json>
void SetPath(Json& object, const std::string& key, std::string_view path) {
#ifdef _WIN32
    object[key] = PathText(path);
#else
    SetText(object, key, path);
#endif
}

// The JSON text; a string that slipped through unchecked has its bad bytes
// replaced rather than aborting the run.
template <class Json>
std::string DumpJson(const Json& json, int indent = -1) {
    return json.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace candev::cli
