// Frames and errors as Linux SocketCAN carries them (struct can_frame), the
// common ground of the candump log and the pcap writers. Errors become error
// frames as the kernel's linux/can/error.h defines them: CAN_ERR_FLAG in the
// identifier with the error class bits, data length 8, protocol violations
// with their type in data[2] and their location in data[3].
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "traffic_event.h"

namespace candev::traffic {

inline constexpr uint32_t kCanEffFlag = 0x80000000;  // extended identifier
inline constexpr uint32_t kCanRtrFlag = 0x40000000;  // remote frame
inline constexpr uint32_t kCanErrFlag = 0x20000000;  // error frame
inline constexpr uint32_t kCanEffMask = 0x1FFFFFFF;
inline constexpr uint32_t kCanSffMask = 0x000007FF;

// Error classes, in the identifier of an error frame.
inline constexpr uint32_t kCanErrProt = 0x00000008;      // protocol violation, data[2..3]
inline constexpr uint32_t kCanErrAck = 0x00000020;       // no acknowledgement on transmission
inline constexpr uint32_t kCanErrBusError = 0x00000080;  // bus error
inline constexpr uint8_t kCanErrDlc = 8;

// Protocol violation types, data[2].
inline constexpr uint8_t kProtUnspecified = 0x00;
inline constexpr uint8_t kProtBit = 0x01;
inline constexpr uint8_t kProtForm = 0x02;
inline constexpr uint8_t kProtStuff = 0x04;
inline constexpr uint8_t kProtOverload = 0x20;
inline constexpr uint8_t kProtTx = 0x80;  // detected while transmitting

// Protocol violation locations, data[3].
inline constexpr uint8_t kLocUnspecified = 0x00;
inline constexpr uint8_t kLocSof = 0x03;
inline constexpr uint8_t kLocId28To21 = 0x02;
inline constexpr uint8_t kLocId20To18 = 0x06;
inline constexpr uint8_t kLocSrtr = 0x04;  // SRR; in a standard frame its RTR bit
inline constexpr uint8_t kLocIde = 0x05;
inline constexpr uint8_t kLocId17To13 = 0x07;
inline constexpr uint8_t kLocId12To05 = 0x0F;
inline constexpr uint8_t kLocId04To00 = 0x0E;
inline constexpr uint8_t kLocRtr = 0x0C;  // an extended frame's RTR bit
inline constexpr uint8_t kLocRes1 = 0x0D;
inline constexpr uint8_t kLocRes0 = 0x09;
inline constexpr uint8_t kLocDlc = 0x0B;
inline constexpr uint8_t kLocData = 0x0A;
inline constexpr uint8_t kLocCrcSeq = 0x08;
inline constexpr uint8_t kLocCrcDel = 0x18;
inline constexpr uint8_t kLocAck = 0x19;
inline constexpr uint8_t kLocAckDel = 0x1B;
inline constexpr uint8_t kLocEof = 0x1A;

inline constexpr uint8_t kErrTypeByte = 2;
inline constexpr uint8_t kErrLocationByte = 3;

struct SocketCanFrame {
    uint32_t id = 0;      // identifier with the EFF, RTR and ERR flags
    uint8_t len = 0;      // payload bytes (a remote frame: its DLC up to 8)
    uint8_t len8Dlc = 0;  // a raw DLC 9..15 beside len 8, else 0
    std::array<uint8_t, kCanErrDlc> data{};
};

// The location byte of an error at tag; extended tells an extended frame's
// RTR bit from a standard frame's.
uint8_t ErrorLocation(const BitTag& tag, bool extended);

// The frame or error frame of an event; nullopt for a cut-off frame, which
// SocketCAN never delivers.
std::optional<SocketCanFrame> ToSocketCan(const TrafficEvent& event);

}  // namespace candev::traffic
