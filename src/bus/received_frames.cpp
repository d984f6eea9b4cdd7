// Received frames: the pending count and the batch read with normalisation.
// The instrument delivers each 48-byte record with the frame in the SJA1000
// receive-buffer layout; normalising turns bytes 19-31 into a frame image.
#include <cstddef>
#include <cstdint>

#include "bus/record_normaliser.h"
#include "device/can_device.h"
#include "candev/port_protocol.h"

namespace candev {

namespace {

inline constexpr uint32_t kRecordBytes = static_cast<uint32_t>(kRxRecordSize);
// The most records whose byte count still fits the descriptor's 32-bit word.
inline constexpr uint32_t kMaxRecordsPerRead = UINT32_MAX / kRecordBytes;  // 89478485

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
    if (count < kWideBatch) {
        for (uint32_t i = 0; i < count; ++i) NormaliseRecord(bytes + std::size_t{i} * kRecordBytes);
    } else {
        NormaliseRecords(bytes, count);
    }
    return result;
}

}  // namespace candev
