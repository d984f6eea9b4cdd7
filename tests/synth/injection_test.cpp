#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/injection.h"

namespace candev::test {
namespace {

// Standard data frame 0x123, DLC 2, data 11 22: stuff bits at 17 (DLC 2) and 40 (CRC 4).
const FrameImage kExample = {0x02, 0x23, 0x01, 0x11, 0x22};

struct ToggleCase {
    uint32_t mask;
    int32_t position;
};

// Tools that explain an injection need the position the toggle hit.
TEST(ApplyToggle, ReportsThePositionItInverted) {
    const std::vector<ToggleCase> cases = {{0, -1}, {0x10000, -1}, {STUFF, 17}, {CRC | STUFF, 40}, {CRC, 36},
                                           {SOF, 0}, {EOF, 55}};
    for (const ToggleCase& c : cases) {
        FrameBits f;
        BuildFrame(f, kExample.data());
        const FrameBits before = f;
        EXPECT_EQ(ApplyToggle(f, c.mask), c.position) << "mask 0x" << std::hex << c.mask;
        for (int32_t i = 0; i < f.stuffed.count; ++i) {
            const uint32_t expected = GetBit(before.stuffed, i) ^ (i == c.position ? 1u : 0u);
            ASSERT_EQ(GetBit(f.stuffed, i), expected) << "mask 0x" << std::hex << c.mask << " bit " << std::dec << i;
        }
        EXPECT_EQ(f.tags, before.tags);
    }
}

TEST(FieldMasksSelect, IgnoresStuffAndOffsetsIdExtBy11) {
    SendOptions options{};
    options.idErrorMask = uint64_t{1} << 12;  // ID_EXT index 1, identifier bit 16
    EXPECT_TRUE(FieldMasksSelect({ID_EXT, 1}, options));
    EXPECT_TRUE(FieldMasksSelect({ID_EXT | STUFF, 1}, options));
    EXPECT_FALSE(FieldMasksSelect({ID_BASE, 1}, options));
    EXPECT_FALSE(FieldMasksSelect({ID_EXT, 12}, options));
    options = {};
    options.dataErrorMask = uint64_t{1} << 63;
    EXPECT_TRUE(FieldMasksSelect({DATA, 63}, options));
    EXPECT_FALSE(FieldMasksSelect({DATA, 64}, options));  // mask bits stop at 63
    options.crcErrorMask = ~uint64_t{0};
    options.dlcErrorMask = ~uint64_t{0};
    options.idErrorMask = ~uint64_t{0};
    for (uint32_t flag : {SOF, SRR, IDE, RTR, R1, R0, CRC_DELIM, ACK_SLOT, ACK_DELIM, EOF}) {
        EXPECT_FALSE(FieldMasksSelect({flag | STUFF, 0}, options)) << "flag 0x" << std::hex << flag;
    }
}

}  // namespace
}  // namespace candev::test
