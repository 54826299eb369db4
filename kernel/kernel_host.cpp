// The EE kernel's calls into the runtime core.
#include "kernel/kernel_host.h"
#include "kernel/kernel_host_step.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "kernel/ee_scheduler.h"
#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "vu/vif_dma.h"

namespace kernel_host {

// Throws both for a null runtime and for one without a scheduler, so callers can use the reference
// without a check.
EeScheduler& scheduler(PS2Runtime* runtime) {
    EeScheduler* s = runtime ? runtime->scheduler() : nullptr;
    if (!s) throw std::logic_error("EE kernel call without a runtime scheduler");
    return *s;
}

EeScheduler& syncedScheduler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = scheduler(runtime);
    // Comes before the reference is handed out, so the caller's work on the scheduler starts with
    // the calling context already taken in.
    s.syncCallingContext(ctx, rdram);
    return s;
}

// Needs a runtime: the pointer is used unchecked.
R5900Context& mainContext(PS2Runtime* runtime) { return runtime->mainContext; }

void setLastGuestRegisters(PS2Runtime* runtime, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp) {
    if (!runtime) return;
    // Four independent relaxed stores: a reader on another thread may see the new pc beside the
    // old ra.
    runtime->lastGuestPc.store(pc, std::memory_order_relaxed);
    runtime->lastGuestRa.store(ra, std::memory_order_relaxed);
    runtime->lastGuestSp.store(sp, std::memory_order_relaxed);
    runtime->lastGuestGp.store(gp, std::memory_order_relaxed);
}

// The leading :: selects the global function. Without it the name would find this wrapper and call
// it again without end. The wrappers below need it for the same reason.
bool isGuestFunction(PS2Runtime* runtime, uint32_t pc) { return ::isGuestFunction(runtime, pc); }

GuestFn lookupGuestFunction(PS2Runtime* runtime, uint32_t pc) { return ::lookupGuestFunction(runtime, pc); }

bool replaceGuestFunction(PS2Runtime* runtime, uint32_t pc, GuestFn fn) {
    return ::replaceGuestFunction(runtime, pc, fn);
}

// Passes the same pc for both address arguments and reports the branch as a direct jump.
void reportMissingBranchTarget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t pc,
                               const char* name) {
    ::reportMissingBranchTarget(runtime, rdram, ctx, pc, pc, branch_kind::DirectJump, name);
}

uint8_t* scratchpad(PS2Runtime* runtime) {
    // Without a runtime the process-wide pointer stands in, so guest addresses can still be
    // translated.
    return runtime ? runtime->memory.getScratchpad() : scratchpadHostPointer;
}

void resetTimers(PS2Runtime* runtime) {
    if (runtime) runtime->memory.resetTimers();
}

void setMemoryVBlankCount(PS2Runtime* runtime, uint64_t count) {
    // Without a runtime the count is dropped silently.
    if (runtime) storeGsRegister(runtime->memory.gsRegs.vblankCount, count);
}

uint32_t advanceTimersThenIop(PS2Runtime* runtime, uint64_t cycles) {
    // Timers move first and the IOP second, both by the same number of cycles. The timer events
    // are held until the IOP has advanced and are then returned. Needs a runtime.
    const uint32_t events = runtime->memory.advanceTimers(cycles);
    runtime->iopAdvance(cycles);
    return events;
}

uint64_t cyclesToNextTimerEvent(PS2Runtime* runtime) {
    // Without a runtime the answer is the "no event" value rather than 0, which would read as an
    // event due now.
    return runtime ? runtime->memory.cyclesToNextTimerEvent() : kNoTimerEvent;
}

void addGameThreadWaitMicroseconds(PS2Runtime*, uint64_t microseconds) {
    // Adds to one counter for the whole process; the runtime is not used. Relaxed order is enough
    // for a plain sum.
    gameThreadWaitMicroseconds.fetch_add(microseconds, std::memory_order_relaxed);
}

