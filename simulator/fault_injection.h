// Fault injection around any driver port: calls of one operation with one
// command code that fail on purpose, and an unplugged instrument. It wraps the
// virtual instrument or a host's own IDevicePort alike, so that a host's
// error paths can be tested against its real port code.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "candev/device_port.h"

namespace candev::sim {

enum class PortOperation : uint8_t { QueryStatus, WriteBlock, ReadBlock, Transfer };

// The fault table and the count of every call. A failed call has no effect
// at all: the port behind is not called, a read leaves the block untouched.
class PortFaults {
public:
    // The next count calls of op with code fail (Transfer: code is the kind;
    // QueryStatus: any code). Replaces what was left of an earlier count.
    void FailNextCalls(PortOperation op, uint32_t code, uint32_t count);
    // Every call fails, QueryStatus writing status 0, until Plug.
    void Unplug() { unplugged_ = true; }
    void Plug() { unplugged_ = false; }
    bool Unplugged() const { return unplugged_; }

    // Counts the call; true when it is to fail.
    bool Intercept(PortOperation op, uint32_t code);
    // Every call so far of op with code, failed ones included (QueryStatus: code 0).
    uint32_t Calls(PortOperation op, uint32_t code) const;

private:
    bool unplugged_ = false;
    std::map<std::pair<PortOperation, uint32_t>, uint32_t> failures_;
    std::map<std::pair<PortOperation, uint32_t>, uint32_t> calls_;
};

// An IDevicePort that injects the faults of its table in front of another
// port, which it does not own and which must outlive it.
class FaultInjectingPort final : public IDevicePort {
public:
    explicit FaultInjectingPort(IDevicePort& port) : port_(port) {}

    int32_t QueryStatus(uint32_t* status) override;
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override;
    int32_t ReadBlock(uint32_t code, uint32_t* block) override;
    int32_t Transfer(TransferDescriptor* descriptor) override;

    PortFaults& Faults() { return faults_; }
    const PortFaults& Faults() const { return faults_; }

private:
    IDevicePort& port_;
    PortFaults faults_;
};

}  // namespace candev::sim
