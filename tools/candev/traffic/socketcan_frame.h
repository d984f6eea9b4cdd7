// Frames and errors as Linux SocketCAN carries them (struct can_frame, and
// struct canfd_frame for FD frames), the common ground of the candump log
// and the pcap writers. Errors become error frames as
// receiver/socketcan_error.h makes them from the kernel's linux/can/error.h
// (classical can_frames, in FD frames too); an overload condition is a
// protocol violation of type overload at the end of frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "receiver/socketcan_error.h"
#include "synth/fd_frame.h"
#include "traffic_event.h"

namespace candev::traffic {

inline constexpr uint32_t kCanEffFlag = 0x80000000;  // extended identifier
inline constexpr uint32_t kCanRtrFlag = 0x40000000;  // remote frame
inline constexpr uint32_t kCanErrFlag = socketcan::kErrFlag;
inline constexpr uint32_t kCanEffMask = 0x1FFFFFFF;
inline constexpr uint32_t kCanSffMask = 0x000007FF;

// canfd_frame's flags (linux/can.h). Linux 6.0 and later mark every FD frame
// with CANFD_FDF, and Wireshark tells a canfd_frame from a can_frame by it.
inline constexpr uint8_t kCanFdBrs = 0x01;  // bit-rate switch
inline constexpr uint8_t kCanFdEsi = 0x02;  // error state indicator
inline constexpr uint8_t kCanFdFdf = 0x04;  // an FD frame

struct SocketCanFrame {
    uint32_t id = 0;      // identifier with the EFF, RTR and ERR flags
    uint8_t len = 0;      // payload bytes (a remote frame: its DLC up to 8; FD: 0..8, 12, 16, ..., 64)
    uint8_t len8Dlc = 0;  // a raw DLC 9..15 beside len 8 in a can_frame, else 0
    bool fd = false;      // a canfd_frame
    uint8_t flags = 0;    // a canfd_frame's: CANFD_FDF, with CANFD_BRS and CANFD_ESI as sent
    std::array<uint8_t, kFdMaxDataBytes> data{};
};

// The frame or error frame of an event; nullopt for a cut-off frame, which
// SocketCAN never delivers.
std::optional<SocketCanFrame> ToSocketCan(const TrafficEvent& event);

// struct can_frame as LINKTYPE_CAN_SOCKETCAN captures carry it: the
// identifier with its flags in network byte order, the payload length,
// padding, reserved, the raw DLC, eight data bytes.
inline constexpr size_t kCanFrameBytes = 16;
std::array<uint8_t, kCanFrameBytes> CanFramePacket(const SocketCanFrame& frame);

// struct canfd_frame the same way (CANFD_MTU): the identifier in network
// byte order, the payload length, the flags, two reserved bytes, 64 data bytes.
inline constexpr size_t kCanFdFrameBytes = 72;
std::array<uint8_t, kCanFdFrameBytes> CanFdFramePacket(const SocketCanFrame& frame);

// The packet a capture holds for the frame: a can_frame, or a canfd_frame
// for an FD frame, in the first size bytes.
struct SocketCanPacket {
    std::array<uint8_t, kCanFdFrameBytes> bytes{};
    size_t size = 0;
};
SocketCanPacket PacketOf(const SocketCanFrame& frame);

}  // namespace candev::traffic
