// candev demo: a complete session against the virtual instrument, narrated
// step by step, ending with the timing diagram of the injected frame on disk.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "candev/port_protocol.h"
#include "commands.h"
#include "describe.h"
#include "frame_notation.h"
#include "frame_report.h"
#include "json_text.h"
#include "receiver/sampled_decoder.h"
#include "candump_writer.h"
#include "instrument_log.h"
#include "render.h"
#include "sigrok_session.h"
#include "simulator/virtual_instrument.h"
#include "traffic_output.h"

namespace candev::cli {

namespace {

constexpr uint16_t kDemoTimingWord = 0x1C00;      // BRP 0, TSEG1 12, TSEG2 1: 500 kbit/s, sample point 87.5 %
constexpr uint32_t kDemoSampleRate = 10000000;    // 20 samples per bit at 500 kbit/s
constexpr uint32_t kMeasureTimeoutMs = 2000;      // ten readings 50 ms apart need about 0.5 s
constexpr int32_t kSegmentParam = 0;              // passed through to the instrument
constexpr const char* kDemoFrame = "123#1122";
constexpr const char* kPictureName = "demo-frame.svg";
constexpr const char* kSessionName = "demo-capture.sr";
constexpr const char* kLogName = "demo-bus.log";
constexpr double kPercent = 100.0;
constexpr size_t kVerdictLabelWidth = 18;

// Tells the session: as text on stdout, or gathered into steps of lines for
// one JSON object at the end.
class Narrator {
public:
    explicit Narrator(bool json) : json_(json) {
        steps_.push_back({{"step", 0}, {"title", "introduction"}, {"lines", Json::array()}});
    }
    void Say(const std::string& text) {
        if (!json_) {
            std::fputs(text.c_str(), stdout);
            return;
        }
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) steps_.back()["lines"].push_back(PathText(text.substr(at, end - at)));  // lines name the files
            at = end + 1;
        }
    }
    void Step(int number, const std::string& title) {
        if (json_) {
            steps_.push_back({{"step", number}, {"title", title}, {"lines", Json::array()}});
        } else {
            Say(fmt::format("\n{}. {}\n", number, title));
        }
    }
    void File(const std::string& kind, const std::string& path) { SetPath(files_, kind, path); }
    // Prints the JSON object, when gathering.
    void End(bool ok) const {
        if (json_) {
            std::fputs((DumpJson(Json{{"format", "candev.demo/1"}, {"steps", steps_}, {"files", files_}, {"ok", ok}}, 2) + "\n").c_str(),
                       stdout);
        }
    }

private:
    using Json = nlohmann::ordered_json;
    bool json_;
    Json steps_ = Json::array();
    Json files_ = Json::object();
};

SendOptions PlainSend() {
    SendOptions options{};
    options.repeatCount = 1;
    options.bitRate = BitRateOf(kDemoTimingWord);
    return options;
}

// Prints what every node made of the last frame the instrument put on the bus.
void TellBusVerdicts(Narrator& n, const sim::VirtualInstrument& instrument) {
    const sim::Transmission& t = instrument.Log().back();
    if (t.frames.empty()) {
        n.Say("   nothing went on the bus\n");
        return;
    }
    const sim::BusFrame& frame = t.frames.front();
    for (size_t i = 0; i < frame.nodes.size(); ++i) {
        n.Say(Labelled(fmt::format("   other node {}:", i + 1), kVerdictLabelWidth, ReceiverText(frame.nodes[i])));
    }
    n.Say(Labelled("   its receiver:", kVerdictLabelWidth, ReceiverText(frame.instrument)));
    n.Say(Labelled("   as sender:", kVerdictLabelWidth, TransmitterText(frame.transmitter)));
}

// Reads one sample-memory segment through the library and decodes it.
// The samples are appended to capture.
bool ReadAndDecodeSegment(Narrator& n, ICANDevice& device, const sim::VirtualInstrument& instrument, uint32_t segment,
                          uint32_t segmentLength, std::vector<uint8_t>& capture) {
    std::vector<uint8_t> samples(segmentLength);
    const uint32_t got = device.ReadSegment(samples.data(), instrument.SegmentAddress(segment), kSegmentParam);
    if (got == 0) {
        n.Say(fmt::format("   ReadSegment of segment {} failed\n", segment));
        return false;
    }
    const SamplingConfig config{kDemoSampleRate, BitRateOf(kDemoTimingWord), SamplePointOfTimingWord(kDemoTimingWord)};
    capture.insert(capture.end(), samples.begin(), samples.begin() + got);
    const std::vector<CapturedFrame> frames = DecodeCapture(samples.data(), got, config);
    n.Say(fmt::format("   segment {}: ReadSegment -> {} samples; decoded {} frame{}\n", segment, got, frames.size(),
                    frames.size() == 1 ? "" : "s"));
    for (const CapturedFrame& c : frames) {
        n.Say(Labelled(fmt::format("     from sample {}:", c.startSample), kVerdictLabelWidth + 4, ReceiverText(c.frame)));
    }
    return true;
}

