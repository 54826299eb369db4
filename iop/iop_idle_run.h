// The IOP's part of the EE's accounting step when it does no IOP work, whole and inline: the
// gathering, or the clock-only run (nothing due before its target; IopFacade::runIopIfIdle
// makes it as one call).
#pragma once

#include <cstdint>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_facade.h"

// The cycles gathered below the run threshold, or that run (true); false, with nothing done,
// when the IOP has work to run. Reaches the emulator's state through the facade's own pointers.
inline bool iopAdvanceWithoutWorkInline(IopFacade& facade, uint64_t eeCycles) {
    auto& state = static_cast<vexa::iop::detail::IopEmulator::Impl&>(facade.emulatorState());
    return state.advanceEeWithoutWork(eeCycles, facade.spu2());
}
