// Synthesized transmission through the loaded library: the injection blocks
// a host's port receives, word for word.
#include <cstdint>
#include <vector>

#include "host_library.h"

namespace host {
namespace {

constexpr uint32_t kInjection = 18;
constexpr std::size_t kStatusWord = 7;

class HostTransmission : public HostTest {
protected:
    // An instrument that has finished by the first read-back.
    void SetUp() override {
        HostTest::SetUp();
        port.onRead[kInjection] = [](uint32_t* block) {
            block[kStatusWord] = 0;
            return 1;
        };
    }
};

// Standard data frame 0x123, DLC 2, data 11 22.
const uint8_t kImage[13] = {0x02, 0x23, 0x01, 0x11, 0x22};

TEST_F(HostTransmission, WorkedExampleWithoutOptions) {
    EXPECT_EQ(device->SendFrame(kImage, nullptr), 1);
    const std::vector<HostPort::Written> expected = {
        {kInjection, {0x013E0312, 0x48860C48, 0x3FFED304, 0, 0, 0, 0x36, 1, 0, 0, 0, 0, 0, 0, 0}}};
    EXPECT_EQ(port.writes, expected);
    EXPECT_EQ(port.reads, std::vector<uint32_t>{kInjection});
}

TEST_F(HostTransmission, WorkedExampleWithOptionsAndSendFlag) {
    const SendOptions options = {3, 0x8400, 500000, 0, 1, 75, 10, 0, 0x1, 0x4, 0, 0x4000};
    ASSERT_EQ(device->SetSendFlag(1), 1);
    EXPECT_EQ(device->SendFrame(kImage, &options), 1);
    const std::vector<HostPort::Written> expected = {
        {kInjection, {0, 0, 0, 0, 0, 0, 0x100, 2, 0, 0, 0, 0, 0, 0, 0}},
        {kInjection,
         {0x033E00C7, 0x48860C48, 0x3FFED204, 0, 0, 0, 0x136, 1, 0x00140096, 0x00060002, 0x00080000, 0, 0, 0, 1}}};
    EXPECT_EQ(port.writes, expected);
    EXPECT_EQ(port.reads, std::vector<uint32_t>{kInjection});
}

}  // namespace
}  // namespace host
