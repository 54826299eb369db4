// The loop tick: the budget test on a loop's back-edge, and the ranges of the function's loops.
#include "tools/translator/function_emitter.h"

namespace translator::detail {

// The pcs that lie inside a loop of the function: between a backward branch or jump and its
// target.
void FunctionEmitter::planLoops() {
    // Each backward transfer opens its range at the target and closes it after itself.
    std::vector<int> opened(indexOf(f_.end) + 1, 0);
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        const Instruction& in = insn(pc);
        if (!in.hasDelaySlot() || in.op == Op::JR || in.op == Op::JALR) continue;
        const uint32_t target = in.op == Op::J || in.op == Op::JAL ? in.jumpTarget() : in.branchTarget();
        if (in.op == Op::JAL || (in.flags & kFlagLink) || !f_.contains(target) || target > pc) continue;
        ++opened[indexOf(target)];
        --opened[indexOf(pc) + 1];
    }
    inLoop_.assign(indexOf(f_.end), false);
    int open = 0;
    for (size_t i = 0; i < inLoop_.size(); ++i) {
        open += opened[i];
        inLoop_[i] = open != 0;
    }
}

// The loop tick of a taken back-edge to head, against the budget local; out of line only when
// it runs out (pc then names the loop head, where a yield resumes). The refill reads no guest
// register, so the locals reach the context only on a yield; otherwise they stay as they are.
// In a function that makes calls they reach it before the refill and come back from it after,
// so that none of them lives across that rare call: the compiler then needs fewer callee-saved
// host registers, which such a function, entered on every call of it, saves and restores each
// time. A leaf function's loop keeps its locals where they are (its refills are frequent).
std::string FunctionEmitter::loopTick(uint32_t head) {
    const std::string spent = "if (recomp::budgetSpent(budget, kLoopTickCycles)) [[unlikely]] { ctx->pc = " + hex(head) +
                              "; ctx->cycleBudget = budget; ctx->branchPc = branchPc; ";
    if (makesCalls_)
        return spent + storeRegs(dirtyNow_) + "if (guestCycleRefill(runtime, ctx, kLoopTickCycles)) [[unlikely]] { " +
               returnStatement() + " } budget = ctx->cycleBudget; " + loadRegs(liveAt(head)) + "}";
    return spent + "if (guestCycleRefill(runtime, ctx, kLoopTickCycles)) [[unlikely]] { " + storeRegs(dirtyNow_) +
           returnStatement() + " } budget = ctx->cycleBudget; }";
}

}  // namespace translator::detail
