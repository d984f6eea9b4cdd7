// The device with its nineteen operations, over the virtual instrument or a
// driver port written in Python. A failed operation raises DeviceError; an
// exception a Python port raised is raised again from the operation.
//
// What a Python script may do must never reach past the library's contract:
// each Device lets one thread in at a time (the others wait, the interpreter
// lock released), an operation called from inside one of its own port calls
// or close() during an operation raises, the interpreter lock is released
// while the library works and taken again for every port call (Ctrl-C is
// seen there: the library's waits call the port at least every 50 ms), and
// every byte a port delivers is bounded by the buffer this binding handed in.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <array>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bindings.h"
#include "candev/can_device.h"
#include "cli_options.h"
#include "candev/port_protocol.h"
#include "simulator/virtual_instrument.h"

namespace candev::python {

namespace {

constexpr uint64_t kUntouched = std::numeric_limits<uint64_t>::max();

// A driver port written in Python: a subclass overrides the four methods.
// Whatever a method raises is kept and raised again from the device
// operation, after the library has seen the call fail.
class Port : public IDevicePort {
public:
    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    virtual ~Port() = default;

    int32_t QueryStatus(uint32_t* status) override {
        return Guarded([&] {
            const py::object r = Override("query_status")();
            if (r.is_none() || (py::isinstance<py::bool_>(r) && !r.cast<bool>())) return 0;
            *status = r.cast<uint32_t>();
            return 1;
        });
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        return Guarded([&] {
            const size_t words = code == kCmdRawBlock ? rawBlock.size() : BlockWords(code);
            const std::vector<uint32_t> copy(block, block + words);
            return Result(Override("write_block")(code, copy));
        });
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        return Guarded([&] {
            const size_t words = BlockWords(code);
            const py::object r = Override("read_block")(code, words);
            if (r.is_none() || (py::isinstance<py::bool_>(r) && !r.cast<bool>())) return 0;
            const auto values = r.cast<std::vector<uint32_t>>();
            if (values.size() > words) {
                throw py::value_error(fmt::format("read_block({}) gave {} words; the block has {}", code,
                                                  values.size(), words));
            }
            std::copy(values.begin(), values.end(), block);
            return 1;
        });
    }
    int32_t Transfer(TransferDescriptor* d) override {
        return Guarded([&] {
            const py::object r = Override("transfer")(d->kind, d->byteCount, d->address, d->param, d->segment);
            if (r.is_none() || (py::isinstance<py::bool_>(r) && !r.cast<bool>())) return 0;
            const ContiguousBytes data(r, "transfer");
            if (data.Size() > d->byteCount) {
                throw py::value_error(fmt::format("transfer gave {} bytes for a request of {}", data.Size(), d->byteCount));
            }
            std::memcpy(d->buffer, data.Data(), data.Size());
            d->byteCount = static_cast<uint32_t>(data.Size());
            return 1;
        });
    }

    // The first exception a method raised since the last call, then none.
    std::optional<py::error_already_set> TakeFailure() { return std::exchange(failure_, std::nullopt); }

    std::vector<uint32_t> rawBlock;  // the host's block while WriteRawBlock runs

private:
    py::function Override(const char* name) const {
        py::function f = py::get_override(this, name);
        if (!f) throw py::type_error(fmt::format("candev.Port subclasses implement {}", name));
        return f;
    }
    static int32_t Result(const py::object& r) {
        if (r.is_none()) return 1;
        if (py::isinstance<py::bool_>(r)) return r.cast<bool>() ? 1 : 0;
        return r.cast<int32_t>();
    }
    template <class F>
    int32_t Guarded(F body) {
        try {
            return body();
        } catch (py::error_already_set& e) {
            if (!failure_) failure_ = std::move(e);
        } catch (const py::builtin_exception& e) {
            if (!failure_) {
                e.set_error();
                failure_ = py::error_already_set();
            }
        } catch (const std::exception& e) {
            if (!failure_) {
                PyErr_SetString(PyExc_ValueError, e.what());
                failure_ = py::error_already_set();
            }
        }
        return 0;
    }

