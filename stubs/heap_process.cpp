// The C library's heap and process routines and the small kernel-library and file-system
// routines that need no work on the host.
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {

namespace {

constexpr uint32_t kHeapAlignment = 16;
constexpr uint32_t kStatRecordSize = 128;
constexpr uint32_t kIoctlRequestClearWord = 1;

LoggerStub builtinSetImaskLog;
LoggerStub cvFsSetDefDevLog;

// Heap results are guest addresses, sign-extended; no runtime means no heap and the answer 0.
void heapMalloc(R5900Context* ctx, PS2Runtime* runtime, uint32_t size, uint32_t alignment) {
    setReturnS32(ctx, runtime ? static_cast<int32_t>(runtime->guestMalloc(size, alignment)) : 0);
}

void heapCalloc(R5900Context* ctx, PS2Runtime* runtime, uint32_t count, uint32_t size) {
    setReturnS32(ctx, runtime ? static_cast<int32_t>(runtime->guestCalloc(count, size, kHeapAlignment)) : 0);
}

void heapRealloc(R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t size) {
    setReturnS32(ctx,
                 runtime ? static_cast<int32_t>(runtime->guestRealloc(address, size, kHeapAlignment)) : 0);
}

void heapFree(PS2Runtime* runtime, uint32_t address) {
    if (runtime && address != 0) runtime->guestFree(address);
}

// Every path and descriptor exists, with an all-zero status record.
void zeroStatRecord(uint8_t* rdram, R5900Context* ctx) {
    const uint32_t buffer = argU32(ctx, reg::a1);
    if (!guestPointer(rdram, buffer)) {
        setReturnS32(ctx, -1);
        return;
    }
    fillGuestBytes(rdram, buffer, 0, kStatRecordSize);
    setReturnS32(ctx, 0);
}

}  // namespace

void malloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMalloc(ctx, runtime, argU32(ctx, reg::a0), kHeapAlignment);
}

void memalign(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMalloc(ctx, runtime, argU32(ctx, reg::a1), argU32(ctx, reg::a0));
}

void calloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapCalloc(ctx, runtime, argU32(ctx, reg::a0), argU32(ctx, reg::a1));
}

void realloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapRealloc(ctx, runtime, argU32(ctx, reg::a0), argU32(ctx, reg::a1));
}

void free(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { heapFree(runtime, argU32(ctx, reg::a0)); }

// The reentrant forms take their reentrancy record in a0 and ignore it.
void malloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMalloc(ctx, runtime, argU32(ctx, reg::a1), kHeapAlignment);
}

void memalign_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMalloc(ctx, runtime, argU32(ctx, reg::a2), argU32(ctx, reg::a1));
}

void calloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapCalloc(ctx, runtime, argU32(ctx, reg::a1), argU32(ctx, reg::a2));
}

void realloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapRealloc(ctx, runtime, argU32(ctx, reg::a1), argU32(ctx, reg::a2));
}

void free_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { heapFree(runtime, argU32(ctx, reg::a1)); }

void malloc_extend_top(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void malloc_trim_r(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

// The host heap has its own lock; the guest's lock calls have nothing to guard.
void __malloc_lock(uint8_t*, R5900Context*, PS2Runtime*) {}
void __malloc_unlock(uint8_t*, R5900Context*, PS2Runtime*) {}

// The status is not read and no exit handlers run: the run is asked to stop and the guest goes
// on at the return address until the scheduler stops it.
void exit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime) runtime->requestStop();
    setReturnU64(ctx, 0);
}

void getpid(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 1); }

void ret0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    returnToCaller(ctx);
}

void ret1(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 1);
    returnToCaller(ctx);
}

void reta0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, argS32(ctx, reg::a0));
    returnToCaller(ctx);
}

// Single-byte locale: each byte is its own wide character.
void mbtowc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t wide = argU32(ctx, reg::a1);
    const uint32_t string = argU32(ctx, reg::a2);
    if (string == 0 || argS32(ctx, reg::a3) <= 0) {
        setReturnU64(ctx, 0);
        return;
    }
    GuestPointer source = guestPointer(rdram, string);
    if (!source) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint8_t byte = *source.host;
    if (wide != 0) storeGuestWord(rdram, wide, byte);
    setReturnU64(ctx, byte != 0 ? 1 : 0);
}

void sceIDC(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceSDC(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceDevVif0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceDevVu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

void builtin_set_imask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    builtinSetImaskLog.report("builtin_set_imask", ctx);
}

void sceFsInit(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceFsReset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

void stat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }
void fstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }

// Only request 1 does anything: it clears the word at its argument address.
void sceIoctl(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t request = argU32(ctx, reg::a1);
    const uint32_t argument = argU32(ctx, reg::a2);
    if (request == kIoctlRequestClearWord && argument != 0) {
        setReturnS32(ctx, storeGuestWord(rdram, argument, 0) ? 0 : -1);
        return;
    }
    setReturnU64(ctx, 0);
}

void cvFsSetDefDev(uint8_t*, R5900Context* ctx, PS2Runtime*) { cvFsSetDefDevLog.report("cvFsSetDefDev", ctx); }

}  // namespace ps2_stubs
