// Frames, their bits, injection options and what the bus makes of an injection.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <limits>
#include <optional>

#include "bindings.h"
#include "cli_options.h"
#include "describe.h"
#include "field_names.h"
#include "frame_notation.h"
#include "frame_report.h"
#include "network/explain.h"
#include "render.h"
#include "synth/crc15.h"
#include "synth/frame_encoder.h"
#include "synth/injection.h"

namespace candev::python {

namespace {

constexpr int64_t kMaxStandardNotationId = 0xFFF;        // what three hex digits can write
constexpr int64_t kMaxExtendedNotationId = 0xFFFFFFFF;   // what eight hex digits can write

std::string HexOf(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out;
}

std::string BytesOf(const py::handle& data) {
    if (data.is_none()) return {};
    if (py::isinstance<py::bytes>(data)) return data.cast<std::string>();
    PyObject* bytes = PyBytes_FromObject(data.ptr());
    if (bytes == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
}

// The frame's notation as the tool reads it, for the tool's message on bad input.
[[noreturn]] void RaiseToolMessage(const std::string& notation) {
    const cli::Parsed<FrameImage> parsed = cli::ParseFrame(notation);
    throw py::value_error(parsed ? fmt::format("frame {} cannot be built", notation) : parsed.error);
}

// A --dlc value as the tool reads it: a negative or oversized one gets its message.
uint32_t DlcNumber(int64_t dlc) {
    return static_cast<uint32_t>(
        ValueOrRaise(cli::ParseNumber(std::to_string(dlc), "--dlc", "12", std::numeric_limits<uint32_t>::max())));
}

// An identifier of any size: beyond 64 bits, the message MakeFrame gives for a large one.
int64_t IdentifierNumber(const py::handle& id, bool extended) {
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(id.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow < 0) throw py::value_error(fmt::format("identifier {} is negative", py::str(number).cast<std::string>()));
    if (overflow > 0) {
        const std::string hex = py::str(py::module_::import("builtins").attr("format")(number, "X")).cast<std::string>();
        throw py::value_error(extended ? fmt::format("identifier 0x{} is too large for an extended frame (at most 0x1FFFFFFF)", hex)
                                       : fmt::format("identifier 0x{} is too large for a standard frame (at most 0x7FF); "
                                                     "pass extended=True for an extended identifier",
                                                     hex));
    }
    return value;
}

}  // namespace

Frame MakeFrame(int64_t id, const py::handle& dataObject, bool extended, bool remote, std::optional<int64_t> dlc) {
    const std::string data = BytesOf(dataObject);
    if (id < 0) throw py::value_error(fmt::format("identifier {} is negative", id));
    if (!extended && id > kMaxStandardNotationId) {
        throw py::value_error(fmt::format(
            "identifier 0x{:X} is too large for a standard frame (at most 0x7FF); pass extended=True for an extended "
            "identifier",
            id));
    }
    if (extended && id > kMaxExtendedNotationId) {
        throw py::value_error(
            fmt::format("identifier 0x{:X} is too large for an extended frame (at most 0x1FFFFFFF)", id));
    }
    const auto idText = [&] { return extended ? fmt::format("{:08X}", id) : fmt::format("{:03X}", id); };
    if (id > (extended ? frame_image::kMaxExtendedId : frame_image::kMaxStandardId)) RaiseToolMessage(idText() + "#");
    if (remote && !data.empty()) {
        throw py::value_error(fmt::format("a remote frame carries no data, but {} bytes were given", data.size()));
    }
    if (data.size() > kMaxDataBytes) RaiseToolMessage(idText() + "#" + HexOf(data));

    Frame f;
    uint8_t* p = f.image.data();
    p[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (remote ? kInfoRemote : 0));
    PutIdentifier(p, static_cast<uint32_t>(id), extended ? kExtendedIdBytes : kStandardIdBytes);
    for (size_t i = 0; i < data.size(); ++i) p[DataOffset(p) + i] = static_cast<uint8_t>(data[i]);
    const int64_t natural = remote ? 0 : static_cast<int64_t>(data.size());
    if (!dlc || *dlc == natural) {
        p[0] |= static_cast<uint8_t>(natural);
        return f;
    }
    if (remote && *dlc >= 0 && *dlc <= static_cast<int64_t>(kMaxDataBytes)) {
        p[0] |= static_cast<uint8_t>(*dlc);
        return f;
    }
    p[0] |= static_cast<uint8_t>(natural);
    f.image = ValueOrRaise(cli::WithRawDlc(f.image, DlcNumber(*dlc)));
    return f;
}

namespace {

// An option's value as the tool's command line would carry it.
std::optional<std::string> OptionText(const py::handle& value) {
    if (value.is_none()) return std::nullopt;
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        std::string text;
        // Appended piece by piece: GCC 12 at -O3 takes literal + temporary
        // string for an oversized copy (a false -Wstringop-overflow).
        for (const py::handle item : value) {
            if (!text.empty()) text += ',';
            text += py::str(item).cast<std::string>();
        }
        return text;
    }
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "1" : "0";
    return py::str(value).cast<std::string>();
}

const char* StateName(DecodeState state) {
    switch (state) {
        case DecodeState::Idle: return "idle";
        case DecodeState::InFrame: return "in_frame";
        case DecodeState::Complete: return "complete";
        case DecodeState::Failed: return "failed";
    }
    return "?";
}

const char* CauseName(ChangeCause cause) {
    switch (cause) {
        case ChangeCause::Toggle: return "toggle";
        case ChangeCause::FieldMask: return "field_mask";
        case ChangeCause::RandomBit: return "random_bit";
    }
    return "?";
}

// A frame's bits as the encoder made them (or as they were sent, toggle included).
struct Encoding {
    FrameBits bits;
    uint16_t crc = 0;
};

struct Bit {
    int32_t position = 0;
    uint32_t level = 0;
    BitTag tag;
};

Encoding Encode(const Frame& f) {
    Encoding e;
    BuildFrame(e.bits, f.image.data());
    CrcContext context{};
    BuildCrcTable(context.table);
    e.crc = ComputeCrc(f.image.data(), context);
    return e;
}

py::list BitsOf(const FrameBits& bits) {
    py::list out;
    for (int32_t i = 0; i < bits.stuffed.count; ++i) {
        out.append(Bit{i, GetBit(bits.stuffed, i), bits.tags[static_cast<size_t>(i)]});
    }
    return out;
}

// The random draw SendFrame makes after std::srand(seed), as the tool replays it.
int32_t RandomBitFromSeed(const Frame& f, const SendOptions& options, uint32_t seed) {
    if (options.errorEnable == 0 || options.randomErrorPercent == 0) return kNoRandomBit;
    FrameBits bits;
    BuildFrame(bits, f.image.data());
    std::srand(seed);
    if (!RandomDrawHits(std::rand(), options.randomErrorPercent)) return kNoRandomBit;
    return RandomBitPosition(std::rand(), bits.stuffed.count);
}

template <class T>
void BindTagProperties(py::class_<T>& c, BitTag T::*member) {
    c.def_property_readonly("field", [member](const T& t) { return FieldOf(t.*member); })
        .def_property_readonly("index", [member](const T& t) { return (t.*member).index; })
        .def_property_readonly("stuff", [member](const T& t) { return ((t.*member).flags & STUFF) != 0; })
        .def_property_readonly("flags", [member](const T& t) { return (t.*member).flags; });
}

}  // namespace

std::string FieldOf(const BitTag& tag) { return std::string(cli::FieldName(tag.flags)); }

py::bytes LevelBytes(const BitVector& levels) {
    std::string out(static_cast<size_t>(levels.count), '\0');
    for (int32_t i = 0; i < levels.count; ++i) out[static_cast<size_t>(i)] = static_cast<char>(GetBit(levels, i));
    return py::bytes(out);
}

Frame FrameOf(const py::handle& value) {
    if (py::isinstance<Frame>(value)) return value.cast<Frame>();
    if (py::isinstance<py::str>(value)) return Frame{ValueOrRaise(cli::ParseFrame(value.cast<std::string>()))};
    throw py::type_error("a frame is a candev.Frame or its notation, for instance '123#1122'");
}

uint32_t BitRateFrom(const py::handle& value) {
    const std::optional<std::string> text = OptionText(value);
    return ValueOrRaise(cli::ParseBitRate(text.value_or("")));
}

void BindFrames(py::module_& m) {
    py::class_<Frame>(m, "Frame", "A classical CAN frame: standard or extended, data or remote, DLC 0..15.")
        .def(py::init([](const py::object& id, const py::object& data, bool extended, bool remote, std::optional<int64_t> dlc) {
                 return MakeFrame(IdentifierNumber(id, extended), data, extended, remote, dlc);
             }),
             py::arg("id"), py::arg("data") = py::bytes(), py::kw_only(), py::arg("extended") = false,
             py::arg("remote") = false, py::arg("dlc") = py::none())
        .def_static(
            "parse",
            [](const std::string& text, std::optional<int64_t> dlc) {
                Frame f{ValueOrRaise(cli::ParseFrame(text))};
                if (!dlc) return f;
                return Frame{ValueOrRaise(cli::WithRawDlc(f.image, DlcNumber(*dlc)))};
            },
            py::arg("text"), py::arg("dlc") = py::none(), "A frame in the notation of the Linux CAN utilities.")
        .def_static(
            "from_image",
            [](const py::bytes& image) {
                const std::string bytes = image;
                if (bytes.size() != kFrameImageSize) {
                    throw py::value_error(fmt::format("a frame image has 13 bytes, not {}", bytes.size()));
                }
                Frame f;
                std::copy(bytes.begin(), bytes.end(), f.image.begin());
                return f;
            },
            py::arg("image"))
        .def_property_readonly("id", [](const Frame& f) { return Identifier(f.image.data()); })
        .def_property_readonly("extended", [](const Frame& f) { return IsExtended(f.image.data()); })
        .def_property_readonly("remote", [](const Frame& f) { return IsRemote(f.image.data()); })
        .def_property_readonly("dlc", [](const Frame& f) { return Dlc(f.image.data()); })
        .def_property_readonly("data",
                               [](const Frame& f) {
                                   const uint8_t* p = f.image.data();
                                   return py::bytes(reinterpret_cast<const char*>(p + DataOffset(p)),
                                                    DataBytesSent(p));
                               })
        .def_property_readonly(
            "image", [](const Frame& f) { return py::bytes(reinterpret_cast<const char*>(f.image.data()), 13); })
        .def("encode", &Encode, "The frame's bits on the wire: fields, CRC-15, stuff bits and trailer.")
        .def("__str__", [](const Frame& f) { return cli::FormatFrame(f.image); })
        .def("__repr__", [](const Frame& f) { return fmt::format("Frame.parse('{}')", cli::FormatFrame(f.image)); })
        .def("__eq__", [](const Frame& a, const Frame& b) { return a.image == b.image; })
        .def("__hash__", [](const Frame& f) {
            return py::hash(py::bytes(reinterpret_cast<const char*>(f.image.data()), kFrameImageSize));
        });

    py::class_<Bit> bitClass(m, "Bit", "One bit on the wire: its level and the field and index it belongs to.");
    bitClass.def_readonly("position", &Bit::position).def_readonly("level", &Bit::level);
    BindTagProperties(bitClass, &Bit::tag);
    bitClass.def("__repr__", [](const Bit& b) {
        return fmt::format("<Bit {} {} {}{}: {}>", b.position, cli::FieldName(b.tag.flags), b.tag.index,
                           (b.tag.flags & STUFF) != 0 ? " stuff" : "", b.level);
    });

    py::class_<Encoding>(m, "Encoding", "A frame's stuffed bits with the trailer, one field tag per bit.")
        .def_property_readonly("bits", [](const Encoding& e) { return BitsOf(e.bits); })
        .def_property_readonly("levels", [](const Encoding& e) { return LevelBytes(e.bits.stuffed); })
        .def_readonly("crc", &Encoding::crc)
        .def_property_readonly("raw_bits", [](const Encoding& e) { return e.bits.raw.count; })
        .def_property_readonly("stuff_bits",
                               [](const Encoding& e) { return e.bits.stuffed.count - e.bits.raw.count - kTrailerBits; })
        .def_property_readonly("total_bits", [](const Encoding& e) { return e.bits.stuffed.count; })
        .def("__len__", [](const Encoding& e) { return e.bits.stuffed.count; });

    py::class_<Injection>(m, "Injection",
                          "Injection options of one transmission, as the tool's options give them (SendOptions).")
        .def(py::init([](const py::object& toggle, const py::object& idMask, const py::object& dlcMask,
                         const py::object& dataMask, const py::object& crcMask, const py::object& randomPercent,
                         const py::object& repeat, const py::object& window, const py::object& bitrate) {
                 cli::InjectionText text;
                 text.toggle = OptionText(toggle);
                 text.idMask = OptionText(idMask);
                 text.dlcMask = OptionText(dlcMask);
                 text.dataMask = OptionText(dataMask);
                 text.crcMask = OptionText(crcMask);
                 text.randomPercent = OptionText(randomPercent);
                 text.repeat = OptionText(repeat);
                 text.window = OptionText(window);
                 text.bitRate = OptionText(bitrate);
                 const cli::InjectionChoice choice = ValueOrRaise(cli::ParseInjection(text));
                 return Injection{choice.options, choice.requested};
             }),
             py::kw_only(), py::arg("toggle") = py::none(), py::arg("id_mask") = py::none(),
             py::arg("dlc_mask") = py::none(), py::arg("data_mask") = py::none(), py::arg("crc_mask") = py::none(),
             py::arg("random_percent") = py::none(), py::arg("repeat") = py::none(), py::arg("window") = py::none(),
             py::arg("bitrate") = py::none())
        .def_property_readonly("toggle_mask", [](const Injection& i) { return i.options.toggleMask; })
        .def_property_readonly("toggle", [](const Injection& i) { return cli::FlagsToNames(i.options.toggleMask); })
        .def_property_readonly("bitrate", [](const Injection& i) { return i.options.bitRate; })
        .def_property_readonly("repeat", [](const Injection& i) { return i.options.repeatCount; })
        .def_property_readonly("errors_enabled", [](const Injection& i) { return i.options.errorEnable != 0; })
        .def_property_readonly("window",
                               [](const Injection& i) {
                                   return py::make_tuple(i.options.percentLowHalf, i.options.percentHighHalf);
                               })
        .def_property_readonly("random_percent", [](const Injection& i) { return i.options.randomErrorPercent; })
        .def_property_readonly("id_mask", [](const Injection& i) { return i.options.idErrorMask; })
        .def_property_readonly("dlc_mask", [](const Injection& i) { return i.options.dlcErrorMask; })
        .def_property_readonly("data_mask", [](const Injection& i) { return i.options.dataErrorMask; })
        .def_property_readonly("crc_mask", [](const Injection& i) { return i.options.crcErrorMask; })
        .def("with_bitrate",
             [](const Injection& i, const py::object& bitrate) {
                 Injection out = i;
                 out.options.bitRate = BitRateFrom(bitrate);
                 return out;
             },
             py::arg("bitrate"), "The same options at another bit rate.")
        .def_property_readonly("words", [](const Injection& i) {
            const auto* w = reinterpret_cast<const uint32_t*>(&i.options);
            return std::vector<uint32_t>(w, w + sizeof(SendOptions) / sizeof(uint32_t));
        });

    py::class_<DetectedError> error(m, "DetectedError", "An error a node detected: kind, where, and its error flag.");
    error.def_property_readonly("kind", [](const DetectedError& e) { return ErrorKindName(e.kind); })
        .def_readonly("position", &DetectedError::position)
        .def_readonly("flag_start", &DetectedError::flagStart);
    BindTagProperties(error, &DetectedError::tag);
    error.def("__bool__", [](const DetectedError& e) { return e.kind != ErrorKind::None; })
        .def("__str__", [](const DetectedError& e) { return e.kind == ErrorKind::None ? "no error" : cli::ErrorText(e); })
        .def("__repr__", [](const DetectedError& e) { return fmt::format("<DetectedError {}>", cli::ErrorText(e)); });

    py::class_<DecodedFrame>(m, "ReceiverVerdict", "What a receiver made of one frame.")
        .def_property_readonly("state", [](const DecodedFrame& d) { return StateName(d.state); })
        .def_property_readonly("ok", [](const DecodedFrame& d) { return d.state == DecodeState::Complete; })
        .def_property_readonly("frame", [](const DecodedFrame& d) { return Frame{d.image}; },
                               "The canonical frame; after an error, the fields decoded so far.")
        .def_property_readonly("decoded_fields", [](const DecodedFrame& d) { return cli::FlagsToNames(d.decodedFields); })
        .def_readonly("start", &DecodedFrame::start)
        .def_readonly("received_crc", &DecodedFrame::receivedCrc)
        .def_readonly("computed_crc", &DecodedFrame::computedCrc)
        .def_readonly("acknowledged", &DecodedFrame::acknowledged)
        .def_readonly("overload", &DecodedFrame::overload)
        .def_readonly("error", &DecodedFrame::error, py::return_value_policy::reference_internal)
        .def("__str__", [](const DecodedFrame& d) { return cli::ReceiverText(d); })
        .def("__repr__", [](const DecodedFrame& d) { return fmt::format("<ReceiverVerdict {}>", cli::ReceiverText(d)); });

    py::class_<TransmitterVerdict>(m, "TransmitterVerdict", "What the transmitter made of its own frame.")
        .def_property_readonly("state", [](const TransmitterVerdict& v) { return StateName(v.state); })
        .def_property_readonly("ok", [](const TransmitterVerdict& v) { return v.state == DecodeState::Complete; })
        .def_property_readonly("arbitration_lost",
                               [](const TransmitterVerdict& v) -> py::object {
                                   if (v.arbitrationLost == kNoPosition) return py::none();
                                   return py::int_(v.arbitrationLost);
                               })
        .def_readonly("acknowledged", &TransmitterVerdict::acknowledged)
        .def_readonly("error", &TransmitterVerdict::error, py::return_value_policy::reference_internal)
        .def("__str__", [](const TransmitterVerdict& v) { return cli::TransmitterText(v); })
        .def("__repr__",
             [](const TransmitterVerdict& v) { return fmt::format("<TransmitterVerdict {}>", cli::TransmitterText(v)); });

    py::class_<ChangedBit> change(m, "ChangedBit", "A bit the injection toggled or disturbed.");
    change.def_readonly("position", &ChangedBit::position)
        .def_property_readonly("cause", [](const ChangedBit& c) { return CauseName(c.cause); })
        .def_property_readonly("option", [](const ChangedBit& c) { return cli::ChangeSource(c); });
    BindTagProperties(change, &ChangedBit::tag);
    change.def("__repr__", [](const ChangedBit& c) {
        return fmt::format("<ChangedBit {} {} ({})>", c.position, cli::TagText(c.tag), cli::ChangeSource(c));
    });

    py::class_<BusPlay>(m, "Play", "One frame played out between its transmitter and one receiver.")
        .def_property_readonly("bus", [](const BusPlay& p) { return LevelBytes(p.bus); })
        .def_readonly("receiver", &BusPlay::receiver, py::return_value_policy::reference_internal)
        .def_readonly("transmitter", &BusPlay::transmitter, py::return_value_policy::reference_internal);

    py::class_<Explanation>(m, "Explanation", "What an injection does: the changed bits and every verdict.")
        .def_property_readonly("sent", [](const Explanation& e) { return Encoding{e.sent, 0}; })
        .def_readonly("changes", &Explanation::changes)
        .def_readonly("random_bit_left_out", &Explanation::randomBitLeftOut)
        .def_readonly("window_misses_sample_point", &Explanation::windowMissesSamplePoint)
        .def_readonly("frame_only", &Explanation::frameOnly, py::return_value_policy::reference_internal)
        .def_readonly("with_error_flags", &Explanation::withErrorFlags, py::return_value_policy::reference_internal)
        .def_property_readonly("receiver", [](const Explanation& e) { return e.frameOnly.receiver; })
        .def_property_readonly("transmitter", [](const Explanation& e) { return e.frameOnly.transmitter; })
        .def("__repr__", [](const Explanation& e) {
            return fmt::format("<Explanation {} changed bits; receiver: {}; transmitter: {}>", e.changes.size(),
                               py::repr(py::cast(e.frameOnly.receiver)).cast<std::string>(),
                               py::repr(py::cast(e.frameOnly.transmitter)).cast<std::string>());
        });

    m.def(
        "explain",
        [](const py::object& frame, const std::optional<Injection>& injection, std::optional<int32_t> randomBit,
           std::optional<uint32_t> seed, double samplePoint) {
            const Frame f = FrameOf(frame);
            const SendOptions* options = injection ? &injection->options : nullptr;
            int32_t bit = randomBit.value_or(kNoRandomBit);
            if (!randomBit && seed && options != nullptr) bit = RandomBitFromSeed(f, *options, *seed);
            return Explain(f.image.data(), options, bit, samplePoint);
        },
        py::arg("frame"), py::arg("injection") = py::none(), py::kw_only(), py::arg("random_bit") = py::none(),
        py::arg("seed") = py::none(), py::arg("sample_point") = kDefaultSamplePoint,
        "What the bus makes of frame sent with injection: the changed bits and the verdicts of a receiver and the "
        "transmitter.");

    m.def(
        "describe",
        [](const py::object& frame, const std::optional<Injection>& injection, uint32_t seed) {
            cli::InjectionChoice choice;
            choice.options.repeatCount = 1;
            choice.options.bitRate = cli::kDefaultBitRate;
            if (injection) choice = {injection->options, injection->requested};
            return RenderFrameText(cli::BuildFrameReport(FrameOf(frame).image, choice, seed));
        },
        py::arg("frame"), py::arg("injection") = py::none(), py::kw_only(), py::arg("seed") = cli::kDefaultSeed,
        "The text `candev frame` prints for the frame and the injection.");

    m.def("seed_random", [](Int<uint32_t, "seed"> seed) { std::srand(seed); }, py::arg("seed"),
          "Seeds the C run-time's rand(), whose draws pick SendFrame's random error bit.");
}

}  // namespace candev::python
