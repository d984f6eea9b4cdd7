// A host as the Microsoft toolchain builds it (clang-cl, target
// i686-pc-windows-msvc, linked by lld-link against candev.lib), run under
// Wine. There is no Microsoft C run-time or Windows SDK on the build machine:
// the host uses only the candev headers, the compiler's own stddef.h and
// stdint.h, and kernel32 functions declared here, with its own entry point.
//
// It creates a device through the import library and another through
// GetProcAddress, drives operations through the table against a port of its
// own, ends the first with delete (entry 19, the scalar deleting destructor)
// and the second with Release, and prints one line per check.
#include "candev/can_device.h"
#include "candev/port_protocol.h"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

// What the compiler may call on its own without a C run-time.
int _fltused = 0;
void* __cdecl memset(void* target, int value, size_t size) {
    volatile unsigned char* p = static_cast<unsigned char*>(target);
    while (size-- != 0) *p++ = static_cast<unsigned char>(value);
    return target;
}
void* __cdecl memcpy(void* target, const void* source, size_t size) {
    volatile unsigned char* p = static_cast<unsigned char*>(target);
    const unsigned char* q = static_cast<const unsigned char*>(source);
    while (size-- != 0) *p++ = *q++;
    return target;
}
int __cdecl _purecall() { ExitProcess(90); }
}

namespace {

const unsigned long kStdOutput = static_cast<unsigned long>(-11);
unsigned int gFailures = 0;

size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void Print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(Length(text)), &written, nullptr);
}

void Check(bool good, const char* what) {
    Print(good ? "ok    " : "FAIL  ");
    Print(what);
    Print("\n");
    if (!good) ++gFailures;
}

// A driver port with a scripted instrument: status 7, a layout of 72000-sample
// segments, two waiting records, transmissions that finish at once.
class ScriptedPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override {
        ++calls;
        *status = 7;
        return 1;
    }
    int32_t WriteBlock(uint32_t code, const uint32_t* block) override {
        ++calls;
        lastWrittenCode = code;
        // The port protocol's names, as a host's driver would use them.
        if (code == candev::kCmdBusTiming) timingWord1 = block[candev::kBusTimingValueWord];
        if (code == candev::kCmdRunControl) runWord0 = block[candev::kRunEnableWord];
        if (code == candev::kCmdInjection) {
            for (uint32_t k = 0; k < candev::kInjectionWords; ++k) injection[k] = block[k];
        }
        return 1;
    }
    int32_t ReadBlock(uint32_t code, uint32_t* block) override {
        ++calls;
        if (code == 1) {
            block[0] = 0;
            block[1] = 2 * 48;
            block[2] = 0;
        } else if (code == 2) {
            const uint32_t layout[6] = {0, 72000, 0x3333330, 0x1FFF06B0, 0, 0};
            for (int k = 0; k < 6; ++k) block[k] = layout[k];
        } else if (code == candev::kCmdInjection) {
            for (uint32_t k = 0; k < candev::kInjectionWords; ++k) block[k] = injection[k];
            block[candev::kBlockStatus] = candev::kStatusFinished;
        }
        return 1;
    }
    int32_t Transfer(TransferDescriptor* d) override {
        ++calls;
        uint8_t* out = static_cast<uint8_t*>(d->buffer);
        if (d->kind == 0) {
            for (uint32_t k = 0; k < d->byteCount; ++k) out[k] = 0;
            // Record 0: standard 0x123, DLC 2, 11 22, timestamp 0x00012345
            // with its halves exchanged, as the instrument delivers it.
            const uint8_t standard[] = {0x01, 0x00, 0x45, 0x23, 0x00, 0x02, 0x24, 0x60, 0x11, 0x22};
            for (int k = 0; k < 10; ++k) out[14 + k] = standard[k];
            // Record 1: extended 0x12345678 (left-aligned big-endian), remote, DLC 0.
            const uint8_t extended[] = {0xC0, 0x91, 0xA2, 0xB3, 0xC0};
            for (int k = 0; k < 5; ++k) out[48 + 19 + k] = extended[k];
            return 5;
        }
        d->byteCount = 100000;  // a port that claims more than was asked for
        return 1;
    }

    unsigned calls = 0;
    uint32_t lastWrittenCode = 0xFFFFFFFF;
    uint32_t timingWord1 = 0;
    uint32_t runWord0 = 0;
    uint32_t injection[15] = {};
};

