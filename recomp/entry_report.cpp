/*
 * Handles a pc that is no entry of its generated function by counting it, printing the first cases
 * to stderr and restarting at the function's first instruction.
 */
#include <atomic>
#include <cstdio>

#include "recomp/generated_code.h"

namespace recomp {
namespace {
constexpr uint64_t kReportedLines = 16;
std::atomic<uint64_t> unknownEntries{0};
}  // namespace

void reportUnknownEntry(PS2Runtime* /*runtime*/, R5900Context* ctx, uint32_t functionStart) {
    const uint64_t n = unknownEntries.fetch_add(1, std::memory_order_relaxed);
    // n is the count before this call, so 0 to 15 print in full, 16 prints the closing notice
    // once, and later calls only count.
    if (n < kReportedLines) {
        std::fprintf(stderr,
                     "[recomp] pc 0x%08x is no entry of the function at 0x%08x; starting at its "
                     "first instruction (ra=0x%08x)\n",
                     ctx->pc, functionStart, ctx->gpr[reg::ra].w[0]);
    } else if (n == kReportedLines) {
        std::fprintf(stderr, "[recomp] further unknown entry pcs are not reported\n");
    }
    // Overwritten only after the report has printed the rejected pc.
    ctx->pc = functionStart;
}

FrameExit reportUnknownEntryHolding(PS2Runtime* runtime, R5900Context* ctx, uint32_t functionStart, int32_t budget,
                                    uint32_t branchPc) {
    reportUnknownEntry(runtime, ctx, functionStart);
    // The caller's budget and branch pc go back unchanged.
    return FrameExit{functionStart, budget, branchPc};
}

uint64_t unknownEntryReportCount() { return unknownEntries.load(std::memory_order_relaxed); }

}  // namespace recomp
