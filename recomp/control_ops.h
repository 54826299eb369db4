// Branch conditions, links and the delay-slot bookkeeping of generated code. The conditions read
// the low doublewords (or FCR31.C) before the delay slot runs; the emitter holds the result.
#pragma once

#include <cstdint>

#include "recomp/integer_ops.h"
#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"

namespace recomp {

inline bool beq(const R5900Context* c, int rs, int rt) { return lo64(c, rs) == lo64(c, rt); }
inline bool bne(const R5900Context* c, int rs, int rt) { return lo64(c, rs) != lo64(c, rt); }
inline bool blez(const R5900Context* c, int rs) { return slo64(c, rs) <= 0; }
inline bool bgtz(const R5900Context* c, int rs) { return slo64(c, rs) > 0; }
inline bool bltz(const R5900Context* c, int rs) { return slo64(c, rs) < 0; }
inline bool bgez(const R5900Context* c, int rs) { return slo64(c, rs) >= 0; }
inline bool bc1t(const R5900Context* c) { return (c->fcr31 & fcr31::kCondition) != 0; }
inline bool bc1f(const R5900Context* c) { return (c->fcr31 & fcr31::kCondition) == 0; }

// The link of JAL/JALR (and the branch-and-link forms): B + 8 sign-extended into the low half.
inline void link(R5900Context* c, int rd, uint32_t returnAddress) { setGpr32(*c, rd, returnAddress); }

// Delay-slot protocol around the slot instruction of the branch at B.
inline void enterDelaySlot(R5900Context* c, uint32_t branchAddress) {
    c->pc = branchAddress + 4;
    c->inDelaySlot = 1;
    c->branchPc = branchAddress;
}
inline void leaveDelaySlot(R5900Context* c) { c->inDelaySlot = 0; }

// The same count against a budget that generated code holds in a local: true when it ran out
// and the caller must store its locals and call guestCycleRefill.
[[gnu::always_inline]] inline bool budgetSpent(int32_t& budget, uint32_t cycles) {
    budget -= static_cast<int32_t>(cycles);
    return budget < 0;
}

// The loop tick of a taken back-edge with the budget in the context: counted against it, out of
// line only when it runs out (pc then names the loop head, where a yield resumes). True when the
// caller must return now.
[[gnu::always_inline]] inline bool loopTick(PS2Runtime* runtime, R5900Context* c, uint32_t loopHead) {
    if (!budgetSpent(c->cycleBudget, kLoopTickCycles)) [[likely]] return false;
    c->pc = loopHead;
    return guestCycleRefill(runtime, c, kLoopTickCycles);
}

// Before the runtime can observe the cycle count (a call into it, a return): the cycles counted
// against the budget are charged and the budget is given up, since the scheduler's state may
// change before this context runs generated code again.
[[gnu::always_inline]] inline void commitCycles(PS2Runtime* runtime, R5900Context* c) {
    if (c->cycleBudget != c->cycleGrant) [[unlikely]] {
        guestCommitCycles(runtime, c);
        return;
    }
    c->cycleGrant = 0;
    c->cycleBudget = 0;
}

// What a generated function's body hands back to a caller that enters it with its budget and
// branch pc in registers: the next pc and the two, which the caller's frame goes on with (or
// stores in the context where the runtime may look). Two doublewords, which the host returns in
// two registers and the compiler keeps there (a third word of its own would have it pass the
// value through the stack). The pc and the budget are fields of their own, so that a lent entry
// inlined into its caller hands them over as they are: the caller's return test then sees the
// pc that the callee's path returns, with no packing in between.
struct FrameExit {
    uint32_t pcField;
    int32_t budgetField;
    uint64_t branch;
    constexpr FrameExit(uint32_t pc, int32_t budget, uint32_t branchPc)
        : pcField(pc), budgetField(budget), branch(branchPc) {}
    constexpr uint32_t pc() const { return pcField; }
    constexpr int32_t budget() const { return budgetField; }
    constexpr uint32_t branchPc() const { return static_cast<uint32_t>(branch); }
};
static_assert(sizeof(FrameExit) == 16);

// What the runtime's dispatch needs of one call site of generated code, and the callee that
// the translator knows there: one constant per site, so that a site only names it and its target.
struct CallSite {
    GuestFunction known;  // the generated function starting at the target, or null
    uint32_t slot;        // known's table slot
    uint32_t source;      // pc of the branch
    uint32_t returnAddr;  // where a call returns to (0 for a jump)
    uint32_t kind;        // branch_kind
    const char* op;       // the branch's name in reports
    int resume;           // the site's index in its function
    // known's lent entry: its start entered with the caller's budget and branch pc, which it
    // returns with the next pc; null where known is not generated code.
    FrameExit (*lent)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t budget, uint32_t branchPc) = nullptr;
};

