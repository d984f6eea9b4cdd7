// Capture decoding, frame after frame, and bus timing words both ways.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <memory>
#include <vector>

#include "bindings.h"
#include "candev/port_protocol.h"
#include "cli_options.h"
#include "receiver/sampled_decoder.h"

namespace candev::python {

namespace {

constexpr uint32_t kMaxChannel = 7;
constexpr uint32_t kMinSamplesPerBit = 2;
constexpr double kRecommendedSamplePoint = 0.875;

// The samples a capture iterates: the caller's buffer or a mapped file, held
// open (a bytearray cannot be resized meanwhile), or the levels of one bit of
// each byte.
struct CaptureSource {
    py::object owner;
    std::unique_ptr<py::buffer_info> view;
    std::vector<uint8_t> levels;
    const uint8_t* samples = nullptr;
    int64_t count = 0;
};

// A file mapped read-only, so that a long capture is decoded without reading it all first.
py::object MapFile(const py::object& path) {
    const py::object os = py::module_::import("os");
    const std::string name = os.attr("fspath")(path).cast<std::string>();
    py::object file;
    try {
        file = py::module_::import("builtins").attr("open")(name, "rb");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        throw py::value_error(fmt::format("cannot read '{}': {}", name, py::str(e.value()).cast<std::string>()));
    }
    const py::object size = os.attr("fstat")(file.attr("fileno")()).attr("st_size");
    if (size.cast<int64_t>() == 0) return py::bytes();
    const py::object mmap = py::module_::import("mmap");
    py::object mapped = mmap.attr("mmap")(file.attr("fileno")(), 0, py::arg("access") = mmap.attr("ACCESS_READ"));
    file.attr("close")();
    return mapped;
}

std::unique_ptr<CaptureSource> SourceOf(const py::object& source, std::optional<uint32_t> channel) {
    auto s = std::make_unique<CaptureSource>();
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        s->owner = MapFile(source);
    } else if (PyObject_CheckBuffer(source.ptr()) != 0) {
        s->owner = source;
    } else {
        throw py::type_error("a capture is bytes, a bytearray, a memoryview or a file path");
    }
    s->view = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(s->owner).request());
    if (s->view->itemsize != 1) throw py::value_error("a capture holds one byte per sample");
    s->samples = static_cast<const uint8_t*>(s->view->ptr);
    s->count = s->view->size;
    if (channel) {
        // Bit `channel` of every byte is the bus level, as in logic analysers'
        // one-byte-per-sample exports.
        s->levels.resize(static_cast<size_t>(s->count));
        for (size_t i = 0; i < s->levels.size(); ++i) s->levels[i] = static_cast<uint8_t>(s->samples[i] >> *channel & 1u);
        s->samples = s->levels.data();
    }
    return s;
}

class CaptureFrames {
public:
    CaptureFrames(std::unique_ptr<CaptureSource> source, const SamplingConfig& config)
        : source_(std::move(source)), decoder_(source_->samples, source_->count, config), config_(config) {}

    CapturedFrame Next() {
        CapturedFrame out;
        if (!decoder_.Next(out)) throw py::stop_iteration();
        return out;
    }
    const SamplingConfig& Config() const { return config_; }

private:
    std::unique_ptr<CaptureSource> source_;
    CaptureDecoder decoder_;
    SamplingConfig config_;
};

struct Timing {
    uint16_t word = 0;
};

uint32_t DivisorOf(uint16_t word) { return ClocksPerBit(DecodeTimingWord(word)); }

uint16_t TimingWordOf(const py::handle& value) {
    if (py::isinstance<Timing>(value)) return value.cast<Timing>().word;
    if (py::isinstance<py::str>(value)) return ValueOrRaise(cli::ParseTimingWord(value.cast<std::string>()));
    const auto number = value.cast<int64_t>();
    if (number < 0 || number > UINT16_MAX) {
        return ValueOrRaise(cli::ParseTimingWord(fmt::format("{}", number)));
    }
    return static_cast<uint16_t>(number);
}

