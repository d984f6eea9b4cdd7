/*
 * Answers the library's port calls from memory: each write is copied into a list, and a read
 * replays the newest write of the same code, so a read has to follow the write it should show.
 */
#include "capture_port.h"

#include <algorithm>

#include "candev/port_protocol.h"
#include "synth/injection.h"

namespace candev::cli {

int32_t CapturePort::QueryStatus(uint32_t* status) {
    *status = 0;
    return 1;
}

int32_t CapturePort::WriteBlock(uint32_t code, const uint32_t* block) {
    writes.push_back({code, std::vector<uint32_t>(block, block + BlockWords(code))});
    return 1;
}

int32_t CapturePort::ReadBlock(uint32_t code, uint32_t* block) {
    const uint32_t words = BlockWords(code);
    std::vector<uint32_t> answer = LastWrite(code);
    // Zeros stand in when nothing was written under this code, and the caller's block is filled
    // completely.
    answer.resize(words, 0);
    if (code == kCmdInjection) answer[kBlockStatus] = kStatusFinished;
    std::copy(answer.begin(), answer.end(), block);
    return 1;
}

int32_t CapturePort::Transfer(TransferDescriptor* /*descriptor*/) { return 0; }

std::vector<uint32_t> CapturePort::LastWrite(uint32_t code) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (it->code == code) return it->words;
    }
    return {};
}

}  // namespace candev::cli
