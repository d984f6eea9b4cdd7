#include "socketcan_frame.h"

namespace candev::traffic {

namespace {

constexpr int32_t kIdBitsInFirstByte = 8;    // ID28..ID21
constexpr int32_t kExtBitsFirstGroup = 5;    // ID17..ID13
constexpr int32_t kExtBitsSecondGroup = 13;  // through ID5

uint8_t ProtocolType(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Bit: return kProtBit;
        case ErrorKind::Form: return kProtForm;
        case ErrorKind::Stuff: return kProtStuff;
        case ErrorKind::Crc:  // no type of its own: the location tells it
        case ErrorKind::Ack:
        case ErrorKind::None: return kProtUnspecified;
    }
    return kProtUnspecified;
}

}  // namespace

uint8_t ErrorLocation(const BitTag& tag, bool extended) {
    switch (tag.flags & ~static_cast<uint32_t>(STUFF)) {
        case SOF: return kLocSof;
        case ID_BASE: return tag.index < kIdBitsInFirstByte ? kLocId28To21 : kLocId20To18;
        case SRR: return kLocSrtr;
        case IDE: return kLocIde;
        case ID_EXT:
            return tag.index < kExtBitsFirstGroup ? kLocId17To13
                   : tag.index < kExtBitsSecondGroup ? kLocId12To05
                                                     : kLocId04To00;
        case RTR: return extended ? kLocRtr : kLocSrtr;
        case R1: return kLocRes1;
        case R0: return kLocRes0;
        case DLC: return kLocDlc;
        case DATA: return kLocData;
        case CRC: return kLocCrcSeq;
        case CRC_DELIM: return kLocCrcDel;
        case ACK_SLOT: return kLocAck;
        case ACK_DELIM: return kLocAckDel;
        case EOF: return kLocEof;
        default: return kLocUnspecified;
    }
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
            f.id = kCanErrFlag | kCanErrProt;
            f.len = kCanErrDlc;
            f.data[kErrTypeByte] = kProtOverload;
            f.data[kErrLocationByte] = kLocEof;
            return f;
        case EventKind::Error: break;
    }
    // The RTR bit of an extended frame follows its IDE bit, so a frame whose
    // IDE bit was read is known to be extended there.
    const bool extended = (event.decodedFields & IDE) != 0 && IsExtended(image);
    f.id = kCanErrFlag | kCanErrProt | kCanErrBusError;
    if (event.error.kind == ErrorKind::Ack) f.id |= kCanErrAck;
    f.len = kCanErrDlc;
    f.data[kErrTypeByte] = ProtocolType(event.error.kind);
    if (event.detector == Detector::Transmitter) f.data[kErrTypeByte] |= kProtTx;
    // A CRC error is found after the ACK delimiter but lies in the CRC sequence.
    f.data[kErrLocationByte] =
        event.error.kind == ErrorKind::Crc ? kLocCrcSeq : ErrorLocation(event.error.tag, extended);
    return f;
}

}  // namespace candev::traffic
