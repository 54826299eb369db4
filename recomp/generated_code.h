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
