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
    X(printf) X(printf_r) X(scePrintf) X(sprintf) X(snprintf) X(vsprintf) X(vfprintf) X(puts) \
    /* stdio streams and the low-level file routines */ \
    X(fopen) X(fclose) X(fread) X(fwrite) X(fprintf) X(fseek) X(ftell) X(fflush) \
    X(open) X(sceOpen) X(close) X(sceClose) X(read) X(sceRead) X(write) X(sceWrite) \
    X(lseek) X(sceLseek) \
    /* maths */ \
    X(sqrt) X(sin) X(cos) X(tan) X(atan) X(atan2) X(pow) X(exp) X(log) X(log10) X(ceil) \
    X(floor) X(fabs) X(abs) X(__kernel_sinf) X(__kernel_cosf) X(__ieee754_rem_pio2f) X(__divdi3) \
    /* VU0 vectors and matrices */ \
    X(sceVpu0Reset) X(sceVu0AddVector) X(sceVu0SubVector) X(sceVu0MulVector) \
    X(sceVu0ScaleVector) X(sceVu0ScaleVectorXYZ) X(sceVu0DivVector) X(sceVu0DivVectorXYZ) \
    X(sceVu0InterVector) X(sceVu0InterVectorXYZ) X(sceVu0ClampVector) X(sceVu0CopyVector) \
    X(sceVu0CopyVectorXYZ) X(sceVu0Normalize) X(sceVu0InnerProduct) X(sceVu0OuterProduct) \
    X(sceVu0ecossin) X(sceVu0FTOI0Vector) X(sceVu0FTOI4Vector) X(sceVu0ITOF0Vector) \
    X(sceVu0ITOF4Vector) X(sceVu0ITOF12Vector) X(sceVu0UnitMatrix) X(sceVu0CopyMatrix) \
    X(sceVu0TransposeMatrix) X(sceVu0TransMatrix) X(sceVu0InversMatrix) X(sceVu0MulMatrix) \
    X(sceVu0ApplyMatrix) X(sceVu0RotMatrix) X(sceVu0RotMatrixX) X(sceVu0RotMatrixY) \
    X(sceVu0RotMatrixZ) \
    /* VU0 camera, lighting, projection and clipping */ \
    X(sceVu0CameraMatrix) X(sceVu0ViewScreenMatrix) X(sceVu0NormalLightMatrix) \
    X(sceVu0LightColorMatrix) X(sceVu0DropShadowMatrix) X(sceVu0RotTransPers) \
    X(sceVu0RotTransPersN) X(sceVu0ClipAll) X(sceVu0ClipScreen) X(sceVu0ClipScreen3) \
    /* DMA library */ \
    X(DmaAddr) X(sceDmaGetChan) X(sceDmaReset) X(sceDmaPutEnv) X(sceDmaGetEnv) X(sceDmaPutStallAddr) \
    X(sceDmaSend) X(sceDmaSendM) X(sceDmaSendN) X(sceDmaSendI) X(sceDmaSync) X(sceDmaSyncN) \
    /* GS video mode, display, vsync, drawing environments, image transfers */ \
    X(sceGsResetGraph) X(sceGsResetPath) X(sceGsGetGParam) X(sceGsPutDispEnv) X(sceGsSetDefDispEnv) \
    X(sceGsSyncV) X(sceGsSyncVCallback) X(sceGszbufaddr) X(sceGsSetDefDrawEnv) X(sceGsSetDefDrawEnv2) \
    X(sceGsSetDefClear) X(sceGsPutDrawEnv) X(sceGsSetDefDBuff) X(sceGsSetDefDBuffDc) X(sceGsSwapDBuff) \
    X(sceGsSwapDBuffDc) X(sceGsExecLoadImage) X(sceGsExecStoreImage) X(sceGsSetDefLoadImage) \
    X(sceGsSetDefStoreImage) X(sceGsSyncPath) \
    /* GIF and VIF1 packets */ \
    X(sceGifPkInit) X(sceGifPkReset) X(sceGifPkReserve) X(sceGifPkTerminate) X(sceGifPkCnt) \
    X(sceGifPkEnd) X(sceGifPkRef) X(sceGifPkOpenGifTag) X(sceGifPkCloseGifTag) X(sceGifPkAddGsAD) \
    X(sceGifPkAddGsData) X(sceGifPkRefLoadImage) \
    X(sceVif1PkInit) X(sceVif1PkReset) X(sceVif1PkReserve) X(sceVif1PkTerminate) X(sceVif1PkCnt) \
    X(sceVif1PkEnd) X(sceVif1PkCall) X(sceVif1PkAlign) X(sceVif1PkOpenDirectCode) \
    X(sceVif1PkCloseDirectCode) X(sceVif1PkOpenGifTag) X(sceVif1PkCloseGifTag) X(sceVif1PkAddGsAD) \
    /* IPU */ \
    X(sceIpuInit) X(sceIpuRestartDMA) X(sceIpuStopDMA) X(sceIpuSync) \
    /* font */ \
    X(sceeFontInit) X(sceeFontLoadFont) X(sceeFontClose) X(sceeFontSetColour) X(sceeFontSetMode) \
    X(sceeFontSetFont) X(sceeFontSetScale) X(sceeFontGenerateString) X(sceeFontPrintfAt) \
    X(sceeFontPrintfAt2)

namespace ps2_stubs {
#define GVR_DECLARE_LIBRARY_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_LIBRARY_STUBS(GVR_DECLARE_LIBRARY_STUB)
#undef GVR_DECLARE_LIBRARY_STUB

// Logger stubs that neither a binding thunk nor the handler-name table reaches.
void cvFsSetDefDev(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Ps2SwapDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
