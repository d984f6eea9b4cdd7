// The pieces of the candev Python module, one binding function per group, and
// the conversions they share. Bad input raises ValueError with the message
// the command-line tool gives for it; a failed device operation raises
// DeviceError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "parsed.h"
#include "receiver/detected_error.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"

namespace candev::python {

namespace py = pybind11;

// A frame in Python: the 13-byte image the library sends and records carry.
struct Frame {
    FrameImage image{};
};

// The injection options of one transmission, as the tool's options give them.
struct Injection {
    SendOptions options{};
    bool requested = false;  // an option beyond the bit rate was given: the tool shows the injection
};

void BindFrames(py::module_& m);
void BindDecode(py::module_& m);
void BindSimulator(py::module_& m);
void BindNetwork(py::module_& m);  // after BindSimulator: it extends its classes
void BindScenario(py::module_& m);
void BindDevice(py::module_& m);
void BindBench(py::module_& m);

// The value, or ValueError with the parser's message.
template <class T>
T ValueOrRaise(cli::Parsed<T> parsed) {
    if (!parsed) throw py::value_error(parsed.error);
    return std::move(*parsed.value);
}

// A frame from its fields, checked as the tool checks its notation.
Frame MakeFrame(int64_t id, const py::handle& data, bool extended, bool remote, std::optional<int64_t> dlc);
// A frame from a Frame or from the tool's notation ("123#1122").
Frame FrameOf(const py::handle& value);
// Bit/s from an int or the tool's text ("500k").
uint32_t BitRateFrom(const py::handle& value);
// A bus level sequence as bytes of 0 and 1.
py::bytes LevelBytes(const BitVector& levels);
// "SOF", "CRC", ...; "?" when no field flag is set.
std::string FieldOf(const BitTag& tag);

}  // namespace candev::python
