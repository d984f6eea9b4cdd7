// A driver port for tests: records every call with a copy of its block, and
// answers from a script (results, read-back words, transfer handlers).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "candev/device_port.h"

namespace candev::test {

enum class PortOp { QueryStatus, WriteBlock, ReadBlock, Transfer };

struct PortCall {
    PortOp op;
    uint32_t code = 0;             // command code; 0 for QueryStatus and Transfer
    std::vector<uint32_t> words;   // block as written / as read back; descriptor words for Transfer

    friend bool operator==(const PortCall&, const PortCall&) = default;
};

std::ostream& operator<<(std::ostream& out, const PortCall& call);

// Shorthands for expected call lists.
PortCall Write(uint32_t code, std::vector<uint32_t> words);
PortCall Read(uint32_t code, std::vector<uint32_t> words);

class RecordingPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override;
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override;
    int32_t ReadBlock(uint32_t code, uint32_t* block) override;
    int32_t Transfer(TransferDescriptor* descriptor) override;

    // Results of the coming calls, in order, whatever the operation; 1 once used up.
    std::deque<int32_t> results;
    // Status words handed out by QueryStatus, in order; nothing written once used up.
    std::deque<uint32_t> statusWords;
    // Words written into the block by the coming ReadBlock calls of a code,
    // in order; the block is left as it was once a code's queue is used up.
    std::map<uint32_t, std::deque<std::vector<uint32_t>>> readBacks;
    // Answers every ReadBlock of a code when its queue is empty; may be unset.
    std::map<uint32_t, std::function<void(uint32_t* block)>> readHandlers;
    // Runs inside Transfer before its result is taken; may be unset.
    std::function<void(TransferDescriptor&)> onTransfer;

    std::vector<PortCall> calls;
    std::vector<const uint32_t*> writePointers;  // the block pointer of each WriteBlock

    std::size_t CountOf(PortOp op, uint32_t code) const;

private:
    int32_t NextResult();
};

}  // namespace candev::test
