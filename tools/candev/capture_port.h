// A driver port inside the tool: it keeps every block the library writes and
// finishes each transmission at once, so that the tool shows the library's
// own words for a timing word or an injection instead of recomputing them.
#pragma once

#include <cstdint>
#include <vector>

#include "candev/device_port.h"

namespace candev::cli {

struct CapturedWrite {
    uint32_t code = 0;
    std::vector<uint32_t> words;
};

class CapturePort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override;
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override;
    // Command 18 reads back the last block written with its status word 0
    // (finished); command 2 the last layout written; other codes all zeros.
    int32_t ReadBlock(uint32_t code, uint32_t* block) override;
    int32_t Transfer(TransferDescriptor* descriptor) override;

    // The words of the last write under code; empty when there was none.
    std::vector<uint32_t> LastWrite(uint32_t code) const;

    std::vector<CapturedWrite> writes;
};

}  // namespace candev::cli
