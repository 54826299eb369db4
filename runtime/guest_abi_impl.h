// The dispatch and loop-tick bodies, written once over the scheduler type: the runtime uses
// them with EeScheduler, and tests with a scripted scheduler that answers chargeCycles as told.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/ps2_runtime.h"

// The slot rule applied inline: the pc has a slot and the slot holds a function.
inline bool hasGuestFunction(uint32_t pc) {
    const int64_t slot = guestFunctionSlot(pc);
    return slot >= 0 && guestFunctionTable[slot] != nullptr;
}

namespace detail {
// Everything but a call of a present target: a jump (taken by the scheduler's loop) and a
// missing target (reported, then the missing-target policy). Out of line, so that the
// dispatch's common path stays short.
bool dispatchWithoutCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                         uint32_t sourcePc, uint32_t returnAddr, uint32_t kind, const char* opName);
}  // namespace detail

// Inlined into each dispatch entry point: the common path is the charge, the slot rule and
// the nested call.
template <class Scheduler>
[[gnu::always_inline]] inline bool dispatchIndirectBranchWith(Scheduler* scheduler, PS2Runtime* runtime,
                                                              uint8_t* rdram, R5900Context* ctx, uint32_t target,
                                                              uint32_t sourcePc, uint32_t returnAddr, uint32_t kind,
                                                              const char* opName) {
    ctx->pc = target;
    if (scheduler != nullptr && scheduler->chargeCycles(kDispatchCycles)) [[unlikely]] {
        runtime->guestYieldMark = 1;
        return false;
    }
    const bool isCall = kind == branch_kind::DirectCall || kind == branch_kind::IndirectCall;
    if (!isCall || !hasGuestFunction(target)) [[unlikely]]
        return detail::dispatchWithoutCall(runtime, rdram, ctx, target, sourcePc, returnAddr, kind, opName);
    // The slot test above and the lookup's own fold into one.
    const GuestFunction fn = lookupGuestFunction(runtime, target);
    runtime->guestYieldMark = 0;
    fn(rdram, ctx, runtime);
    if (ctx->pc == returnAddr && returnAddr != target && !runtime->stopRequested.load(std::memory_order_relaxed))
        [[likely]]
        return true;
    return detail::nestedCallReturned(runtime, ctx, target, returnAddr);
}

template <class Scheduler>
bool guestLoopTickWith(Scheduler* scheduler, PS2Runtime* runtime, uint32_t cycles) {
    if (scheduler == nullptr || !scheduler->chargeCycles(cycles)) {
        return false;
    }
    runtime->guestYieldMark = 1;
    return true;
}
