#include "traffic_output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "candump_writer.h"
#include "jsonl_writer.h"
#include "pcap_writer.h"

namespace candev::cli {

Parsed<TrafficFormat> ParseTrafficFormat(const std::optional<std::string>& text) {
    if (!text || *text == "text") return Parsed<TrafficFormat>::Ok(TrafficFormat::Text);
    if (*text == "candump") return Parsed<TrafficFormat>::Ok(TrafficFormat::Candump);
    if (*text == "pcap") return Parsed<TrafficFormat>::Ok(TrafficFormat::Pcap);
    if (*text == "jsonl") return Parsed<TrafficFormat>::Ok(TrafficFormat::Jsonl);
    return Parsed<TrafficFormat>::Fail(
        fmt::format("--format '{}' is not one of text, candump, pcap, jsonl", text->substr(0, 40)));
}

TrafficOutput::~TrafficOutput() {
    sink_.reset();
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

Checked TrafficOutput::Open(TrafficFormat format, const std::optional<std::string>& path) {
    if (format == TrafficFormat::Pcap) {
        if (!traffic::PcapAvailable()) return Checked::Fail(traffic::kPcapNotBuilt);
        if (!path) return Checked::Fail("pcap is binary: give the file with --output, for instance --output bus.pcap");
        std::string error;
        sink_ = traffic::OpenPcapWriter(*path, kTrafficEpochNs, error);
        if (!sink_) return Checked::Fail(fmt::format("cannot write '{}': {}", *path, error));
        path_ = fmt::format("'{}'", *path);
        return Succeeded();
    }
    if (path && *path != "-") {
        file_ = std::fopen(path->c_str(), "wb");
        if (file_ == nullptr) return Checked::Fail(fmt::format("cannot write '{}': {}", *path, std::strerror(errno)));
        owned_ = true;
        path_ = fmt::format("'{}'", *path);
    } else {
        file_ = stdout;
        path_ = "standard output";
    }
    if (format == TrafficFormat::Candump) sink_ = traffic::MakeCandumpWriter(file_, kTrafficEpochNs);
    if (format == TrafficFormat::Jsonl) sink_ = traffic::MakeJsonlWriter(file_);
    return Succeeded();
}

Checked TrafficOutput::Close() {
    const Checked finished = sink_ ? sink_->Finish() : Succeeded();
    std::string error = finished ? std::string() : finished.error;
    sink_.reset();
    if (file_ != nullptr) {
        if (std::fflush(file_) != 0 && error.empty()) error = std::strerror(errno);
        // A failed write earlier left its errno; a successful call never clears it.
        if (std::ferror(file_) != 0 && error.empty()) error = std::strerror(errno != 0 ? errno : EIO);
        if (owned_ && std::fclose(file_) != 0 && error.empty()) error = std::strerror(errno);
        owned_ = false;
        file_ = nullptr;
    }
    return error.empty() ? Succeeded() : Checked::Fail(fmt::format("cannot write {}: {}", path_, error));
}

}  // namespace candev::cli
