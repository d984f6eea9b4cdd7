// The host's driver object. The library reaches the instrument only through
// these four calls; the host implements them and keeps the port alive for as
// long as any device object bound to it exists.
#pragma once

#include <stdint.h>

// Bulk-read request handed to IDevicePort::Transfer. Six 32-bit words on
// 32-bit targets; the port may rewrite byteCount with the bytes delivered.
struct TransferDescriptor {
    uint32_t kind;       // 0: received frame records, 1: one sample-memory segment
    void*    buffer;     // destination, owned by the host
    uint32_t byteCount;  // bytes requested; on return, bytes delivered
    uint32_t address;    // kind 1: the host's sample address
    uint32_t param;      // kind 1: the host's parameter, passed through
    uint32_t segment;    // kind 1: the segment number
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TransferDescriptor) == 24, "TransferDescriptor is six 32-bit words");
#endif

// Implemented by the host; the library only calls it. Every call returns
// nonzero for success and 0 for failure, and is complete when it returns.
// Each command code fixes the length of its block; no length is passed.
// A call must not throw, and must not release the device object that made
// it (see candev/can_device.h).
class IDevicePort {
public:
    // Fills *status with the instrument's status word.
    virtual int32_t QueryStatus(uint32_t* status) = 0;
    // Sends a block of 32-bit words under a command code.
    virtual int32_t WriteBlock(uint32_t code, const uint32_t* block) = 0;
    // Fills the caller's block with the instrument's block for a command code.
    virtual int32_t ReadBlock(uint32_t code, uint32_t* block) = 0;
    // Bulk read into the buffer the descriptor names.
    virtual int32_t Transfer(TransferDescriptor* descriptor) = 0;

protected:
    ~IDevicePort() = default;  // the library never destroys the port
};
