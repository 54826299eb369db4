// The scheduler's accounting step, inline where the scheduler takes it: the EE timers, then the
// IOP, advanced by the same cycles; answers the timers' event bits. Separate from kernel_host.h,
// which keeps the runtime's types out of the kernel's other units.
#pragma once

#include <cassert>
#include <cstdint>

#include "iop/iop_idle_run.h"
#include "runtime/ps2_runtime.h"
#include "runtime/step_work.h"

namespace kernel_host {

// The general order, out of line: the timers, then the IOP.
uint32_t advanceTimersThenIop(PS2Runtime* runtime, uint64_t cycles);

// The parts of the step that changes nothing but counters, for the scheduler's inline path (the
// runtime is there): no timer counts, the timing scopes are off and the IOP follows the video
// mode already; then the IOP gathers the cycles below its run threshold, or makes a run that
// finds nothing due (false, with nothing done, otherwise).
inline bool stepOnlyCountsHere(PS2Runtime* runtime) {
    // The first two in one load: no timer counts and no GIF_STAT FIFO count waits in the whole
    // process, and the scopes are off.
    const bool quiet = step_work::none();
    assert(!quiet || (runtime->memory.timerStepDoesNothing() && !timingScopesMaybeOn()));
    return quiet && runtime->iop->videoModeFollowed();
}
inline bool iopGathersOrRunsIdle(PS2Runtime* runtime, uint64_t cycles) {
    return iopAdvanceWithoutWorkInline(*runtime->iop, cycles);
}

inline uint32_t advanceTimersAndIop(PS2Runtime* runtime, uint64_t cycles) {
    if (!runtime) return 0;
    // The usual step: no timer counts, and the IOP only gathers the cycles or finds nothing due.
    // Taken before the general order (timers, then the IOP), which it keeps: here the timer step
    // does nothing.
    if (runtime->memory.timerStepDoesNothing() && runtime->iopAdvanceWithoutWork(cycles)) [[likely]] return 0;
    return advanceTimersThenIop(runtime, cycles);
}

}  // namespace kernel_host
