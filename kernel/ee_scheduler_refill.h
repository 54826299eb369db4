// The refill of generated code's cycle budget and the accounting step that most refills take,
// inline: in the scheduler's own unit and in the runtime's refill entry, which generated code
// calls once its budget runs out, so that a step that only counts is one call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host_step.h"

// Whether a charge that reached the deadline at `now` is due for the step alone, as most are:
// the step is due, the slice end and the next timed event lie beyond the clock (quietUntil_ is
// 0 without a runtime), nothing is asked, no timer event waits, no timer counts, the timing
// scopes are off and the IOP follows the video mode. When the IOP then only gathers or makes a
// run that finds nothing due, the step changes nothing but counters and the yield decision
// answers false.
inline bool EeScheduler::onlyStepDue(PS2Runtime* runtime, uint64_t now) const {
    return now - stepStart_ >= kAccountingStep && now < quietUntil_ &&
           (pendingTimerInterrupts_ | requests_.load(std::memory_order_relaxed)) == 0 &&
           kernel_host::stepOnlyCountsHere(runtime);
}

// The rest of that step once the IOP has taken its cycles; answers the new deadline, the step
// end or quietUntil_, which is what refreshDeadline would store.
inline uint64_t EeScheduler::finishOnlyStep(uint64_t now, uint64_t quiet) {
    stepStart_ = now;
    const uint64_t deadline = std::min(now + kAccountingStep, quiet);
    deadline_.store(deadline, std::memory_order_relaxed);
    return deadline;
}

// A grant just below a deadline `free` cycles away: at least 1 and at most 1,024, since no
// deadline lies past the end of the step the clock is in.
// Both halves go out in one 64-bit store from a general register: generated code reloads the
// budget right after the refill, and the store feeds that load directly.
inline void EeScheduler::grantBelow(R5900Context& ctx, uint64_t free) {
    static_assert(offsetof(R5900Context, cycleGrant) == offsetof(R5900Context, cycleBudget) + 4);
    const uint64_t grant = static_cast<uint32_t>(free - 1);
    const uint64_t both = grant << 32 | grant;
    std::memcpy(reinterpret_cast<unsigned char*>(&ctx) + offsetof(R5900Context, cycleBudget), &both, sizeof both);
}

// The refill's charge and, at a step that only counts, the new grant in the same call; the rest
// goes out of line, as a tail call.
inline bool EeScheduler::refillBudgetOf(PS2Runtime* runtime, R5900Context& ctx, uint32_t cycles) {
    const int64_t counted = int64_t{ctx.cycleGrant} - ctx.cycleBudget;
    // One charge of everything counted ends exactly where the ticks one by one would have.
    const uint32_t charge = static_cast<uint32_t>(std::max<int64_t>(counted, cycles));
    const uint64_t now = eeCycles_ + charge + (charge == 0);
    eeCycles_ = now;
    uint64_t deadline = deadline_.load(std::memory_order_relaxed);
    if (now >= deadline) [[unlikely]] {
        if (!onlyStepDue(runtime, now)) [[unlikely]] return refillAtDeadline(ctx);
        const uint64_t quiet = quietUntil_;
        const uint64_t step = now - stepStart_;
        // The IOP gathers the step's cycles, or (every fourth step or so) makes a run that
        // finds nothing due.
        if (!kernel_host::iopGathersOrRunsIdle(runtime, step)) [[unlikely]] return refillAtDeadline(ctx);
        deadline = finishOnlyStep(now, quiet);
    }
    // Below the deadline, or just past the step: at most one step away.
    grantBelow(ctx, deadline - now);
    return false;
}
