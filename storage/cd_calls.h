// The libcdvd routines the system answers: drive calls, streaming and the loose-file search.
// Each is a guest function with the stub convention (arguments a0 to a3, result in v0).
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

// X(name) for every CD handler that the handler-name table resolves.
#define GVR_CD_STUBS(X) \
    X(sceCdSync) X(sceCdSyncS) X(sceCdCallback) X(sceCdDelayThread) X(sceCdApplyNCmd) \
    X(sceCdBreak) X(sceCdChangeThreadPriority) X(sceCdInitEeCB) X(sceCdPause) X(sceCdStandby) \
    X(sceCdStop) X(sceCdStream) X(sceCdDiskReady) X(sceCdNcmdDiskReady) X(sceCdGetDiskType) \
    X(sceCdRead) X(sceCdReadChain) X(sceCdGetError) X(sceCdGetReadPos) X(sceCdSeek) \
    X(sceCdStatus) X(sceCdInit) X(sceCdMmode) X(sceCdGetToc) X(sceCdTrayReq) \
    X(sceCdIntToPos) X(sceCdPosToInt) X(sceCdReadClock) \
    X(sceCdStInit) X(sceCdStStart) X(sceCdStRead) X(sceCdStStat) X(sceCdStPause) \
    X(sceCdStResume) X(sceCdStSeek) X(sceCdStSeekF) X(sceCdStStop) \
    X(sceCdSearchFile)

namespace ps2_stubs {
#define GVR_DECLARE_CD_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_CD_STUBS(GVR_DECLARE_CD_STUB)
#undef GVR_DECLARE_CD_STUB
}  // namespace ps2_stubs
