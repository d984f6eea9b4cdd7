#include "loaded_library.h"

#include <dlfcn.h>

#include <string>

namespace candev::bench {

namespace {

struct Loaded {
    CreateCANDeviceFunction create = nullptr;
    std::string error;
};

const Loaded& TheLibrary() {
    // Loaded once and never closed: devices made by it live until the program ends.
    static const Loaded loaded = [] {
        Loaded l;
        void* module = dlopen(CANDEV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            l.error = dlerror();
            return l;
        }
        l.create = reinterpret_cast<CreateCANDeviceFunction>(dlsym(module, "CreateCANDevice"));
        if (l.create == nullptr) l.error = std::string(CANDEV_LIBRARY_PATH) + " has no CreateCANDevice";
        return l;
    }();
    return loaded;
}

}  // namespace

CreateCANDeviceFunction LoadedCreate() { return TheLibrary().create; }
const char* LoadError() { return TheLibrary().error.c_str(); }

}  // namespace candev::bench
