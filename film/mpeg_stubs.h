// The sceMpeg library routines that the film handlers replace. Each is a guest function with
// the stub convention (arguments a0 to a3, t0; result in v0).
#pragma once

#include <cstdint>
#include <vector>

#include "film/film_registry.h"

struct R5900Context;
class PS2Runtime;

// X(name) for every sceMpeg handler that the handler-name table resolves (the RAW8 picture
// routines are placeholders of the kernel's unimplemented-stub list).
#define GVR_MPEG_STUBS(X) \
    X(sceMpegInit) X(sceMpegCreate) X(sceMpegDelete) X(sceMpegReset) X(sceMpegFlush) \
    X(sceMpegClearRefBuff) X(sceMpegIsEnd) X(sceMpegIsRefBuffEmpty) X(sceMpegGetDecodeMode) \
    X(sceMpegSetDecodeMode) X(sceMpegSetImageBuff) X(sceMpegDispWidth) X(sceMpegDispHeight) \
    X(sceMpegDispCenterOffX) X(sceMpegDispCenterOffY) X(sceMpegResetDefaultPtsGap) \
    X(sceMpegSetDefaultPtsGap) X(sceMpegGetPicture) X(sceMpegAddBs) X(sceMpegDemuxPss) \
    X(sceMpegDemuxPssRing) X(sceMpegAddCallback) X(sceMpegAddStrCallback)

namespace ps2_stubs {
#define GVR_DECLARE_MPEG_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_MPEG_STUBS(GVR_DECLARE_MPEG_STUB)
#undef GVR_DECLARE_MPEG_STUB

// Runs the stream callbacks of the events one after another on the calling guest thread;
// returns only when there is none to run.
void dispatchStreamCallbacks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                             const std::vector<MpegStreamCallbackEvent>& events);
// Calls the no-data callback, then sceMpegGetPicture again; does not return.
[[noreturn]] void invokeNoDataCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t key,
                                       uint32_t func, uint32_t data);
}  // namespace ps2_stubs
