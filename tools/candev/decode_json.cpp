#include "decode_json.h"

#include "json_text.h"
#include "jsonl_writer.h"

namespace candev::cli {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;

const char* CauseName(net::OverloadCause cause) {
    switch (cause) {
        case net::OverloadCause::LastEofBit: return "last-eof-bit";
        case net::OverloadCause::Intermission: return "intermission";
        case net::OverloadCause::DelimiterLastBit: return "delimiter-last-bit";
    }
    return "?";
}

}  // namespace

DecodeJsonWriter::DecodeJsonWriter(std::FILE* file, const nlohmann::ordered_json& head, uint32_t sampleRate)
    : out_(file), sampleRate_(sampleRate) {
    std::string text = DumpJson(head);
    text.pop_back();  // the closing brace: the events follow
    out_.Write(text + (head.empty() ? "" : ",") + "\"events\":[\n");
}

void DecodeJsonWriter::Put(const traffic::TrafficEvent& event) {
    if (event.kind != traffic::EventKind::Overload) {
        ++frames_;
        if (event.kind != traffic::EventKind::Frame) ++errors_;
    }
    Write(traffic::TrafficEventJson(event));
}

void DecodeJsonWriter::Write(const nlohmann::ordered_json& object) {
    // Appended piece by piece: GCC 12 misreads `"," + text` at -O3 (-Wrestrict).
    std::string line = first_ ? "" : ",";
    line += DumpJson(object);
    line += '\n';
    out_.Write(line);
    first_ = false;
}

nlohmann::ordered_json BusEventJson(const BusEvent& b, uint32_t sampleRate) {
    nlohmann::ordered_json j{
        {"type", BusEventKindName(b.kind)},
        {"timeNs", static_cast<uint64_t>(static_cast<double>(b.sample) * kNanosecondsPerSecond / sampleRate)},
        {"sample", b.sample},
        {"position", b.position}};
    if (b.kind == BusEventKind::ErrorFlag || b.kind == BusEventKind::OverloadFlag) j["dominantBits"] = b.bits;
    if (b.kind == BusEventKind::OverloadFlag) j["cause"] = CauseName(b.cause);
    if (b.kind == BusEventKind::Error) {
        j["kind"] = ErrorKindName(b.error.kind);
        j["index"] = b.error.tag.index;
    }
    return j;
}

void JsonLinesFollowing::PutFollowing(const CapturedFrame& c) {
    if (!TellsMore(c)) return;
    for (const BusEvent& b : c.after) {
        std::string line = DumpJson(BusEventJson(b, sampleRate_));
        line += '\n';
        out_.Write(line);
    }
}

void DecodeJsonWriter::PutFollowing(const CapturedFrame& c) {
    if (!TellsMore(c)) return;
    for (const BusEvent& b : c.after) Write(BusEventJson(b, sampleRate_));
}

Checked DecodeJsonWriter::Finish() {
    const nlohmann::ordered_json tail{{"samples", samples_},
                                      {"frames", frames_},
                                      {"withoutError", frames_ - errors_},
                                      {"withErrorOrCutOff", errors_},
                                      {"neverIdle", neverIdle_}};
    std::string text = DumpJson(tail);
    out_.Write("]," + text.substr(1) + "\n");
    return out_.Finish();
}

void DecodeJsonWriter::SetLength(int64_t samples, bool neverIdle) {
    samples_ = samples;
    neverIdle_ = neverIdle;
}

}  // namespace candev::cli
