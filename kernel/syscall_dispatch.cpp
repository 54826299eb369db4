// Kernel-call numbers to handlers, SetSyscall overrides and the report of unhandled calls.
#include <array>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/alarms.h"
#include "kernel/event_flags.h"
#include "kernel/game_clock.h"
#include "kernel/gs_osd_calls.h"
#include "kernel/interrupts.h"
#include "kernel/memory_calls.h"
#include "kernel/ps2_syscalls.h"
#include "kernel/semaphores.h"
#include "kernel/sif_commands.h"

namespace {

using ps2_syscalls::Handler;

constexpr int kTableSize = 510;  // numbers -255..254, slot = number + 255

// Built-in handlers by call number, negative numbers included. A number that is not set keeps a
// null slot, which syscallHandler passes on and dispatchNumericSyscall takes as "no such call".
struct SyscallTable {
    std::array<Handler, kTableSize> slots{};

    // The shift by 255 puts -255 in slot 0 and 254 in slot 509. There is no test here: since
    // kSyscallTable is built in a constant expression, a number outside that range stops the build
    // instead of writing past the array.
    constexpr void set(int number, Handler handler) { slots[static_cast<size_t>(number + 255)] = handler; }

    // Many negative numbers have an i-handler of their own, while others share the handler of the
    // positive number, as 0x37 and -0x38 do. Setting a number twice keeps the later handler, so a
    // new entry needs a number that is still free.
    constexpr SyscallTable() {
        using namespace ps2_syscalls;
        set(0x01, ResetEE);
        set(0x04, ExitThread);
        set(0x20, CreateThread);
        set(0x21, DeleteThread);
        set(0x22, StartThread);
        set(0x23, ExitThread);
        set(0x24, ExitDeleteThread);
        set(0x25, TerminateThread);
        set(-0x26, TerminateThread);
        set(0x29, ChangeThreadPriority);
        set(-0x2A, iChangeThreadPriority);
        set(0x2B, RotateThreadReadyQueue);
        set(-0x2C, iRotateThreadReadyQueue);
        set(0x2D, ReleaseWaitThread);
        set(-0x2E, iReleaseWaitThread);
        set(0x2F, GetThreadId);
        set(-0x2F, GetThreadId);
        set(0x30, ReferThreadStatus);
        set(-0x31, iReferThreadStatus);
        set(0x32, SleepThread);
        set(0x33, WakeupThread);
        set(-0x34, iWakeupThread);
        set(0x35, CancelWakeupThread);
        set(-0x36, iCancelWakeupThread);
        set(0x37, SuspendThread);
        set(-0x38, SuspendThread);
        set(0x39, ResumeThread);
        set(-0x3A, ResumeThread);
        set(0x3C, SetupThread);
        set(0x61, EnableCache);
        set(0x62, DisableCache);
        set(0x64, FlushCache);
        set(-0x68, iFlushCache);
        set(0x74, SetSyscall);
        set(0x82, InitTLB);
        set(0x85, SetMemoryMode);
        // Semaphores and event flags.
        set(0x40, CreateSema);
        set(0x41, DeleteSema);
        set(-0x49, iDeleteSema);
        set(0x42, SignalSema);
        set(-0x43, iSignalSema);
        set(0x44, WaitSema);
        set(0x45, PollSema);
        set(-0x46, iPollSema);
        set(0x47, ReferSemaStatus);
        set(-0x48, iReferSemaStatus);
        set(0x50, CreateEventFlag);
        set(0x51, DeleteEventFlag);
        set(0x52, SetEventFlag);
        set(-0x53, iSetEventFlag);
        set(0x54, ClearEventFlag);
        set(-0x55, iClearEventFlag);
        set(0x56, WaitEventFlag);
        set(0x57, PollEventFlag);
        set(-0x58, iPollEventFlag);
        set(0x59, ReferEventFlagStatus);
        set(-0x5A, iReferEventFlagStatus);
        // Alarms.
        set(0x18, SetAlarm);
        set(0xFC, SetAlarm);
        set(-0x1E, iSetAlarm);
        set(-0xFD, iSetAlarm);
        set(0x19, CancelAlarm);
        set(0xFE, CancelAlarm);
        set(-0x1F, iCancelAlarm);
        set(-0xFF, iCancelAlarm);
        set(0x7C, Deci2Call);
        set(-0x7C, Deci2Call);
        // Interrupt handlers and masks.
        set(0x10, AddIntcHandler);
        set(0x11, RemoveIntcHandler);
        set(0x12, AddDmacHandler);
        set(0x13, RemoveDmacHandler);
        set(0x14, EnableIntc);
        set(-0x1A, iEnableIntc);
        set(0x15, DisableIntc);
        set(-0x1B, iDisableIntc);
        set(0x16, EnableDmac);
        set(-0x1C, iEnableDmac);
        set(0x17, DisableDmac);
        set(-0x1D, iDisableDmac);
        set(0x5C, EnableIntcHandler);
        set(-0x5C, EnableIntcHandler);
        set(0x5D, DisableIntcHandler);
        set(-0x5D, DisableIntcHandler);
        set(0x5E, EnableDmacHandler);
        set(-0x5E, EnableDmacHandler);
        set(0x5F, DisableDmacHandler);
        set(-0x5F, DisableDmacHandler);
        // Vsync, GS and OSD.
        set(0x73, SetVSyncFlag);
        set(0x02, GsSetCrt);
        set(0x70, GsGetIMR);
        set(-0x70, iGsGetIMR);
        set(0x71, GsPutIMR);
        set(-0x71, iGsPutIMR);
        set(0x4A, SetOsdConfigParam);
        set(0x4B, GetOsdConfigParam);
        set(0x6E, SetOsdConfigParam2);
        set(0x6F, GetOsdConfigParam2);
        // Memory and system.
        set(0x3D, SetupHeap);
        set(0x3E, EndOfHeap);
        set(0x5A, Copy);
        set(0x5B, GetEntryAddress);
        set(0x7F, GetMemorySize);
        set(0x83, FindAddress);
        // SIF DMA and SIF registers.
        set(0x76, ps2_stubs::sceSifDmaStat);
        set(-0x76, ps2_stubs::sceSifDmaStat);
        set(0x77, ps2_stubs::sceSifSetDma);
        set(-0x77, ps2_stubs::sceSifSetDma);
        set(0x78, ps2_stubs::sceSifSetDChain);
        set(-0x78, ps2_stubs::sceSifSetDChain);
        set(0x79, ps2_stubs::sceSifSetReg);
        set(-0x79, ps2_stubs::sceSifSetReg);
        set(0x7A, ps2_stubs::sceSifGetReg);
        set(-0x7A, ps2_stubs::sceSifGetReg);
    }
};

// Built at compile time and constant from then on, so lookups need no lock.
constexpr SyscallTable kSyscallTable{};

// Writes the full 128-bit register: the low half gets the sign-extended value, so -1 becomes 64
// one bits, and the upper half is cleared so that nothing of its former content stays.
void setV0(R5900Context* ctx, int64_t value) {
    ctx->gpr[reg::v0].sd[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}

// Hits for each unhandled number, kept for logUnimplementedSyscall. The mutex covers the map,
// whose inserts may rehash it, so hold it for the lookup as well as the increment.
struct UnhandledCounter {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint64_t> hits;
};

// The local static is built at the first call, and the language makes that first construction safe
// when threads race for it.
UnhandledCounter& unhandledCounter() {
    static UnhandledCounter counter;
    return counter;
}

}  // namespace

namespace ps2_syscalls {

Handler syscallHandler(uint32_t number) {
    // Unsigned wrap-around turns both ends of the range into one comparison. -0x26 arrives as
    // 0xFFFFFFDA and gives index 217; 254 gives 509, the last slot; 255 gives 510 and -256 gives
    // 0xFFFFFFFF, and both of these answer null.
    const uint32_t index = number + 255u;
    return index < kTableSize ? kSyscallTable.slots[index] : nullptr;
}

// Answers false when the built-in handler should be tried: no override is set, its address is 0,
// or this same number's override is already active. The last case lets an override call the
// function it replaces without entering itself again.
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!ctx || !runtime) return false;
    const std::optional<uint32_t> handler = kernel_host::findSyscallOverride(runtime, number);
    if (!handler || *handler == 0) return false;

    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    // The scheduler must have the caller's context before it is asked about active invocations and
    // before it runs a new one.
    scheduler.syncCallingContext(ctx, rdram);
    // A handler that issues its own call number reaches the built-in handler.
    if (scheduler.hasActiveInvocation(ee_invocation::kSyscallOverride, number)) return false;
    // An address that is no guest function still counts as handled: the program gets -1 and the
    // built-in handler does not run.
    if (!kernel_host::isGuestFunction(runtime, *handler)) {
        setV0(ctx, -1);
        return true;
    }

