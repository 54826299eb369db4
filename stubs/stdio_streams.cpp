// The guest C library's stdio streams on host streams, and the low-level file routines, which
// forward to the kernel's file calls.
//
// The guest's fopen path goes through the guest path rules and the device roots like every other
// guest file access: guest text never names an arbitrary host file (it could otherwise create or
// truncate one). Only the modes a C library accepts are passed on, transfers stay inside guest
// memory, and at most kMaxStdioStreams streams are open at once.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kernel/file_calls.h"
#include "storage/guest_paths.h"
#include "stubs/guest_printf.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"
#include "runtime/host_ram_write.h"

namespace ps2_stubs {

namespace {

constexpr uint32_t kFormatLimit = 1024;
constexpr size_t kGuestStringLimit = 1024;

// The C library's modes: r, w or a, then optionally '+' and 'b' in either order.
bool isCMode(std::string_view mode) {
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    const std::string_view rest = mode.substr(1);
    return rest.empty() || rest == "+" || rest == "b" || rest == "+b" || rest == "b+";
}

// A guest C string read inside its window; false when the address gives no pointer or the
// string does not end before its window does.
bool readGuestString(uint8_t* rdram, uint32_t address, std::string& out) {
    const GuestPointer p = guestPointer(rdram, address);
    if (!p) return false;
    const size_t limit = std::min<size_t>(p.window, kGuestStringLimit);
    const void* end = std::memchr(p.host, 0, limit);
    if (end == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(p.host), static_cast<const uint8_t*>(end) - p.host);
    return true;
}

void reportBadHandle(const char* routine, uint32_t handle) {
    std::fprintf(stderr, "%s error: Invalid file handle 0x%x\n", routine, handle);
}

// The element count a transfer may move: all of it when size × count bytes fit in the buffer's
// window, else the whole elements that fit.
size_t boundedCount(const GuestPointer& buffer, uint32_t size, uint32_t count) {
    const uint64_t bytes = uint64_t{size} * count;
    if (bytes <= buffer.window) return count;
    return buffer.window / size;
}

// fread and fwrite share their checks and their diagnostic line.
template <bool Write>
void transfer(uint8_t* rdram, R5900Context* ctx) {
    const uint32_t address = argU32(ctx, reg::a0);
    const uint32_t size = argU32(ctx, reg::a1);
    const uint32_t count = argU32(ctx, reg::a2);
    const uint32_t handle = argU32(ctx, reg::a3);
    const GuestPointer buffer = guestPointer(rdram, address);
    std::FILE* stream = lookupStdioHandle(handle);
    if (!buffer || stream == nullptr || size == 0 || count == 0) {
        std::fprintf(stderr,
                     "%s error: Invalid arguments. Ptr: 0x%x (host ptr valid: %d), Handle: 0x%x (file valid: %d), "
                     "Size: %u, Count: %u\n",
                     Write ? "fwrite" : "fread", address, buffer ? 1 : 0, handle, stream ? 1 : 0, size, count);
        setReturnU32(ctx, 0);
        return;
    }
    const size_t n = boundedCount(buffer, size, count);
    const HostRamWrite kernelWrite(buffer.host, Write ? 0 : static_cast<size_t>(size) * n);
    const size_t done = Write ? std::fwrite(buffer.host, size, n, stream) : std::fread(buffer.host, size, n, stream);
    setReturnS32(ctx, static_cast<int32_t>(done));
}

}  // namespace

void fopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t pathAddress = argU32(ctx, reg::a0);
    const uint32_t modeAddress = argU32(ctx, reg::a1);
    std::string path, mode;
    const bool pathOk = readGuestString(rdram, pathAddress, path);
    const bool modeOk = readGuestString(rdram, modeAddress, mode);
    if (!pathOk || !modeOk) {
        std::fprintf(stderr,
                     "fopen error: Invalid address provided for path or mode. Path: 0x%x (host ptr valid: %d), "
                     "Mode: 0x%x (host ptr valid: %d)\n",
                     pathAddress, pathOk ? 1 : 0, modeAddress, modeOk ? 1 : 0);
        setReturnU32(ctx, 0);
        return;
    }
    stubLogLine("ps2_stub fopen: path='" + printableCopy(path) + "', mode='" + printableCopy(mode) + "'");

