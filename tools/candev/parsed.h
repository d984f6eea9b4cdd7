// A parsed value or the one-line message saying what was wrong with the text
// and how to write it. Parsing never throws and never aborts, whatever the input.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace candev::cli {

template <class T>
struct Parsed {
    std::optional<T> value;
    std::string error;  // empty when value is set

    static Parsed Ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed Fail(std::string message) { return Parsed{std::nullopt, std::move(message)}; }
    explicit operator bool() const { return value.has_value(); }
};

// The result of a step that gives nothing back but may fail (a check, a file
// written): the same Parsed, so every failure travels one way to the exit status.
struct Done {};
using Checked = Parsed<Done>;
inline Checked Succeeded() { return Checked::Ok(Done{}); }

}  // namespace candev::cli
