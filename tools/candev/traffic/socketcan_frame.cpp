#include "socketcan_frame.h"

#include <algorithm>

#include "synth/frame_layout.h"

namespace candev::traffic {

namespace {

constexpr size_t kLengthByte = 4;
constexpr size_t kFlagsByte = 5;
constexpr size_t kLen8DlcByte = 7;
constexpr size_t kDataOffset = 8;

template <size_t N>
void PutCanId(std::array<uint8_t, N>& packet, uint32_t id) {
    for (size_t i = 0; i < sizeof id; ++i) packet[i] = static_cast<uint8_t>(id >> (kBitsPerByte * (sizeof id - 1 - i)));
}

}  // namespace

std::array<uint8_t, kCanFrameBytes> CanFramePacket(const SocketCanFrame& f) {
    std::array<uint8_t, kCanFrameBytes> packet{};
    PutCanId(packet, f.id);
    packet[kLengthByte] = f.len;
    packet[kLen8DlcByte] = f.len8Dlc;
    std::copy_n(f.data.begin(), kCanFrameBytes - kDataOffset, packet.begin() + kDataOffset);
    return packet;
}

std::array<uint8_t, kCanFdFrameBytes> CanFdFramePacket(const SocketCanFrame& f) {
    std::array<uint8_t, kCanFdFrameBytes> packet{};
    PutCanId(packet, f.id);
    packet[kLengthByte] = f.len;
    packet[kFlagsByte] = f.flags;
    std::copy_n(f.data.begin(), kCanFdFrameBytes - kDataOffset, packet.begin() + kDataOffset);
    return packet;
}

SocketCanPacket PacketOf(const SocketCanFrame& f) {
    SocketCanPacket packet;
    if (f.fd) {
        packet.bytes = CanFdFramePacket(f);
        packet.size = kCanFdFrameBytes;
    } else {
        const std::array<uint8_t, kCanFrameBytes> can = CanFramePacket(f);
        std::copy(can.begin(), can.end(), packet.bytes.begin());
        packet.size = kCanFrameBytes;
    }
    return packet;
}

std::optional<SocketCanFrame> ToSocketCan(const TrafficEvent& event) {
    SocketCanFrame f;
    const uint8_t* image = event.image.data();
    const bool fd = IsFd(event);
    switch (event.kind) {
        case EventKind::CutOff: return std::nullopt;
        case EventKind::Frame: {
            if (fd) {
                const FdFrame& frame = *event.fdFrame;
                f.id = frame.identifier & (frame.extended ? kCanEffMask : kCanSffMask);
                if (frame.extended) f.id |= kCanEffFlag;
                f.fd = true;
                f.flags = static_cast<uint8_t>(kCanFdFdf | (frame.brs ? kCanFdBrs : 0) | (frame.esi ? kCanFdEsi : 0));
                f.len = static_cast<uint8_t>(frame.Length());
                std::copy_n(frame.data.begin(), f.len, f.data.begin());
                return f;
            }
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
    const bool extended = (event.decodedFields & IDE) != 0 && (fd ? event.fdFrame->extended : IsExtended(image));
    const socketcan::ErrorFrame e =
        socketcan::ErrorFrameOf(event.error, extended, event.detector == Detector::Transmitter);
    f.id = e.canId;
    f.len = socketcan::kErrDlc;
    std::copy(e.data.begin(), e.data.end(), f.data.begin());
    return f;
}

}  // namespace candev::traffic
