// SocketCAN's error frames (linux/can/error.h) for the errors ISO 11898-1
// nodes detect: the error class in the identifier, the protocol violation's
// type in data[2] and its location in data[3], as Linux CAN drivers report
// bus errors, so that python-can and can-utils users read them as they would
// from a real controller. Error counters (data[6], data[7]) are left 0.
// The Python module's bus and the tool's candump and pcap writers share it.
#pragma once

#include <array>
#include <cstdint>

#include "receiver/detected_error.h"
#include "synth/frame_bits.h"

namespace candev::socketcan {

inline constexpr uint32_t kErrFlag = 0x20000000;   // CAN_ERR_FLAG: the frame is an error frame
inline constexpr uint32_t kErrMask = 0x1FFFFFFF;   // CAN_ERR_MASK: the class bits
inline constexpr uint32_t kErrProt = 0x00000008;   // CAN_ERR_PROT: protocol violation, data[2] and data[3]
inline constexpr uint32_t kErrAck = 0x00000020;    // CAN_ERR_ACK: no acknowledgement on transmission
inline constexpr uint32_t kErrBusError = 0x00000080;  // CAN_ERR_BUSERROR: a bus error
inline constexpr uint32_t kErrDlc = 8;             // CAN_ERR_DLC

// data[2], CAN_ERR_PROT_*: the type of violation.
inline constexpr uint8_t kProtUnspec = 0x00;
inline constexpr uint8_t kProtBit = 0x01;
inline constexpr uint8_t kProtForm = 0x02;
inline constexpr uint8_t kProtStuff = 0x04;
inline constexpr uint8_t kProtBit0 = 0x08;  // unable to send a dominant bit
inline constexpr uint8_t kProtBit1 = 0x10;  // unable to send a recessive bit
inline constexpr uint8_t kProtOverload = 0x20;  // bus overload
inline constexpr uint8_t kProtTx = 0x80;    // the error occurred on transmission

// data[3], CAN_ERR_PROT_LOC_*: where in the frame.
inline constexpr uint8_t kLocUnspec = 0x00;
inline constexpr uint8_t kLocSof = 0x03;
inline constexpr uint8_t kLocId28To21 = 0x02;
inline constexpr uint8_t kLocId20To18 = 0x06;
inline constexpr uint8_t kLocSrtr = 0x04;  // SRR, and RTR of a standard frame
inline constexpr uint8_t kLocIde = 0x05;
inline constexpr uint8_t kLocId17To13 = 0x07;
inline constexpr uint8_t kLocId12To05 = 0x0F;
inline constexpr uint8_t kLocId04To00 = 0x0E;
inline constexpr uint8_t kLocRtr = 0x0C;  // RTR of an extended frame
inline constexpr uint8_t kLocRes1 = 0x0D;
inline constexpr uint8_t kLocRes0 = 0x09;
inline constexpr uint8_t kLocDlc = 0x0B;
inline constexpr uint8_t kLocData = 0x0A;
inline constexpr uint8_t kLocCrcSeq = 0x08;
inline constexpr uint8_t kLocCrcDel = 0x18;
inline constexpr uint8_t kLocAck = 0x19;
inline constexpr uint8_t kLocAckDel = 0x1B;
inline constexpr uint8_t kLocEof = 0x1A;

inline constexpr size_t kTypeByte = 2;
inline constexpr size_t kLocationByte = 3;

struct ErrorFrame {
    uint32_t canId = 0;  // kErrFlag with the class bits
    std::array<uint8_t, kErrDlc> data{};

    friend bool operator==(const ErrorFrame&, const ErrorFrame&) = default;
};

// Location of a bit by its tag; extended tells an extended frame's RTR from a
// standard frame's. Identifier indices count from the field's first sent bit:
// ID_BASE carries ID28..ID18, ID_EXT ID17..ID0.
constexpr uint8_t LocationOf(const BitTag& tag, bool extended) {
    constexpr int32_t kIdBaseHighBits = 8;  // ID28..ID21
    constexpr int32_t kIdExtHighBits = 5;   // ID17..ID13
    constexpr int32_t kIdExtMidBits = 13;   // through ID05
    const uint32_t f = tag.flags;
    if ((f & SOF) != 0) return kLocSof;
    if ((f & ID_BASE) != 0) return tag.index < kIdBaseHighBits ? kLocId28To21 : kLocId20To18;
    if ((f & SRR) != 0) return kLocSrtr;
    if ((f & IDE) != 0) return kLocIde;
    if ((f & ID_EXT) != 0) {
        return tag.index < kIdExtHighBits ? kLocId17To13 : tag.index < kIdExtMidBits ? kLocId12To05 : kLocId04To00;
    }
    if ((f & RTR) != 0) return extended ? kLocRtr : kLocSrtr;
    if ((f & R1) != 0) return kLocRes1;
    if ((f & R0) != 0) return kLocRes0;
    if ((f & DLC) != 0) return kLocDlc;
    if ((f & DATA) != 0) return kLocData;
    if ((f & CRC) != 0) return kLocCrcSeq;
    if ((f & CRC_DELIM) != 0) return kLocCrcDel;
    if ((f & ACK_SLOT) != 0) return kLocAck;
    if ((f & ACK_DELIM) != 0) return kLocAckDel;
    if ((f & EOF) != 0) return kLocEof;
    return kLocUnspec;
}

inline constexpr int32_t kLevelUnknown = -1;

// The error frame for a detected error (kind not None). transmitting: the
// frame was the reporting controller's own; drivenLevel: for a bit error, the
// level the transmitter drove (0 dominant, 1 recessive), or kLevelUnknown.
// A CRC error is located in the CRC sequence, where it lies, not at the bit
// after the ACK delimiter, where it is signalled.
constexpr ErrorFrame ErrorFrameOf(const DetectedError& error, bool extended, bool transmitting,
                                  int32_t drivenLevel = kLevelUnknown) {
    ErrorFrame out;
    uint8_t type = kProtUnspec;
    uint8_t location = LocationOf(error.tag, extended);
    uint32_t errorClass = kErrProt;
    switch (error.kind) {
        case ErrorKind::None: return out;
        case ErrorKind::Stuff: type = kProtStuff; break;
        case ErrorKind::Form: type = kProtForm; break;
        case ErrorKind::Bit: type = drivenLevel == 0 ? kProtBit0 : drivenLevel == 1 ? kProtBit1 : kProtBit; break;
        case ErrorKind::Crc: location = kLocCrcSeq; break;
        case ErrorKind::Ack:
            errorClass = kErrAck;
            location = kLocAck;
            break;
    }
    out.canId = kErrFlag | kErrBusError | errorClass;
    out.data[kTypeByte] = static_cast<uint8_t>(type | (transmitting ? kProtTx : 0));
    out.data[kLocationByte] = location;
    return out;
}

}  // namespace candev::socketcan