    GuestInvocation invocation;
    invocation.kind = ee_invocation::kSyscallOverride;
    invocation.key = number;
    // Starting from a copy of the caller's registers hands the override its arguments as they were
    // passed; pc, sp and ra are then replaced. The key is the call number that hasActiveInvocation
    // looks for above.
    invocation.context = *ctx;
    invocation.context.pc = *handler;
    // A stack from the scheduler instead of the caller's own, with the address sign-extended to 64
    // bits as the register holds it.
    invocation.context.gpr[reg::sp].sd[0] = static_cast<int32_t>(scheduler.acquireInvocationStack());
    invocation.context.gpr[reg::ra].d[0] = 0;
    // Of the override's final registers this callback carries back v0 alone, all 128 bits of it,
    // so the caller sees the result and not the override's working values.
    invocation.completion = [](const R5900Context& finished, R5900Context& resumed) {
        resumed.gpr[reg::v0] = finished.gpr[reg::v0];
    };
    scheduler.runGuestInvocation(invocation);
}

void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The number is read as signed, which lets a program override the negative calls too. A
    // handler address of 0 works as removal, since dispatchSyscallOverride treats it as no
    // override.
    kernel_host::setSyscallOverride(runtime, rdram, ctx->gpr[reg::a0].sw[0], ctx->gpr[reg::a1].w[0]);
    setV0(ctx, 0);
}

