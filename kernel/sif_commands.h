// SIF commands and SIF DMA on the EE side: the command-handler table and the delivery of
// commands the IOP sends, SIF DMA to and from IOP memory, the SIF registers, the IOP heap
// calls, IOP reset and the SIF library routines that answer with a constant.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

// Resets the command state (handlers, registers, buffers); PS2Runtime::run calls it at the
// start of a run.
void resetSifCommandState();
// The same for a caller that holds the state's mutex.
void resetSifCommandStateLocked();

#define GVR_SIF_COMMAND_STUBS(X) \
    X(sceSifAddCmdHandler) X(sceSifRemoveCmdHandler) X(sceSifSetCmdBuffer) X(sceSifSetSysCmdBuffer) \
    X(sceSifGetDataTable) X(sceSifInitCmd) X(sceSifExitCmd) X(sceSifSetDma) X(isceSifSetDma) \
    X(sceSifSetDChain) X(isceSifSetDChain) X(sceSifDmaStat) X(sceSifGetOtherData) X(sceSifSetReg) \
    X(sceSifGetReg) X(sceSifSetSreg) X(sceSifGetSreg) X(sceSifAllocIopHeap) X(sceSifAllocSysMemory) \
    X(sceSifFreeIopHeap) X(sceSifFreeSysMemory) X(sceSifResetIop) X(sceSifRebootIop) X(sceSifSyncIop) \
    X(sceSifIsAliveIop) X(sceSifGetIopAddr) X(sceSifSetIopAddr) X(sceSifInitIopHeap) X(sceSifLoadIopHeap) \
    X(sceSifLoadFileReset) X(sceSifExecRequest) X(sceSifGetNextRequest) X(sceSifRpcLoop) \
    X(sceSifWriteBackDCache) X(sceSifExitRpc) X(sceSifStopDma) X(sceSifInitRpc) X(sceSifBindRpc) \
    X(sceSifCheckStatRpc) X(sceSifRegisterRpc) X(sceSifRemoveRpc) X(sceSifRemoveRpcQueue) \
    X(sceSifSetRpcQueue)

namespace ps2_stubs {
#define GVR_DECLARE_SIF_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_SIF_COMMAND_STUBS(GVR_DECLARE_SIF_STUB)
#undef GVR_DECLARE_SIF_STUB

// Queues the guest handler of a command the IOP sent (16 to 112 bytes) as a guest invocation;
// false when the command has no handler or cannot be delivered.
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t commandId, const uint8_t* packet,
                        uint64_t packetSize);
}  // namespace ps2_stubs

namespace ps2_syscalls {
// Copies the extra data the caller names and answers 0: no IOP handler receives the command.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_syscalls