// Every word whose rate is exactly bitRate, best sample point (87.5 %) first,
// then more quanta per bit, then the smaller prescaler.
std::vector<Timing> WordsFor(uint32_t bitRate) {
    std::vector<Timing> found;
    for (uint32_t brp = 0; brp <= kTimingBrp.max; ++brp) {
        for (uint32_t tseg1 = 0; tseg1 <= kTimingTseg1.max; ++tseg1) {
            for (uint32_t tseg2 = 0; tseg2 <= kTimingTseg2.max; ++tseg2) {
                const uint16_t word = EncodeTimingWord({brp, 0, tseg1, tseg2, 0});
                if (kControllerClockHz % DivisorOf(word) == 0 && BitRateOf(word) == bitRate) found.push_back({word});
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Timing& a, const Timing& b) {
        const double da = std::fabs(SamplePointOfTimingWord(a.word) - kRecommendedSamplePoint);
        const double db = std::fabs(SamplePointOfTimingWord(b.word) - kRecommendedSamplePoint);
        if (da != db) return da < db;
        const TimingFields fa = DecodeTimingWord(a.word);
        const TimingFields fb = DecodeTimingWord(b.word);
        if (QuantaPerBit(fa) != QuantaPerBit(fb)) return QuantaPerBit(fa) > QuantaPerBit(fb);
        return fa.brp < fb.brp;
    });
    return found;
}

void CheckField(const char* name, uint32_t value, uint32_t max) {
    if (value > max) throw py::value_error(fmt::format("{} {} is too large (at most {})", name, value, max));
}

}  // namespace

ContiguousBytes::ContiguousBytes(const py::handle& object, const char* what) {
    if (PyObject_CheckBuffer(object.ptr()) == 0) {
        throw py::type_error(fmt::format("{} gives bytes, a bytearray or a memoryview, not {}", what,
                                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>()));
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0) throw py::error_already_set();
    held_ = true;
    itemSize_ = static_cast<size_t>(view_.itemsize);
    size_ = static_cast<size_t>(view_.len);
    if (PyBuffer_IsContiguous(&view_, 'C') != 0) {
        data_ = static_cast<const uint8_t*>(view_.buf);
        return;
    }
    copy_.resize(size_);
    const int copied = PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C');
    PyBuffer_Release(&view_);
    held_ = false;
    if (copied != 0) throw py::error_already_set();
    data_ = copy_.data();
}

ContiguousBytes::~ContiguousBytes() {
    if (held_) PyBuffer_Release(&view_);
}

