#include "candump_writer.h"

#include <fmt/format.h>

#include "frame_notation.h"
#include "line_output.h"
#include "socketcan_frame.h"

namespace candev::traffic {

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr uint8_t kFdFlagsNibble = 0x0F;

class CandumpWriter final : public TrafficSink {
public:
    CandumpWriter(std::FILE* file, uint64_t startNs, std::string interface)
        : out_(file), startNs_(startNs), interface_(std::move(interface)) {}

    void Put(const TrafficEvent& event) override {
        const std::string frame = CandumpFrameText(event);
        if (frame.empty()) return;
        const uint64_t time = startNs_ + event.timeNs;
        const std::string line = fmt::format("({:010}.{:06}) {} {}\n", time / kNanosecondsPerSecond,
                                             time % kNanosecondsPerSecond / kNanosecondsPerMicrosecond,
                                             event.node.empty() ? std::string_view(interface_) : event.node, frame);
        out_.Write(line);
    }

    cli::Checked Finish() override { return out_.Finish(); }

private:
    LineOutput out_;
    uint64_t startNs_;
    std::string interface_;
};

}  // namespace

std::string CandumpFrameText(const TrafficEvent& event) {
    const std::optional<SocketCanFrame> f = ToSocketCan(event);
    if (!f) return {};
    const bool longId = (f->id & (kCanEffFlag | kCanErrFlag)) != 0;
    std::string text = longId ? fmt::format("{:08X}#", f->id & (kCanEffMask | kCanErrFlag))
                              : fmt::format("{:03X}#", f->id & kCanSffMask);
    if (f->fd) {
        // "##" and the flags nibble, then the data: a canfd_frame as candump prints it.
        text += fmt::format("#{:X}", f->flags & kFdFlagsNibble);
        for (uint8_t i = 0; i < f->len; ++i) cli::AppendHexByte(text, f->data[i]);
        return text;
    }
    if ((f->id & kCanRtrFlag) != 0) {
        text += 'R';
        if (f->len > 0) text += fmt::format("{:X}", f->len);
    } else {
        for (uint8_t i = 0; i < f->len; ++i) cli::AppendHexByte(text, f->data[i]);
    }
    if (f->len8Dlc != 0) text += fmt::format("_{:X}", f->len8Dlc);
    return text;
}

std::unique_ptr<TrafficSink> MakeCandumpWriter(std::FILE* file, uint64_t startNs, std::string interface) {
    return std::make_unique<CandumpWriter>(file, startNs, std::move(interface));
}

}  // namespace candev::traffic
