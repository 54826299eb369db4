// The translator's function emitter, shared by the files that write a generated function's code
// (internal to tools/translator).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/translator/program.h"

namespace translator::detail {

inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08xu", v);
    return buf;
}
inline std::string label(uint32_t pc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L_%08x", pc);
    return buf;
}
inline std::string slotLabel(uint32_t pc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "S_%08x", pc);
    return buf;
}
inline std::string num(int v) { return std::to_string(v); }

// Instructions whose code may call the runtime and therefore needs pc current first.
bool callsRuntime(const Instruction& in);

// The bytes a load or store made in place touches; 0 for the other instructions.
int accessSize(const Instruction& in);

// The emitter of one generated function. Its members are defined by concern: the function and
// its control flow (emit_function.cpp), the instructions' forms (emit_instructions.cpp), the
// guest registers in host locals (emit_locals.cpp), the memory accesses and their range tests
// (emit_memory.cpp), calls, exits and lent entries (emit_calls.cpp), the loop tick
// (emit_loop_tick.cpp) and the game patches' hooks (emit_patches.cpp).
class FunctionEmitter {
public:
    FunctionEmitter(const Program& program, const Function& f) : program_(program), f_(f) {}

    std::string run();

private:
    const Program& program_;
    const Function& f_;
    std::ostringstream out_;
    std::set<uint32_t> slots_;        // delay-slot addresses of the range
    std::set<uint32_t> slotEntries_;  // delay slots that are entries or jump targets
    std::set<uint32_t> labels_;       // instruction labels that something jumps to
    // Labels that the function's own transfers reach (the others are entries, reached from the
    // entry switch with every local just loaded).
    std::set<uint32_t> joins_;
    // Guest registers whose low doubleword lives in a host local (rN) across the function, and
    // those of them that its own code writes; both are gathered by a first emission pass.
    std::set<int> cached_, written_;
    // Of those, the ones that the function only reads: their locals are references to the
    // context's slots, so that a register read at the ends of a function (ra, an argument) does
    // not take a host register across its loops.
    std::set<int> readOnly_;
    // The pcs that lie between a backward branch or jump of the function and its target.
    std::vector<bool> inLoop_;
    bool inLoop(uint32_t pc) const { return f_.contains(pc) && inLoop_[indexOf(pc)]; }
    void planLoops();
    bool inSlot_ = false;  // emitting a delay slot's instruction
    // Emitting the in-RAM copy of a run of accesses on one base (see accessRun): the accesses
    // go to host + (offset - runLow_).
    bool runFast_ = false;
    int32_t runLow_ = 0;
    // A run whose test also covers the run at the target of the branch that follows it (see
    // planCovers): [low, high) from the base takes in both runs' accesses, and the branch, when
    // the run took its in-RAM copy, jumps past the target run's own test.
    struct Cover {
        uint32_t branch = 0, target = 0;
        int32_t low = 0, high = 0;
    };
    std::map<uint32_t, Cover> covers_;    // by the covering run's start
    std::set<uint32_t> coveredTargets_;   // runs entered past their test
    std::set<uint32_t> coverBranches_;    // their branches
    const Cover* coverCopy_ = nullptr;    // emitting the copy of the code up to one's branch
    // A covered run followed by a straight line to a branch (see straightTo): the covering
    // edge enters a copy of the run's in-RAM code and of that line instead of jumping into the
    // run, so that what the covering test proved about the base (its range) still holds where
    // the line computes with it; a join with the target's other paths would lose it. By the
    // target run's start: its end and the branch.
    struct Tail {
        uint32_t end = 0, branch = 0;
    };
    std::map<uint32_t, Tail> tails_;
    std::set<uint32_t> tailBranches_;  // their branches, whose fall-through the copies rejoin
    void emitTailCopy(uint32_t target, const Tail& tail);
    void emitRunInRam(uint32_t start, uint32_t end, int32_t low, std::set<int>& writes);
    // The shared blocks that the transfers of the function leave through, so that the budget's
    // store and reload appear once: exitLean_ (return) and callLean_ (the runtime's dispatch,
    // resumed at C_k). Each site stores and reloads its own registers before and after going
    // there.
    bool usesExit_ = false;
    // The exits counted by the first pass; with at most kInlineExits of them each exit stores
    // the budget and the branch pc itself.
    static constexpr int kInlineExits = 4;
    // What a return stores beside the pc, and the lent budget's commit that follows it (left to
    // the front for a body behind one), then `after`.
    static constexpr const char* kExitSync = "ctx->cycleBudget = budget; ctx->branchPc = branchPc;";
    std::string commitLent(const std::string& after) const {
        return fronted_ ? std::string() : "recomp::leaveFunction(runtime, ctx, lent);" + after;
    }
    int exitSites_ = 0;
    bool inlineExits_ = false;
    int callSites_ = 0;
    // The function makes calls (known after the first pass): its loop ticks' refills store the
    // locals and reload them (see loopTick).
    bool makesCalls_ = false;
    std::vector<int> pendingResumes_;  // call continuations to place after the current block
    std::map<int, std::string> resumeLoads_;  // per call site k, the reloads at C_k
    // The flow analysis of the locals (registers as bit masks). Dirty: possibly written since the
    // context last received the local, on some path; only those are stored where the runtime can
    // look. Live: read as a local (or stored while dirty) on some path before being written
    // again; only those are reloaded after a call or a refill. A register left stale counts as
    // clean, so nothing stores it until it is written again.
    using Mask = uint32_t;
    bool analysed_ = false;
    // The function has a front (see hostFunctions): its body leaves the commit of a budget of
    // its own to the front, after the body returns.
    bool fronted_ = false;
    // The body jumps to another function's start (a host tail call, which a body that returns its
    // budget could not make).
    bool tailJumps_ = false;
    // The body behind a front takes its budget and branch pc as arguments and returns them with
    // the next pc (see hostFunctions), so that a caller's inline call keeps them in registers.
    // Its returns where the runtime has set them return what it left in the context.
    bool budgetOut_ = false;
    std::string returnStatement() const {
        return budgetOut_ ? "return recomp::FrameExit{ctx->pc, ctx->cycleBudget, ctx->branchPc};" : "return;";
    }
    // The front's path as the lent entry runs it (see earlyExit).
    std::string earlyLent_;
    // The front's branch (see earlyExit): entered at its start, the body finds the front's
    // return not taken (the path made no change, so it goes the same way again), which the
    // body's copy of that branch then knows. 0: none, or code before it that another path
    // reaches.
    uint32_t frontBranch_ = 0;
    bool frontReturnsWhenTaken_ = true;
    Mask dirtyNow_ = ~0u;  // the dirty set at the code being written
    // Indexed by (pc - start) / 4: the dirty set before an instruction (for a branch, before its
    // slot; for a slot entry, before the slot), at a branch's taken transfer (or after a slot
    // entry's slot), and the live set before each.
    std::vector<Mask> dirtyIn_, dirtySlot_, dirtyTransfer_, live_;
    Mask dirtyEnd_ = 0;  // at the end of the range, where execution leaves the function
    // The stores on the edge that falls through into a label, indexed by the label's pc.
    std::vector<Mask> edgeStore_;
    // Registers live at the start that the path of an early forward branch (deferAt_) does not
    // read: the head leaves them to the branch's fall-through edge, which loads them.
    Mask deferred_ = 0;
    uint32_t deferAt_ = 0;
    // Deferred registers not loaded yet on the fall-through path: each is loaded just before the
    // first straight-line code that reads it, so that the locals a prologue saves one by one are
    // not all live at once (each would hold a host register); everything left is loaded before
    // the next label, transfer, or code that reaches the context.
    Mask pending_ = 0;
    // While planning: the registers an instruction's code reads and writes, and how it reaches
    // the context (its own locals only, a helper on the named registers, the runtime).
    enum class Reach { Locals, Helper, Runtime };
    std::set<int>* reads_ = nullptr;
    std::set<int>* writes_ = nullptr;
    Reach reach_ = Reach::Locals;

