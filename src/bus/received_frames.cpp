// Received frames: the pending count and the batch read with normalisation.
// The instrument delivers each 48-byte record with the frame in the SJA1000
// receive-buffer layout; normalising turns bytes 19-31 into a frame image.
#include <cstddef>
#include <cstdint>

#include "bus/byte_fields.h"
#include "device/can_device.h"
#include "device/commands.h"

namespace candev {

namespace {

inline constexpr uint32_t kRecordBytes = static_cast<uint32_t>(kRxRecordSize);
// The most records whose byte count still fits the descriptor's 32-bit word.
inline constexpr uint32_t kMaxRecordsPerRead = UINT32_MAX / kRecordBytes;  // 89478485

// Command 1 read block.
inline constexpr std::size_t kPendingBytesWord = 1;  // bytes waiting
inline constexpr std::size_t kPendingRefusedWord = 2;  // nonzero: no count to be taken

// Byte positions within one record.
inline constexpr std::size_t kExchangedWordOffset = 14;  // 32-bit word, 16-bit halves arrive exchanged
inline constexpr std::size_t kInfoOffset = 19;           // frame info byte, first byte of the frame image
inline constexpr std::size_t kIdentifierOffset = 20;
inline constexpr std::size_t kFlagsWordOffset = 38;  // 16-bit little-endian word

inline constexpr unsigned kInfoExtendedBit = 7;  // the info byte's extended-frame bit
inline constexpr uint32_t kUpperHalf = 0xFFFF0000;
inline constexpr uint16_t kFlagsNormalised = 0x8000;  // set on every record the library has read
inline constexpr unsigned kHalfWordBits = 16;
// The controller left-aligns identifiers; these low bits carry no identifier.
inline constexpr unsigned kExtendedIdentifierPadBits = 3;  // 29-bit identifier in 32 bits
inline constexpr unsigned kStandardIdentifierPadBits = 5;  // 11-bit identifier in 16 bits

constexpr uint32_t ExchangeHalves(uint32_t v) { return v << kHalfWordBits | v >> kHalfWordBits; }

// Both identifier forms are computed from one word at byte 20 and the info
// byte picks one by mask, so mixed batches cost no mispredicted branches.
// Extended: the big-endian word shifted right by 3. Standard: its high half
// shifted right by 5, with bytes 22-23 kept as they are. Only the
// extended-frame bit decides, never the remote bit or DLC.
void NormaliseRecord(uint8_t* record) {
    StoreLe32(record + kExchangedWordOffset, ExchangeHalves(LoadLe32(record + kExchangedWordOffset)));
    const uint32_t word = LoadLe32(record + kIdentifierOffset);
    const uint32_t bigEndian = __builtin_bswap32(word);  // the bytes read most significant first
    const uint32_t extended = bigEndian >> kExtendedIdentifierPadBits;
    const uint32_t standard = (word & kUpperHalf) | bigEndian >> (kHalfWordBits + kStandardIdentifierPadBits);
    const uint32_t pick = 0u - (uint32_t{record[kInfoOffset]} >> kInfoExtendedBit);
    StoreLe32(record + kIdentifierOffset, (extended & pick) | (standard & ~pick));
    record[kFlagsWordOffset + 1] = static_cast<uint8_t>(record[kFlagsWordOffset + 1] | kFlagsNormalised >> kBitsPerByte);
}

}  // namespace

uint32_t CCANDevice::GetPendingFrameCount() {
    uint32_t queue[kReceiveQueueWords] = {};
    if (port_->ReadBlock(kCmdReceiveQueue, queue) == 0) {
        return 0;
    }
    if (queue[kPendingRefusedWord] != 0) {
        return 0;
    }
    return queue[kPendingBytesWord] / kRecordBytes;
}

int32_t CCANDevice::ReadFrames(void* records, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    // Normalising writes count records through the pointer: a null buffer, or
    // more records than a byte count can describe, would write where no buffer is.
    if (records == nullptr || count > kMaxRecordsPerRead) {
        return 0;
    }

    TransferDescriptor descriptor{};
    descriptor.kind = kTransferRecords;
    descriptor.buffer = records;
    descriptor.byteCount = count * kRecordBytes;
    const int32_t result = port_->Transfer(&descriptor);

    // After a failed transfer the buffer holds whatever the port left there;
    // rewriting it would only disguise that as records.
    if (result == 0) {
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(records);
    for (uint32_t i = 0; i < count; ++i) {
        NormaliseRecord(bytes + std::size_t{i} * kRxRecordSize);
    }
    return result;
}

}  // namespace candev
