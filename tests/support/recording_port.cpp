/*
 * Logs each port operation and answers it from scripts that the test fills in. Results come from
 * one queue shared by the four operations, so they are used up in call order, whichever operation
 * comes next. Status queries and block reads are logged after the scripted words are filled in, so
 * the log shows what the caller received, while a transfer is logged before its handler can change
 * the descriptor.
 */
#include "recording_port.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

#include "candev/port_protocol.h"

namespace candev::test {

namespace {

const char* NameOf(PortOp op) {
    switch (op) {
        case PortOp::QueryStatus: return "QueryStatus";
        case PortOp::WriteBlock: return "WriteBlock";
        case PortOp::ReadBlock: return "ReadBlock";
        case PortOp::Transfer: return "Transfer";
    }
    return "?";
}

// The copy length comes from the command code, so a block that is not null must have at least that
// many readable words.
std::vector<uint32_t> CopyBlock(uint32_t code, const uint32_t* block) {
    const uint32_t n = BlockWords(code);
    return block == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(block, block + n);
}

}  // namespace

// The code prints in decimal and the words in hex, so code 3 with words 1 and 255 gives
// WriteBlock(3, {0x1, 0xff}) for a write. The stream is set back to decimal at the end.
std::ostream& operator<<(std::ostream& out, const PortCall& call) {
    out << NameOf(call.op) << "(" << call.code << ", {" << std::hex;
    for (std::size_t i = 0; i < call.words.size(); ++i) {
        out << (i ? ", " : "") << "0x" << call.words[i];
    }
    return out << std::dec << "})";
}

PortCall Write(uint32_t code, std::vector<uint32_t> words) { return {PortOp::WriteBlock, code, std::move(words)}; }
PortCall Read(uint32_t code, std::vector<uint32_t> words) { return {PortOp::ReadBlock, code, std::move(words)}; }

int32_t RecordingPort::NextResult() {
    if (results.empty()) {
        return 1;
    }
    const int32_t r = results.front();
    results.pop_front();
    return r;
}

int32_t RecordingPort::QueryStatus(uint32_t* status) {
    if (!statusWords.empty()) {
        *status = statusWords.front();
        statusWords.pop_front();
    }
    // Reads the caller's word even when no status was scripted, so the caller must have
    // initialized it.
    calls.push_back({PortOp::QueryStatus, 0, {*status}});
    return NextResult();
}

int32_t RecordingPort::WriteBlock(uint32_t code, const uint32_t* block) {
    // Kept for comparing addresses; the block itself may be gone by the time a test looks.
    writePointers.push_back(block);
    // Command 20's length belongs to the host: record the pointer only.
    calls.push_back({PortOp::WriteBlock, code, CopyBlock(code, block)});
    return NextResult();
}

int32_t RecordingPort::ReadBlock(uint32_t code, uint32_t* block) {
    auto queue = readBacks.find(code);
    if (queue != readBacks.end() && !queue->second.empty()) {
        const std::vector<uint32_t>& words = queue->second.front();
        // The scripted list sets the length, so it must fit the caller's block. A shorter list
        // leaves the remaining words as they were.
        std::copy(words.begin(), words.end(), block);
        queue->second.pop_front();
    } else if (auto handler = readHandlers.find(code); handler != readHandlers.end() && handler->second) {
        handler->second(block);
    }
    calls.push_back({PortOp::ReadBlock, code, CopyBlock(code, block)});
    return NextResult();
}

int32_t RecordingPort::Transfer(TransferDescriptor* descriptor) {
    // Recorded as the library built it, before the handler delivers or rewrites.
    const uintptr_t buffer = reinterpret_cast<uintptr_t>(descriptor->buffer);
    // The buffer address is cut to its low 32 bits, so an expected value must be cut the same way.
    calls.push_back({PortOp::Transfer,
                     0,
                     {descriptor->kind, static_cast<uint32_t>(buffer), descriptor->byteCount, descriptor->address,
                      descriptor->param, descriptor->segment}});
    // The handler may still queue the result of this very transfer.
    if (onTransfer) {
        onTransfer(*descriptor);
    }
    return NextResult();
}

// Status queries and transfers are logged with code 0, so count them with 0.
std::size_t RecordingPort::CountOf(PortOp op, uint32_t code) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const PortCall& c) { return c.op == op && c.code == code; }));
}

}  // namespace candev::test
