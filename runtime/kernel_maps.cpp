// Exit handlers per guest thread, SetSyscall overrides, and their mirror in the kernel's
// system-call table in low guest RAM.
#include "runtime/kernel_maps.h"

#include <cstring>

#include "runtime/ps2_runtime.h"

namespace {

void writeRamWord(uint8_t* rdram, uint32_t offset, uint32_t value) {
    std::memcpy(rdram + offset, &value, sizeof value);  // guest RAM is little-endian, as the host
}

}  // namespace

// Handlers are appended in call order, and registering the same one twice keeps both.
void PS2Runtime::addExitHandler(uint32_t threadId, uint32_t function, uint32_t argument) {
    std::lock_guard lock(kernelMapsMutex);
    exitHandlerMap[threadId].push_back({function, argument});
}

// Takes the handlers rather than copying them: the thread's entry is removed, so a second call
// returns an empty list. The caller gets its own vector and can run the handlers without the lock.
std::vector<GuestExitHandler> PS2Runtime::exitHandlers(uint32_t threadId) {
    std::lock_guard lock(kernelMapsMutex);
    std::vector<GuestExitHandler> handlers;
    const auto it = exitHandlerMap.find(threadId);
    if (it != exitHandlerMap.end()) {
        handlers = std::move(it->second);
        exitHandlerMap.erase(it);
    }
    return handlers;
}

void PS2Runtime::clearExitHandlers(uint32_t threadId) {
    std::lock_guard lock(kernelMapsMutex);
    exitHandlerMap.erase(threadId);
}

// On false, handler is left as the caller set it.
bool PS2Runtime::findSyscallOverride(int32_t number, uint32_t& handler) {
    std::lock_guard lock(kernelMapsMutex);
    const auto it = syscallOverrides.find(number);
    if (it == syscallOverrides.end()) {
        return false;
    }
    handler = it->second;
    return true;
}

// A zero handler removes the override and zeroes its table word.
void PS2Runtime::setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler) {
    std::lock_guard lock(kernelMapsMutex);
    if (handler != 0) {
        syscallOverrides[number] = handler;
    } else {
        syscallOverrides.erase(number);
    }
    uint32_t offset = 0;
    // Number 4 maps to 0x11F90 and -1 to 0x11F7C. A number outside -255..254 still gets its
    // override in the map, but no RAM word.
    if (rdram != nullptr && syscallTableWordOffset(number, offset)) {
        writeRamWord(rdram, offset, handler);
        if (handler != 0) {
            // This set records which words the mirror has written, so that a later rebuild can
            // zero them.
            kernelRamWords.insert(offset);
        } else {
            kernelRamWords.erase(offset);
        }
    }
}

void PS2Runtime::writeKernelTablesToRam(uint8_t* rdram) {
    if (rdram == nullptr) {
        return;
    }
    std::lock_guard lock(kernelMapsMutex);
    // Old words are zeroed before new ones are written; the other order would wipe words that are
    // still in use.
    for (const uint32_t offset : kernelRamWords) {
        writeRamWord(rdram, offset, 0);
    }
    kernelRamWords.clear();
    writeRamWord(rdram, kernel_maps::kTableHighWordOffset, kernel_maps::kTableHighWordValue);
    writeRamWord(rdram, kernel_maps::kTableLowWordOffset, kernel_maps::kTableLowWordValue);
    kernelRamWords.insert(kernel_maps::kTableHighWordOffset);
    kernelRamWords.insert(kernel_maps::kTableLowWordOffset);
    // The lock is held throughout, so the table can't miss an override set during the rebuild.
    for (const auto& [number, handler] : syscallOverrides) {
        uint32_t offset = 0;
        if (syscallTableWordOffset(number, offset)) {
            writeRamWord(rdram, offset, handler);
            kernelRamWords.insert(offset);
        }
    }
}
