#include "socketcan_frame.h"

#include "synth/frame_layout.h"

namespace candev::traffic {

namespace {
constexpr size_t kLengthByte = 4;
constexpr size_t kLen8DlcByte = 7;
constexpr size_t kDataOffset = 8;
}  // namespace

std::array<uint8_t, kCanFrameBytes> CanFramePacket(const SocketCanFrame& f) {
    std::array<uint8_t, kCanFrameBytes> packet{};
    for (size_t i = 0; i < sizeof f.id; ++i) {
        packet[i] = static_cast<uint8_t>(f.id >> (kBitsPerByte * (sizeof f.id - 1 - i)));
    }
    packet[kLengthByte] = f.len;
    packet[kLen8DlcByte] = f.len8Dlc;
    for (size_t i = 0; i < f.data.size(); ++i) packet[kDataOffset + i] = f.data[i];
    return packet;
}

std::optional<SocketCanFrame> ToSocketCan(const TrafficEvent& event) {
    SocketCanFrame f;
    const uint8_t* image = event.image.data();
    switch (event.kind) {
        case EventKind::CutOff: return std::nullopt;
        case EventKind::Frame: {
            const bool extended = IsExtended(image);
            f.id = Identifier(image) & (extended ? kCanEffMask : kCanSffMask);
            if (extended) f.id |= kCanEffFlag;
            const uint32_t dlc = Dlc(image);
            f.len = static_cast<uint8_t>(dlc < kMaxDataBytes ? dlc : kMaxDataBytes);
            if (dlc > kMaxDataBytes) f.len8Dlc = static_cast<uint8_t>(dlc);
            if (IsRemote(image)) {
                f.id |= kCanRtrFlag;
            } else {
                for (uint32_t i = 0; i < DataBytesSent(image); ++i) f.data[i] = image[DataOffset(image) + i];
            }
            return f;
        }
        case EventKind::Overload:
            f.id = socketcan::kErrFlag | socketcan::kErrProt;
            f.len = socketcan::kErrDlc;
            f.data[socketcan::kTypeByte] = socketcan::kProtOverload;
            f.data[socketcan::kLocationByte] = socketcan::kLocEof;
            return f;
        case EventKind::Error: break;
    }
    // The RTR bit of an extended frame follows its IDE bit, so a frame whose
    // IDE bit was read is known to be extended there.
    const bool extended = (event.decodedFields & IDE) != 0 && IsExtended(image);
    const socketcan::ErrorFrame e =
        socketcan::ErrorFrameOf(event.error, extended, event.detector == Detector::Transmitter);
    f.id = e.canId;
    f.len = socketcan::kErrDlc;
    f.data = e.data;
    return f;
}

}  // namespace candev::traffic
