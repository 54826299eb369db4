// The one header that generated translation units include: the guest context, the runtime entry
// points they call, and the inline helpers of every instruction form they carry out.
#pragma once

#include <cstdint>

#include "recomp/control_ops.h"
#include "recomp/fpu_instructions.h"
#include "recomp/guest_memory.h"
#include "recomp/integer_ops.h"
#include "recomp/mmi_instructions.h"
#include "recomp/system_ops.h"
#include "recomp/vu0_instructions.h"
#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"

namespace recomp {

// Called by a generated function whose entry switch meets a pc that names none of its entry
// PCs: reports it (rate-limited) and sets pc to the function's start, where it then begins.
[[gnu::cold]] void reportUnknownEntry(PS2Runtime* runtime, R5900Context* ctx, uint32_t functionStart);

// The same for a frame that holds its budget and branch pc in locals: they come back as they
// went in (in the returned exit; its pc is the start), so that neither lives across the call.
[[gnu::cold]] FrameExit reportUnknownEntryHolding(PS2Runtime* runtime, R5900Context* ctx, uint32_t functionStart,
                                                  int32_t budget, uint32_t branchPc);

// Reports so far, for tests and diagnostics.
uint64_t unknownEntryReportCount();

}  // namespace recomp