void Drive(ICANDevice* device, ScriptedPort& port) {
    Check(device->SetTiming(0x1C00, 100000000) == 1 && port.timingWord1 == 0x11C00,
          "SetTiming writes the timing word");
    Check(device->Start() == 1 && port.runWord0 == 0x80000000u, "Start");
    Check(device->IsStatusMask7() == 1, "IsStatusMask7");
    Check(device->GetPendingFrameCount() == 2, "GetPendingFrameCount");

    uint8_t records[2 * 48];
    Check(device->ReadFrames(records, 2) == 5, "ReadFrames hands back the port's result");
    const uint8_t* first = candev::rx_record::At(records, 0);
    const uint8_t* second = candev::rx_record::At(records, 1);
    const uint8_t* image = candev::rx_record::Image(first);
    Check(candev::frame_image::Identifier(image) == 0x123 && !candev::frame_image::IsExtended(image) &&
              candev::frame_image::DataLength(image) == 2 && candev::frame_image::Data(image)[1] == 0x22,
          "record 0: standard 0x123, data 11 22");
    Check(candev::rx_record::Timestamp(first) == 0x00012345, "record 0: timestamp");
    Check((candev::rx_record::Status(first) & candev::rx_record::kNormalised) != 0, "record 0: status bit 15");
    image = candev::rx_record::Image(second);
    Check(candev::frame_image::Identifier(image) == 0x12345678 && candev::frame_image::IsExtended(image) &&
              candev::frame_image::IsRemote(image),
          "record 1: extended remote 0x12345678");

    uint8_t frame[kFrameImageSize];
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    candev::frame_image::Build(frame, 0x1ABCDEF, true, false, 8, data);
    SendOptions options = {};
    options.repeatCount = 1;
    options.bitRate = 500000;
    Check(device->SendFrame(frame, &options) == 1 && port.lastWrittenCode == 18, "SendFrame, extended data frame");

    uint32_t length = 0;
    uint32_t count = 0;
    Check(device->GetSegmentInfo(&length, &count) != 0 && length == 72000, "GetSegmentInfo");
    static uint8_t segment[72000];
    Check(device->ReadSegment(segment, 0x3333330, 0) == 72000, "ReadSegment reports no more than it asked for");
    Check(device->Stop() != 0, "Stop");
}

}  // namespace

extern "C" void __cdecl HostMain() {
    Check(CreateCANDevice(nullptr) == nullptr, "CreateCANDevice(null) is null");

    ScriptedPort port;
    ICANDevice* device = CreateCANDevice(&port);  // through candev.lib
    Check(device != nullptr, "CreateCANDevice through the import library");
    if (device != nullptr) {
        Drive(device, port);
        const unsigned before = port.calls;
        delete device;  // entry 19 with flags 1: destroyed and freed by the DLL
        Check(port.calls == before, "delete ends the object without a port call");
    }

    void* module = LoadLibraryA("candev.dll");
    CreateCANDeviceFunction create =
        module == nullptr ? nullptr
                          : reinterpret_cast<CreateCANDeviceFunction>(GetProcAddress(module, "CreateCANDevice"));
    Check(create != nullptr, "GetProcAddress(\"CreateCANDevice\") as CreateCANDeviceFunction");
    if (create != nullptr) {
        ScriptedPort second;
        ICANDevice* other = create(&second);
        Check(other != nullptr && other->IsStatusMask3() == 1, "a device through the function pointer");
        if (other != nullptr) {
            const unsigned before = second.calls;
            other->Release();
            Check(second.calls == before, "Release ends the object without a port call");
        }
    }
    if (module != nullptr) FreeLibrary(module);
    Print(gFailures == 0 ? "host: all checks passed\n" : "host: checks failed\n");
    ExitProcess(gFailures);
}
