#include "pcapng_writer.h"

#include <array>
#include <string_view>

#include "line_output.h"
#include "socketcan_frame.h"
#include "synth/frame_layout.h"

namespace candev::traffic {

namespace {

// Block types and option codes of the pcapng format (IETF draft
// "PCAP Next Generation Dump File Format"), all little-endian here.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceDescription = 0x00000001;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionIfName = 2;
constexpr uint16_t kOptionIfTsResol = 9;
constexpr uint8_t kNanoseconds = 9;
constexpr uint16_t kLinkTypeCanSocketCan = 227;
constexpr size_t kAlign = 4;
constexpr uint32_t kHalfShift = 32;

class Block {
public:
    void U16(uint16_t v) {
        for (size_t k = 0; k < sizeof v; ++k) bytes_.push_back(static_cast<char>(v >> (kBitsPerByte * k)));
    }
    void U32(uint32_t v) {
        for (size_t k = 0; k < sizeof v; ++k) bytes_.push_back(static_cast<char>(v >> (kBitsPerByte * k)));
    }
    void Bytes(std::string_view data) {
        bytes_.append(data);
        while (bytes_.size() % kAlign != 0) bytes_.push_back('\0');
    }
    void Option(uint16_t code, std::string_view value) {
        U16(code);
        U16(static_cast<uint16_t>(value.size()));
        Bytes(value);
    }
    // The block with its type and its total length before and after.
    std::string Framed(uint32_t type) const {
        Block out;
        const auto total = static_cast<uint32_t>(bytes_.size() + 3 * sizeof(uint32_t));
        out.U32(type);
        out.U32(total);
        out.bytes_ += bytes_;
        out.U32(total);
        return out.bytes_;
    }

private:
    std::string bytes_;
};

class PcapngWriter final : public TrafficSink {
public:
    PcapngWriter(std::FILE* file, uint64_t startNs, std::vector<std::string> interfaces, FrameFormats formats)
        : out_(file), startNs_(startNs), interfaces_(std::move(interfaces)) {
        if (interfaces_.empty()) interfaces_.emplace_back("can0");
        Block section;
        section.U32(kByteOrderMagic);
        section.U16(1);  // version 1.0
        section.U16(0);
        section.U32(0xFFFFFFFF);  // section length not given
        section.U32(0xFFFFFFFF);
        out_.Write(section.Framed(kSectionHeader));
        const auto snapLength =
            static_cast<uint32_t>(formats == FrameFormats::WithFd ? kCanFdFrameBytes : kCanFrameBytes);
        for (const std::string& name : interfaces_) {
            Block idb;
            idb.U16(kLinkTypeCanSocketCan);
            idb.U16(0);
            idb.U32(snapLength);
            idb.Option(kOptionIfName, name);
            idb.Option(kOptionIfTsResol, std::string_view(reinterpret_cast<const char*>(&kNanoseconds), 1));
            idb.U16(kOptionEnd);
            idb.U16(0);
            out_.Write(idb.Framed(kInterfaceDescription));
        }
    }

    void Put(const TrafficEvent& event) override {
        const std::optional<SocketCanFrame> f = ToSocketCan(event);
        if (!f) return;
        uint32_t interface = 0;
        for (uint32_t k = 0; k < interfaces_.size(); ++k) {
            if (!event.node.empty() && interfaces_[k] == event.node) interface = k;
        }
        const SocketCanPacket packet = PacketOf(*f);
        const uint64_t time = startNs_ + event.timeNs;
        Block epb;
        epb.U32(interface);
        epb.U32(static_cast<uint32_t>(time >> kHalfShift));
        epb.U32(static_cast<uint32_t>(time));
        epb.U32(static_cast<uint32_t>(packet.size));
        epb.U32(static_cast<uint32_t>(packet.size));
        epb.Bytes(std::string_view(reinterpret_cast<const char*>(packet.bytes.data()), packet.size));
        out_.Write(epb.Framed(kEnhancedPacket));
    }

    cli::Checked Finish() override { return out_.Finish(); }

private:
    LineOutput out_;
    uint64_t startNs_;
    std::vector<std::string> interfaces_;
};

}  // namespace

std::unique_ptr<TrafficSink> MakePcapngWriter(std::FILE* file, uint64_t startNs, std::vector<std::string> interfaces,
                                              FrameFormats formats) {
    return std::make_unique<PcapngWriter>(file, startNs, std::move(interfaces), formats);
}

}  // namespace candev::traffic
