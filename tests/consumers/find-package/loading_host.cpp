// A host that loads the library at run time, as hosts of other compilers do:
// dlopen, dlsym through CreateCANDeviceFunction, one status test, Release.
#include <dlfcn.h>
#include <stdio.h>

#include "candev/can_device.h"

namespace {

class ConnectedPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override {
        *status = 3;
        return 1;
    }
    int32_t WriteBlock(uint32_t, const uint32_t*) override { return 1; }
    int32_t ReadBlock(uint32_t, uint32_t*) override { return 1; }
    int32_t Transfer(TransferDescriptor*) override { return 1; }
};

}  // namespace

int main() {
    void* library = dlopen(CANDEV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        printf("FAIL  dlopen: %s\n", dlerror());
        return 1;
    }
    CreateCANDeviceFunction create = reinterpret_cast<CreateCANDeviceFunction>(dlsym(library, "CreateCANDevice"));
    ConnectedPort port;
    ICANDevice* device = create == nullptr ? nullptr : create(&port);
    const bool good = device != nullptr && device->IsStatusMask3() == 1 && device->IsStatusMask7() == 0;
    printf("%s  CreateCANDevice through dlsym, IsStatusMask3\n", good ? "ok  " : "FAIL");
    if (device != nullptr) device->Release();
    dlclose(library);
    return good ? 0 : 1;
}
