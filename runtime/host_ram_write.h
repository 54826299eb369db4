// A diagnostic may hold one page of guest RAM read-only (the RAM write trap). The processor's own
// stores into it are caught and let through, but the kernel cannot write into such a page: a
// read(2) into it fails with EFAULT. Host code that lets the kernel fill guest RAM (file reads
// straight into RAM) holds a HostRamWrite over the bytes for the duration; the trap opens its
// page meanwhile and reports a change afterwards. Without a trap it costs one atomic load.
#pragma once

#include <atomic>
#include <cstddef>

// Called with done = false before the write and done = true after it.
using HostRamWriteHook = void (*)(const void* begin, size_t size, bool done);
extern std::atomic<HostRamWriteHook> hostRamWriteHook;

class HostRamWrite {
public:
    HostRamWrite(const void* begin, size_t size)
        : begin_(begin), size_(size), hook_(hostRamWriteHook.load(std::memory_order_acquire)) {
        if (hook_ != nullptr) hook_(begin_, size_, false);
    }
    ~HostRamWrite() {
        if (hook_ != nullptr) hook_(begin_, size_, true);
    }
    HostRamWrite(const HostRamWrite&) = delete;
    HostRamWrite& operator=(const HostRamWrite&) = delete;

private:
    const void* begin_;
    size_t size_;
    HostRamWriteHook hook_;
};
