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

template <class Scheduler>
bool dispatchIndirectBranchWith(Scheduler* scheduler, PS2Runtime* runtime, uint8_t* rdram,
                                R5900Context* ctx, uint32_t target, uint32_t sourcePc,
                                uint32_t returnAddr, uint32_t kind, const char* opName) {
    ctx->pc = target;
    if (scheduler != nullptr && scheduler->chargeCycles(kDispatchCycles)) {
        runtime->guestYieldMark = 1;
        return false;
    }
    if (kind == branch_kind::DirectCall || kind == branch_kind::IndirectCall) {
        if (hasGuestFunction(target)) {
            const GuestFunction fn = lookupGuestFunction(runtime, target);
            const uint32_t entryPc = ctx->pc;
            runtime->guestYieldMark = 0;
            fn(rdram, ctx, runtime);
            if (runtime->stopRequested.load(std::memory_order_relaxed)) {
                return false;
            }
            const uint32_t pc = ctx->pc;
            if (pc == 0) {
                return false;
            }
            if (pc == entryPc) {
                // A callee that yielded at its own entry (a loop head there, or a nested call
                // whose charge said yield) must be resumed later, not taken as returned.
                if (runtime->guestYieldMark != 0) {
                    return false;
                }
                ctx->pc = returnAddr;  // a host override that leaves the pc alone has returned
                return true;
            }
            return pc == returnAddr;
        }
        reportMissingBranchTarget(runtime, rdram, ctx, target, sourcePc, kind, opName);
        const uint32_t policy = runtime->missingTargetPolicy;
        if (policy == missing_target_policy::kContinue) {
            ctx->pc = target;
            return false;
        }
        if (policy == missing_target_policy::kSkipCall) {
            ctx->pc = returnAddr;
            return true;
        }
        return false;
    }
    if (hasGuestFunction(target)) {
        // The scheduler's loop calls the target once every host frame above it has returned.
        runtime->guestYieldMark = 1;
        return false;
    }
    reportMissingBranchTarget(runtime, rdram, ctx, target, sourcePc, kind, opName);
    ctx->pc = target;
    return false;
}

template <class Scheduler>
bool guestLoopTickWith(Scheduler* scheduler, PS2Runtime* runtime, uint32_t cycles) {
    if (scheduler == nullptr || !scheduler->chargeCycles(cycles)) {
        return false;
    }
    runtime->guestYieldMark = 1;
    return true;
}