// Creates and removes a file in folder.
Checked CheckWritable(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".candev-demo-probe";
    std::FILE* file = std::fopen(probe.string().c_str(), "wb");
    if (file == nullptr) {
        return Checked::Fail(fmt::format("cannot write in '{}': {}; give a writable folder with --dir",
                                         folder.string(), std::strerror(errno)));
    }
    std::fclose(file);
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return Succeeded();
}

// The instrument's log of the frames on its bus, as a candump log.
Checked WriteBusLog(const sim::VirtualInstrument& instrument, const std::string& path) {
    TrafficOutput output;
    const std::optional<std::string> where = path;
    if (Checked opened = output.Open(TrafficFormat::Candump, where); !opened) return opened;
    traffic::WriteInstrumentLog(instrument, output.Sink());
    return output.Close();
}

// A step of the session went wrong: valid input, no result.
int Fail(const std::string& what) { return ReportFailure(fmt::format("candev demo: {} failed\n", what), kExitNoResult); }

}  // namespace

int RunDemo(const DemoArgs& args) {
    const std::filesystem::path folder = args.directory ? std::filesystem::path(*args.directory) : ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return BadInput(fmt::format("--dir '{}' is not a folder; give an existing folder for {}", folder.string(),
                                    kPictureName));
    }
    if (const Checked writable = CheckWritable(folder); !writable) return BadInput(writable);
    Narrator n(args.json);
    const Parsed<FrameImage> parsed = ParseFrame(kDemoFrame);
    const FrameImage image = *parsed.value;

    n.Say("candev demo: a session with the virtual instrument (a simulated instrument on a\n"
        "simulated CAN bus with one other node), driven through the library as a host\n"
        "drives the real one.\n");

    n.Step(1, "Create the device object");
    sim::VirtualInstrument instrument;
    ICANDevice* device = CreateCANDevice(&instrument);
    if (device == nullptr) return Fail("CreateCANDevice");
    n.Say(fmt::format("   CreateCANDevice(&instrument) -> device\n   IsStatusMask3() = {}: connected, not configured\n",
                    device->IsStatusMask3()));

    n.Step(2, "Configure 500 kbit/s");
    const int32_t timed = device->SetTiming(kDemoTimingWord, kDemoSampleRate);
    uint32_t segmentLength = 0;
    uint32_t segmentCount = 0;
    device->GetSegmentInfo(&segmentLength, &segmentCount);
    n.Say(fmt::format("   SetTiming(0x{:04X}, {}) = {}: {} bit/s, sample point {:.1f} %\n",
                    kDemoTimingWord, kDemoSampleRate, timed, BitRateOf(kDemoTimingWord),
                    SamplePointOfTimingWord(kDemoTimingWord) * kPercent));
    n.Say(fmt::format("   GetSegmentInfo: {} segments of {} samples (360 bit times)\n", segmentCount, segmentLength));
    n.Say(fmt::format("   IsStatusMask3() = {}: connected and configured\n", device->IsStatusMask3()));
    if (timed == 0 || segmentLength == 0) return Fail("SetTiming");

    n.Step(3, "Start");
    const int32_t started = device->Start();
    const int32_t running = device->IsStatusMask7();
    const int32_t statistics = device->EnableAuxUnit();
    n.Say(fmt::format("   Start() = {}; IsStatusMask7() = {}: running\n   EnableAuxUnit() = {}: bus statistics on\n",
                    started, running, statistics));

    n.Step(4, "Measure the bit rate of the bus");
    uint32_t measured = 0;
    const int32_t measuredOk = device->MeasureBitRate(&measured, kMeasureTimeoutMs);
    n.Say(fmt::format("   MeasureBitRate(&rate, {} ms) = {}: {} bit/s\n"
                    "   (ten bit-time readings 50 ms apart; the simulated bit time jitters by 10 ns)\n",
                    kMeasureTimeoutMs, measuredOk, measured));

    n.Step(5, "Send a frame and read it back");
    const SendOptions plain = PlainSend();
    n.Say(fmt::format("   SetSendFlag(1) = {}: the instrument also receives what it sends\n", device->SetSendFlag(1)));
    n.Say(fmt::format("   SendFrame({}, repeat 1 at {} bit/s) = {}\n", kDemoFrame, plain.bitRate,
                    device->SendFrame(image.data(), &plain)));
    TellBusVerdicts(n, instrument);
    const uint32_t pending = device->GetPendingFrameCount();
    std::vector<uint8_t> records(static_cast<size_t>(pending) * kRxRecordSize);
    const int32_t read = pending == 0 ? 0 : device->ReadFrames(records.data(), pending);
    n.Say(fmt::format("   GetPendingFrameCount() = {}; ReadFrames = {}\n", pending, read));
    bool roundTrip = false;
    if (pending >= 1 && read != 0) {
        FrameImage back{};
        std::copy_n(records.begin() + rx_record::kImageOffset, kFrameImageSize, back.begin());
        roundTrip = FormatFrame(back) == kDemoFrame;
        n.Say(fmt::format("   read back {}: {}\n", FormatFrame(back),
                        roundTrip ? "the frame round-trips" : "differs from the frame sent"));
    }

    n.Step(6, "Send it again with its CRC stuff bit toggled");
    InjectionChoice toggled{PlainSend(), true};
    toggled.options.toggleMask = CRC | STUFF;
    const FrameReport report = BuildFrameReport(image, toggled, kDefaultSeed);
    for (const ChangedBit& change : report.injection->explanation.changes) {
        n.Say(fmt::format("   --toggle CRC+STUFF inverts bit {} ({}):\n"
                        "   a sixth equal bit where a stuff bit is due\n",
                        change.position, TagText(change.tag)));
    }
    n.Say(fmt::format("   SendFrame({}, toggle CRC+STUFF) = {}; what the bus made of it:\n", kDemoFrame,
                    device->SendFrame(image.data(), &toggled.options)));
    TellBusVerdicts(n, instrument);
    n.Say(fmt::format("   GetPendingFrameCount() = {}: the broken frame is not recorded\n",
                    device->GetPendingFrameCount()));

    n.Step(7, "Read the sample memory and decode it");
    const int64_t latest = instrument.LatestSegment();
    bool segmentsRead = latest >= 1;
    std::vector<uint8_t> capture;
    for (int64_t s = latest - 1; s <= latest && s >= 0; ++s) {
        segmentsRead =
            ReadAndDecodeSegment(n, *device, instrument, static_cast<uint32_t>(s), segmentLength, capture) && segmentsRead;
    }

    n.Step(8, "Stop and release");
    uint64_t transmitted = 0;
    uint64_t received = 0;
    uint32_t errors = 0;
    device->QueryAuxUnit(&transmitted, &received, &errors);
    n.Say(fmt::format("   QueryAuxUnit: {} frames transmitted, {} received, {} with an error\n", transmitted, received,
                    errors));
    const int32_t stopped = device->Stop();
    n.Say(fmt::format("   Stop() = {}; IsStatusMask7() = {}: stopped\n", stopped, device->IsStatusMask7()));
    device->Release();
    n.Say("   Release(): the device object is gone; the instrument, the host's, stays\n");

    const std::filesystem::path picture = (std::filesystem::absolute(folder, ec) / kPictureName).lexically_normal();
    if (const Checked written = WriteFile(picture.string(), RenderFrameSvg(report)); !written) return BadInput(written);
    n.Say(fmt::format("\nThe injected frame's timing diagram is in\n{}\n", picture.string()));
    n.File("svg", picture.string());
    const std::filesystem::path log = (std::filesystem::absolute(folder, ec) / kLogName).lexically_normal();
    if (const Checked logged = WriteBusLog(instrument, log.string()); !logged) return BadInput(logged);
    n.Say(fmt::format("The frames on the bus, as a candump log (can-utils, python-can), are in\n{}\n", log.string()));
    n.File("candump", log.string());
    if (capture::SigrokAvailable()) {
        const std::filesystem::path session = (std::filesystem::absolute(folder, ec) / kSessionName).lexically_normal();
        const Checked written = capture::WriteSession(session.string(), kDemoSampleRate, {"can"}, capture);
        if (!written) return BadInput(written);
        n.Say(fmt::format("The sample-memory segments, as a sigrok session (PulseView), are in\n{}\n",
                          session.string()));
        n.File("sigrok", session.string());
    }
    const bool ok = roundTrip && segmentsRead && measuredOk != 0;
    n.End(ok);
    if (!ok) return Fail("the session");
    return kExitOk;
}

}  // namespace candev::cli