void setGsCsrField(PS2Runtime* runtime, bool odd) {
    if (!runtime) return;
    // Must be 64 bits wide: the complement of a 32-bit constant would widen with zeros and clear
    // the upper half of CSR.
    constexpr uint64_t kCsrField = 1u << 13;
    auto& csr = runtime->memory.gsRegs.csr;
    // Changes the bit in one atomic step, so a change to other CSR bits by another thread at the
    // same moment is not lost.
    if (odd) csr.fetch_or(kCsrField);
    else csr.fetch_and(~kCsrField);
}

bool tlbWrite(PS2Runtime* runtime, uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t mask, bool valid) {
    // False means either no runtime or an entry the memory object did not accept.
    return runtime && runtime->memory.tlbWrite(index, vpn, pfn, mask, valid ? 1 : 0);
}

uint32_t tlbEntryCount() { return kTlbEntries; }

void syncVifWorkerAtVBlank(PS2Runtime* runtime) {
    if (!runtime) return;
    // The argument's type selects the overload that takes the memory object, so this is not a call
    // to itself.
    syncVifWorkerAtVBlank(runtime->memory);
}

// These three hand out pointers to the live registers: a write through them takes effect directly,
// and they stay valid only as long as the runtime.
uint64_t* gsPmode(PS2Runtime* runtime) { return runtime ? &runtime->memory.gsRegs.pmode : nullptr; }
uint64_t* gsSmode2(PS2Runtime* runtime) { return runtime ? &runtime->memory.gsRegs.smode2 : nullptr; }
uint64_t* gsImr(PS2Runtime* runtime) { return runtime ? &runtime->memory.gsRegs.imr : nullptr; }

uint32_t guestMalloc(PS2Runtime* runtime, uint32_t size, uint32_t alignment) {
    // Without a runtime the result is 0, as for guest stacks below.
    return runtime ? runtime->guestMalloc(size, alignment) : 0;
}

void guestFree(PS2Runtime* runtime, uint32_t address) {
    if (runtime) runtime->guestFree(address);
}

uint32_t allocGuestStack(PS2Runtime* runtime, uint32_t size, uint32_t alignment) {
    return runtime ? runtime->allocGuestStack(size, alignment) : 0;
}

void setupGuestHeap(PS2Runtime* runtime, uint32_t start, uint32_t end) {
    if (runtime) runtime->setupGuestHeap(start, end);
}

bool heapFixedByHost(PS2Runtime* runtime) { return runtime && runtime->hostHeapFixed; }

uint32_t guestHeapBase(PS2Runtime* runtime) { return runtime ? runtime->guestHeapBase() : 0; }

// The fallback end is fixed, while the fallback base is 0.
uint32_t guestHeapEnd(PS2Runtime* runtime) { return runtime ? runtime->guestHeapEnd() : 0x1F00000; }

void addExitHandler(PS2Runtime* runtime, int threadId, uint32_t function, uint32_t argument) {
    // The id becomes unsigned here and in the two functions below, so all three use the same key
    // for a thread.
    runtime->addExitHandler(static_cast<uint32_t>(threadId), function, argument);
}

// Copies the pairs in list order, so the caller can walk them while the runtime's list changes.
// Nothing is removed here; clearExitHandlers does that.
std::vector<std::pair<uint32_t, uint32_t>> takeExitHandlers(PS2Runtime* runtime, int threadId) {
    std::vector<std::pair<uint32_t, uint32_t>> result;
    for (const GuestExitHandler& h : runtime->exitHandlers(static_cast<uint32_t>(threadId)))
        result.emplace_back(h.function, h.argument);
    return result;
}

void clearExitHandlers(PS2Runtime* runtime, int threadId) {
    runtime->clearExitHandlers(static_cast<uint32_t>(threadId));
}

std::optional<uint32_t> findSyscallOverride(PS2Runtime* runtime, uint32_t number) {
    uint32_t handler = 0;
    // Turns a flag and an output value into an optional, so a registered handler of 0 stays
    // distinct from no override.
    if (!runtime->findSyscallOverride(static_cast<int32_t>(number), handler)) return std::nullopt;
    return handler;
}

void setSyscallOverride(PS2Runtime* runtime, uint8_t* rdram, int32_t number, uint32_t handler) {
    runtime->setSyscallOverride(rdram, number, handler);
}

}  // namespace kernel_host
