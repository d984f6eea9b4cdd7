// The pieces of the candev Python module, one binding function per group, and
// the conversions they share. Bad input raises ValueError with the message
// the command-line tool gives for it; a failed device operation raises
// DeviceError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "int_argument.h"
#include "parsed.h"
#include "receiver/detected_error.h"
#include "synth/fd_frame.h"
#include "synth/frame_bits.h"
#include "synth/frame_image.h"

namespace candev::python {

namespace py = pybind11;

// The bytes of a buffer-protocol object, laid out C-contiguous: the object's
// own memory when it is (held, so a bytearray cannot be resized meanwhile),
// else one copy. A strided or reversed view is never read as if contiguous.
class ContiguousBytes {
public:
    // what: the caller's name for the object, in messages.
    ContiguousBytes(const py::handle& object, const char* what);
    ~ContiguousBytes();
    ContiguousBytes(const ContiguousBytes&) = delete;
    ContiguousBytes& operator=(const ContiguousBytes&) = delete;
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    size_t ItemSize() const { return itemSize_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    std::vector<uint8_t> copy_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t itemSize_ = 1;
};

// A frame in Python: the 13-byte image the library sends and records carry.
struct Frame {
    FrameImage image{};
};

// An FD frame in Python (candev.FdFrame): FDF recessive, up to 64 data bytes.
// The ESI a node sends follows its own error state, whatever the frame queued says.
struct PyFdFrame {
    FdFrame frame{};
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
void BindChannel(py::module_& m);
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