    std::optional<py::error_already_set> failure_;
};

[[noreturn]] void NotImplemented(const char* name) {
    PyErr_SetString(PyExc_NotImplementedError, fmt::format("candev.Port subclasses implement {}", name).c_str());
    throw py::error_already_set();
}

struct Record {
    std::array<uint8_t, kRxRecordSize> raw{};
};

struct AuxUnit {
    bool on = false;
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t third = 0;
};

// Records one read_frames call fetches at most: the instrument's own queue.
// A port that reports more waiting leaves the rest for the next call.
constexpr uint32_t kMostRecordsPerRead = sim::kMaxWaitingRecords;
// The longest segment read_segment takes from a port's layout: 64 MiB, far
// beyond any sample rate and bit rate the timing allows.
constexpr uint32_t kMostSegmentBytes = 64u << 20;

// Between the library and the port the device is bound to. Every port call
// takes the interpreter lock for its duration and looks for a pending signal
// first (KeyboardInterrupt ends the operation: this and every further port
// call of it fail). A bulk transfer is bounded by the buffer the binding
// handed to the operation, whatever byte count the library derived from the
// port's answers.
class Gate final : public IDevicePort {
public:
    explicit Gate(IDevicePort& target) : target_(target) {}

    int32_t QueryStatus(uint32_t* status) override {
        return Pass([&] { return target_.QueryStatus(status); });
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        return Pass([&] { return target_.WriteBlock(code, block); });
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        return Pass([&] { return target_.ReadBlock(code, block); });
    }
    int32_t Transfer(TransferDescriptor* d) override {
        return Pass([&]() -> int32_t {
            if (d->buffer != destination_ || destination_ == nullptr) return 0;
            d->byteCount = std::min<uint32_t>(d->byteCount, capacity_);
            const int32_t result = target_.Transfer(d);
            d->byteCount = std::min<uint32_t>(d->byteCount, capacity_);
            return result;
        });
    }

    // The one buffer the operation about to run may receive bytes into.
    void Receive(void* buffer, uint32_t capacity) {
        destination_ = buffer;
        capacity_ = capacity;
    }
    std::optional<py::error_already_set> TakeFailure() {
        destination_ = nullptr;
        capacity_ = 0;
        return std::exchange(failure_, std::nullopt);
    }

private:
    template <class F>
    int32_t Pass(F call) {
        py::gil_scoped_acquire held;
        if (failure_) return 0;
        if (PyErr_CheckSignals() != 0) {
            failure_ = py::error_already_set();
            return 0;
        }
        return call();
    }

    IDevicePort& target_;
    void* destination_ = nullptr;
    uint32_t capacity_ = 0;
    std::optional<py::error_already_set> failure_;
};

class Device {
public:
    explicit Device(const py::object& port) : portObject_(port) {
        IDevicePort* target = nullptr;
        if (py::isinstance<sim::VirtualInstrument>(port)) {
            target = port.cast<sim::VirtualInstrument*>();
        } else if (py::isinstance<Port>(port)) {
            pyPort_ = port.cast<Port*>();
            target = pyPort_;
        } else {
            throw py::type_error("a device binds to a candev.VirtualInstrument or a candev.Port subclass");
        }
        gate_ = std::make_unique<Gate>(*target);
        device_ = CreateCANDevice(gate_.get());
        if (device_ == nullptr) throw std::bad_alloc();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        if (device_ != nullptr) device_->Release();
    }

    // Ends the device object; refused while an operation runs (from one of
    // its port calls or another thread), since the library is still inside it.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) throw std::runtime_error("the device cannot be closed while an operation runs on it");
        if (device_ != nullptr) device_->Release();
        device_ = nullptr;
    }
    const py::object& PortObject() const { return portObject_; }

    // Runs one operation, the interpreter lock released, after any other
    // thread's operation on this device; a port's exception is raised from it.
    // receive: the one buffer the operation may fill, and its size.
    template <class F>
    auto Call(F op, void* receive = nullptr, uint32_t capacity = 0) {
        Turn turn(*this);
        gate_->Receive(receive, capacity);
        decltype(op(*device_)) result{};
        {
            py::gil_scoped_release released;
            result = op(*device_);
        }
        std::optional<py::error_already_set> failure = gate_->TakeFailure();
        if (pyPort_ != nullptr) {
            std::optional<py::error_already_set> raised = pyPort_->TakeFailure();
            if (!failure) failure = std::move(raised);
        }
        if (failure) throw std::move(*failure);
        return result;
    }
    // Same, for an operation whose 0 result is a failure.
    template <class F>
    auto Checked(const char* name, F op, void* receive = nullptr, uint32_t capacity = 0) {
        const auto result = Call(op, receive, capacity);
        if (result == 0) Raise(name);
        return result;
    }
    Port* PythonPort() const { return pyPort_; }

