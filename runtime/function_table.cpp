// Test, lookup and replacement of guest function table slots; the per-thread ring of the last
// 64 looked-up PCs that missing-function reports print as their trace.
#include "runtime/function_table.h"

#include <cstdio>

#include "runtime/guest_abi.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_runtime.h"

thread_local constinit GuestPcRing guestPcRing;

// The sign test comes first because a pc without a slot gives -1, which must not index the table.
// Unlike a lookup, this leaves the pc trace alone.
bool isGuestFunction(PS2Runtime*, uint32_t pc) {
    const int64_t slot = guestFunctionSlot(pc);
    return slot >= 0 && guestFunctionTable[slot] != nullptr;
}

namespace detail {
// lookupGuestFunction records pc before it comes here, so the trace then ends with the missing pc
// itself. A null runtime prints codeRegion=no.
GuestFunction missingGuestFunction(PS2Runtime* runtime, uint32_t pc) {
    const bool inCode = runtime && runtime->memory.isCodeAddress(pc);
    const std::string line = "Error: No exact recompiled function for guest PC 0x" + hexText(pc) +
                             " tableBase=0x" + hexText(guestFunctionTableBase) + " tableEnd=0x" +
                             hexText(guestFunctionTableEnd) + " codeRegion=" +
                             (inCode ? "yes" : "no") + " trace=" + formatPcTrace();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return missingFunctionStub;
}
}  // namespace detail

// Storing a null fn empties the slot, so the next lookup of pc takes the missing-function path.
bool replaceGuestFunction(PS2Runtime*, uint32_t pc, GuestFunction fn) {
    const int64_t slot = guestFunctionSlot(pc);
    if (slot >= 0) {
        guestFunctionTable[slot] = fn;
        return true;
    }
    std::fprintf(stderr,
                 "[function-table] cannot replace guest PC 0x%s: outside generated dense table "
                 "[0x%s, 0x%s)\n",
                 hexText(pc).c_str(), hexText(guestFunctionTableBase).c_str(),
                 hexText(guestFunctionTableEnd).c_str());
    std::fflush(stderr);
    return false;
}

// The current pc is passed as the target, so the report leaves ctx->pc unchanged; under the kStop
// policy it also requests a stop.
void missingFunctionStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportMissingBranchTarget(runtime, rdram, ctx, ctx->pc, 0, branch_kind::IndirectJump,
                              "dispatch");
}

std::string formatPcTrace() {
    const GuestPcRing& ring = guestPcRing;
    const uint64_t n = ring.count < 64 ? ring.count : 64;
    if (n == 0) return "(empty)";
    std::string out;
    for (uint64_t k = 0; k < n; ++k) {
        if (k) out += " -> ";
        // Oldest first: with count 70, n is 64, so k=0 reads index 6 and k=63 reads index 5, the
        // newest.
        out += "0x" + hexText(ring.pcs[(ring.count - n + k) % 64]);
    }
    return out;
}