namespace call_detail {
// The inline call of site.known from the ring entry on: the yield mark, pc, the lent budget,
// the call and the return test (see callGuest).
[[gnu::always_inline]] inline bool enterKnown(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                              const CallSite& site, uint32_t target) {
    recordGuestPc(target);
    GuestRunState& run = guestRunState(runtime);
    run.guestYieldMark = 0;
    // pc is stored after the yield mark, whose byte store may alias it, so that a callee
    // inlined here (a front function) finds its entry pc known and drops its test.
    ctx->pc = target;
    ctx->budgetLent = 1;
    site.known(rdram, ctx, runtime);
    const uint32_t returnAddr = site.returnAddr;
    if (ctx->pc == returnAddr && returnAddr != target && !run.stopRequested.load(std::memory_order_relaxed))
        [[likely]]
        return true;
    return detail::nestedCallReturned(runtime, ctx, target, returnAddr);
}

// The same after a refilled grant, out of line: the refill's call would otherwise join the
// common path just before the callee, so that the callee inlined there could not take the
// registers its caller has just stored without loading them again.
[[gnu::noinline]] inline bool enterKnownAfterRefill(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                    const CallSite& site, uint32_t target) {
    return enterKnown(runtime, rdram, ctx, site, target);
}
}  // namespace call_detail

// The nested call of a generated function through the guest function table, inline: the call
// of dispatchIndirectBranch with its charge, trace, slot rule and answer, for a target whose
// function the translator knows (site.known, at table slot site.slot). While the caller's
// budget (the local `budget`) holds the dispatch's 8 cycles they are counted against it, and the
// callee goes on counting against the same budget (lent to it, see R5900Context::budgetLent),
// so that neither the charge nor the callee's first back-edge goes out of line; a grant that
// runs short is refilled here. A slot that holds another function (a replaced one), an unknown
// target and a frame without a grant take the runtime's dispatch, which charges the counted
// cycles first. The budget reaches the context on
// either path; the caller reloads it afterwards. True: the guest returned to returnAddr and the
// caller goes on inline; false: the caller returns at once (pc is set). The caller has stored
// its locals.
[[gnu::always_inline]] inline bool callGuest(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                             const CallSite& site, uint32_t target, int32_t budget) {
    const GuestFunction known = site.known;
    if (known != nullptr && guestFunctionTable[site.slot] == known &&
        (budget >= static_cast<int32_t>(kDispatchCycles) || ctx->cycleGrant > 0)) [[likely]] {
        ctx->cycleBudget = budget - static_cast<int32_t>(kDispatchCycles);
        // A grant too short for the charge is refilled as a loop tick's is: one charge of what
        // was counted and the dispatch's 8, the yield that charge asks for (at the target), or
        // a new grant that the callee is lent.
        if (budget < static_cast<int32_t>(kDispatchCycles)) [[unlikely]] {
            ctx->pc = target;
            if (guestCycleRefill(runtime, ctx, kDispatchCycles)) return false;
            return call_detail::enterKnownAfterRefill(runtime, rdram, ctx, site, target);
        }
        return call_detail::enterKnown(runtime, rdram, ctx, site, target);
    }
    ctx->pc = target;
    ctx->cycleBudget = budget;
    commitCycles(runtime, ctx);
    return dispatchIndirectBranch(runtime, rdram, ctx, target, site.source, site.returnAddr, site.kind, site.op);
}

