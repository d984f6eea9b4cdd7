// Capture decoding, frame after frame, and bus timing words both ways.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <memory>
#include <vector>

#include "bindings.h"
#include "candev/port_protocol.h"
#include "cli_options.h"
#include "receiver/sampled_decoder.h"
#include "sigrok_session.h"
#include "timing_search.h"

namespace candev::python {

namespace {

// Turns a capture held in a buffer, a file or a sigrok session into a Python iterator of CAN
// frames, and converts bus timing words to and from their fields. The decode function checks its
// settings, tells the kind of source, and hands it to a CaptureFrames object that owns the
// decoder. Each step of the iteration first drains frames already decoded, then feeds one more
// chunk, and closes the decoder when the input runs out; a session is decoded in full beforehand.
// ContiguousBytes lends out a Python buffer as plain memory, and BindDecode registers the classes
// and functions with the module.
constexpr uint32_t kMaxChannel = 7;
constexpr uint32_t kMinSamplesPerBit = 2;
constexpr uint32_t kMaxJumpWidth = 4;  // SJW of a timing word: two bits

// Bytes read from a file or fed from a buffer at a time: the decoder keeps
// only what it may still look at, so memory stays near this whatever the
// capture's length.
constexpr size_t kChunk = size_t{1} << 20;

std::string PathOf(const py::object& path) {
    return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

// The frames of a capture, decoded as they are asked for: a buffer fed a
// chunk at a time, a file (or device, or pipe) read a chunk at a time until
// its end, or a sigrok session, whose frames are all decoded on opening.
class CaptureFrames {
public:
    CaptureFrames(const SamplingConfig& config, std::optional<uint32_t> channel)
        : decoder_(config), config_(config), channel_(channel) {}
    // The object owns an open file and closes it in its destructor, so a copy would close the same
    // file twice.
    CaptureFrames(const CaptureFrames&) = delete;
    CaptureFrames& operator=(const CaptureFrames&) = delete;
    // Closes the file when iteration is abandoned before the end; FeedMore sets file_ to null
    // after closing it itself.
    ~CaptureFrames() {
        if (file_ != nullptr) std::fclose(file_);
    }

    void FromBuffer(const py::object& source) {
        buffer_ = std::make_unique<ContiguousBytes>(source, "a capture");
        // Wider items are refused because the chunks are counted in bytes: an array of 16-bit
        // integers would otherwise be read as two samples per item.
        if (buffer_->ItemSize() != 1) throw py::value_error("a capture holds one byte per sample");
    }
    // Takes the open file and the bytes already read from its start.
    void FromFile(std::FILE* file, std::string name, const std::vector<uint8_t>& head) {
        // From here the destructor is responsible for closing the file, so the caller must not
        // close it again. The bytes in head were already consumed from the stream and are fed
        // first, which keeps sample positions counted from the start of the file.
        file_ = file;
        name_ = std::move(name);
        Feed(head.data(), head.size());
    }
    // Decodes the whole session now, bit `channel` of each sample the level.
    void FromSession(capture::SessionReader& reader, uint32_t channel) {
        const uint32_t unit = reader.Info().unitSize;
        const uint32_t byte = channel / 8;
        const uint32_t bit = channel % 8;
        std::vector<uint8_t> levels;
        // Frames are drained after each block and queued in ready_, so they come out in capture
        // order. The reader is needed only during this call and may be destroyed afterwards.
        const cli::Checked read = reader.ReadSamples([&](const uint8_t* samples, size_t count) {
            levels.resize(count);
            // Picks one bit out of a sample that may span several bytes. With channel 10 and
            // two-byte samples, byte is 1 and bit is 2, so sample 3 is read from offset 7 and
            // shifted right by 2, giving a level of 0 or 1.
            for (size_t i = 0; i < count; ++i) levels[i] = static_cast<uint8_t>(samples[i * unit + byte] >> bit & 1u);
            decoder_.Feed(levels.data(), count);
            CapturedFrame f;
            while (decoder_.Next(f)) ready_.push_back(f);
        });
        if (!read) throw py::value_error(read.error);
        // The end may complete a frame still in the decoder. It is not moved to ready_ here: Next
        // reaches it once the queue is empty, so it still comes last.
        decoder_.End();
        ended_ = true;
    }

    CapturedFrame Next() {
        CapturedFrame out;
        for (;;) {
            // Queued frames go before those the decoder still holds, because for a session they
            // were decoded earlier.
            if (!ready_.empty()) {
                out = ready_.front();
                ready_.pop_front();
                return out;
            }
            // The decoder is asked before ended_ is tested, so frames released by End are still
            // handed out. Once it has none left and ended_ is set, further calls keep raising
            // StopIteration.
            if (decoder_.Next(out)) return out;
            if (ended_) throw py::stop_iteration();
            if (!FeedMore()) {
                // End is called once, and the loop then goes round again to collect what it
                // released instead of stopping at once.
                decoder_.End();
                ended_ = true;
            }
        }
    }
    const SamplingConfig& Config() const { return config_; }
    int64_t SamplesFed() const { return decoder_.SamplesFed(); }

private:
    // Without a channel the whole byte is the level; with one, a single bit of it is. A byte of
    // 0x02 is therefore recessive without a channel but dominant with channel 0.
    void Feed(const uint8_t* bytes, size_t count) {
        if (channel_) {
            decoder_.FeedChannel(bytes, count, *channel_);
        } else {
            decoder_.Feed(bytes, count);
        }
    }
    // The next chunk; false at the end of the capture. Ctrl-C is seen here,
    // so a capture without end (a device, a pipe) can be left.
    bool FeedMore() {
        // A nonzero result means a signal handler raised a Python exception, which is passed on.
        // The check runs before each chunk, while the interpreter lock is held.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (buffer_) {
            // The last chunk is whatever remains. A buffer of 2,500,000 bytes is fed as 1,048,576,
            // 1,048,576 and 402,848 bytes, and the next call finds a count of 0 and reports the
            // end. fed_ never passes the buffer's size, so the subtraction cannot wrap.
            const size_t count = std::min(kChunk, buffer_->Size() - fed_);
            if (count == 0) return false;
            Feed(buffer_->Data() + fed_, count);
            fed_ += count;
            return true;
        }
        if (file_ == nullptr) return false;
        size_t got = 0;
        // A pipe's writer may be another Python thread: the read waits without the interpreter lock.
        if (channel_) {
            // Straight into the decoder's own buffer: no copy on the way.
            uint8_t* space = decoder_.Space(kChunk);
            {
                py::gil_scoped_release released;
                got = std::fread(space, 1, kChunk, file_);
            }
            // Only the bytes actually read are committed, since the space asked for is a full
            // chunk and a read may return less.
            if (got != 0) decoder_.CommitChannel(got, *channel_);
        } else {
            // The scratch buffer is kept between calls, so its memory is allocated for the first
            // chunk and reused for later ones.
            scratch_.resize(kChunk);
            {
                py::gil_scoped_release released;
                got = std::fread(scratch_.data(), 1, kChunk, file_);
            }
            if (got != 0) decoder_.Feed(scratch_.data(), got);
        }
        // A short read still counts as data: its samples are decoded first, and the end or an
        // error is dealt with on a later call that reads nothing.
        if (got != 0) return true;
        const bool failed = std::ferror(file_) != 0;
        std::fclose(file_);
        file_ = nullptr;
        if (failed) throw py::value_error(fmt::format("cannot read '{}': {}", name_, std::strerror(errno)));
        return false;
    }

    CaptureDecoder decoder_;
    SamplingConfig config_;
    std::optional<uint32_t> channel_;
    std::unique_ptr<ContiguousBytes> buffer_;
    // Bytes of buffer_ already given to the decoder, and so the offset of the next chunk.
    size_t fed_ = 0;
    std::FILE* file_ = nullptr;
    std::string name_;
    std::vector<uint8_t> scratch_;
    // Filled by FromSession alone; buffers and files leave it empty and take their frames straight
    // from the decoder.
    std::deque<CapturedFrame> ready_;
    // Set once the decoder has been told that no more samples follow; after that FeedMore is not
    // called again.
    bool ended_ = false;
};

// A channel of a raw capture: a bit number of each byte.
std::optional<uint32_t> RawChannel(const py::object& channel) {
    // No channel is not the same as channel 0: the empty result makes the whole byte the level.
    if (channel.is_none()) return std::nullopt;
    return static_cast<uint32_t>(
        ValueOrRaise(cli::ParseNumber(py::str(channel).cast<std::string>(), "channel", "0 (bit 0 of each byte)", kMaxChannel)));
}

// A channel of a session: one of its names, or a bit number within its samples (0 when none is given).
uint32_t SessionChannel(const py::object& channel, const capture::SessionInfo& info) {
    if (channel.is_none()) return 0;
    const std::string text = py::str(channel).cast<std::string>();
    // Only a Python string is looked up as a name, and names win over numbers: "3" selects a
    // channel called 3 if there is one, while the integer 3 means bit 3. The position of a name in
    // the list is its bit number.
    if (py::isinstance<py::str>(channel)) {
        for (size_t i = 0; i < info.channels.size(); ++i) {
            if (info.channels[i] == text) return static_cast<uint32_t>(i);
        }
    }
    // The highest bit number allowed is bounded by both the named channels and the width of a
    // sample. Five names in one-byte samples allow up to 4, twelve names in one byte allow up to
    // 7, and a session without names allows only 0.
    const uint64_t max = std::min<uint64_t>(std::max<size_t>(info.channels.size(), 1), uint64_t{info.unitSize} * 8) - 1;
    const cli::Parsed<uint64_t> parsed = cli::ParseNumber(text, "channel", "0 (bit 0 of each sample)", max);
    // A string that is neither a name nor a valid number gets an error listing the session's
    // channels, with unnamed ones left out. A bad integer gets the number parser's own message.
    if (!parsed && py::isinstance<py::str>(channel)) {
        std::string names;
        for (const std::string& name : info.channels) {
            if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
        }
        throw py::value_error(fmt::format("channel '{}' is no channel of this session; it has {}", text, names));
    }
    return static_cast<uint32_t>(ValueOrRaise(parsed));
}

// Holds nothing but the word; the fields, bit rate and sample point are worked out from it on
// request, so they cannot disagree with it.
struct Timing {
    uint16_t word = 0;
};

// Clock cycles in one bit, by which the controller clock is divided to get the bit rate. At 16 MHz
// a divisor of 32 gives exactly 500,000 bit/s, while 48 leaves a remainder and so is not exact.
uint32_t DivisorOf(uint16_t word) { return ClocksPerBit(DecodeTimingWord(word)); }

uint16_t TimingWordOf(const py::handle& value) {
    if (py::isinstance<Timing>(value)) return value.cast<Timing>().word;
    if (py::isinstance<py::str>(value)) return ValueOrRaise(cli::ParseTimingWord(value.cast<std::string>()));
    // Any integer, however large: out of range, the tool's message for its digits.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    // PyNumber_Index returns null with a Python error set for values that are not integers, such
    // as a float, and that error is passed on.
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // 65535 is accepted here, while 65536 goes to the parser as text. A number too large for long
    // long sets overflow and raises no Python error, so it has to be tested explicitly.
    if (overflow != 0 || n < 0 || n > UINT16_MAX) {
        return ValueOrRaise(cli::ParseTimingWord(py::str(py::handle(number)).cast<std::string>()));
    }
    return static_cast<uint16_t>(n);
}

// The tool's list: every word giving bitRate exactly, else the nearest
// within the tolerance.
std::vector<Timing> WordsFor(uint32_t bitRate, uint32_t tolerancePpm) {
    // The order of the list is kept, since callers are promised the best choice first.
    std::vector<Timing> found;
    for (const cli::TimingChoice& c : cli::TimingWordsFor(bitRate, tolerancePpm).words) found.push_back({c.word});
    return found;
}

// sjw=: 1 to 4 time quanta, checked on the Python integer, however large, before any cast.
uint32_t JumpWidthOf(const py::handle& value) {
    if (!IsInteger(value)) {
        throw py::type_error(fmt::format("sjw must be an integer, not {}", Py_TYPE(value.ptr())->tp_name));
    }
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    // The comparison is made between Python integers, so a value such as 10**30 gets this range
    // message and not a failed conversion.
    if (number < py::int_(1) || number > py::int_(kMaxJumpWidth)) {
        throw py::value_error(fmt::format("sjw {} must be 1 to {} time quanta", py::str(number).cast<std::string>(),
                                          kMaxJumpWidth));
    }
    return number.cast<uint32_t>();
}

void CheckField(const char* name, uint32_t value, uint32_t max) {
    if (value > max) throw py::value_error(fmt::format("{} {} is too large (at most {})", name, value, max));
}

}  // namespace

// Ends in one of two states: either the view stays held and data_ points into the exporting
// object's memory, or the view is released and data_ points into copy_. The size is in bytes, not
// items.
ContiguousBytes::ContiguousBytes(const py::handle& object, const char* what) {
    if (PyObject_CheckBuffer(object.ptr()) == 0) {
        throw py::type_error(fmt::format("{} gives bytes, a bytearray or a memoryview, not {}", what,
                                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>()));
    }
    // This request accepts read-only and strided buffers alike, so a memoryview slice with a step
    // gets through and is dealt with below.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0) throw py::error_already_set();
    held_ = true;
    itemSize_ = static_cast<size_t>(view_.itemsize);
    size_ = static_cast<size_t>(view_.len);
    // Contiguous memory is used in place without a copy. The view stays held until destruction,
    // which also stops a bytearray from being resized while it is being read.
    if (PyBuffer_IsContiguous(&view_, 'C') != 0) {
        data_ = static_cast<const uint8_t*>(view_.buf);
        return;
    }
    copy_.resize(size_);
    // Gathers scattered items into one run: every second byte of a ten-byte object becomes five
    // adjacent bytes.
    const int copied = PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C');
    // Released before the result is checked, so that both outcomes give the view back; a
    // destructor does not run for an object whose constructor throws.
    PyBuffer_Release(&view_);
    held_ = false;
    if (copied != 0) throw py::error_already_set();
    data_ = copy_.data();
}

ContiguousBytes::~ContiguousBytes() {
    if (held_) PyBuffer_Release(&view_);
}

const char* OverloadCauseName(net::OverloadCause cause) {
    switch (cause) {
        case net::OverloadCause::LastEofBit: return "last-eof-bit";
        case net::OverloadCause::Intermission: return "intermission";
        case net::OverloadCause::DelimiterLastBit: return "delimiter-last-bit";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new cause is added without a name.
    return "?";
}

void BindDecode(py::module_& m) {
    py::class_<BusEvent>(m, "BusEvent",
                         "What the bus did after a frame, as the receiver took it: flags, delimiters, overload "
                         "frames, intermission, the idle bus.")
        .def_property_readonly("kind", [](const BusEvent& b) { return std::string(BusEventKindName(b.kind)); })
        .def_readonly("position", &BusEvent::position, "bus bit from the frame's start of frame")
        .def_readonly("sample", &BusEvent::sample)
        .def_readonly("dominant_bits", &BusEvent::bits,
                      "error or overload flag: dominant bits the bus carried from its first bit to the delimiter")
        .def_property_readonly("cause",
                               [](const BusEvent& b) -> py::object {
                                   // The cause has meaning for overload flags alone, so other
                                   // kinds of event show None instead of a misleading value.
                                   if (b.kind != BusEventKind::OverloadFlag) return py::none();
                                   return py::str(OverloadCauseName(b.cause));
                               })
        .def_property_readonly("error",
                               [](const BusEvent& b) -> py::object {
                                   if (b.kind != BusEventKind::Error) return py::none();
                                   return py::cast(b.error);
                               })
        .def("__repr__", [](const BusEvent& b) {
            return fmt::format("<BusEvent {} at bit {}>", BusEventKindName(b.kind), b.position);
        });

    // The frame property is built from the stored image whatever the verdict, so Python code
    // should look at ok before relying on it.
    py::class_<CapturedFrame>(m, "CapturedFrame", "One frame of a capture and where it lies in it.")
        .def_readonly("start_sample", &CapturedFrame::startSample)
        .def_readonly("end_sample", &CapturedFrame::endSample)
        .def_readonly("verdict", &CapturedFrame::frame, py::return_value_policy::reference_internal)
        .def_property_readonly("ok", [](const CapturedFrame& c) { return c.frame.state == DecodeState::Complete; })
        .def_property_readonly("frame", [](const CapturedFrame& c) { return Frame{c.frame.image}; })
        .def_property_readonly("error", [](const CapturedFrame& c) { return c.frame.error; })
        .def_readonly("after", &CapturedFrame::after,
                      "what the bus did from the frame's end to the next start of frame or the idle bus")
        .def("__repr__", [](const CapturedFrame& c) {
            return fmt::format("<CapturedFrame samples {}-{}: {}>", c.startSample, c.endSample,
                               py::str(py::cast(c.frame)).cast<std::string>());
        });

    // Has no constructor for Python; instances come from decode. It is its own iterator and makes
    // a single pass, so a second loop carries on where the first one stopped.
    py::class_<CaptureFrames>(m, "CaptureFrames", "The frames of a capture, decoded one at a time.")
        .def("__iter__", [](CaptureFrames& c) -> CaptureFrames& { return c; })
        .def("__next__", &CaptureFrames::Next)
        .def_property_readonly("samples_fed", &CaptureFrames::SamplesFed, "Samples read from the capture so far.")
        .def("__repr__", [](const CaptureFrames& c) {
            return fmt::format("<CaptureFrames at {} bit/s, {} samples/s, {} samples read>", c.Config().bitRate,
                               c.Config().sampleRate, c.SamplesFed());
        })
        .def_property_readonly("sample_rate", [](const CaptureFrames& c) { return c.Config().sampleRate; })
        .def_property_readonly("bitrate", [](const CaptureFrames& c) { return c.Config().bitRate; })
        .def_property_readonly("sample_point", [](const CaptureFrames& c) { return c.Config().samplePoint; });

    // Settings that do not depend on the source are checked first, before anything is opened. The
    // sample rate must be settled before CaptureFrames is built, because the configuration is
    // copied into it.
    m.def(
        "decode",
        [](const py::object& source, const py::object& bitrate, const py::object& sampleRate, double samplePoint,
           const py::object& channel, const py::object& sjw) {
            SamplingConfig config;
            config.jumpWidth = JumpWidthOf(sjw);
            config.bitRate = BitRateFrom(bitrate);
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused too.
            if (!(samplePoint > 0.0 && samplePoint < 1.0)) {
                throw py::value_error(fmt::format("sample point {} must lie inside the bit, for instance 0.875",
                                                  samplePoint));
            }
            config.samplePoint = samplePoint;
            std::optional<uint32_t> givenRate;
            if (!sampleRate.is_none()) givenRate = ValueOrRaise(cli::ParseSampleRate(py::str(sampleRate).cast<std::string>()));
            const auto checkRate = [&](uint32_t rate) {
                // Dividing the rate avoids overflow from doubling the bit rate, and gives the same
                // answer. At 500,000 bit/s, 1,000,000 samples/s passes, while 999,999 halves to
                // 499,999 and is refused.
                if (rate / kMinSamplesPerBit < config.bitRate) {
                    throw py::value_error(fmt::format("sample rate {} is below twice the bit rate {}; a capture needs at "
                                                      "least 2 samples per bit",
                                                      rate, config.bitRate));
                }
                config.sampleRate = rate;
            };
            const auto needRate = [&] {
                if (!givenRate) throw py::value_error("give the capture's sample rate with sample_rate=, for instance sample_rate=\"100M\"");
                checkRate(*givenRate);
            };

            // Strings and path objects name a file; everything else must offer a buffer. A bytes
            // object is therefore the capture itself and not a path.
            if (!py::isinstance<py::str>(source) && !py::hasattr(source, "__fspath__")) {
                if (PyObject_CheckBuffer(source.ptr()) == 0) {
                    throw py::type_error("a capture is bytes, a bytearray, a memoryview or a file path");
                }
                needRate();
                auto frames = std::make_unique<CaptureFrames>(config, RawChannel(channel));
                frames->FromBuffer(source);
                return frames;
            }
            // A file: a sigrok session when it begins as a zip archive, raw samples otherwise (as the tool reads it).
            const std::string name = PathOf(source);
            std::FILE* file = nullptr;
            std::vector<uint8_t> head(4);
            int openError = 0;
            {
                // Opening a named pipe can wait for its writer, which may be another Python
                // thread, so the interpreter lock is released here as well.
                py::gil_scoped_release released;
                file = std::fopen(name.c_str(), "rb");
                // Saved at once, because taking the interpreter lock back may change errno.
                openError = errno;
                // Shrinks head to what was read, so a file shorter than four bytes passes on no
                // made-up samples.
                if (file != nullptr) head.resize(std::fread(head.data(), 1, head.size(), file));
            }
            if (file == nullptr) throw py::value_error(fmt::format("cannot read '{}': {}", name, std::strerror(openError)));
            if (std::ferror(file) != 0) {
                // The text is taken before fclose, which may overwrite errno.
                const std::string reason = std::strerror(errno);
                std::fclose(file);
                throw py::value_error(fmt::format("cannot read '{}': {}", name, reason));
            }
            if (!capture::LooksLikeZip(head.data(), head.size())) {
                std::optional<uint32_t> bit;
                // Until FromFile takes the file over, nothing else would close it, so a bad
                // channel or sample rate has to close it before the error goes on.
                try {
                    bit = RawChannel(channel);
                    needRate();
                } catch (...) {
                    std::fclose(file);
                    throw;
                }
                auto frames = std::make_unique<CaptureFrames>(config, bit);
                // The bytes already read are handed over instead of rewinding, since a pipe cannot
                // seek back.
                frames->FromFile(file, name, head);
                return frames;
            }
            // The session reader opens the archive again by name, so this handle is no longer
            // needed.
            std::fclose(file);
            if (!capture::SigrokAvailable()) throw py::value_error(capture::kSigrokNotBuilt);
            std::unique_ptr<capture::SessionReader> reader = ValueOrRaise(capture::OpenSession(name));
            const uint32_t bit = SessionChannel(channel, reader->Info());
            // A rate given by the caller overrides the session's own. A session rate of 0, or one
            // too large for 32 bits, is not used; needRate then raises the error asking for
            // sample_rate, as none was given.
            if (givenRate) {
                checkRate(*givenRate);
            } else if (reader->Info().sampleRate != 0 && reader->Info().sampleRate <= UINT32_MAX) {
                checkRate(static_cast<uint32_t>(reader->Info().sampleRate));
            } else {
                needRate();
            }
            // No channel is passed because FromSession picks the bit out itself and feeds plain
            // levels.
            auto frames = std::make_unique<CaptureFrames>(config, std::nullopt);
            frames->FromSession(*reader, bit);
            return frames;
        },
        py::arg("source"), py::kw_only(), py::arg("bitrate"), py::arg("sample_rate") = py::none(),
        py::arg("sample_point") = kDefaultSamplePoint, py::arg("channel") = py::none(),
        py::arg("sjw") = kDefaultJumpWidth, py::keep_alive<0, 1>(),
        "Decodes a capture frame after frame, reading it as the frames are asked for. Bytes, a buffer or a raw file: "
        "one byte per sample, 0 dominant, any other byte recessive, or with channel the level in that bit of each "
        "byte. A sigrok session (.sr, told by its content): the level in channel (a number or a name, 0 by default) "
        "at the session's sample rate unless sample_rate is given. The receiver is a listen-only ISO 11898-1 node on a "
        "grid of 16 time quanta a bit, resynchronising by at most sjw quanta; each frame's after lists its error "
        "frame and what followed.");

    py::class_<Timing>(m, "Timing", "An SJA1000-layout bus timing word: BTR0 in the low byte, BTR1 in the high byte.")
        .def(py::init([](const py::object& word) { return Timing{TimingWordOf(word)}; }), py::arg("word"))
        .def_static(
            "from_fields",
            [](uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw, bool sam) {
                // These are the raw field values of the word, so 0 is accepted for sjw here,
                // unlike the sjw of decode, which starts at 1. Fields are checked in turn and the
                // first one too large is named.
                CheckField("brp", brp, kTimingBrp.max);
                CheckField("tseg1", tseg1, kTimingTseg1.max);
                CheckField("tseg2", tseg2, kTimingTseg2.max);
                CheckField("sjw", sjw, kTimingSjw.max);
                // The braces follow the order of the fields structure, with sjw second, and not
                // the order of this function's arguments.
                return Timing{EncodeTimingWord({brp, sjw, tseg1, tseg2, sam ? 1u : 0u})};
            },
            py::kw_only(), py::arg("brp"), py::arg("tseg1"), py::arg("tseg2"), py::arg("sjw") = 0,
            py::arg("sam") = false)
        .def_static(
            "for_bitrate",
            [](const py::object& bitrate, const py::object& tolerance) {
                // The tolerance is given in percent and passed on as text to be turned into parts
                // per million: 0.5 becomes 5000.
                return WordsFor(BitRateFrom(bitrate), ValueOrRaise(cli::ParseTolerancePpm(py::str(tolerance).cast<std::string>())));
            },
            py::arg("bitrate"), py::kw_only(), py::arg("tolerance") = 0.5,
            "Every timing word that gives exactly this bit rate from the 16 MHz clock, within ISO 11898-1 first, then "
            "best sample point; when none does, the words within tolerance percent of it, nearest first.")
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
            // The sample point is a fraction of the bit, so 0.875 is shown as 87.5 %.
            return fmt::format("<Timing 0x{:04X}: {} bit/s, sample point {:.1f} %>", t.word, BitRateOf(t.word),
                               SamplePointOfTimingWord(t.word) * 100.0);
        });
}

}  // namespace candev::python
