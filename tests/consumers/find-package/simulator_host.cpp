// A host run against the virtual instrument, built from the installed
// package: configure, start, send an extended frame built with the public
// helpers, read it back, release. It also uses the C library's EOF after the
// simulator's header.
#include "candev/can_device.h"
#include "simulator/virtual_instrument.h"

#include <cstdio>
#include <cstring>

int main() {
    candev::sim::VirtualInstrument instrument;
    ICANDevice* device = CreateCANDevice(&instrument);
    if (device == nullptr) return 1;
    int failures = 0;
    auto check = [&failures](bool good, const char* what) {
        std::printf("%s  %s\n", good ? "ok  " : "FAIL", what);
        if (!good) ++failures;
    };
    check(device->SetTiming(0x1C00, 100000000) == 1 && device->Start() == 1, "SetTiming and Start");
    check(device->SetSendFlag(1) != 0, "SetSendFlag(1)");
    const uint8_t data[3] = {0xCA, 0xFE, 0x01};
    uint8_t frame[kFrameImageSize];
    candev::frame_image::Build(frame, 0x1ABCDEF, true, false, 3, data);
    check(device->SendFrame(frame, nullptr) == 1, "SendFrame: extended 0x1ABCDEF, CA FE 01");
    uint8_t record[kRxRecordSize];
    check(device->GetPendingFrameCount() == 1 && device->ReadFrames(record, 1) == 1, "ReadFrames");
    check(std::memcmp(candev::rx_record::Image(record), frame, kFrameImageSize) == 0, "the frame round-trips");
    check(candev::rx_record::Flags(record) == 1, "the instrument's own frame");
    check(EOF == -1, "EOF is still the C library's");
    device->Stop();
    device->Release();
    return failures == 0 ? 0 : 1;
}