    static void Raise(const char* operation) {
        py::object error = py::module_::import("candev").attr("DeviceError")(fmt::format("{} failed", operation));
        error.attr("operation") = operation;
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }

private:
    // One thread's operation at a time. Waiting threads hold no interpreter
    // lock, so the running operation's port calls can take it.
    class Turn {
    public:
        explicit Turn(Device& d) : d_(d) {
            {
                std::lock_guard<std::mutex> lock(d.mutex_);
                if (d.busy_ && d.owner_ == std::this_thread::get_id()) {
                    throw std::runtime_error("a device operation was called from inside one of the device's own port calls");
                }
            }
            {
                py::gil_scoped_release released;
                std::unique_lock<std::mutex> lock(d.mutex_);
                d.idle_.wait(lock, [&] { return !d.busy_; });
                d.busy_ = true;
                d.owner_ = std::this_thread::get_id();
            }
            if (d.device_ == nullptr) {
                Leave();
                throw py::value_error("the device is released");
            }
        }
        ~Turn() { Leave(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        void Leave() {
            if (left_) return;
            left_ = true;
            {
                std::lock_guard<std::mutex> lock(d_.mutex_);
                d_.busy_ = false;
            }
            d_.idle_.notify_one();
        }
        Device& d_;
        bool left_ = false;
    };

    py::object portObject_;
    Port* pyPort_ = nullptr;
    std::unique_ptr<Gate> gate_;
    ICANDevice* device_ = nullptr;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    std::thread::id owner_;
};

// The data frame or remote frame of a python-can Message (or anything with
// its attributes): arbitration_id, is_extended_id, is_remote_frame, dlc, data.
Frame FrameOfMessage(const py::handle& msg) {
    const auto id = msg.attr("arbitration_id").cast<int64_t>();
    const bool extended = msg.attr("is_extended_id").cast<bool>();
    const bool remote = msg.attr("is_remote_frame").cast<bool>();
    const auto dlc = msg.attr("dlc").cast<int64_t>();
    const py::object data = msg.attr("data");
    return MakeFrame(id, remote ? py::bytes() : data, extended, remote, dlc);
}

void Send(Device& d, const Frame& f, const std::optional<Injection>& injection) {
    d.Checked("SendFrame", [&](ICANDevice& dev) {
        return dev.SendFrame(f.image.data(), injection ? &injection->options : nullptr);
    });
}

}  // namespace

void BindDevice(py::module_& m) {
    py::class_<Port>(m, "Port",
                     "A driver port written in Python. Subclasses call super().__init__() and implement\n"
                     "query_status() -> int, write_block(code, words) -> None | bool,\n"
                     "read_block(code, length) -> list[int], transfer(kind, byte_count, address, param, segment)\n"
                     "-> bytes; None or False from a method is a failed call.")
        .def(py::init<>())
        .def("query_status", [](Port&) { NotImplemented("query_status"); })
        .def("write_block", [](Port&, uint32_t, const py::object&) { NotImplemented("write_block"); },
             py::arg("code"), py::arg("words"))
        .def("read_block", [](Port&, uint32_t, uint32_t) { NotImplemented("read_block"); }, py::arg("code"),
             py::arg("length"))
        .def("transfer", [](Port&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { NotImplemented("transfer"); },
             py::arg("kind"), py::arg("byte_count"), py::arg("address"), py::arg("param"), py::arg("segment"));

    py::class_<Record>(m, "Record", "One received frame record, as ReadFrames normalised it.")
        .def_property_readonly("frame", [](const Record& r) {
            Frame f;
            std::memcpy(f.image.data(), r.raw.data() + rx_record::kImageOffset, kFrameImageSize);
            return f;
        })
        .def_property_readonly("timestamp_us",
                               [](const Record& r) { return rx_record::Timestamp(r.raw.data()); })
        .def_property_readonly("own", [](const Record& r) { return r.raw[rx_record::kFlagsOffset] != 0; })
        .def_property_readonly("raw",
                               [](const Record& r) { return py::bytes(reinterpret_cast<const char*>(r.raw.data()), r.raw.size()); })
        .def("__repr__", [](const Record& r) {
            Frame f;
            std::memcpy(f.image.data(), r.raw.data() + rx_record::kImageOffset, kFrameImageSize);
            return fmt::format("<Record {} at {} us{}>", py::str(py::cast(f)).cast<std::string>(),
                               rx_record::Timestamp(r.raw.data()), r.raw[rx_record::kFlagsOffset] != 0 ? ", own" : "");
        });

    py::class_<AuxUnit>(m, "AuxUnit", "The auxiliary unit's state bit and its three values.")
        .def_readonly("on", &AuxUnit::on)
        .def_readonly("first", &AuxUnit::first)
        .def_readonly("second", &AuxUnit::second)
        .def_readonly("third", &AuxUnit::third)
        .def("__repr__", [](const AuxUnit& a) {
            return fmt::format("<AuxUnit {}: {}, {}, {}>", a.on ? "on" : "off", a.first, a.second, a.third);
        });

    py::class_<Device>(m, "Device", "The device object bound to a port: the library's nineteen operations.")
        .def(py::init<const py::object&>(), py::arg("port"))
        .def_property_readonly("port", &Device::PortObject)
        .def("release", &Device::Close, "Ends the device object (no port call); also on leaving a with block.")
        .def("close", &Device::Close)
        .def("__enter__", [](Device& d) -> Device& { return d; })
        .def("__exit__", [](Device& d, const py::args&) { d.Close(); })
        .def("is_status_mask3",
             [](Device& d) { return d.Call([](ICANDevice& dev) { return dev.IsStatusMask3(); }) != 0; })
        .def("is_status_mask7",
             [](Device& d) { return d.Call([](ICANDevice& dev) { return dev.IsStatusMask7(); }) != 0; })
        .def(
            "set_timing",
            [](Device& d, const py::object& word, const py::object& sampleRate) {
                const uint16_t w = py::module_::import("candev").attr("Timing")(word).attr("word").cast<uint16_t>();
                const uint32_t rate = ValueOrRaise(cli::ParseSampleRate(py::str(sampleRate).cast<std::string>()));
                d.Checked("SetTiming", [&](ICANDevice& dev) { return dev.SetTiming(w, rate); });
            },
            py::arg("timing_word"), py::arg("sample_rate") = cli::kDefaultSampleRate)
        .def("start", [](Device& d) { d.Checked("Start", [](ICANDevice& dev) { return dev.Start(); }); })
        .def("stop", [](Device& d) { d.Checked("Stop", [](ICANDevice& dev) { return dev.Stop(); }); })
        .def("pending_frame_count",
             [](Device& d) { return d.Call([](ICANDevice& dev) { return dev.GetPendingFrameCount(); }); },
             "Records waiting; 0 also when the count could not be read.")
        .def(
            "read_frames",
            [](Device& d, std::optional<Int<uint32_t, "count">> count) {
                if (count && *count > kMostRecordsPerRead) {
                    throw py::value_error(fmt::format("count {} is too large (at most {} records per read)", count->value,
                                                      kMostRecordsPerRead));
                }
                const uint32_t n = count ? *count
                                         : std::min(kMostRecordsPerRead, d.Call([](ICANDevice& dev) {
                                               return dev.GetPendingFrameCount();
                                           }));
                std::vector<Record> records(n);
                if (n != 0) {
                    d.Checked(
                        "ReadFrames", [&](ICANDevice& dev) { return dev.ReadFrames(records.data(), n); },
                        records.data(), n * static_cast<uint32_t>(kRxRecordSize));
                }
                return records;
            },
            py::arg("count") = py::none(),
            "Fetches count records (all that wait by default, at most the instrument's queue of 4096).")
        .def(
            "read_segment",
            [](Device& d, Int<uint32_t, "address"> address, Int<int32_t, "param"> param) {
                uint32_t length = 0;
                uint32_t segments = 0;
                d.Checked("GetSegmentInfo",
                          [&](ICANDevice& dev) { return dev.GetSegmentInfo(&length, &segments); });
                if (length > kMostSegmentBytes) {
                    throw py::value_error(fmt::format("segment length {} from the port is too large (at most {})",
                                                      length, kMostSegmentBytes));
                }
                std::string buffer(length, '\0');
                const uint32_t got = d.Checked(
                    "ReadSegment", [&](ICANDevice& dev) { return dev.ReadSegment(buffer.data(), address, param); },
                    buffer.data(), length);
                buffer.resize(std::min<size_t>(got, buffer.size()));
                return py::bytes(buffer);
            },
            py::arg("address"), py::arg("param") = 0,
            "The sample-memory segment holding address, one byte per sample (after a GetSegmentInfo for its length).")
        .def(
            "send_frame",
            [](Device& d, const py::object& frame, const std::optional<Injection>& injection) {
                Send(d, FrameOf(frame), injection);
            },
            py::arg("frame"), py::arg("injection") = py::none(),
            "Transmits the frame, with the injection's toggle and error masks, and waits until it is sent.")
        .def(
            "send_message",
            [](Device& d, const py::object& msg, const std::optional<Injection>& injection) {
                Send(d, FrameOfMessage(msg), injection);
            },
            py::arg("message"), py::arg("injection") = py::none(), "send_frame for a python-can Message.")
        .def("cancel_send",
             [](Device& d) { d.Checked("CancelSend", [](ICANDevice& dev) { return dev.CancelSend(); }); })
        .def(
            "measure_bit_rate",
            [](Device& d, Int<uint32_t, "timeout_ms"> timeoutMs) {
                uint32_t rate = 0;
                d.Checked("MeasureBitRate", [&](ICANDevice& dev) { return dev.MeasureBitRate(&rate, timeoutMs); });
                return rate;
            },
            py::arg("timeout_ms") = 1000, "The live bus's bit rate in bit/s.")
        .def("enable_aux_unit",
             [](Device& d) { d.Checked("EnableAuxUnit", [](ICANDevice& dev) { return dev.EnableAuxUnit(); }); })
        .def("disable_aux_unit",
             [](Device& d) { d.Checked("DisableAuxUnit", [](ICANDevice& dev) { return dev.DisableAuxUnit(); }); })
        .def(
            "query_aux_unit",
            [](Device& d) {
                // The result is the state bit, so 0 is "off" as well as "failed": the
                // outputs, left untouched by a failure, tell the two apart.
                uint64_t first = kUntouched;
                uint64_t second = kUntouched;
                uint32_t third = std::numeric_limits<uint32_t>::max();
                const int32_t on = d.Call([&](ICANDevice& dev) { return dev.QueryAuxUnit(&first, &second, &third); });
                if (on == 0 && first == kUntouched && second == kUntouched &&
                    third == std::numeric_limits<uint32_t>::max()) {
                    Device::Raise("QueryAuxUnit");
                }
                return AuxUnit{on != 0, first, second, third};
            })
        .def(
            "write_raw_block",
            [](Device& d, const std::vector<uint32_t>& words) {
                if (words.empty()) throw py::value_error("a raw block has at least one word");
                if (Port* port = d.PythonPort()) port->rawBlock = words;
                d.Checked("WriteRawBlock", [&](ICANDevice& dev) { return dev.WriteRawBlock(words.data()); });
            },
            py::arg("words"), "Writes the words, unread by the library, under command 20.")
        .def(
            "set_send_flag",
            [](Device& d, Int<int32_t, "enable"> enable) {
                d.Checked("SetSendFlag", [&](ICANDevice& dev) { return dev.SetSendFlag(enable); });
            },
            py::arg("enable"), "1: the instrument also receives what it sends.")
        .def("segment_info", [](Device& d) {
            uint32_t length = 0;
            uint32_t segments = 0;
            d.Checked("GetSegmentInfo", [&](ICANDevice& dev) { return dev.GetSegmentInfo(&length, &segments); });
            return py::make_tuple(length, segments);
        }, "(segment length in samples, number of segments).");
}

}  // namespace candev::python