void BindDecode(py::module_& m) {
    py::class_<CapturedFrame>(m, "CapturedFrame", "One frame of a capture and where it lies in it.")
        .def_readonly("start_sample", &CapturedFrame::startSample)
        .def_readonly("end_sample", &CapturedFrame::endSample)
        .def_readonly("verdict", &CapturedFrame::frame, py::return_value_policy::reference_internal)
        .def_property_readonly("ok", [](const CapturedFrame& c) { return c.frame.state == DecodeState::Complete; })
        .def_property_readonly("frame", [](const CapturedFrame& c) { return Frame{c.frame.image}; })
        .def_property_readonly("error", [](const CapturedFrame& c) { return c.frame.error; })
        .def("__repr__", [](const CapturedFrame& c) {
            return fmt::format("<CapturedFrame samples {}-{}: {}>", c.startSample, c.endSample,
                               py::str(py::cast(c.frame)).cast<std::string>());
        });

    py::class_<CaptureFrames>(m, "CaptureFrames", "The frames of a capture, decoded one at a time.")
        .def("__iter__", [](CaptureFrames& c) -> CaptureFrames& { return c; })
        .def("__next__", &CaptureFrames::Next)
        .def_property_readonly("sample_rate", [](const CaptureFrames& c) { return c.Config().sampleRate; })
        .def_property_readonly("bitrate", [](const CaptureFrames& c) { return c.Config().bitRate; })
        .def_property_readonly("sample_point", [](const CaptureFrames& c) { return c.Config().samplePoint; });

    m.def(
        "decode",
        [](const py::object& source, const py::object& bitrate, const py::object& sampleRate, double samplePoint,
           std::optional<uint32_t> channel) {
            SamplingConfig config;
            config.bitRate = BitRateFrom(bitrate);
            config.sampleRate = py::isinstance<py::str>(sampleRate)
                                    ? ValueOrRaise(cli::ParseSampleRate(sampleRate.cast<std::string>()))
                                    : ValueOrRaise(cli::ParseSampleRate(py::str(sampleRate).cast<std::string>()));
            if (config.sampleRate / kMinSamplesPerBit < config.bitRate) {
                throw py::value_error(fmt::format("sample rate {} is below twice the bit rate {}; a capture needs at "
                                                  "least 2 samples per bit",
                                                  config.sampleRate, config.bitRate));
            }
            if (!(samplePoint > 0.0 && samplePoint < 1.0)) {
                throw py::value_error(fmt::format("sample point {} must lie inside the bit, for instance 0.875",
                                                  samplePoint));
            }
            config.samplePoint = samplePoint;
            if (channel) CheckField("channel", *channel, kMaxChannel);
            return CaptureFrames(SourceOf(source, channel), config);
        },
        py::arg("source"), py::kw_only(), py::arg("bitrate"), py::arg("sample_rate"),
        py::arg("sample_point") = kDefaultSamplePoint, py::arg("channel") = py::none(), py::keep_alive<0, 1>(),
        "Decodes a capture of one byte per sample frame after frame: 0 dominant, any other byte recessive, or with "
        "channel the level in that bit of each byte.");

    py::class_<Timing>(m, "Timing", "An SJA1000-layout bus timing word: BTR0 in the low byte, BTR1 in the high byte.")
        .def(py::init([](const py::object& word) { return Timing{TimingWordOf(word)}; }), py::arg("word"))
        .def_static(
            "from_fields",
            [](uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw, bool sam) {
                CheckField("brp", brp, kTimingBrp.max);
                CheckField("tseg1", tseg1, kTimingTseg1.max);
                CheckField("tseg2", tseg2, kTimingTseg2.max);
                CheckField("sjw", sjw, kTimingSjw.max);
                return Timing{EncodeTimingWord({brp, sjw, tseg1, tseg2, sam ? 1u : 0u})};
            },
            py::kw_only(), py::arg("brp"), py::arg("tseg1"), py::arg("tseg2"), py::arg("sjw") = 0,
            py::arg("sam") = false)
        .def_static(
            "for_bitrate", [](const py::object& bitrate) { return WordsFor(BitRateFrom(bitrate)); }, py::arg("bitrate"),
            "Every timing word that gives exactly this bit rate from the 16 MHz clock, best sample point first.")
        .def_readonly("word", &Timing::word)
        .def_property_readonly("brp", [](const Timing& t) { return DecodeTimingWord(t.word).brp; })
        .def_property_readonly("sjw", [](const Timing& t) { return DecodeTimingWord(t.word).sjw; })
        .def_property_readonly("tseg1", [](const Timing& t) { return DecodeTimingWord(t.word).tseg1; })
        .def_property_readonly("tseg2", [](const Timing& t) { return DecodeTimingWord(t.word).tseg2; })
        .def_property_readonly("sam", [](const Timing& t) { return DecodeTimingWord(t.word).sam != 0; })
        .def_property_readonly("quanta", [](const Timing& t) { return QuantaPerBit(DecodeTimingWord(t.word)); })
        .def_property_readonly("bitrate", [](const Timing& t) { return BitRateOf(t.word); })
        .def_property_readonly("exact", [](const Timing& t) { return kControllerClockHz % DivisorOf(t.word) == 0; })
        .def_property_readonly("sample_point", [](const Timing& t) { return SamplePointOfTimingWord(t.word); })
        .def("__int__", [](const Timing& t) { return t.word; })
        .def("__index__", [](const Timing& t) { return t.word; })
        .def("__eq__", [](const Timing& a, const Timing& b) { return a.word == b.word; })
        .def("__hash__", [](const Timing& t) { return t.word; })
        .def("__repr__", [](const Timing& t) {
            return fmt::format("<Timing 0x{:04X}: {} bit/s, sample point {:.1f} %>", t.word, BitRateOf(t.word),
                               SamplePointOfTimingWord(t.word) * 100.0);
        });
}

}  // namespace candev::python