void InitTLB(uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t entries = kernel_host::tlbEntryCount();
    // Every entry is written with zeros before the cop0 registers are reset to match. Random ends
    // on the highest index: 48 entries would leave it at 47.
    for (uint32_t i = 0; i < entries; ++i) kernel_host::tlbWrite(runtime, i, 0, 0, 0, false);
    ctx->cop0Index = 0;
    ctx->cop0Random = entries - 1;
    ctx->cop0EntryHi = 0;
    ctx->cop0EntryLo0 = 0;
    ctx->cop0EntryLo1 = 0;
    ctx->cop0Context = 0;
    ctx->cop0PageMask = 0;
    setV0(ctx, 0);
}

// This call and the five below it do no work on the host: no cache is flushed or switched, nothing
// is reset and no memory mode changes. They answer 0 so that the program carries on.
void FlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }
void iFlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }
void EnableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }
void DisableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }
void ResetEE(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }
void SetMemoryMode(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }

}  // namespace ps2_syscalls

bool dispatchNumericSyscall(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Overrides come first, so a program can replace a built-in call and can also supply a number
    // the table lacks. The true answered below means that a handler ran, not that the call
    // succeeded; its result is in v0.
    if (ps2_syscalls::dispatchSyscallOverride(number, rdram, ctx, runtime)) return true;
    Handler handler = ps2_syscalls::syscallHandler(number);
    if (!handler) return false;
    handler(rdram, ctx, runtime);
    return true;
}

void logUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encoded) {
    const uint32_t v0 = ctx->gpr[reg::v0].w[0];
    const uint32_t v1 = ctx->gpr[reg::v1].w[0];
    const uint32_t a0 = ctx->gpr[reg::a0].w[0];
    const uint32_t a1 = ctx->gpr[reg::a1].w[0];
    const uint32_t a2 = ctx->gpr[reg::a2].w[0];
    const uint32_t a3 = ctx->gpr[reg::a3].w[0];
    const uint32_t ra = ctx->gpr[reg::ra].w[0];
    // A number encoded in the instruction wins; otherwise v1 is taken. With encoded 0 and v1 0x3B
    // the call is counted as 0x3B.
    const uint32_t chosen = encoded != 0 ? encoded : v1;

    // The report's three lines are written for every call; only the hit-count line below is
    // thinned out, to the first call of a number and every 5000th.
    std::fprintf(stderr, "[Syscall TODO] encoded=0x%x v1=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x pc=0x%x\n",
                 encoded, v1, v0, a0, a1, a2, a3, ctx->pc);
    std::fflush(stderr);
    std::fprintf(stderr,
                 "Warning: Unimplemented PS2 syscall called. PC=0x%x, RA=0x%x, Encoded=0x%x, v0=0x%x, "
                 "v1=0x%x, Chosen=0x%x\n",
                 ctx->pc, ra, encoded, v0, v1, chosen);
    std::fflush(stderr);
    std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", a0, a1, a2, a3);
    std::fflush(stderr);

    if (chosen == 4) {
        std::fprintf(stderr, "  -> Syscall is Exit(), calling ExitThread stub.\n");
        std::fflush(stderr);
        ps2_syscalls::ExitThread(rdram, ctx, runtime);
        return;  // not reached: ExitThread ends the thread
    }

    {
        UnhandledCounter& counter = unhandledCounter();
        std::lock_guard lock(counter.mutex);
        // A number not yet in the map starts at 0, so its first call counts as 1 and prints. The
        // lock is held through the print, which keeps the reported counts in rising order.
        const uint64_t hits = ++counter.hits[chosen];
        if (hits == 1 || hits % 5000 == 0) {
            std::fprintf(stderr, "  -> Unknown syscallId=0x%x hits=%llu\n", chosen, static_cast<unsigned long long>(hits));
            std::fflush(stderr);
        }
    }
    // The program sees 0 and goes on after the call; the register values in the report were read
    // before this write.
    setV0(ctx, 0);
}

void raiseDmacInterrupt(uint8_t* /*rdram*/, PS2Runtime* runtime, uint32_t channel) {
    kernel_host::scheduler(runtime).raiseInterrupt(true, channel);
}
