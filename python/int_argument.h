// An integer argument checked against its C++ type's range before any cast:
// Python's integers have no bound, so 2**70 for a 32-bit count raises
// ValueError naming the argument, not pybind11's many-line TypeError about
// incompatible arguments. Other types (a str, a float) still raise TypeError.
#pragma once

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace candev::python {

// The argument's name as a template argument.
template <size_t N>
struct ArgName {
    char text[N];
    constexpr ArgName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit by design
};

// True for what stands for an integer (int, bool, numpy's integers), not a float.
inline bool IsInteger(pybind11::handle source) {
    return source && !PyFloat_Check(source.ptr()) && PyIndex_Check(source.ptr());
}

// source as a T; ValueError naming it when out of T's range, TypeError when no integer.
template <std::integral T>
T IntegerOf(pybind11::handle source, std::string_view name) {
    namespace py = pybind11;
    if (!IsInteger(source)) {
        throw py::type_error(fmt::format("{} must be an integer, not {}", name, Py_TYPE(source.ptr())->tp_name));
    }
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(source.ptr()));
    if (!number) throw py::error_already_set();
    if (number < py::int_(std::numeric_limits<T>::min()) || number > py::int_(std::numeric_limits<T>::max())) {
        throw py::value_error(fmt::format("{} {} is out of range ({}..{})", name, py::str(number).cast<std::string>(),
                                          std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
    if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(PyLong_AsLongLong(number.ptr()));
    } else {
        return static_cast<T>(PyLong_AsUnsignedLongLong(number.ptr()));
    }
}

template <std::integral T, ArgName Name>
struct Int {
    T value{};
    operator T() const { return value; }  // NOLINT: implicit by design
};

}  // namespace candev::python

namespace pybind11::detail {

template <std::integral T, candev::python::ArgName Name>
struct type_caster<candev::python::Int<T, Name>> {
    using Argument = candev::python::Int<T, Name>;  // the macro takes no commas
    PYBIND11_TYPE_CASTER(Argument, const_name("int"));

    bool load(handle source, bool /*convert*/) {
        if (!candev::python::IsInteger(source)) return false;
        value.value = candev::python::IntegerOf<T>(source, Name.text);
        return true;
    }

    static handle cast(const Argument& source, return_value_policy, handle) {
        return int_(source.value).release();
    }
};

}  // namespace pybind11::detail
