// The IPU library: the unit's initialisation sequence on its registers, fed with the quantiser
// matrices and the colour table from the game's data. Films are decoded on the host, so the DMA
// and sync routines have nothing to do.
#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "runtime/guest_abi.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kIpuFifo = 0x10007010;
constexpr uint32_t kIntraMatrix = 0x1721E0, kNonIntraMatrix = 0x172220, kColourTable = 0x172230;
constexpr uint32_t kGameInitRoutine = 0x126428;
constexpr uint8_t kIpuInvocationKind = 6;

void ipuResetSequence(uint8_t* rdram, PS2Runtime* runtime, R5900Context* ctx) {
    PS2Memory& memory = runtime->memory;
    auto feed = [&](uint32_t address) {
        const Gpr128 q = guestRead128(runtime, rdram, ctx, address);
        memory.write128(kIpuFifo, q);
        return q;
    };
    memory.write32(io_reg::kIpuCtrl, io_reg::kIpuCtrlRst);
    memory.write32(io_reg::kIpuCmd, 0);
    for (uint32_t i = 0; i < 4; ++i) feed(kIntraMatrix + 16 * i);
    const Gpr128 nonIntra = feed(kNonIntraMatrix);
    for (int i = 0; i < 3; ++i) memory.write128(kIpuFifo, nonIntra);
    memory.write32(io_reg::kIpuCmd, 0x50000000);
    memory.write32(io_reg::kIpuCmd, 0x58000000);
    feed(kColourTable);
    feed(kColourTable + 16);
    memory.write32(io_reg::kIpuCmd, 0x60000000);
    memory.write32(io_reg::kIpuCmd, 0x90000000);
    memory.write32(io_reg::kIpuCtrl, io_reg::kIpuCtrlRst);
    memory.write32(io_reg::kIpuCmd, 0);
    setReturnU64(ctx, 0);
}

}  // namespace

void sceIpuInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) return;
    if (!runtime->memory.getRDRAM() && !runtime->memory.initialize(0x2000000)) {
        setReturnS32(ctx, -1);
        return;
    }
    if (!runtime->syncCoreSubsystems()) {
        setReturnS32(ctx, -1);
        return;
    }
    if (!rdram) rdram = runtime->memory.getRDRAM();
    if (!kernel_host::isGuestFunction(runtime, kGameInitRoutine)) {
        ipuResetSequence(rdram, runtime, ctx);
        return;
    }
    // The game's own set-up routine runs first, as a guest call; the sequence follows when it
    // returns, on the context that resumes.
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    scheduler.syncCallingContext(ctx, rdram);
    GuestInvocation invocation;
    invocation.kind = kIpuInvocationKind;
    invocation.context = *ctx;
    invocation.context.pc = kGameInitRoutine;
    invocation.context.gpr[reg::a0].d[0] = 1;
    invocation.context.gpr[reg::sp].d[0] = 0;
    invocation.context.gpr[reg::ra].d[0] = 0;
    invocation.completion = [rdram, runtime](const R5900Context&, R5900Context& resumed) {
        ipuResetSequence(rdram, runtime, &resumed);
    };
    scheduler.runGuestInvocation(invocation);
}

void sceIpuRestartDMA(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceIpuStopDMA(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
void sceIpuSync(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

}  // namespace ps2_stubs
