// The host routines that stand in for the game's linked libraries. Each is a guest function:
// arguments in the guest registers of the context, the result in v0 (see stub_convention.h).
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

// X(name) for every handler of this folder that the handler-name table resolves, written as the
// guest routine is named.
#define GVR_LIBRARY_STUBS(X) \
    /* heap */ \
    X(malloc) X(memalign) X(calloc) X(realloc) X(free) \
    X(malloc_r) X(memalign_r) X(calloc_r) X(realloc_r) X(free_r) \
    X(malloc_extend_top) X(malloc_trim_r) X(__malloc_lock) X(__malloc_unlock) \
    /* process and kernel library */ \
    X(exit) X(getpid) X(ret0) X(ret1) X(reta0) X(mbtowc_r) X(sceIDC) X(sceSDC) \
    X(sceDevVif0Reset) X(sceDevVu0Reset) X(builtin_set_imask) \
    /* file-system library without input or output */ \
    X(sceFsInit) X(sceFsReset) X(stat) X(fstat) X(sceIoctl) \
    /* memory and strings */ \
    X(memcpy) X(memmove) X(memset) X(memclr) X(memcmp) X(memchr) \
    X(strcpy) X(strncpy) X(strcat) X(strncat) X(strlen) X(strcmp) X(strncmp) X(strcasecmp) \
    X(strchr) X(strrchr) X(strstr) X(rand) X(srand) \
    /* printf family */ \
    X(printf) X(printf_r) X(scePrintf) X(sprintf) X(snprintf) X(vsprintf) X(vfprintf) X(puts)

namespace ps2_stubs {
#define GVR_DECLARE_LIBRARY_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_LIBRARY_STUBS(GVR_DECLARE_LIBRARY_STUB)
#undef GVR_DECLARE_LIBRARY_STUB

// A logger stub that neither a binding thunk nor the handler-name table reaches.
void cvFsSetDefDev(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
