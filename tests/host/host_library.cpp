/*
 * Finds CreateCANDevice in the built library at run time and implements the port the host tests
 * hand to it. A test sets the status word and handlers first, drives the device, then compares the
 * logged block reads and writes.
 */
#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

// The module is loaded on the first call only, so a failed load is not retried. It is never
// unloaded, which keeps the returned pointer valid.
CreateFn LoadCreate() {
#if defined(_WIN32)
    static HMODULE module = LoadLibraryA("candev.dll");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "CreateCANDevice")));
#else
    static void* module = dlopen(CANDEV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateFn>(dlsym(module, "CreateCANDevice"));
#endif
}

namespace {

// Block lengths of the command codes, as the host's driver knows them.
uint32_t WordsOf(uint32_t code) {
    switch (code) {
        case 0: return 7;
        case 1: return 3;
        case 2: return 6;
        case 5: return 2;
        case 10: return 1;
        case 17: return 8;
        case 18: return 15;
        default: return 0;
    }
}

}  // namespace

int32_t HostPort::QueryStatus(uint32_t* status) {
    *status = statusWord;
    return 1;
}

int32_t HostPort::WriteBlock(uint32_t code, const uint32_t* block) {
    // Copies the words, since the block belongs to the caller. A code unknown to WordsOf is logged
    // with no words.
    writes.push_back({code, std::vector<uint32_t>(block, block + WordsOf(code))});
    return 1;
}

int32_t HostPort::ReadBlock(uint32_t code, uint32_t* block) {
    reads.push_back(code);
    auto handler = onRead.find(code);
    // Without a handler the block stays untouched.
    return handler == onRead.end() ? 1 : handler->second(block);
}

int32_t HostPort::Transfer(TransferDescriptor* descriptor) { return onTransfer ? onTransfer(*descriptor) : 1; }

}  // namespace host
