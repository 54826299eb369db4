// The IOP's clock-only run (nothing due before its target), whole and inline, for the EE's
// accounting step; IopFacade::runIopIfIdle is the same run as one call.
#pragma once

#include <cstdint>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_facade.h"

inline bool iopRunIfIdleInline(IopFacade& facade, uint64_t eeCycles) {
    return facade.emulator().impl().advanceEeIfIdle(eeCycles);
}
