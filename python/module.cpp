// The candev Python module: one binding function per group of the library.
#include <pybind11/eval.h>

#include "bindings.h"

PYBIND11_MODULE(candev, m) {
    namespace py = pybind11;
    m.doc() = "The candev device library, receiver and virtual instrument, from Python.";
    py::exec(R"(
class DeviceError(Exception):
    """A device operation returned 0 (failure); `operation` names it ("SendFrame")."""
    operation = None
)", m.attr("__dict__"));
    m.attr("DeviceError").attr("__module__") = "candev";
    candev::python::BindFrames(m);
    candev::python::BindDecode(m);
    candev::python::BindSimulator(m);
    candev::python::BindNetwork(m);
    candev::python::BindScenario(m);
    candev::python::BindDevice(m);
    candev::python::BindChannel(m);
    candev::python::BindBench(m);
}
