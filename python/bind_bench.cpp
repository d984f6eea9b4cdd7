// candev._bench: the C++ side of the binding-overhead benchmark, timed here
// so that Python and C++ figures come from the same process and run.
#include <chrono>

#include "bindings.h"
#include "candev/can_device.h"
#include "network/explain.h"
#include "simulator/virtual_instrument.h"

namespace candev::python {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsPerCall(Clock::time_point start, uint32_t calls) {
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

}  // namespace

void BindBench(py::module_& m) {
    py::module_ bench = m.def_submodule("_bench", "Yardsticks of the binding-overhead benchmark (scripts/bench).");
    bench.def(
        "send_frame",
        [](const Frame& frame, uint32_t calls) {
            sim::VirtualInstrument instrument;
            ICANDevice* device = CreateCANDevice(&instrument);
            device->SetTiming(0x1C00, 100000000);
            device->Start();
            const Clock::time_point start = Clock::now();
            for (uint32_t i = 0; i < calls; ++i) {
                if (device->SendFrame(frame.image.data(), nullptr) == 0) throw std::runtime_error("SendFrame failed");
            }
            const double seconds = SecondsPerCall(start, calls);
            device->Release();
            return seconds;
        },
        py::arg("frame"), py::arg("calls"),
        "Seconds per SendFrame of the frame without options, from C++, through a started virtual instrument.");
    bench.def(
        "explain",
        [](const Frame& frame, const Injection& injection, uint32_t calls) {
            const Clock::time_point start = Clock::now();
            for (uint32_t i = 0; i < calls; ++i) {
                const Explanation e = Explain(frame.image.data(), &injection.options);
                if (e.sent.stuffed.count == 0) throw std::runtime_error("Explain built no bits");
            }
            return SecondsPerCall(start, calls);
        },
        py::arg("frame"), py::arg("injection"), py::arg("calls"), "Seconds per Explain from C++.");
}

}  // namespace candev::python
