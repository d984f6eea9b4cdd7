#include "jsonl_writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "candump_writer.h"
#include "field_names.h"
#include "frame_notation.h"
#include "json_text.h"
#include "line_output.h"
#include "socketcan_frame.h"
#include "synth/frame_layout.h"

namespace candev::traffic {

namespace {

using Json = nlohmann::ordered_json;

const char* TypeName(EventKind kind) {
    switch (kind) {
        case EventKind::Frame: return "frame";
        case EventKind::Error: return "error";
        case EventKind::Overload: return "overload";
        case EventKind::CutOff: return "cutoff";
    }
    return "?";
}

}  // namespace

Json FrameImageJson(const FrameImage& image) {
    const uint8_t* p = image.data();
    Json data = Json::array();
    for (uint32_t i = 0; i < DataBytesSent(p); ++i) data.push_back(p[DataOffset(p) + i]);
    return Json{{"notation", cli::FormatFrame(image)}, {"identifier", Identifier(p)}, {"extended", IsExtended(p)},
                {"remote", IsRemote(p)},               {"dlc", Dlc(p)},              {"data", data}};
}

Json FdFrameJson(const FdFrame& frame) {
    TrafficEvent event;
    event.fdFrame = frame;
    const uint32_t identifier = frame.identifier & (frame.extended ? kCanEffMask : kCanSffMask);
    if (!frame.fd) {
        // The classical frame as an image: identifier, flags, DLC, data.
        uint8_t* p = event.image.data();
        p[0] = static_cast<uint8_t>((frame.extended ? kInfoExtended : 0) | (frame.remote ? kInfoRemote : 0) |
                                    std::min<uint32_t>(frame.dlc, kFdMaxDlc));
        PutIdentifier(p, identifier, frame.extended ? kExtendedIdBytes : kStandardIdBytes);
        std::copy_n(frame.data.begin(), DataBytesSent(p), p + DataOffset(p));
        return FrameImageJson(event.image);
    }
    Json data = Json::array();
    for (uint32_t i = 0; i < frame.Length(); ++i) data.push_back(frame.data[i]);
    return Json{{"notation", CandumpFrameText(event)},
                {"identifier", identifier},
                {"extended", frame.extended},
                {"remote", false},
                {"dlc", std::min<uint32_t>(frame.dlc, kFdMaxDlc)},
                {"data", data},
                {"fd", true},
                {"brs", frame.brs},
                {"esi", frame.esi}};
}

Json TrafficEventJson(const TrafficEvent& e) {
    Json j{{"type", TypeName(e.kind)}, {"timeNs", e.timeNs}};
    if (!e.node.empty()) j["node"] = std::string(e.node);
    if (e.startSample != kNoSample) {
        j["startSample"] = e.startSample;
        j["endSample"] = e.endSample;
    }
    const bool fd = IsFd(e);
    if (e.kind == EventKind::Frame) {
        j.update(fd ? FdFrameJson(*e.fdFrame) : FrameImageJson(e.image));
        j["acknowledged"] = e.acknowledged;
        return j;
    }
    if (e.kind == EventKind::Error) {
        j["kind"] = ErrorKindName(e.error.kind);
        j["field"] = cli::FieldName(e.error.tag.flags);
        j["index"] = e.error.tag.index;
        j["stuff"] = (e.error.tag.flags & STUFF) != 0;
        j["position"] = e.error.position;
        j["flagStart"] = e.error.flagStart;
        j["detector"] = e.detector == Detector::Transmitter ? "transmitter" : "receiver";
    }
    const uint8_t* p = e.image.data();
    if ((e.decodedFields & ID_BASE) != 0 && e.kind != EventKind::Overload) {
        // The identifier is whole once the extension is in, or known standard.
        const bool extendedKnown = (e.decodedFields & IDE) != 0;
        const bool extended = fd ? e.fdFrame->extended : IsExtended(p);
        const uint32_t identifier =
            fd ? e.fdFrame->identifier & (extended ? kCanEffMask : kCanSffMask) : Identifier(p);
        if (!extendedKnown || !extended || (e.decodedFields & ID_EXT) != 0) j["identifier"] = identifier;
    }
    if (e.kind == EventKind::Overload) j.update(fd ? FdFrameJson(*e.fdFrame) : FrameImageJson(e.image));
    if (fd && e.kind != EventKind::Overload) j["fd"] = true;
    return j;
}

namespace {

// Text that goes into a JSON string as it is (printable ASCII, no quote or backslash).
bool Verbatim(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

// The most common line, a classical frame, written straight: the bytes of
// its JSON object's dump, without building the object. False (line left as
// it was) for any other event, or text that would need escaping.
bool PutClassicalFrame(const TrafficEvent& e, std::string& line) {
    if (e.kind != EventKind::Frame || e.fdFrame.has_value() || !Verbatim(e.node)) return false;
    const std::string notation = cli::FormatFrame(e.image);
    if (!Verbatim(notation)) return false;
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    const uint8_t* p = e.image.data();
    line.assign("{\"type\":\"frame\",\"timeNs\":").append(std::to_string(e.timeNs));
    if (!e.node.empty()) line.append(",\"node\":\"").append(e.node).append("\"");
    if (e.startSample != kNoSample) {
        line.append(",\"startSample\":").append(std::to_string(e.startSample));
        line.append(",\"endSample\":").append(std::to_string(e.endSample));
    }
    line.append(",\"notation\":\"").append(notation).append("\",\"identifier\":").append(std::to_string(Identifier(p)));
    line.append(",\"extended\":").append(flag(IsExtended(p))).append(",\"remote\":").append(flag(IsRemote(p)));
    line.append(",\"dlc\":").append(std::to_string(Dlc(p))).append(",\"data\":[");
    for (uint32_t i = 0; i < DataBytesSent(p); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(p[DataOffset(p) + i]);
    }
    line.append("],\"acknowledged\":").append(flag(e.acknowledged)).append("}\n");
    return true;
}

class JsonlWriter final : public TrafficSink {
public:
    explicit JsonlWriter(std::FILE* file) : out_(file) {}

    void Put(const TrafficEvent& event) override {
        if (!PutClassicalFrame(event, line_)) line_ = cli::DumpJson(TrafficEventJson(event)) + "\n";
        out_.Write(line_);
    }

    cli::Checked Finish() override { return out_.Finish(); }

private:
    LineOutput out_;
    std::string line_;  // kept: its storage serves every line
};

}  // namespace

std::unique_ptr<TrafficSink> MakeJsonlWriter(std::FILE* file) { return std::make_unique<JsonlWriter>(file); }

}  // namespace candev::traffic
