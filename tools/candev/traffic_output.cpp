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

TrafficOutput::~TrafficOutput() { Discard(); }

Checked TrafficOutput::Open(TrafficFormat format, const std::optional<std::string>& path,
                            traffic::FrameFormats formats) {
    const bool toFile = path && *path != "-";
    if (format == TrafficFormat::Pcap) {
        if (!traffic::PcapAvailable()) return Checked::Fail(traffic::kPcapNotBuilt);
        if (!toFile && StandardOutputIsTerminal()) {
            return Checked::Fail(
                "pcap is binary: give the file with --output, for instance --output bus.pcap, or pipe it: | tshark -r -");
        }
    }
    if (toFile) {
        if (const Checked opened = replaced_.Open(*path); !opened) return opened;
        file_ = replaced_.Stream();
        owned_ = true;
        path_ = fmt::format("'{}'", *path);
    } else {
        file_ = stdout;
        path_ = "standard output";
    }
    // Through a pipe, each record is flushed whole as it is written.
    const bool live = !toFile && StandardOutputIsPipe();
    if (format == TrafficFormat::Pcap) {
        std::string error;
        sink_ = traffic::OpenPcapWriter(file_, kTrafficEpochNs, live, error, formats);
        if (!sink_) {
            Discard();
            return Checked::Fail(fmt::format("cannot write {}: {}", path_, error));
        }
    }
    if (format == TrafficFormat::Candump) sink_ = traffic::MakeCandumpWriter(file_, kTrafficEpochNs);
    if (format == TrafficFormat::Jsonl) sink_ = traffic::MakeJsonlWriter(file_);
    return Succeeded();
}

Checked TrafficOutput::Close() {
    const Checked finished = sink_ ? sink_->Finish() : Succeeded();
    std::string error = finished ? std::string() : finished.error;
    sink_.reset();
    if (file_ != nullptr && owned_) {
        if (error.empty()) {
            file_ = nullptr;
            owned_ = false;
            const Checked committed = replaced_.Commit();
            if (!committed) return committed;
        }
        Discard();
    } else if (file_ != nullptr) {
        if (std::fflush(file_) != 0 && error.empty()) error = std::strerror(errno);
        // A failed write earlier left its errno; a successful call never clears it.
        if (std::ferror(file_) != 0 && error.empty()) error = std::strerror(errno != 0 ? errno : EIO);
        file_ = nullptr;
    }
    return error.empty() ? Succeeded() : Checked::Fail(fmt::format("cannot write {}: {}", path_, error));
}

void TrafficOutput::Discard() {
    sink_.reset();
    if (owned_) replaced_.Discard();
    owned_ = false;
    file_ = nullptr;
}

}  // namespace candev::cli