    auto refuse = [&](const char* why) {
        std::fprintf(stderr, "ps2_stub fopen error: Failed to open '%s' with mode '%s'. Error: %s\n",
                     printableCopy(path).c_str(), printableCopy(mode).c_str(), why);
        setReturnU32(ctx, 0);
    };
    if (!isCMode(mode)) return refuse("not a C stream mode");
    std::string host;
    if (!resolveGuestHostPath(path, makeGuestDeviceRoots(), host))
        return refuse("the path lies outside the guest's device folders");
    std::FILE* stream = std::fopen(host.c_str(), mode.c_str());
    if (stream == nullptr) return refuse(std::strerror(errno));
    const uint32_t handle = addStdioHandle(stream);
    if (handle == 0) {
        std::fclose(stream);
        return refuse("too many open streams");
    }
    char line[32];
    std::snprintf(line, sizeof line, "  -> handle=0x%x", handle);
    stubLogLine(line);
    setReturnS32(ctx, static_cast<int32_t>(handle));
}

void fclose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, reg::a0);
    if (handle == 0) {
        setReturnU32(ctx, 0);
        return;
    }
    std::FILE* stream = removeStdioHandle(handle);
    if (stream == nullptr) {
        std::fprintf(stderr, "ps2_stub fclose error: Invalid file handle 0x%x\n", handle);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, std::fclose(stream));
}

void fread(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer<false>(rdram, ctx); }
void fwrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer<true>(rdram, ctx); }

void fprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t handle = argU32(ctx, reg::a0);
    const uint32_t formatAddress = argU32(ctx, reg::a1);
    std::FILE* stream = lookupStdioHandle(handle);
    if (formatAddress == 0 || stream == nullptr) {
        std::fprintf(stderr,
                     "fprintf error: Invalid file handle or format address. Handle: 0x%x (file valid: %d), "
                     "Format: 0x%x\n",
                     handle, stream ? 1 : 0, formatAddress);
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    const std::string text = formatGuestPrintf(rdram, ctx, runtime, &format, 2);
    setReturnS32(ctx, std::fprintf(stream, "%s", text.c_str()));
}

void fseek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, reg::a0);
    const uint32_t whence = argU32(ctx, reg::a2);
    std::FILE* stream = lookupStdioHandle(handle);
    if (stream == nullptr) {
        reportBadHandle("fseek", handle);
        setReturnS32(ctx, -1);
        return;
    }
    if (whence > 2) {
        std::fprintf(stderr, "fseek error: Invalid whence value: %u\n", whence);
        setReturnS32(ctx, -1);
        return;
    }
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    setReturnS32(ctx, std::fseek(stream, argS32(ctx, reg::a1), kWhence[whence]));
}

void ftell(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, reg::a0);
    std::FILE* stream = lookupStdioHandle(handle);
    if (stream == nullptr) {
        reportBadHandle("ftell", handle);
        setReturnS32(ctx, -1);
        return;
    }
    const long position = std::ftell(stream);
    if (position < 0 || position > 0xFFFFFFFFL) setReturnS32(ctx, -1);
    else setReturnU32(ctx, static_cast<uint32_t>(position));
}

void fflush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, reg::a0);
    if (handle == 0) {
        setReturnS32(ctx, std::fflush(nullptr));
        return;
    }
    std::FILE* stream = lookupStdioHandle(handle);
    if (stream == nullptr) {
        reportBadHandle("fflush", handle);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, std::fflush(stream));
}

// The low-level file routines are the kernel's file calls under the C library's names.
void open(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void sceOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void close(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void sceClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void read(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void sceRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void write(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void sceWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void lseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }
void sceLseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }

}  // namespace ps2_stubs
