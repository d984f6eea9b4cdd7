// A frame at frame level in either format of ISO 11898-1:2015, classical or
// FD: what the FD encoder reads and the FD decoder gives back, and what the
// traffic formats (candump's "##", canfd_frame records, JSON lines) carry.
// The library's 13-byte classical image stays as it is; a classical frame
// here has fd false.
#pragma once

#include <array>
#include <cstdint>

namespace candev {

inline constexpr uint32_t kFdMaxDataBytes = 64;
inline constexpr uint32_t kFdMaxDlc = 15;

// Data bytes a DLC stands for in an FD frame: 0..8, then 12, 16, 20, 24, 32, 48, 64.
constexpr uint32_t FdDataLength(uint32_t dlc) {
    constexpr std::array<uint8_t, 16> kLength{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return dlc <= kFdMaxDlc ? kLength[dlc] : kFdMaxDataBytes;
}

// The smallest DLC whose FD length holds length bytes (64 and above: 15).
constexpr uint32_t FdDlcFor(uint32_t length) {
    for (uint32_t dlc = 0; dlc < kFdMaxDlc; ++dlc) {
        if (FdDataLength(dlc) >= length) return dlc;
    }
    return kFdMaxDlc;
}

struct FdFrame {
    uint32_t identifier = 0;  // 11 bits, or 29 when extended
    bool extended = false;
    bool fd = true;       // FDF recessive; false: a classical frame
    bool remote = false;  // classical frames only: FD has no remote frames
    bool brs = false;     // bit-rate switch: the data phase at the data bit rate
    bool esi = false;     // error state indicator: the transmitter is error passive
    uint8_t dlc = 0;      // 0..15; a classical frame carries min(dlc, 8) bytes
    std::array<uint8_t, kFdMaxDataBytes> data{};

    // Bytes on the wire.
    constexpr uint32_t Length() const {
        if (!fd) return remote ? 0 : (dlc < 8 ? dlc : 8);
        return FdDataLength(dlc);
    }

    friend bool operator==(const FdFrame&, const FdFrame&) = default;
};

}  // namespace candev
