#include "decode_json.h"

#include "json_text.h"
#include "jsonl_writer.h"

namespace candev::cli {

DecodeJsonWriter::DecodeJsonWriter(std::FILE* file, const nlohmann::ordered_json& head) : out_(file) {
    std::string text = DumpJson(head);
    text.pop_back();  // the closing brace: the events follow
    out_.Write(text + (head.empty() ? "" : ",") + "\"events\":[\n");
}

void DecodeJsonWriter::Put(const traffic::TrafficEvent& event) {
    if (event.kind != traffic::EventKind::Overload) {
        ++frames_;
        if (event.kind != traffic::EventKind::Frame) ++errors_;
    }
    // Appended piece by piece: GCC 12 misreads `"," + text` at -O3 (-Wrestrict).
    std::string line = first_ ? "" : ",";
    line += DumpJson(traffic::TrafficEventJson(event));
    line += '\n';
    out_.Write(line);
    first_ = false;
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
