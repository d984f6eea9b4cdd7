#include "pcap_writer.h"

#if CANDEV_HAVE_PCAP
#include <pcap/pcap.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>

#include "output_file.h"
#include "socketcan_frame.h"
#include "synth/frame_layout.h"

namespace candev::traffic {

#if CANDEV_HAVE_PCAP

namespace {

constexpr int kLinkTypeCanSocketCan = 227;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

class PcapWriter final : public TrafficSink {
public:
    PcapWriter(pcap_t* pcap, pcap_dumper_t* dumper, uint64_t startNs, bool flushEach)
        : pcap_(pcap), dumper_(dumper), startNs_(startNs), flushEach_(flushEach) {}
    ~PcapWriter() override { Close(); }
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    void Put(const TrafficEvent& event) override {
        const std::optional<SocketCanFrame> f = ToSocketCan(event);
        if (!f || dumper_ == nullptr) return;
        const SocketCanPacket packet = PacketOf(*f);
        pcap_pkthdr header{};
        const uint64_t time = startNs_ + event.timeNs;
        header.ts.tv_sec = static_cast<time_t>(time / kNanosecondsPerSecond);
        header.ts.tv_usec = static_cast<suseconds_t>(time % kNanosecondsPerSecond);  // nanoseconds here
        header.caplen = static_cast<bpf_u_int32>(packet.size);
        header.len = static_cast<bpf_u_int32>(packet.size);
        pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, packet.bytes.data());
        if (flushEach_) pcap_dump_flush(dumper_);
    }

    cli::Checked Finish() override {
        if (dumper_ == nullptr) return cli::Succeeded();
        const bool flushed = pcap_dump_flush(dumper_) == 0;
        const bool failed = std::ferror(pcap_dump_file(dumper_)) != 0;
        const int error = errno;
        Close();
        if (!flushed || failed) return cli::Checked::Fail(std::strerror(error != 0 ? error : EIO));
        return cli::Succeeded();
    }

private:
    // The file is the caller's: flushed, never closed (pcap_dump_close would).
    void Close() {
        if (dumper_ != nullptr) pcap_dump_flush(dumper_);
        if (pcap_ != nullptr) pcap_close(pcap_);
        dumper_ = nullptr;
        pcap_ = nullptr;
    }

    pcap_t* pcap_;
    pcap_dumper_t* dumper_;
    uint64_t startNs_;
    bool flushEach_;
};

// A pcap writer that owns the file it replaces.
class PcapFileWriter final : public TrafficSink {
public:
    void Put(const TrafficEvent& event) override { writer_->Put(event); }
    cli::Checked Finish() override {
        const cli::Checked finished = writer_->Finish();
        if (!finished) {
            file_.Discard();
            return finished;
        }
        return file_.Commit();
    }
    cli::ReplacedFile file_;
    std::unique_ptr<TrafficSink> writer_;
};

}  // namespace

bool PcapAvailable() { return true; }

std::unique_ptr<TrafficSink> OpenPcapWriter(std::FILE* file, uint64_t startNs, bool flushEach, std::string& error,
                                            FrameFormats formats) {
    const auto snapLength = static_cast<int>(formats == FrameFormats::WithFd ? kCanFdFrameBytes : kCanFrameBytes);
    pcap_t* pcap = pcap_open_dead_with_tstamp_precision(kLinkTypeCanSocketCan, snapLength, PCAP_TSTAMP_PRECISION_NANO);
    if (pcap == nullptr) {
        error = "libpcap cannot make a CAN capture";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_fopen(pcap, file);
    if (dumper == nullptr) {
        error = pcap_geterr(pcap);
        pcap_close(pcap);
        return nullptr;
    }
    if (flushEach) pcap_dump_flush(dumper);  // the file header, before any packet
    return std::make_unique<PcapWriter>(pcap, dumper, startNs, flushEach);
}

std::unique_ptr<TrafficSink> OpenPcapWriter(const std::string& path, uint64_t startNs, std::string& error,
                                            FrameFormats formats) {
    auto owner = std::make_unique<PcapFileWriter>();
    if (const cli::Checked opened = owner->file_.Open(path); !opened) {
        error = opened.error;
        return nullptr;
    }
    owner->writer_ = OpenPcapWriter(owner->file_.Stream(), startNs, false, error, formats);
    if (!owner->writer_) return nullptr;
    return owner;
}

#else

bool PcapAvailable() { return false; }

std::unique_ptr<TrafficSink> OpenPcapWriter(const std::string&, uint64_t, std::string& error, FrameFormats) {
    error = kPcapNotBuilt;
    return nullptr;
}

std::unique_ptr<TrafficSink> OpenPcapWriter(std::FILE*, uint64_t, bool, std::string& error, FrameFormats) {
    error = kPcapNotBuilt;
    return nullptr;
}

#endif

}  // namespace candev::traffic
