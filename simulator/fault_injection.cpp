/*
 * Puts a fault table in front of a port: each call is counted first, then either answered with 0
 * here or forwarded unchanged.
 */
#include "simulator/fault_injection.h"

namespace candev::sim {

void PortFaults::FailNextCalls(PortOperation op, uint32_t code, uint32_t count) {
    // QueryStatus is filed under code 0, the key its own Intercept call looks up; under another
    // code the fault would never match.
    failures_[{op, op == PortOperation::QueryStatus ? 0 : code}] = count;
}

bool PortFaults::Intercept(PortOperation op, uint32_t code) {
    ++calls_[{op, code}];
    // Returns before the lookup, so failures still pending are not used up while unplugged.
    if (unplugged_) return true;
    const auto fault = failures_.find({op, code});
    if (fault == failures_.end() || fault->second == 0) return false;
    --fault->second;
    return true;
}

uint32_t PortFaults::Calls(PortOperation op, uint32_t code) const {
    const auto found = calls_.find({op, code});
    return found == calls_.end() ? 0 : found->second;
}

int32_t FaultInjectingPort::QueryStatus(uint32_t* status) {
    if (faults_.Intercept(PortOperation::QueryStatus, 0)) {
        // A counted failure, unlike unplugging, leaves the caller's status as it was.
        if (faults_.Unplugged() && status != nullptr) *status = 0;
        return 0;
    }
    return port_.QueryStatus(status);
}

int32_t FaultInjectingPort::WriteBlock(uint32_t code, const uint32_t* block) {
    return faults_.Intercept(PortOperation::WriteBlock, code) ? 0 : port_.WriteBlock(code, block);
}

int32_t FaultInjectingPort::ReadBlock(uint32_t code, uint32_t* block) {
    return faults_.Intercept(PortOperation::ReadBlock, code) ? 0 : port_.ReadBlock(code, block);
}

int32_t FaultInjectingPort::Transfer(TransferDescriptor* descriptor) {
    const uint32_t kind = descriptor == nullptr ? 0 : descriptor->kind;
    return faults_.Intercept(PortOperation::Transfer, kind) ? 0 : port_.Transfer(descriptor);
}

}  // namespace candev::sim
