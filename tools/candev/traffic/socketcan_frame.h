// Frames and errors as Linux SocketCAN carries them (struct can_frame), the
// common ground of the candump log and the pcap writers. Errors become error
// frames as receiver/socketcan_error.h makes them from the kernel's
// linux/can/error.h; an overload condition is a protocol violation of type
// overload at the end of frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "receiver/socketcan_error.h"
#include "traffic_event.h"

namespace candev::traffic {

inline constexpr uint32_t kCanEffFlag = 0x80000000;  // extended identifier
inline constexpr uint32_t kCanRtrFlag = 0x40000000;  // remote frame
inline constexpr uint32_t kCanErrFlag = socketcan::kErrFlag;
inline constexpr uint32_t kCanEffMask = 0x1FFFFFFF;
inline constexpr uint32_t kCanSffMask = 0x000007FF;

struct SocketCanFrame {
    uint32_t id = 0;      // identifier with the EFF, RTR and ERR flags
    uint8_t len = 0;      // payload bytes (a remote frame: its DLC up to 8)
    uint8_t len8Dlc = 0;  // a raw DLC 9..15 beside len 8, else 0
    std::array<uint8_t, socketcan::kErrDlc> data{};
};

// The frame or error frame of an event; nullopt for a cut-off frame, which
// SocketCAN never delivers.
std::optional<SocketCanFrame> ToSocketCan(const TrafficEvent& event);

// struct can_frame as LINKTYPE_CAN_SOCKETCAN captures carry it: the
// identifier with its flags in network byte order, the payload length,
// padding, reserved, the raw DLC, eight data bytes.
inline constexpr size_t kCanFrameBytes = 16;
std::array<uint8_t, kCanFrameBytes> CanFramePacket(const SocketCanFrame& frame);

}  // namespace candev::traffic