    bool every() const { return f_.form == FunctionForm::EveryInstruction; }
    const Instruction& insn(uint32_t pc) const { return *program_.at(pc); }
    void planLabels();
    std::string jumpTo(uint32_t target) const;
    std::string plain(const Instruction& in) const;
    std::string read(int r);
    std::string write(int r, const std::string& value);
    bool native(const Instruction& in, std::string& code);
    bool nativeAccess(const Instruction& in, std::string& code);
    std::string code(const Instruction& in);
    std::string translated(const Instruction& in);
    std::string patched(const Instruction& in, PatchKind kind, const std::string& original);
    static Mask maskOf(const std::set<int>& regs);
    size_t indexOf(uint32_t pc) const { return (pc - f_.start) / 4; }
    Mask dirtyAt(const std::vector<Mask>& v, uint32_t pc) const;
    Mask liveAt(uint32_t pc) const;
    std::string storeRegs(Mask dirty) const;
    std::string loadRegs(Mask live, bool scalar = false) const;
    std::string storeLocals() const;
    std::string fallStores(uint32_t pc) const;
    std::string loadLocals() const;
    std::string loopTick(uint32_t head);
    std::string leave(const std::string& pc);
    std::string dispatch(const std::string& target, uint32_t source, uint32_t returnAddr, const char* kind,
                         const char* op, const Function* callee = nullptr);
    void emitSharedBlocks();
    std::string body();
    void emitSlot(const Instruction& branch, bool entry = false);
    void emitSlotCode(const Instruction& branch);
    void emitTransfer(const Instruction& branch, uint32_t target, bool isCall, const char* indent);
    void emitControl(const Instruction& in);
    void emitControlBlock(const Instruction& in);
    void emitEntrySwitch();
    Reach effects(const Instruction& in, bool slot, std::set<int>& reads, std::set<int>& writes,
                  std::string* text = nullptr);
    void analyse();
    void planDeferredLoads();
    Mask headLoads() const { return liveAt(f_.start) & ~deferred_; }
    std::string takePending(Mask regs);
    std::string pendingCode(const Instruction& in);
    uint32_t accessRun(uint32_t start);
    bool runRange(uint32_t start, uint32_t end, int32_t& low, int32_t& high) const;
    bool straightTo(uint32_t from, int base, uint32_t& branch);
    void planCovers();
    void emitAccessRun(uint32_t start, uint32_t end);
    std::string earlyExit();
    std::string hostFunctions(const std::string& early, const std::string& inner);
    bool plainStep(const Instruction& in, bool slot, std::string& text, Mask& loads, Mask& written);
};

}  // namespace translator::detail
