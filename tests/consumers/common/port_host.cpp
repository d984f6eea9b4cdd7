// A host that links the library and knows only its public headers (C++14):
// a scripted port, one record read back, one frame sent, one segment read.
// Built by the add_subdirectory and the pkg-config consumers.
#include <stdio.h>
#include <string.h>

#include "candev/can_device.h"

namespace {

class ScriptedPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override {
        *status = 7;
        return 1;
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        if (code == 18) memcpy(injection, block, sizeof injection);
        return 1;
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        if (code == 1) {
            const uint32_t pending[3] = {0, 48, 0};
            memcpy(block, pending, sizeof pending);
        } else if (code == 2) {
            const uint32_t layout[6] = {0, 72000, 0x3333330, 0x1FFF06B0, 0, 0};
            memcpy(block, layout, sizeof layout);
        } else if (code == 18) {
            memcpy(block, injection, sizeof injection);
            block[7] = 0;  // finished
        }
        return 1;
    }
    int32_t Transfer(TransferDescriptor* d) override {
        if (d->kind == 0) {
            // Extended data frame 0x12345678 as the instrument delivers it:
            // the identifier left-aligned and big-endian.
            const uint8_t frame[] = {0x81, 0x91, 0xA2, 0xB3, 0xC0, 0x5A};
            memset(d->buffer, 0, d->byteCount);
            memcpy(static_cast<uint8_t*>(d->buffer) + 19, frame, sizeof frame);
        } else {
            d->byteCount = 2 * d->byteCount;  // claims more than was asked for
        }
        return 1;
    }

private:
    uint32_t injection[15] = {};
};

int failures = 0;

void Check(bool good, const char* what) {
    printf("%s  %s\n", good ? "ok  " : "FAIL", what);
    if (!good) ++failures;
}

}  // namespace

int main() {
    ScriptedPort port;
    ICANDevice* device = CreateCANDevice(&port);
    Check(device != nullptr, "CreateCANDevice");
    if (device == nullptr) return 1;
    Check(device->SetTiming(0x1C00, 100000000) == 1 && device->Start() != 0, "SetTiming and Start");
    Check(device->GetPendingFrameCount() == 1, "one record waiting");
    uint8_t record[kRxRecordSize];
    Check(device->ReadFrames(record, 1) == 1, "ReadFrames");
    const uint8_t* image = candev::rx_record::Image(record);
    Check(candev::frame_image::IsExtended(image) && candev::frame_image::Identifier(image) == 0x12345678 &&
              candev::frame_image::DataLength(image) == 1 && candev::frame_image::Data(image)[0] == 0x5A,
          "the record reads as extended 0x12345678, data 5A");
    uint8_t frame[kFrameImageSize];
    candev::frame_image::Build(frame, 0x123, false, true, 0, nullptr);
    Check(device->SendFrame(frame, nullptr) == 1, "SendFrame of a standard remote frame");
    static uint8_t segment[72000];
    Check(device->ReadSegment(segment, 0x3333330, 0) == 72000, "ReadSegment reports no more than it asked for");
    Check(device->Stop() != 0, "Stop");
    device->Release();
    return failures == 0 ? 0 : 1;
}
