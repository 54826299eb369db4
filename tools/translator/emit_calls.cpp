// Calls and exits: the returns, the transfers through the runtime's dispatch and the inline calls
// through a callee's table slot, the blocks they share, and the host functions around the body
// with the lent entries that inline calls of a start enter.
#include "tools/translator/function_emitter.h"

#include "tools/translator/code_emitter.h"

namespace translator::detail {

// A return from the function with pc as the next guest pc. A function with few exits makes
// each one where it stands, with the branch pc that the site knows; the others share one.
std::string FunctionEmitter::leave(const std::string& pc) {
    ++exitSites_;
    if (budgetOut_) return storeRegs(dirtyNow_) + "return recomp::FrameExit{" + pc + ", budget, branchPc};";
    if (inlineExits_)
        return storeRegs(dirtyNow_) + "ctx->pc = " + pc + "; " + kExitSync + " " + commitLent(" ") + returnStatement();
    usesExit_ = true;
    return storeRegs(dirtyNow_) + "ctx->pc = " + pc + "; goto exitLean_;";
}

// A transfer through the runtime's dispatch, or for a call of a generated function's start
// (callee) through its table slot inline; it goes on after the current block (at source + 8)
// when the call returns to it.
std::string FunctionEmitter::dispatch(const std::string& target, uint32_t source, uint32_t returnAddr,
                                      const char* kind, const char* op, const Function* callee) {
    const int k = callSites_++;
    pendingResumes_.push_back(k);
    resumeLoads_[k] = loadRegs(liveAt(source + 8));
    std::string known = "nullptr, 0u";
    std::string lent;
    if (callee != nullptr) {
        known = hostFunctionName(*callee) + ", " + std::to_string((callee->start - program_.tableBase) / 4) + "u";
        if (program_.calledStarts.count(callee->start)) lent = ", " + lentEntryName(*callee);
    }
    // The site's constant sits at the site (a static needs no run-time initialisation, so jumps
    // may cross its declaration); the site then sets only a pointer to it and its target. A site
    // with a lent entry clears the yield mark before its stores (see recomp::clearYieldMarkForLent).
    const std::string site = "site" + num(k);
    const std::string constant = "static constexpr recomp::CallSite " + site + "{" + known + ", " + hex(source) + ", " +
                                 hex(returnAddr) + ", branch_kind::" + kind + ", \"" + op + "\", " + num(k) + lent + "}; ";
    const std::string mark = lent.empty() ? "" : "recomp::clearYieldMarkForLent(runtime, " + site + ", budget); ";
    return constant + mark + storeRegs(dirtyNow_) + "callSite = &" + site + "; callTarget = " + target + "; goto callLean_;";
}

void FunctionEmitter::emitSharedBlocks() {
    if (usesExit_) out_ << "exitLean_:\n    " << kExitSync << "\n    " << commitLent("\n    ") << returnStatement() << "\n";
    if (callSites_ > 0) {
        // callGuestLent takes the budget and the branch pc and hands them back as the call left them;
        // the sites have cleared the yield mark.
        out_ << "callLean_:\n";
        out_ << "    if (!recomp::callGuestLentMarkCleared(runtime, rdram, ctx, *callSite, callTarget, budget, branchPc)) {\n        "
             << commitLent("\n        ") << returnStatement() << "\n    }\n";
        out_ << "    switch (callSite->resume) {\n";
        // Each site's reloads are made here, on the call's own path: a conditional transfer's
        // other path reaches C_k with its locals current.
        for (int k = 0; k < callSites_; ++k) out_ << "    case " << k << ": " << resumeLoads_[k] << "goto C_" << k << ";\n";
        out_ << "    default: __builtin_unreachable();\n    }\n";
    }
}

// The host functions around the body (inner: its locals and code): the table's function, the
// front's wrapper when the function has a front, and the lent entry of a start that calls reach.
// A function without a front takes whether its caller lent it the budget first thing; the front
// of one that has takes it (see below).
std::string FunctionEmitter::hostFunctions(const std::string& early, const std::string& inner) {
    // The function with the body takes the context as its own (restrict): the ring and the
    // yield mark that an inline call writes are then known not to be the registers it has just
    // stored, so that a callee inlined there takes them without loading them again. Out-of-line
    // calls still see the context, which is passed to them.
    auto params = [](const char* context) {
        return std::string("([[maybe_unused]] uint8_t* rdram, R5900Context* ") + context +
               ", [[maybe_unused]] PS2Runtime* runtime";
    };
    // A game patch's entry call comes first of all, before the entry dispatch, so that every
    // entry (the start, every resume) makes it once.
    const std::string entryCall = f_.entryCall.empty() ? std::string() : "    " + f_.entryCall + "();\n";
    const std::string start = hex(f_.start);
    const std::string lent = lentEntryName(f_);
    const std::string lentHead = "recomp::FrameExit " + lent + params("ctx") + ", int32_t budget, uint32_t branchPc) {\n";
    // The lent entry of a function whose body takes neither: the budget, the branch pc, the
    // entry pc and the mark through the context, as the table function takes them.
    const bool called = program_.calledStarts.count(f_.start) != 0;
    const std::string lentThroughContext = !called ? std::string() : lentHead + "    ctx->cycleBudget = budget;\n    ctx->branchPc = branchPc;\n    ctx->pc = " +
                                           start + ";\n    ctx->budgetLent = 1;\n    " + hostFunctionName(f_) +
                                           "(rdram, ctx, runtime);\n    return recomp::FrameExit{ctx->pc, ctx->cycleBudget, ctx->branchPc};\n}\n";
    if (early.empty())
        return "void " + hostFunctionName(f_) + params("__restrict ctx") + ") {\n" + entryCall +
               "    [[maybe_unused]] const bool lent = recomp::takeLentBudget(ctx);\n" + inner + "}\n" +
               lentThroughContext;
    // The full function under a name of its unit, then the function of the table in front of
    // it, which takes the lent mark and commits a budget of its own once the body returns: where
    // the front is inlined at a nested call, the mark its caller just set is known there, so
    // that neither the mark nor the commit is left, and the body carries neither. A lent budget
    // (a nested call, a tail jump) enters the body as a tail call, so that tail jumps keep the
    // host stack flat.
    const std::string full = "gvr_full_" + hex(f_.start).substr(2, 8);
    if (!budgetOut_)
        return "[[gnu::noinline]] static void " + full + params("__restrict ctx") + ") {\n" + inner +
               "}\nvoid " + hostFunctionName(f_) + params("ctx") + ") {\n" + entryCall + early +
               "    if (recomp::takeLentBudget(ctx)) return " + full + "(rdram, ctx, runtime);\n    " + full +
               "(rdram, ctx, runtime);\n    recomp::commitCycles(runtime, ctx);\n}\n" + lentThroughContext;
    // A body without tail jumps takes the budget and the branch pc as arguments and returns them
    // with the next pc, which the table function stores (its call is no tail call then, but such
    // a body ends any chain of tail jumps into it). Its lent entry, which an inline call of its
    // start makes (recomp::callGuestLent), is the front's path and the body entered at the start:
    // none of the four goes through the context there, nor the lent mark.
    const std::string enterFull = "        const recomp::FrameExit e = " + full +
                                  "(rdram, ctx, runtime, ctx->cycleBudget, ctx->branchPc, false);\n"
                                  "        ctx->pc = e.pc();\n        ctx->cycleBudget = e.budget();\n"
                                  "        ctx->branchPc = e.branchPc();\n";
    return "[[gnu::noinline]] static recomp::FrameExit " + full + params("__restrict ctx") +
           ", int32_t budgetIn, uint32_t branchPcIn, [[maybe_unused]] bool atStart) {\n" + inner + "}\nvoid " +
           hostFunctionName(f_) + params("ctx") + ") {\n" + entryCall + early + "    const bool lent = recomp::takeLentBudget(ctx);\n    {\n" +
           enterFull + "    }\n    if (!lent) recomp::commitCycles(runtime, ctx);\n}\n" +
           (called ? lentHead + entryCall + earlyLent_ + "    return " + full + "(rdram, ctx, runtime, budget, branchPc, true);\n}\n"
                   : std::string());
}

}  // namespace translator::detail

namespace translator {

std::string lentEntryName(const Function& function) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "gvr_guest::lent_%08x", function.start);
    return buf;
}

}  // namespace translator