namespace call_detail {
// Whether callGuestLent enters the site's lent entry.
[[gnu::always_inline]] inline bool takesLentEntry(const CallSite& site, int32_t budget) {
    return site.lent != nullptr && guestFunctionTable[site.slot] == site.known &&
           budget >= static_cast<int32_t>(kDispatchCycles);
}
}  // namespace call_detail

// The yield mark's clear of a call that enters the site's lent entry (see callGuestLent). The
// mark is set only where a yield is decided, after which the frames return to the scheduler: it
// is nearly always clear, and a test costs less than a store. Generated code makes it before it
// stores its registers for the call: the store that the test guards may alias anything, and
// made after them it would keep a callee inlined at the site from taking the registers just
// stored without loading them again.
[[gnu::always_inline]] inline void clearYieldMarkForLent(PS2Runtime* runtime, const CallSite& site, int32_t budget) {
    GuestRunState& run = guestRunState(runtime);
    if (run.guestYieldMark != 0 && call_detail::takesLentEntry(site, budget)) [[unlikely]] run.guestYieldMark = 0;
}

// callGuestLent once clearYieldMarkForLent has been made with the same site and budget.
[[gnu::always_inline]] inline bool callGuestLentMarkCleared(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                            const CallSite& site, uint32_t target, int32_t& budget,
                                                            uint32_t& branchPc) {
    if (call_detail::takesLentEntry(site, budget)) [[likely]] {
        recordGuestPc(target);
        GuestRunState& run = guestRunState(runtime);
        const FrameExit e = site.lent(rdram, ctx, runtime, budget - static_cast<int32_t>(kDispatchCycles), branchPc);
        budget = e.budget();
        branchPc = e.branchPc();
        const uint32_t returnAddr = site.returnAddr;
        if (e.pc() == returnAddr && returnAddr != target && !run.stopRequested.load(std::memory_order_relaxed))
            [[likely]]
            return true;
        ctx->pc = e.pc();
        ctx->cycleBudget = budget;
        ctx->branchPc = branchPc;
        const bool returned = detail::nestedCallReturned(runtime, ctx, target, returnAddr);
        // Both come back from the context, which that test leaves alone, so that neither lives
        // across its call (nor then takes a callee-saved register of the caller's).
        budget = ctx->cycleBudget;
        branchPc = ctx->branchPc;
        return returned;
    }
    ctx->branchPc = branchPc;
    const bool returned = callGuest(runtime, rdram, ctx, site, target, budget);
    budget = ctx->cycleBudget;
    branchPc = ctx->branchPc;
    return returned;
}

// callGuest for a caller that keeps its budget and branch pc in locals, updated here. A site
// whose callee has a lent entry (site.lent) and whose slot still holds it, with the dispatch's
// charge in the budget, enters it with both as arguments and takes them back with the next pc:
// the ring, the yield mark and the return test as callGuest makes them, without the budget, the
// branch pc, the entry pc and the lent mark going through the context (the callee's return
// leaves pc, the budget and the branch pc to the caller, which stores them where the runtime
// may look; the context holds them again once the call does not return here). Every other case
// is callGuest's.
[[gnu::always_inline]] inline bool callGuestLent(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                 const CallSite& site, uint32_t target, int32_t& budget,
                                                 uint32_t& branchPc) {
    clearYieldMarkForLent(runtime, site, budget);
    return callGuestLentMarkCleared(runtime, rdram, ctx, site, target, budget, branchPc);
}

// First thing in a generated function: whether its caller lent it the budget (then the caller
// commits it), clearing the mark for the calls this function makes.
[[gnu::always_inline]] inline bool takeLentBudget(R5900Context* ctx) {
    const bool lent = ctx->budgetLent != 0;
    ctx->budgetLent = 0;
    return lent;
}

// Leaving a generated function: a frame whose budget is its own commits it.
[[gnu::always_inline]] inline void leaveFunction(PS2Runtime* runtime, R5900Context* ctx, bool lent) {
    if (!lent) commitCycles(runtime, ctx);
}

}  // namespace recomp
