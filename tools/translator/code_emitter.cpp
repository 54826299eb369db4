#include "tools/translator/code_emitter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/translator/emit_float.h"

namespace translator {
namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08xu", v);
    return buf;
}
std::string label(uint32_t pc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L_%08x", pc);
    return buf;
}
std::string slotLabel(uint32_t pc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "S_%08x", pc);
    return buf;
}
std::string num(int v) { return std::to_string(v); }

// The game's refresh-choice byte (1 for 60 Hz, 2 for 50 Hz) in main RAM.
constexpr uint32_t kRefreshChoiceByte = 0x551402;

// Instructions whose code may call the runtime and therefore needs pc current first.
bool callsRuntime(const Instruction& in) {
    if (in.opClass == OpClass::Memory || in.opClass == OpClass::Trap || floatNeedsPc(in)) return true;
    switch (in.op) {
    case Op::ADDI: case Op::BREAK: case Op::SYSCALL: case Op::TLBR: case Op::TLBWI:
    case Op::TLBWR: case Op::TLBP:
        return true;
    default:
        return false;
    }
}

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
    // The function has a front (see run): its body leaves the commit of a budget of its own to
    // the front, after the body returns.
    bool fronted_ = false;
    // The body jumps to another function's start (a host tail call, which a body that returns its
    // budget could not make).
    bool tailJumps_ = false;
    // The body behind a front takes its budget and branch pc as arguments and returns them with
    // the next pc (see run), so that a caller's inline call keeps them in registers. Its returns
    // where the runtime has set them return what it left in the context.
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
    bool plainStep(const Instruction& in, bool slot, std::string& text, Mask& loads, Mask& written);
};

// A jump to a pc inside the range (label planned).
std::string FunctionEmitter::jumpTo(uint32_t target) const {
    if (slots_.count(target)) return "goto " + slotLabel(target) + ";";
    return "goto " + label(target) + ";";
}

void FunctionEmitter::planLabels() {
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        const Instruction& in = insn(pc);
        if (in.hasDelaySlot() && !slots_.count(pc)) slots_.insert(pc + 4);
    }
    auto want = [&](uint32_t pc, bool entry = false) {
        if (!f_.contains(pc)) return;
        if (slots_.count(pc)) {
            slotEntries_.insert(pc);
            if (f_.contains(pc + 4)) labels_.insert(pc + 4);  // the slot copy goes on at B + 8
            joins_.insert(pc + 4);
        } else {
            labels_.insert(pc);
            if (!entry) joins_.insert(pc);
        }
    };
    for (uint32_t e : f_.entries)
        if (e != f_.start || every()) want(e, true);
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        if (slots_.count(pc)) continue;
        const Instruction& in = insn(pc);
        if (in.opClass == OpClass::Branch) want(in.branchTarget());
        if (in.op == Op::J || (in.op == Op::JAL && in.jumpTarget() != f_.start)) want(in.jumpTarget());
    }
    for (const auto& [jr, targets] : f_.jumpTables)
        for (uint32_t t : targets) want(t);
}

// The code of an instruction that is not a transfer.
std::string FunctionEmitter::plain(const Instruction& in) const {
    const int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    const std::string M = "rdram, ctx, runtime";
    auto r3 = [&](const char* fn, int a, int b, int c) {
        return std::string("recomp::") + fn + "(ctx, " + num(a) + ", " + num(b) + ", " + num(c) + ");";
    };
    auto r2 = [&](const char* fn, int a, int b) {
        return std::string("recomp::") + fn + "(ctx, " + num(a) + ", " + num(b) + ");";
    };
    auto r1 = [&](const char* fn, int a) { return std::string("recomp::") + fn + "(ctx, " + num(a) + ");"; };
    // Loads and stores take their own address, which only their slow path stores in pc.
    auto mem = [&](const char* fn) {
        return std::string("recomp::") + fn + "(" + M + ", " + num(rt) + ", " + num(rs) + ", " +
               std::to_string(in.simm) + ", " + hex(in.address) + ");";
    };
    auto trap = [&](const char* fn, int a, int b, int c) {
        return std::string("recomp::") + fn + "(runtime, ctx, " + num(a) + ", " + num(b) + ", " + num(c) + ");";
    };
    auto trapIf = [&](const std::string& cond) {
        return "recomp::trapIf(runtime, rdram, ctx, " + cond + ");";
    };
    const std::string imm = std::to_string(in.simm);
    const std::string uimm = std::to_string(in.uimm) + "u";
    const std::string rsS = "recomp::slo64(ctx, " + num(rs) + ")", rtS = "recomp::slo64(ctx, " + num(rt) + ")";
    const std::string rsU = "recomp::lo64(ctx, " + num(rs) + ")", rtU = "recomp::lo64(ctx, " + num(rt) + ")";
    switch (in.op) {
    case Op::SLL: return in.word == 0 ? std::string() : r3("sll", rd, rt, sa);
    case Op::SRL: return r3("srl", rd, rt, sa);
    case Op::SRA: return r3("sra", rd, rt, sa);
    case Op::SLLV: return r3("sllv", rd, rt, rs);
    case Op::SRLV: return r3("srlv", rd, rt, rs);
    case Op::SRAV: return r3("srav", rd, rt, rs);
    case Op::MOVZ: return r3("movz", rd, rs, rt);
    case Op::MOVN: return r3("movn", rd, rs, rt);
    case Op::MFHI1: return r1("mfhi1", rd);
    case Op::MTHI1: return r1("mthi1", rs);
    case Op::MFLO1: return r1("mflo1", rd);
    case Op::MTLO1: return r1("mtlo1", rs);
    case Op::DSLLV: return r3("dsllv", rd, rt, rs);
    case Op::DSRLV: return r3("dsrlv", rd, rt, rs);
    case Op::DSRAV: return r3("dsrav", rd, rt, rs);
    case Op::MULT1: return r3("mult1", rd, rs, rt);
    case Op::MULTU1: return r3("multu1", rd, rs, rt);
    case Op::MADD: return r3("madd", rd, rs, rt);
    case Op::MADDU: return r3("maddu", rd, rs, rt);
    case Op::MADD1: return r3("madd1", rd, rs, rt);
    case Op::MADDU1: return r3("maddu1", rd, rs, rt);
    case Op::DIV1: return r2("div1", rs, rt);
    case Op::DIVU1: return r2("divu1", rs, rt);
    case Op::ADDU: return r3("addu", rd, rs, rt);
    case Op::SUBU: return r3("subu", rd, rs, rt);
    case Op::AND: return r3("and_", rd, rs, rt);
    case Op::OR: return r3("or_", rd, rs, rt);
    case Op::XOR: return r3("xor_", rd, rs, rt);
    case Op::NOR: return r3("nor", rd, rs, rt);
    case Op::SLT: return r3("slt", rd, rs, rt);
    case Op::SLTU: return r3("sltu", rd, rs, rt);
    case Op::DADDU: return r3("daddu", rd, rs, rt);
    case Op::DSUBU: return r3("dsubu", rd, rs, rt);
    case Op::DSLL: return r3("dsll", rd, rt, sa);
    case Op::DSRL: return r3("dsrl", rd, rt, sa);
    case Op::DSRA: return r3("dsra", rd, rt, sa);
    case Op::DSLL32: return r3("dsll32", rd, rt, sa);
    case Op::DSRL32: return r3("dsrl32", rd, rt, sa);
    case Op::DSRA32: return r3("dsra32", rd, rt, sa);
    case Op::ADDIU: return "recomp::addiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::DADDIU: return "recomp::daddiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::SLTI: return "recomp::slti(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::SLTIU: return "recomp::sltiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::ANDI: return "recomp::andi(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::ORI: return "recomp::ori(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::XORI: return "recomp::xori(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::LUI: return "recomp::lui(ctx, " + num(rt) + ", " + uimm + ");";
    case Op::ADDI: return "recomp::addi(runtime, ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::DADDI: return "recomp::daddi(runtime, ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::ADD: return trap("add", rd, rs, rt);
    case Op::SUB: return trap("sub", rd, rs, rt);
    case Op::DADD: return trap("dadd", rd, rs, rt);
    case Op::DSUB: return trap("dsub", rd, rs, rt);
    case Op::TGE: return trapIf(rsS + " >= " + rtS);
    case Op::TGEU: return trapIf(rsU + " >= " + rtU);
    case Op::TLT: return trapIf(rsS + " < " + rtS);
    case Op::TLTU: return trapIf(rsU + " < " + rtU);
    case Op::TEQ: return trapIf(rsU + " == " + rtU);
    case Op::TNE: return trapIf(rsU + " != " + rtU);
    case Op::TGEI: return trapIf(rsS + " >= int64_t{" + imm + "}");
    case Op::TGEIU: return trapIf(rsU + " >= uint64_t(int64_t{" + imm + "})");
    case Op::TLTI: return trapIf(rsS + " < int64_t{" + imm + "}");
    case Op::TLTIU: return trapIf(rsU + " < uint64_t(int64_t{" + imm + "})");
    case Op::TEQI: return trapIf(rsS + " == int64_t{" + imm + "}");
    case Op::TNEI: return trapIf(rsS + " != int64_t{" + imm + "}");
    case Op::LB: return mem("lb");
    case Op::LBU: return mem("lbu");
    case Op::LH: return mem("lh");
    case Op::LHU: return mem("lhu");
    case Op::LW: return mem("lw");
    case Op::LWU: return mem("lwu");
    case Op::LD: return mem("ld");
    case Op::LQ: return mem("lq");
    case Op::LWL: return mem("lwl");
    case Op::LWR: return mem("lwr");
    case Op::LDL: return mem("ldl");
    case Op::LDR: return mem("ldr");
    case Op::SB: return mem("sb");
    case Op::SH: return mem("sh");
    case Op::SW: return mem("sw");
    case Op::SD: return mem("sd");
    case Op::SQ: return mem("sq");
    case Op::SWL: return mem("swl");
    case Op::SWR: return mem("swr");
    case Op::SDL: return mem("sdl");
    case Op::SDR: return mem("sdr");
    case Op::LWC1: return mem("lwc1");
    case Op::SWC1: return mem("swc1");
    case Op::LQC2: return mem("lqc2");
    case Op::SQC2: return mem("sqc2");
    case Op::SYSCALL:
        return "ctx->pc = " + hex(in.address + 4) + "; recomp::commitCycles(runtime, ctx); guestSyscall(runtime, rdram, ctx, 0);";
    case Op::BREAK: return "guestBreak(runtime, rdram, ctx);";
    case Op::SYNC: case Op::SYNC_P: case Op::CACHE: case Op::PREF: return std::string();
    case Op::MFSA: return r1("mfsa", rd);
    case Op::MTSA: return r1("mtsa", rs);
    case Op::MFC0: return r2("mfc0", rt, rd);
    case Op::MTC0: return r2("mtc0", rt, rd);
    case Op::MFBPC: return r2("mfbpc", rt, static_cast<int>(in.word & 7));
    case Op::MTBPC: return r2("mtbpc", rt, static_cast<int>(in.word & 7));
    case Op::MFPS: return r2("mfps", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MTPS: return r2("mtps", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MFPC: return r2("mfpc", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MTPC: return r2("mtpc", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::EI: return "recomp::ei(ctx);";
    case Op::DI: return "recomp::di(ctx);";
    case Op::TLBR: return "guestTlbRead(runtime, rdram, ctx);";
    case Op::TLBWI: return "guestTlbWrite(runtime, rdram, ctx);";
    case Op::TLBWR: return "guestTlbWriteRandom(runtime, rdram, ctx);";
    case Op::TLBP: return "guestTlbProbe(runtime, rdram, ctx);";
    case Op::ERET: return "recomp::eret(ctx); recomp::commitCycles(runtime, ctx); guestEretHook(runtime, ctx); " + returnStatement();
    default:
        if (isFloatTranslatable(in)) return emitFloat(program_, f_, in);
        return "/* unreachable: " + in.mnemonic + " */";
    }
}

// --- guest registers in host locals ---

// The value of register r as generated code reads it: its local, or 0 for r0.
std::string FunctionEmitter::read(int r) {
    if (r == 0) return "uint64_t{0}";
    cached_.insert(r);
    if (reads_ != nullptr) reads_->insert(r);
    return "r" + num(r);
}

// The store of a new low doubleword into register r's local; r0 is never written.
std::string FunctionEmitter::write(int r, const std::string& value) {
    if (r == 0) return std::string();
    cached_.insert(r);
    written_.insert(r);
    if (writes_ != nullptr) writes_->insert(r);
    return "r" + num(r) + " = " + value + ";";
}

FunctionEmitter::Mask FunctionEmitter::maskOf(const std::set<int>& regs) {
    Mask m = 0;
    for (int r : regs)
        if (r > 0 && r < 32) m |= Mask{1} << r;
    return m;
}

// The dirty set recorded for pc; before the analysis (and in the every-instruction form) every
// register the function writes.
FunctionEmitter::Mask FunctionEmitter::dirtyAt(const std::vector<Mask>& v, uint32_t pc) const {
    const Mask written = maskOf(written_);
    if (!analysed_ || !f_.contains(pc)) return written;
    return v[indexOf(pc)] & written;
}

// The registers to reload before going on at pc; without the analysis every local.
FunctionEmitter::Mask FunctionEmitter::liveAt(uint32_t pc) const {
    const Mask cached = maskOf(cached_);
    if (!analysed_) return cached;
    if (!f_.contains(pc)) return dirtyEnd_ & cached;
    return live_[indexOf(pc)] & cached;
}

// Locals to the context before anything outside the function's own code can look at it (calls,
// returns, the runtime), and back from it afterwards. Only the dirty ones are stored: the others
// equal the context already, or are stale and never read again before they are written.
std::string FunctionEmitter::storeRegs(Mask dirty) const {
    std::string s;
    for (int r : written_)
        if ((dirty >> r) & 1) s += "ctx->gpr[" + num(r) + "].d[0] = r" + num(r) + "; ";
    return s;
}
// scalar: loads at the function's start, which a caller's stores have just made (see
// recomp::gprLocal).
std::string FunctionEmitter::loadRegs(Mask live, bool scalar) const {
    std::string s;
    for (int r : cached_)
        if ((live >> r) & 1 && !readOnly_.count(r))
            s += scalar ? "r" + num(r) + " = recomp::gprLocal(ctx, " + num(r) + "); "
                        : "r" + num(r) + " = ctx->gpr[" + num(r) + "].d[0]; ";
    return s;
}
// The stores on the edge that falls through into pc.
std::string FunctionEmitter::fallStores(uint32_t pc) const {
    if (!analysed_ || !f_.contains(pc) || edgeStore_[indexOf(pc)] == 0) return std::string();
    return "    { " + storeRegs(edgeStore_[indexOf(pc)]) + "}\n";
}
std::string FunctionEmitter::storeLocals() const {
    return storeRegs(dirtyNow_) + "ctx->cycleBudget = budget; ctx->branchPc = branchPc;";
}
std::string FunctionEmitter::loadLocals() const {
    return loadRegs(~Mask{0}) + "budget = ctx->cycleBudget; branchPc = ctx->branchPc;";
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

// The integer, trap and load/store forms that work on the locals directly. False for the others,
// which their recomp helper performs on the context.
bool FunctionEmitter::native(const Instruction& in, std::string& out) {
    const int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    auto sgn = [&](int r) { return "int64_t(" + read(r) + ")"; };
    // The value helpers of the forms (recomp/integer_ops.h), which the context helpers share.
    auto v = [](const char* fn, const std::string& a, const std::string& b) {
        return std::string("recomp::") + fn + "(" + a + ", " + b + ")";
    };
    const std::string simm = std::to_string(in.simm);
    const std::string imm64 = "recomp::sextImm(" + simm + ")";
    const std::string uimm = std::to_string(in.uimm) + "u";
    const std::string sh = num(sa);
    // Trapping arithmetic: the destination is kept and exception 12 is raised on overflow.
    // The destination keeps its value when the trap is taken: it is read as well as written.
    auto trapping = [&](const char* fn, int dest, const std::string& b) {
        if (dest != 0) {
            cached_.insert(dest);
            written_.insert(dest);
            if (reads_ != nullptr) reads_->insert(dest);
            if (writes_ != nullptr) writes_->insert(dest);
        }
        const std::string target = dest == 0 ? std::string("discard") : "r" + num(dest);
        const std::string s = dest == 0 ? "uint64_t discard; " : "";
        return s + "if (recomp::" + fn + "(" + read(rs) + ", " + b + ", " + target +
               ")) [[unlikely]] raiseGuestException(runtime, ctx, exc_code::kOverflow);";
    };
    auto hilo = [&](const char* fn, const char* hi, const char* lo) {
        return std::string("recomp::") + fn + "(" + read(rs) + ", " + read(rt) + ", ctx->" + hi + ", ctx->" + lo + ")";
    };
    auto trapIf = [&](const std::string& cond) { return "recomp::trapIf(runtime, rdram, ctx, " + cond + ");"; };
    auto address = [&]() { return "uint32_t(" + read(rs) + ") + " + hex(static_cast<uint32_t>(in.simm)); };
    // In a delay slot the slow path enters the delay-slot state itself.
    const std::string accessPc = inSlot_ ? hex(in.address) + " | recomp::kSlotAccess" : hex(in.address);
    const std::string runAt = "host + " + std::to_string(in.simm - runLow_);
    // A non-negative offset is tested on the base register itself (recomp::baseInRamRange).
    auto fromBase = [&]() { return read(rs) + ", " + hex(static_cast<uint32_t>(in.simm)); };
    auto load = [&](const char* type) {
        if (runFast_) return std::string("recomp::hostRead<") + type + ">(" + runAt + ")";
        if (in.simm >= 0)
            return std::string("recomp::memReadFrom<") + type + ">(rdram, ctx, runtime, " + fromBase() + ", " +
                   accessPc + ", budget)";
        return std::string("recomp::memRead<") + type + ">(rdram, ctx, runtime, " + address() + ", " + accessPc +
               ", budget)";
    };
    auto store = [&](const char* type, const std::string& value) {
        if (runFast_) return std::string("recomp::hostWrite<") + type + ">(" + runAt + ", " + value + ");";
        if (in.simm >= 0)
            return std::string("recomp::memWriteFrom<") + type + ">(rdram, ctx, runtime, " + fromBase() + ", " +
                   value + ", " + accessPc + ", budget);";
        return std::string("recomp::memWrite<") + type + ">(rdram, ctx, runtime, " + address() + ", " + value + ", " +
               accessPc + ", budget);";
    };
    // A load into r0 still makes its access, for the slow path's sake.
    auto loadInto = [&](const std::string& value) {
        return rt == 0 ? "(void)" + value + ";" : write(rt, value);
    };
    switch (in.op) {
    case Op::SLL: out = write(rd, v("sllV", read(rt), sh)); return true;
    case Op::SRL: out = write(rd, v("srlV", read(rt), sh)); return true;
    case Op::SRA: out = write(rd, v("sraV", read(rt), sh)); return true;
    case Op::SLLV: out = write(rd, v("sllvV", read(rt), read(rs))); return true;
    case Op::SRLV: out = write(rd, v("srlvV", read(rt), read(rs))); return true;
    case Op::SRAV: out = write(rd, v("sravV", read(rt), read(rs))); return true;
    case Op::ADDU: out = write(rd, v("adduV", read(rs), read(rt))); return true;
    case Op::SUBU: out = write(rd, v("subuV", read(rs), read(rt))); return true;
    case Op::ADDIU: out = write(rt, v("addiuV", read(rs), simm)); return true;
    case Op::LUI: out = write(rt, "recomp::luiV(" + uimm + ")"); return true;
    case Op::DADDU: out = write(rd, v("dadduV", read(rs), read(rt))); return true;
    case Op::DSUBU: out = write(rd, v("dsubuV", read(rs), read(rt))); return true;
    case Op::DADDIU: out = write(rt, v("daddiuV", read(rs), simm)); return true;
    case Op::AND: out = write(rd, v("andV", read(rs), read(rt))); return true;
    case Op::OR: out = write(rd, v("orV", read(rs), read(rt))); return true;
    case Op::XOR: out = write(rd, v("xorV", read(rs), read(rt))); return true;
    case Op::NOR: out = write(rd, v("norV", read(rs), read(rt))); return true;
    case Op::ANDI: out = write(rt, v("andV", read(rs), uimm)); return true;
    case Op::ORI: out = write(rt, v("orV", read(rs), uimm)); return true;
    case Op::XORI: out = write(rt, v("xorV", read(rs), uimm)); return true;
    case Op::DSLL: out = write(rd, v("dsllV", read(rt), sh)); return true;
    case Op::DSRL: out = write(rd, v("dsrlV", read(rt), sh)); return true;
    case Op::DSRA: out = write(rd, v("dsraV", read(rt), sh)); return true;
    case Op::DSLL32: out = write(rd, v("dsllV", read(rt), num(sa + 32))); return true;
    case Op::DSRL32: out = write(rd, v("dsrlV", read(rt), num(sa + 32))); return true;
    case Op::DSRA32: out = write(rd, v("dsraV", read(rt), num(sa + 32))); return true;
    case Op::DSLLV: out = write(rd, v("dsllvV", read(rt), read(rs))); return true;
    case Op::DSRLV: out = write(rd, v("dsrlvV", read(rt), read(rs))); return true;
    case Op::DSRAV: out = write(rd, v("dsravV", read(rt), read(rs))); return true;
    case Op::SLT: out = write(rd, v("sltV", read(rs), read(rt))); return true;
    case Op::SLTU: out = write(rd, v("sltuV", read(rs), read(rt))); return true;
    case Op::SLTI: out = write(rt, v("sltiV", read(rs), simm)); return true;
    case Op::SLTIU: out = write(rt, v("sltiuV", read(rs), simm)); return true;
    // The multiply/divide unit: operands from the locals, HI and LO in the context.
    case Op::MULT: out = rd == 0 ? "(void)" + hilo("multV", "hi", "lo") + ";" : write(rd, hilo("multV", "hi", "lo")); return true;
    case Op::MULTU: out = rd == 0 ? "(void)" + hilo("multuV", "hi", "lo") + ";" : write(rd, hilo("multuV", "hi", "lo")); return true;
    case Op::DIV: out = "recomp::divSigned(uint32_t(" + read(rs) + "), uint32_t(" + read(rt) + "), ctx->hi, ctx->lo);"; return true;
    case Op::DIVU: out = "recomp::divUnsigned(uint32_t(" + read(rs) + "), uint32_t(" + read(rt) + "), ctx->hi, ctx->lo);"; return true;
    case Op::MFHI: out = write(rd, "ctx->hi"); return true;
    case Op::MFLO: out = write(rd, "ctx->lo"); return true;
    case Op::MTHI: out = "ctx->hi = " + read(rs) + ";"; return true;
    case Op::MTLO: out = "ctx->lo = " + read(rs) + ";"; return true;
    case Op::ADD: out = trapping("addOverflows32", rd, read(rt)); return true;
    case Op::SUB: out = trapping("subOverflows32", rd, read(rt)); return true;
    case Op::DADD: out = trapping("addOverflows64", rd, read(rt)); return true;
    case Op::DSUB: out = trapping("subOverflows64", rd, read(rt)); return true;
    case Op::ADDI: out = trapping("addOverflows32", rt, imm64); return true;
    case Op::DADDI: out = trapping("addOverflows64", rt, imm64); return true;
    case Op::TGE: out = trapIf(sgn(rs) + " >= " + sgn(rt)); return true;
    case Op::TGEU: out = trapIf(read(rs) + " >= " + read(rt)); return true;
    case Op::TLT: out = trapIf(sgn(rs) + " < " + sgn(rt)); return true;
    case Op::TLTU: out = trapIf(read(rs) + " < " + read(rt)); return true;
    case Op::TEQ: out = trapIf(read(rs) + " == " + read(rt)); return true;
    case Op::TNE: out = trapIf(read(rs) + " != " + read(rt)); return true;
    case Op::TGEI: out = trapIf(sgn(rs) + " >= int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TGEIU: out = trapIf(read(rs) + " >= " + imm64); return true;
    case Op::TLTI: out = trapIf(sgn(rs) + " < int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TLTIU: out = trapIf(read(rs) + " < " + imm64); return true;
    case Op::TEQI: out = trapIf(sgn(rs) + " == int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TNEI: out = trapIf(sgn(rs) + " != int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::LB: out = loadInto("uint64_t(int64_t(int8_t(" + load("uint8_t") + ")))"); return true;
    case Op::LBU: out = loadInto("uint64_t(" + load("uint8_t") + ")"); return true;
    case Op::LH: out = loadInto("uint64_t(int64_t(int16_t(" + load("uint16_t") + ")))"); return true;
    case Op::LHU: out = loadInto("uint64_t(" + load("uint16_t") + ")"); return true;
    case Op::LW: out = loadInto("recomp::sext32(" + load("uint32_t") + ")"); return true;
    case Op::LWU: out = loadInto("uint64_t(" + load("uint32_t") + ")"); return true;
    case Op::LD: out = loadInto(load("uint64_t")); return true;
    case Op::SB: out = store("uint8_t", "uint8_t(" + read(rt) + ")"); return true;
    case Op::SH: out = store("uint16_t", "uint16_t(" + read(rt) + ")"); return true;
    case Op::SW: out = store("uint32_t", "uint32_t(" + read(rt) + ")"); return true;
    case Op::SD: out = store("uint64_t", read(rt)); return true;
    // The 128-bit forms: the low doubleword in the local, the high one in the context.
    case Op::LQ:
        out = "const Gpr128 v = " + load("Gpr128") + ";";
        if (rt != 0) out += " " + write(rt, "v.d[0]") + " ctx->gpr[" + num(rt) + "].d[1] = v.d[1];";
        return true;
    case Op::SQ:
        out = "Gpr128 v; v.d[0] = " + read(rt) + "; v.d[1] = " + (rt == 0 ? "0" : "ctx->gpr[" + num(rt) + "].d[1]") +
              "; " + store("Gpr128", "v");
        return true;
    case Op::LWC1: out = "ctx->fpr[" + num(rt) + "] = " + load("uint32_t") + ";"; return true;
    case Op::SWC1: out = store("uint32_t", "ctx->fpr[" + num(rt) + "]"); return true;
    case Op::LQC2:
        out = "const Gpr128 v = " + load("Gpr128") + "; std::memcpy(static_cast<void*>(&ctx->vf[" + num(rt) +
              "]), &v, sizeof v);";
        return true;
    case Op::SQC2:
        out = "Gpr128 v; std::memcpy(&v, static_cast<const void*>(&ctx->vf[" + num(rt) + "]), sizeof v); " +
              store("Gpr128", "v");
        return true;
    default: return false;
    }
}

// The code of an instruction that is not a transfer, with the game's patch when one stands at
// its address.
std::string FunctionEmitter::code(const Instruction& in) {
    std::string out = translated(in);
    if (auto p = f_.patches.find(in.address); p != f_.patches.end()) [[unlikely]]
        out = patched(in, p->second, out);
    return out;
}

// What a patched instruction becomes. The patch's own calls (the option getters) read no guest
// register and leave the context alone, so the locals stay as they are; pc names the site while
// they run. Arithmetic added here is plain IEEE single precision on the host.
std::string FunctionEmitter::patched(const Instruction& in, PatchKind kind, const std::string& original) {
    const std::string pc = "ctx->pc = " + hex(in.address) + "; ";
    // The mode's choice among four values, by the widescreen getters in their order: Counted
    // (which counts the query), then Wide, then Super.
    auto byMode = [](const char* var, uint32_t off, uint32_t one, uint32_t two, uint32_t three) {
        return std::string("uint32_t ") + var + " = " + hex(off) + "; if (optionWidescreenCounted()) { " + var + " = " +
               hex(one) + "; if (optionWidescreenWide()) " + var + " = optionWidescreenSuper() ? " + hex(three) +
               " : " + hex(two) + "; } ";
    };
    auto timesFov = [](int fpr) {
        const std::string r = "ctx->fpr[" + num(fpr) + "]";
        return "{ float v; std::memcpy(&v, &" + r + ", 4); v = optionFovFactor() * v; std::memcpy(&" + r +
               ", &v, 4); }";
    };
    switch (kind) {
    case PatchKind::HalfHeight:  // 224.0, 168.0, 126.0, 84.0
        return pc + byMode("c", 0x4360, 0x4328, 0x42fc, 0x42a8) + write(in.rt, "recomp::luiV(c)");
    case PatchKind::YScaleHigh:  // 0x3EEEEEEF, 0x3F1F49F9, 0x3F54629C, 0x3F9F49F5
        return pc + byMode("h", 0x3eee, 0x3f1f, 0x3f54, 0x3f9f) + write(in.rt, "recomp::luiV(h)");
    case PatchKind::YScaleLow:
        return pc + byMode("l", 0xeeef, 0x49f9, 0x629c, 0x49f5) + write(in.rt, "recomp::orV(" + read(in.rs) + ", l)");
    case PatchKind::FovAfterMove:
        return original + " " + pc + timesFov(in.rd);
    case PatchKind::FovAfterLoad:
        return pc + original + " " + pc + timesFov(in.rt) + " ctx->pc = " + hex(in.address + 4) + ";";
    case PatchKind::Refresh60Hz:
        // The refresh-choice byte sits at a fixed place of main RAM: a direct store.
        return pc + "if (const int32_t v = option60Hz(); v != 0) rdram[" + hex(kRefreshChoiceByte) +
               "] = uint8_t(v); " + original;
    case PatchKind::InterlaceMask:
        return pc + write(in.rt, "recomp::andV(" + read(in.rs) + ", optionInterlace() ? 8u : 0u)");
    case PatchKind::Expect:
        break;
    }
    return original;
}

// The plain translation of an instruction that is not a transfer. A form its helper performs on
// the context gets the registers it names stored before and loaded after; one that calls the
// runtime gets every local stored and loaded, and a helper-made load or store the budget.
std::string FunctionEmitter::translated(const Instruction& in) {
    std::string out;
    reach_ = Reach::Locals;
    if (in.isNop()) return out;
    if (native(in, out)) return out;
    out = plain(in);
    if (out.empty()) return out;
    const bool movesGpr = in.op == Op::MFC1 || in.op == Op::MTC1 || in.op == Op::CFC1 || in.op == Op::CTC1 ||
                          in.op == Op::QMFC2 || in.op == Op::QMTC2 || in.op == Op::CFC2 || in.op == Op::CTC2;
    const bool memory = in.opClass == OpClass::Memory;
    if (!memory && out.find("runtime") != std::string::npos) {
        reach_ = Reach::Runtime;
        return storeLocals() + " " + out + " " + loadLocals();
    }
    if ((in.opClass == OpClass::Fpu || in.opClass == OpClass::Vu0) && !movesGpr) return out;
    reach_ = Reach::Helper;
    std::string before, after;
    for (int r : std::set<int>{in.rs, in.rt, in.rd}) {
        if (!cached_.count(r)) continue;
        if (written_.count(r)) {
            if ((dirtyNow_ >> r) & 1) before += "ctx->gpr[" + num(r) + "].d[0] = r" + num(r) + "; ";
            if (reads_ != nullptr) reads_->insert(r);
        }
        if (writes_ != nullptr) writes_->insert(r);
        if (!readOnly_.count(r)) after += " r" + num(r) + " = ctx->gpr[" + num(r) + "].d[0];";
    }
    if (memory) {
        before += "ctx->cycleBudget = budget; ";
        after += " budget = ctx->cycleBudget;";
    }
    return before + out + after;
}

// The slot of the branch at B under the delay-slot protocol; a NOP slot has no code at all. A
// slot that cannot call the runtime only records the branch pc: the flag and pc := B + 4 would
// be overwritten before anything could see them. The branch pc lives in a local like the
// registers and reaches the context with them.
void FunctionEmitter::emitSlot(const Instruction& branch, bool entry) {
    // A slot entry keeps its sets at the slot's own address, a branch at its own.
    const uint32_t key = entry ? branch.address + 4 : branch.address;
    dirtyNow_ = dirtyAt(dirtySlot_, key);
    emitSlotCode(branch);
    dirtyNow_ = dirtyAt(dirtyTransfer_, key);
}
void FunctionEmitter::emitSlotCode(const Instruction& branch) {
    const Instruction& slot = insn(branch.address + 4);
    if (slot.isNop()) return;
    inSlot_ = true;
    const std::string text = code(slot);
    inSlot_ = false;
    // A load or store made in place enters the delay-slot state only on its slow path.
    const bool slotAccess = text.find("recomp::kSlotAccess") != std::string::npos;
    if (!callsRuntime(slot) || slotAccess) {
        out_ << "        branchPc = " << hex(branch.address) << ";\n";
        if (!text.empty()) out_ << "        { " << text << " }\n";
        return;
    }
    out_ << "        recomp::enterDelaySlot(ctx, " << hex(branch.address) << "); branchPc = " << hex(branch.address)
         << ";\n";
    if (!text.empty()) out_ << "        { " << text << " }\n";
    out_ << "        recomp::leaveDelaySlot(ctx);\n";
}

// Control goes to target after the slot: inside the range by a host jump (a back-edge ticks
// first), to another function's start by a tail call, anywhere else through the runtime.
void FunctionEmitter::emitTransfer(const Instruction& b, uint32_t target, bool isCall, const char* in) {
    const uint32_t B = b.address;
    // A call of the function's own start is a call like any other: the recursion nests on the
    // host stack, and each return comes back here instead of leaving the host function.
    if (f_.contains(target) && !(isCall && target == f_.start)) {
        if (target <= B && !isCall) {
            out_ << in << loopTick(target) << "\n";
        } else if (isCall) {
            out_ << in << "ctx->pc = " << hex(target) << ";\n";
        }
        if (coverCopy_ != nullptr && coverCopy_->branch == B && coverCopy_->target == target && !isCall) {
            if (const auto tail = tails_.find(target); tail != tails_.end()) {
                emitTailCopy(target, tail->second);
                return;
            }
            out_ << in << "goto " << label(target) << "_inRam;\n";
            return;
        }
        out_ << in << jumpTo(target) << "\n";
        return;
    }
    if (isCall) {
        // A generated function's start is called through its slot inline; a binding among them
        // commits the budget before its handler runs.
        const Function* callee = program_.functionStartingAt(target);
        if (callee != nullptr && (target < program_.tableBase || target >= program_.tableEnd)) callee = nullptr;
        out_ << in << dispatch(hex(target), B, B + 8, "DirectCall", "JAL", callee) << "\n";
        return;
    }
    if (const Function* callee = program_.functionStartingAt(target)) {
        // A backward jump between generated functions may close a loop of tail calls: it ticks
        // like a back-edge, so that such a loop yields and shares guest time.
        if (target <= B && callee->form != FunctionForm::Binding) out_ << in << loopTick(target) << "\n";
        out_ << in << storeLocals() << "\n";
        out_ << in << "ctx->pc = " << hex(target) << ";\n";
        // A generated function goes on with this frame's budget and its commit (a body behind
        // a front lends it: the front commits once the body returns); a binding commits the
        // budget itself.
        if (callee->form != FunctionForm::Binding) out_ << in << "ctx->budgetLent = " << (fronted_ ? "1" : "lent") << ";\n";
        out_ << in << "return " << hostFunctionName(*callee) << "(rdram, ctx, runtime);\n";
        tailJumps_ = true;
        return;
    }
    out_ << in << dispatch(hex(target), B, 0, "DirectJump", "J") << "\n";
}

void FunctionEmitter::emitControl(const Instruction& in) {
    const uint32_t B = in.address;
    emitControlBlock(in);
    if (coverBranches_.count(B) || tailBranches_.count(B)) out_ << label(B) << "_next:\n    ;\n";
    if (in.opClass == OpClass::Branch) out_ << fallStores(B + 8);  // the path not taken
    if (deferred_ != 0 && B == deferAt_) pending_ = deferred_;
    for (int k : pendingResumes_) out_ << "C_" << k << ":\n";
    if (!pendingResumes_.empty()) out_ << "    ;\n";
    pendingResumes_.clear();
}

// The block of a transfer: its condition, slot and transfers.
void FunctionEmitter::emitControlBlock(const Instruction& in) {
    const uint32_t B = in.address;
    const char* ind = "        ";
    std::string cond;
    switch (in.op) {
    case Op::BEQ: case Op::BEQL:
        cond = in.rs == in.rt ? "true" : read(in.rs) + " == " + read(in.rt);
        break;
    case Op::BNE: case Op::BNEL: cond = read(in.rs) + " != " + read(in.rt); break;
    case Op::BLEZ: case Op::BLEZL: cond = "int64_t(" + read(in.rs) + ") <= 0"; break;
    case Op::BGTZ: case Op::BGTZL: cond = "int64_t(" + read(in.rs) + ") > 0"; break;
    case Op::BLTZ: case Op::BLTZL: case Op::BLTZAL: case Op::BLTZALL:
        cond = "int64_t(" + read(in.rs) + ") < 0";
        break;
    case Op::BGEZ: case Op::BGEZL: case Op::BGEZAL: case Op::BGEZALL:
        cond = "int64_t(" + read(in.rs) + ") >= 0";
        break;
    case Op::BC1F: case Op::BC1FL: cond = "recomp::bc1f(ctx)"; break;
    case Op::BC1T: case Op::BC1TL: cond = "recomp::bc1t(ctx)"; break;
    case Op::BC2F: case Op::BC2FL: cond = "!recomp::cpcond2(ctx)"; break;
    case Op::BC2T: case Op::BC2TL: cond = "recomp::cpcond2(ctx)"; break;
    // CPCOND0 reads the DMA registers through the runtime: pc names the branch first.
    case Op::BC0F: case Op::BC0FL: cond = "(ctx->pc = " + hex(B) + ", !recomp::cpcond0(runtime, rdram, ctx))"; break;
    case Op::BC0T: case Op::BC0TL: cond = "(ctx->pc = " + hex(B) + ", recomp::cpcond0(runtime, rdram, ctx))"; break;
    default: break;
    }
    // The front's branch, reached from the front: its return side is known not taken.
    if (fronted_ && frontBranch_ == B && cond != "true")
        cond = frontReturnsWhenTaken_ ? "!fromFront && (" + cond + ")" : "fromFront || (" + cond + ")";
    out_ << "    {\n";
    if (in.opClass == OpClass::Branch) {
        if (cond == "true") {
            if (in.flags & kFlagLink) out_ << ind << write(31, "recomp::sext32(" + hex(B + 8) + ")") << "\n";
            emitSlot(in);
            emitTransfer(in, in.branchTarget(), false, ind);
        } else {
            out_ << ind << "const bool taken = " << cond << ";\n";
            if (in.flags & kFlagLink) out_ << ind << write(31, "recomp::sext32(" + hex(B + 8) + ")") << "\n";
            if (in.likely()) {
                out_ << ind << "if (taken) {\n";
                emitSlot(in);
                emitTransfer(in, in.branchTarget(), false, "            ");
                out_ << ind << "}\n";
            } else {
                emitSlot(in);
                out_ << ind << "if (taken) {\n";
                emitTransfer(in, in.branchTarget(), false, "            ");
                out_ << ind << "}\n";
            }
        }
    } else if (in.op == Op::J || in.op == Op::JAL) {
        if (in.op == Op::JAL) out_ << ind << write(31, "recomp::sext32(" + hex(B + 8) + ")") << "\n";
        emitSlot(in);
        emitTransfer(in, in.jumpTarget(), in.op == Op::JAL, ind);
    } else if (in.op == Op::JR) {
        out_ << ind << "const uint32_t target = uint32_t(" << read(in.rs) << ");\n";
        emitSlot(in);
        if (in.rs == 31) {
            out_ << ind << leave("target") << "\n";
        } else {
            if (auto table = f_.jumpTables.find(B); table != f_.jumpTables.end()) {
                // Targets read from the jump table are reached by host jumps; anything else goes
                // through the runtime.
                std::set<uint32_t> targets(table->second.begin(), table->second.end());
                out_ << ind << "switch (target) {\n";
                for (uint32_t t : targets) out_ << ind << "case " << hex(t) << ": " << jumpTo(t) << "\n";
                out_ << ind << "default: break;\n" << ind << "}\n";
            }
            out_ << ind << dispatch("target", B, 0, "IndirectJump", "JR") << "\n";
        }
    } else if (in.op == Op::JALR) {
        out_ << ind << "const uint32_t target = uint32_t(" << read(in.rs) << ");\n";
        if (in.rd != 0) out_ << ind << write(in.rd, "recomp::sext32(" + hex(B + 8) + ")") << "\n";
        emitSlot(in);
        out_ << ind << dispatch("target", B, B + 8, "IndirectCall", "JALR") << "\n";
    }
    out_ << "    }\n";
}

void FunctionEmitter::emitEntrySwitch() {
    const std::string start = hex(f_.start);
    // An unknown pc begins at the start without the front having run its path.
    const bool known = fronted_ && frontBranch_ != 0;
    if (known) out_ << "    bool fromFront = true;\n";
    // In a function that makes calls the report takes the budget and the branch pc through its
    // result and the start's locals are loaded again after it (it changes no guest register), so
    // that nothing but the frame's pointers lives across this rare call (see loopTick).
    const std::string report =
        !makesCalls_ ? "recomp::reportUnknownEntry(runtime, ctx, " + start + ");"
                     : "{ const recomp::FrameExit k = recomp::reportUnknownEntryHolding(runtime, ctx, " + start +
                           ", budget, branchPc); budget = k.budget(); branchPc = k.branchPc(); " +
                           loadRegs(headLoads(), true) + "}";
    const std::string unknown = report + (known ? std::string(" fromFront = false;") : std::string());
    if (f_.form == FunctionForm::SingleEntry) {
        out_ << "    if (" << (budgetOut_ ? "!atStart && " : "") << "ctx->pc != " << start << ") [[unlikely]] { " << unknown
             << " }\n";
        return;
    }
    // Calls enter at the start: that test comes first, the other entries after it.
    if (!every()) out_ << "    if (" << (budgetOut_ ? "!atStart && " : "") << "ctx->pc != " << start << ") [[unlikely]]\n";
    else if (budgetOut_) out_ << "    if (!atStart)\n";
    out_ << "    switch (ctx->pc) {\n";
    // The head loads what the start reads; another entry loads the rest of what it reads.
    for (uint32_t e : f_.entries) {
        if (e == f_.start && !every()) continue;
        out_ << "    case " << hex(e) << ": " << loadRegs(liveAt(e) & ~headLoads()) << jumpTo(e) << "\n";
    }
    out_ << "    default: " << unknown << " break;\n";
    out_ << "    }\n";
}

// The registers that the code of a non-transfer reads and writes as locals (a helper's stores
// count as reads and its reloads as writes), and how it reaches the context.
FunctionEmitter::Reach FunctionEmitter::effects(const Instruction& in, bool slot, std::set<int>& reads,
                                                std::set<int>& writes, std::string* text) {
    reads_ = &reads;
    writes_ = &writes;
    inSlot_ = slot;
    std::string emitted = code(in);
    if (text != nullptr) *text = std::move(emitted);
    inSlot_ = false;
    reads_ = writes_ = nullptr;
    return reach_;
}

// The dirty and live sets of the function's code, over the blocks and joins that the emitted
// code has: straight lines, branches with their slots (a likely branch runs its slot only when
// taken), jumps inside the range (a back-edge ticks), calls and dispatches that go on after
// their slot, the jump tables, the slot entries and the exits. The entries are reached with
// every local just loaded. Nothing here assumes a calling convention: a call is a point where
// the context is current, and a callee may change any register in it.
void FunctionEmitter::analyse() {
    analysed_ = false;
    if (every()) return;
    const size_t n = indexOf(f_.end);
    const Mask written = maskOf(written_), cached = maskOf(cached_);
    struct Effect {
        Reach reach = Reach::Locals;
        Mask uses = 0, defs = 0;
    };
    enum class Kind { Goto, Tick, Call, Exit, Table };
    struct Node {
        bool present = false, branch = false, conditional = false, likely = false;
        Effect body, slot;  // body: a plain instruction; slot: a branch's or a slot entry's slot
        Mask cond = 0, link = 0;
        Kind kind = Kind::Exit;
        uint32_t target = 0;
        std::vector<uint32_t> table;
    };
    auto effect = [&](const Instruction& in, bool slot) {
        Effect e;
        if (in.isNop()) return e;
        std::set<int> reads, writes;
        e.reach = effects(in, slot, reads, writes);
        e.uses = maskOf(reads);
        e.defs = maskOf(writes);
        return e;
    };
    // Dirty after an effect; live before it, given the live set after and the dirty set before.
    auto forward = [](const Effect& e, Mask d) {
        switch (e.reach) {
        case Reach::Locals: return d | e.defs;
        case Reach::Helper: return d & ~e.defs;  // stored before the helper, reloaded after it
        case Reach::Runtime: return Mask{0};     // every dirty local stored, every local reloaded
        }
        return d;
    };
    auto backward = [&](const Effect& e, Mask live, Mask d) {
        switch (e.reach) {
        case Reach::Locals: return (live & ~e.defs) | e.uses;
        case Reach::Helper: return (live & ~e.defs) | (e.uses & d);
        case Reach::Runtime: return d & written;
        }
        return live;
    };
    std::vector<Node> nodes(n);
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        Node& node = nodes[indexOf(pc)];
        if (slots_.count(pc)) {
            if (!slotEntries_.count(pc)) continue;
            node.present = true;
            node.slot = effect(insn(pc), true);
            continue;
        }
        node.present = true;
        const Instruction& in = insn(pc);
        if (!in.hasDelaySlot()) {
            node.body = effect(in, false);
            continue;
        }
        node.branch = true;
        node.slot = effect(insn(pc + 4), true);  // emitted with the branch even past the range
        if (in.opClass == OpClass::Branch || in.op == Op::JR || in.op == Op::JALR)
            node.cond = maskOf({in.rs, in.rt}) & cached;
        if (in.op == Op::JALR) node.link = maskOf({in.rd});
        else if (in.flags & kFlagLink) node.link = maskOf({31});
        // The transfer as emitTransfer makes it.
        auto classify = [&](uint32_t target, bool isCall) {
            node.target = target;
            if (f_.contains(target) && !(isCall && target == f_.start))
                return target <= pc && !isCall ? Kind::Tick : Kind::Goto;
            if (isCall) return Kind::Call;
            return program_.functionStartingAt(target) != nullptr ? Kind::Exit : Kind::Call;
        };
        if (in.opClass == OpClass::Branch) {
            const bool always = (in.op == Op::BEQ || in.op == Op::BEQL) && in.rs == in.rt;
            node.conditional = !always;
            node.likely = !always && in.likely();
            node.kind = classify(in.branchTarget(), false);
        } else if (in.op == Op::J || in.op == Op::JAL) {
            node.kind = classify(in.jumpTarget(), in.op == Op::JAL);
        } else if (in.op == Op::JR && in.rs == 31) {
            node.kind = Kind::Exit;
        } else if (in.op == Op::JR) {
            node.kind = Kind::Table;
            if (auto table = f_.jumpTables.find(pc); table != f_.jumpTables.end()) node.table = table->second;
        } else {
            node.kind = Kind::Call;
        }
    }

    // Forward: the dirty sets, joined (united) where paths meet.
    dirtyIn_.assign(n, 0);
    dirtySlot_.assign(n, 0);
    dirtyTransfer_.assign(n, 0);
    dirtyEnd_ = 0;
    std::vector<char> reached(n, 0);
    for (uint32_t e : f_.entries)
        if (f_.contains(e)) reached[indexOf(e)] = 1;
    bool changed = true;
    // Falling through into a label, the registers dirty on that edge alone are stored on it (see
    // edgeStore_), so that a loop head is not dirtied by what the code before the loop wrote.
    std::vector<Mask> fallIn(n, 0);
    auto flow = [&](uint32_t pc, Mask d, bool fall = false) {
        if (!f_.contains(pc)) {
            if ((dirtyEnd_ | d) != dirtyEnd_) changed = true;
            dirtyEnd_ |= d;
            return;
        }
        const size_t i = indexOf(pc);
        Mask& in = fall && labels_.count(pc) && !slots_.count(pc) ? fallIn[i] : dirtyIn_[i];
        if (!reached[i] || (in | d) != in) changed = true;
        reached[i] = 1;
        in |= d;
    };
    // One node's step: its recorded sets and what flows to its successors.
    auto step = [&](uint32_t pc, bool propagate) {
        const size_t i = indexOf(pc);
        const Node& node = nodes[i];
        const Mask d = dirtyIn_[i];
        if (slots_.count(pc)) {
            dirtySlot_[i] = d;
            dirtyTransfer_[i] = forward(node.slot, d);
            if (propagate) flow(pc + 4, dirtyTransfer_[i]);
            return;
        }
        if (!node.branch) {
            if (propagate) flow(pc + 4, forward(node.body, d), true);
            return;
        }
        const Mask before = d | node.link;
        const Mask after = forward(node.slot, before);
        dirtySlot_[i] = before;
        dirtyTransfer_[i] = after;
        if (!propagate) return;
        if (node.conditional) flow(pc + 8, node.likely ? before : after, true);
        switch (node.kind) {
        case Kind::Goto: case Kind::Tick: flow(node.target, after); break;
        case Kind::Call: flow(pc + 8, 0); break;
        case Kind::Exit: break;
        case Kind::Table:
            for (uint32_t t : node.table) flow(t, after);
            flow(pc + 8, 0);
            break;
        }
    };
    // Code that no modelled path reaches is taken as entered with everything dirty, and what it
    // reaches then joins with that.
    for (bool again = true; again;) {
        while (changed) {
            changed = false;
            for (uint32_t pc = f_.start; pc < f_.end; pc += 4)
                if (nodes[indexOf(pc)].present && reached[indexOf(pc)]) step(pc, true);
        }
        again = false;
        for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
            const size_t i = indexOf(pc);
            if (nodes[i].present && !reached[i]) {
                reached[i] = 1;
                dirtyIn_[i] = written;
                again = changed = true;
            }
        }
    }
    edgeStore_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) edgeStore_[i] = fallIn[i] & ~dirtyIn_[i];
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4)
        if (nodes[indexOf(pc)].present) step(pc, false);

    // Backward: the live sets. A store of a dirty local counts as a read of it.
    live_.assign(n, 0);
    auto liveIn = [&](uint32_t pc) { return f_.contains(pc) ? live_[indexOf(pc)] : dirtyEnd_ & written; };
    auto liveFall = [&](uint32_t pc) { return f_.contains(pc) ? liveIn(pc) | edgeStore_[indexOf(pc)] : liveIn(pc); };
    changed = true;
    while (changed) {
        changed = false;
        for (uint32_t pc = f_.end; pc > f_.start;) {
            pc -= 4;
            const size_t i = indexOf(pc);
            const Node& node = nodes[i];
            if (!node.present) continue;
            Mask live;
            if (slots_.count(pc)) {
                live = backward(node.slot, liveIn(pc + 4), dirtySlot_[i]);
            } else if (!node.branch) {
                live = backward(node.body, liveFall(pc + 4), dirtyIn_[i]);
            } else {
                const Mask at = dirtyTransfer_[i];
                Mask taken = at;
                if (node.kind == Kind::Goto) taken = liveIn(node.target);
                if (node.kind == Kind::Tick) taken = liveIn(node.target) | at;
                if (node.kind == Kind::Table)
                    for (uint32_t t : node.table) taken |= liveIn(t);
                const Mask fall = node.conditional ? liveFall(pc + 8) : 0;
                Mask beforeSlot;
                if (node.likely) beforeSlot = backward(node.slot, taken, dirtySlot_[i]) | fall;
                else beforeSlot = backward(node.slot, taken | fall, dirtySlot_[i]);
                live = (beforeSlot & ~node.link) | node.cond;
            }
            live &= cached;
            if (live != live_[i]) {
                live_[i] = live;
                changed = true;
            }
        }
    }
    analysed_ = true;
}

// The straight code from the start up to its first branch, when that branch is conditional and
// goes forward inside the range: the registers live at the start that neither this code nor the
// branch's target needs are loaded on the fall-through edge instead of at the head, so that an
// early exit (a recursion's base case, an empty loop) does not pay for the other path's loads.
// Only code that keeps to its locals qualifies (no access, trap or call on the way): nothing
// before the loads can reach the context.
void FunctionEmitter::planDeferredLoads() {
    deferred_ = 0;
    deferAt_ = 0;
    if (!analysed_ || labels_.count(f_.start) || slots_.count(f_.start)) return;
    Mask touched = 0;
    auto keepsToLocals = [&](const Instruction& in, bool slot) {
        if (in.isNop()) return true;
        if (callsRuntime(in)) return false;  // a slow path or trap could let the runtime in first
        std::set<int> reads, writes;
        if (effects(in, slot, reads, writes) != Reach::Locals) return false;
        touched |= maskOf(reads) | maskOf(writes);
        return true;
    };
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        if (pc != f_.start && (labels_.count(pc) || slots_.count(pc))) return;
        const Instruction& in = insn(pc);
        if (!in.hasDelaySlot()) {
            if (!keepsToLocals(in, false)) return;
            continue;
        }
        const bool always = (in.op == Op::BEQ || in.op == Op::BEQL) && in.rs == in.rt;
        // A branch on registers only: the coprocessor conditions read the context or the runtime.
        switch (in.op) {
        case Op::BEQ: case Op::BEQL: case Op::BNE: case Op::BNEL: case Op::BLEZ: case Op::BLEZL:
        case Op::BGTZ: case Op::BGTZL: case Op::BLTZ: case Op::BLTZL: case Op::BGEZ: case Op::BGEZL:
            break;
        default:
            return;
        }
        if (always) return;
        const uint32_t target = in.branchTarget();
        if (target <= pc + 4 || !f_.contains(target) || !f_.contains(pc + 8) || slotEntries_.count(pc + 4)) return;
        touched |= maskOf({in.rs, in.rt});
        if (!keepsToLocals(insn(pc + 4), true)) return;
        deferred_ = liveAt(f_.start) & ~touched & ~liveAt(target);
        deferAt_ = pc;
        return;
    }
}

// The bytes a load or store made in place touches; 0 for the other instructions.
int accessSize(const Instruction& in) {
    switch (in.op) {
    case Op::LB: case Op::LBU: case Op::SB: return 1;
    case Op::LH: case Op::LHU: case Op::SH: return 2;
    case Op::LW: case Op::LWU: case Op::SW: case Op::LWC1: case Op::SWC1: return 4;
    case Op::LD: case Op::SD: return 8;
    case Op::LQ: case Op::SQ: case Op::LQC2: case Op::SQC2: return 16;
    default: return 0;
    }
}

// A straight run from start of one or more loads and stores on one base register, which no
// instruction of the run writes, with only plain register arithmetic between them (nothing that
// can reach the runtime or trap): the end of the run, or 0. Such a run tests the address range
// of all its accesses once; when the whole range is RAM reached in place, every access of the
// run would take its fast path, and they go to host memory directly. Otherwise the run's code
// runs on the context, each access with its own test, slow path and faults.
uint32_t FunctionEmitter::accessRun(uint32_t start) {
    if (every() || inSlot_ || f_.patches.count(start)) return 0;
    const Instruction& first = insn(start);
    if (accessSize(first) == 0) return 0;
    const int base = first.rs;
    uint32_t end = 0;
    int accesses = 0;
    for (uint32_t pc = start; pc < f_.end; pc += 4) {
        if (pc != start && (labels_.count(pc) || slots_.count(pc) || f_.patches.count(pc))) break;
        const Instruction& in = insn(pc);
        if (in.hasDelaySlot()) break;
        std::set<int> reads, writes;
        if (in.isNop()) continue;
        const bool access = accessSize(in) != 0 && in.rs == base;
        const auto saveReads = reads_;
        const auto saveWrites = writes_;
        reads_ = &reads;
        writes_ = &writes;
        const std::string text = code(in);
        reads_ = saveReads;
        writes_ = saveWrites;
        if (writes.count(base)) break;
        if (access) {
            ++accesses;
            end = pc + 4;
            continue;
        }
        if (reach_ != Reach::Locals || accessSize(in) != 0 || text.find("ctx") != std::string::npos ||
            text.find("runtime") != std::string::npos)
            break;
    }
    // A lone access makes a run inside a loop, where its slow path would otherwise keep the
    // loop's locals across its calls; elsewhere the accessor's own test costs less to compile.
    return accesses >= 2 || (accesses == 1 && inLoop(start)) ? end : 0;
}

// The offsets [low, high) from the base that the accesses of the run [start, end) touch.
bool FunctionEmitter::runRange(uint32_t start, uint32_t end, int32_t& low, int32_t& high) const {
    const int base = insn(start).rs;
    low = INT32_MAX;
    high = INT32_MIN;
    for (uint32_t pc = start; pc < end; pc += 4) {
        const Instruction& in = insn(pc);
        if (const int size = accessSize(in); size != 0 && in.rs == base) {
            low = std::min(low, in.simm);
            high = std::max(high, in.simm + size);
        }
    }
    return low < high;
}

// Whether the code from `from` is a straight line of plain register arithmetic on locals that
// leaves base alone (base -1: any register may change), up to a branch or jump inside the range
// whose slot does the same: that branch, which no other path reaches before it.
bool FunctionEmitter::straightTo(uint32_t from, int base, uint32_t& branch) {
    constexpr int kMaxSteps = 16;
    auto plainOn = [&](uint32_t pc, bool slot) {
        if (labels_.count(pc) || f_.patches.count(pc) || !f_.contains(pc)) return false;
        const Instruction& in = insn(pc);
        if (in.isNop()) return true;
        if (accessSize(in) != 0 || in.hasDelaySlot() || callsRuntime(in)) return false;
        std::set<int> reads, writes;
        std::string text;
        const Reach reach = effects(in, slot, reads, writes, &text);
        return !writes.count(base) && reach == Reach::Locals && text.find("ctx") == std::string::npos &&
               text.find("runtime") == std::string::npos;
    };
    for (uint32_t pc = from, steps = 0; f_.contains(pc) && steps < kMaxSteps; pc += 4, ++steps) {
        const Instruction& in = insn(pc);
        if (!in.hasDelaySlot()) {
            if (!plainOn(pc, false)) return false;
            continue;
        }
        if (labels_.count(pc) || slots_.count(pc) || f_.patches.count(pc)) return false;
        if (in.opClass != OpClass::Branch && in.op != Op::J) return false;
        if ((in.flags & kFlagLink) || !plainOn(pc + 4, true)) return false;
        branch = pc;
        return true;
    }
    return false;
}

// The runs whose test can take in the run at their branch's target as well: a run followed
// by a straight line to a branch (neither writing the base) whose target inside the range
// starts a run on the same base with no negative offset, the two within a small window. On
// the branch, that run's accesses are then RAM reached in place whenever the first run's were,
// and its own test would pass: the branch jumps past it. Found on the walk that body makes.
void FunctionEmitter::planCovers() {
    covers_.clear();
    coveredTargets_.clear();
    coverBranches_.clear();
    tails_.clear();
    tailBranches_.clear();
    if (every()) return;
    constexpr int32_t kWindow = 64;
    std::map<uint32_t, uint32_t> runs;
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        if (slots_.count(pc) || insn(pc).hasDelaySlot()) continue;
        if (const uint32_t end = accessRun(pc); end != 0) {
            runs[pc] = end;
            pc = end - 4;
        }
    }
    for (const auto& [start, end] : runs) {
        const int base = insn(start).rs;
        uint32_t branch = 0;
        if (!straightTo(end, base, branch)) continue;
        const Instruction& b = insn(branch);
        const uint32_t target = b.op == Op::J ? b.jumpTarget() : b.branchTarget();
        const auto next = runs.find(target);
        if (next == runs.end() || slots_.count(target) || insn(target).rs != base) continue;
        int32_t low = 0, high = 0, targetLow = 0, targetHigh = 0;
        if (!runRange(start, end, low, high) || !runRange(target, next->second, targetLow, targetHigh)) continue;
        if (targetLow < 0) continue;  // the target's test must have no declaration to jump past
        low = std::min(low, targetLow);
        high = std::max(high, targetHigh);
        if (high - low > kWindow) continue;
        covers_[start] = Cover{branch, target, low, high};
    }
    // A target is entered past its own test, which its own cover would have widened: a run
    // that is a target covers nothing.
    std::set<uint32_t> targets;
    for (const auto& [start, c] : covers_) targets.insert(c.target);
    for (auto it = covers_.begin(); it != covers_.end();) it = targets.count(it->first) ? covers_.erase(it) : std::next(it);
    for (const auto& [start, c] : covers_) {
        coveredTargets_.insert(c.target);
        coverBranches_.insert(c.branch);
    }
    // The covered runs whose line to a branch can be copied: any register may change on it
    // (base -1), the branch stays inside the range, and nothing on it reaches the runtime.
    for (const uint32_t target : coveredTargets_) {
        const uint32_t end = runs.at(target);
        uint32_t branch = 0;
        if (!straightTo(end, -1, branch)) continue;
        const Instruction& b = insn(branch);
        if (!f_.contains(b.op == Op::J ? b.jumpTarget() : b.branchTarget())) continue;
        tails_[target] = Tail{end, branch};
        tailBranches_.insert(branch);
    }
}

// The covered target's run in RAM and its line up to and including its branch, on the covering
// edge: the code that edge reaches past the target's test, with the same stores on the way.
// Not taken, the branch joins the original's fall-through.
void FunctionEmitter::emitTailCopy(uint32_t target, const Tail& tail) {
    const Cover* const cover = coverCopy_;
    const Mask dirtyBefore = dirtyNow_;
    coverCopy_ = nullptr;
    out_ << "    {\n    uint8_t* const host = recomp::ramAt(rdram, " << read(insn(target).rs) << ");\n";
    std::set<int> writes;
    emitRunInRam(target, tail.end, 0, writes);
    out_ << "    }\n" << fallStores(tail.end);
    for (uint32_t pc = tail.end; pc < tail.branch; pc += 4) {
        dirtyNow_ = dirtyAt(dirtyIn_, pc);
        const std::string text = code(insn(pc));
        if (!text.empty()) out_ << "    { " << text << " }\n";
        out_ << fallStores(pc + 4);
    }
    emitControlBlock(insn(tail.branch));
    out_ << "    goto " << label(tail.branch) << "_next;\n";
    dirtyNow_ = dirtyBefore;
    coverCopy_ = cover;
}

// The run's accesses in RAM on the locals, through `host` (the base plus `low`); the registers it
// writes are gathered in `writes`.
void FunctionEmitter::emitRunInRam(uint32_t start, uint32_t end, int32_t low, std::set<int>& writes) {
    std::set<int>* const outerWrites = writes_;
    writes_ = &writes;
    runFast_ = true;
    runLow_ = low;
    for (uint32_t pc = start; pc < end; pc += 4) {
        const std::string text = pendingCode(insn(pc));
        if (!text.empty()) out_ << "    { " << text << " }\n";
    }
    runFast_ = false;
    runLow_ = 0;
    writes_ = outerWrites;
}

// The loads of the pending registers among regs, which are then pending no more.
std::string FunctionEmitter::takePending(Mask regs) {
    const Mask m = pending_ & regs;
    pending_ &= ~m;
    const std::string loads = loadRegs(m, true);  // none for a register kept in the context
    return loads.empty() ? std::string() : "{ " + loads + "} ";
}

// An instruction's code on the locals, after the loads of the pending registers it reads (one it
// only writes needs none); code that reaches the context or the runtime gets every pending load.
std::string FunctionEmitter::pendingCode(const Instruction& in) {
    if (pending_ == 0) return code(in);
    std::set<int> reads, writes;
    std::set<int>* const outerReads = reads_;
    std::set<int>* const outerWrites = writes_;
    reads_ = &reads;
    writes_ = &writes;
    const std::string text = code(in);
    reads_ = outerReads;
    writes_ = outerWrites;
    if (outerReads != nullptr) outerReads->insert(reads.begin(), reads.end());
    if (outerWrites != nullptr) outerWrites->insert(writes.begin(), writes.end());
    if (!runFast_ && (reach_ != Reach::Locals || callsRuntime(in))) return takePending(~Mask{0}) + text;
    const std::string loads = takePending(maskOf(reads));
    pending_ &= ~maskOf(writes);
    return loads + text;
}

void FunctionEmitter::emitAccessRun(uint32_t start, uint32_t end) {
    const Instruction& first = insn(start);
    // A covering run, or one entered past its test, has every pending register loaded before
    // it; otherwise its base before the test.
    if (covers_.count(start) || coveredTargets_.count(start)) {
        if (pending_ != 0) out_ << "    " << takePending(~Mask{0}) << "\n";
    } else if (pending_ != 0 && ((pending_ >> first.rs) & 1)) {
        out_ << "    " << takePending(Mask{1} << first.rs) << "\n";
    }
    int32_t low = 0, high = 0;
    runRange(start, end, low, high);
    const auto cover = covers_.find(start);
    if (cover != covers_.end()) {
        low = cover->second.low;
        high = cover->second.high;
    }
    const std::string base = read(first.rs);
    const uint32_t magnitude = low < 0 ? 0u - static_cast<uint32_t>(low) : static_cast<uint32_t>(low);
    // With no negative offset the base alone is tested, and the accesses are at their own
    // offsets from it, which the host's addressing takes as they are.
    if (low < 0) {
        out_ << "    {\n    const uint64_t at = " << base << " - " << hex(magnitude) << ";\n";
        out_ << "    if (recomp::inRamRange(at, " << (high - low) << "u)) [[likely]] {\n";
        out_ << "    uint8_t* const host = recomp::ramAt(rdram, at);\n";
    } else {
        out_ << "    {\n    if (recomp::baseInRamRange(" << base << ", " << hex(magnitude) << ", " << (high - low)
             << "u)) [[likely]] {\n";
        if (coveredTargets_.count(start) && !tails_.count(start)) out_ << label(start) << "_inRam:\n";
        out_ << "    uint8_t* const host = recomp::ramAt(rdram, " << base << ");\n";
    }
    // The run in RAM, on the locals; what it writes is gathered for the other copy.
    std::set<int> writes;
    emitRunInRam(start, end, low < 0 ? low : 0, writes);
    // A covering run goes on in RAM with its own copy of the code up to its branch, whose
    // transfer to the target enters the target run past its test; not taken, it joins the
    // other copy after that branch.
    if (cover != covers_.end()) {
        const Cover& c = cover->second;
        for (uint32_t pc = end; pc < c.branch; pc += 4) {
            dirtyNow_ = dirtyAt(dirtyIn_, pc);
            const std::string text = code(insn(pc));
            if (!text.empty()) out_ << "    { " << text << " }\n";
        }
        coverCopy_ = &c;
        emitControlBlock(insn(c.branch));
        coverCopy_ = nullptr;
        out_ << "    goto " << label(c.branch) << "_next;\n";
    }
    // Elsewhere, the run works on the context: the dirty locals are stored first, and those it
    // writes or that are read after it are loaded again, so that no local outlives the slow
    // path's calls (which would take a callee-saved host register, or a stack slot, from the
    // fast path as well). Each access is its form's cold call: recomp::lw(...) becomes
    // recomp::accessOutOfLine<recomp::lw>(...).
    const Mask dirty = analysed_ ? dirtyAt(dirtyIn_, start) : ~Mask{0};
    out_ << "    } else {\n";
    out_ << "    { " << storeRegs(dirty) << "ctx->cycleBudget = budget; }\n";
    for (uint32_t pc = start; pc < end; pc += 4) {
        std::string text = plain(insn(pc));
        if (const size_t open = text.find('('); accessSize(insn(pc)) != 0 && open != std::string::npos)
            text = "recomp::accessOutOfLine<" + text.substr(0, open) + ">" + text.substr(open);
        if (!text.empty()) out_ << "    { " << text << " }\n";
    }
    out_ << "    { budget = ctx->cycleBudget; " << loadRegs(liveAt(end) | maskOf(writes)) << "}\n";
    out_ << "    }\n    }\n";
}

// The function's code after its locals: the entry switch, the instructions, the slot entries.
std::string FunctionEmitter::body() {
    out_.str(std::string());
    pending_ = 0;
    usesExit_ = false;
    exitSites_ = 0;
    callSites_ = 0;
    resumeLoads_.clear();
    planCovers();
    emitEntrySwitch();
    for (uint32_t pc = f_.start; pc < f_.end; pc += 4) {
        if (slots_.count(pc)) continue;
        const Instruction& in = insn(pc);
        if (pending_ != 0 && (labels_.count(pc) || in.hasDelaySlot()))
            out_ << "    " << takePending(~Mask{0}) << "\n";
        if (labels_.count(pc)) out_ << label(pc) << ":\n";
        if (every()) out_ << "    ctx->pc = " << hex(pc) << ";\n";
        if (in.hasDelaySlot()) {
            emitControl(in);
            continue;
        }
        if (const uint32_t end = accessRun(pc); end != 0) {
            emitAccessRun(pc, end);
            out_ << fallStores(end);
            pc = end - 4;
            continue;
        }
        dirtyNow_ = dirtyAt(dirtyIn_, pc);
        const std::string text = pendingCode(in);
        if (text.empty()) {
            if (labels_.count(pc)) out_ << "    ;\n";
            out_ << fallStores(pc + 4);
            continue;
        }
        out_ << "    { ";
        if (callsRuntime(in) && !every() && in.op != Op::SYSCALL && in.opClass != OpClass::Memory)
            out_ << "ctx->pc = " << hex(pc) << "; ";
        out_ << text << " }\n";
        out_ << fallStores(pc + 4);
    }
    // Running off the end of the range: execution goes on at the next address.
    if (pending_ != 0) out_ << "    " << takePending(~Mask{0}) << "\n";
    dirtyNow_ = analysed_ ? dirtyEnd_ & maskOf(written_) : ~Mask{0};
    out_ << "    " << leave(hex(f_.end)) << "\n";
    // Entered at a delay slot itself: only the slot runs, then execution goes on at B + 8.
    for (uint32_t pc : slotEntries_) {
        const Instruction& branch = insn(pc - 4);
        out_ << slotLabel(pc) << ":\n    {\n";
        if (insn(pc).isNop()) out_ << "        ctx->pc = " << hex(pc) << ";\n";
        emitSlot(branch, true);
        if (f_.contains(pc + 4)) {
            out_ << "        goto " << label(pc + 4) << ";\n";
        } else {
            out_ << "        " << leave(hex(pc + 4)) << "\n";
        }
        out_ << "    }\n";
    }
    emitSharedBlocks();
    return out_.str();
}

// One instruction of the early-exit path: its code on the path's own locals, when it touches
// nothing else (no context field, memory or runtime), so that running it and then starting the
// function afresh is the same as not having run it. The registers it reads before the path has
// written them join the loads.
bool FunctionEmitter::plainStep(const Instruction& in, bool slot, std::string& text, Mask& loads, Mask& written) {
    text.clear();
    if (in.isNop()) return true;
    if (in.hasDelaySlot() || callsRuntime(in)) return false;
    std::set<int> reads, writes;
    reads_ = &reads;
    writes_ = &writes;
    inSlot_ = slot;
    text = code(in);
    inSlot_ = false;
    reads_ = writes_ = nullptr;
    if (reach_ != Reach::Locals) return false;
    for (const char* outside : {"ctx", "rdram", "runtime", "budget", "branchPc"})
        if (text.find(outside) != std::string::npos) return false;
    loads |= maskOf(reads) & ~written;
    written |= maskOf(writes);
    return true;
}

// A function whose start runs, through at most one conditional branch on registers, straight to
// a return (JR ra), on code that only computes in registers, gets that path as a frameless
// function of its own: the one in the table, which runs the path and returns, or, on the other
// side of the branch (or entered elsewhere), hands the context untouched to the full function.
// The path stores what the full function would store there: the registers it wrote, pc, the
// branch pc of the last slot that had code, and the frame's commit; its budget is unchanged.
// Empty when the function has no such path.
std::string FunctionEmitter::earlyExit() {
    frontBranch_ = 0;
    if (every() || slots_.count(f_.start)) return std::string();
    const std::set<int> cachedBefore = cached_, writtenBefore = written_;
    Mask loads = 0, written = 0;
    std::string path, branchPcStore, cond, text;
    std::string branchPcValue = "branchPc";  // the branch pc the path leaves
    bool ok = true, exitWhenTaken = true;
    uint32_t pc = f_.start;
    for (; ok && f_.contains(pc) && !insn(pc).hasDelaySlot(); pc += 4) {
        ok = plainStep(insn(pc), false, text, loads, written);
        if (!text.empty()) path += "        { " + text + " }\n";
    }
    uint32_t ret = pc;  // the JR ra that ends the path
    if (ok && f_.contains(pc + 4)) {
        const Instruction& b = insn(pc);
        auto regs = [&](std::initializer_list<int> rs) {
            for (int r : rs)
                if (r != 0 && !((written >> r) & 1)) loads |= Mask{1} << r;
        };
        switch (b.op) {
        case Op::BEQ: cond = b.rs == b.rt ? "" : read(b.rs) + " == " + read(b.rt); regs({b.rs, b.rt}); break;
        case Op::BNE: cond = read(b.rs) + " != " + read(b.rt); regs({b.rs, b.rt}); break;
        case Op::BLEZ: cond = "int64_t(" + read(b.rs) + ") <= 0"; regs({b.rs}); break;
        case Op::BGTZ: cond = "int64_t(" + read(b.rs) + ") > 0"; regs({b.rs}); break;
        case Op::BLTZ: cond = "int64_t(" + read(b.rs) + ") < 0"; regs({b.rs}); break;
        case Op::BGEZ: cond = "int64_t(" + read(b.rs) + ") >= 0"; regs({b.rs}); break;
        case Op::JR: ok = b.rs == 31; break;
        default: ok = false; break;
        }
        if (ok && b.op != Op::JR) {
            // The branch's slot runs on both sides; the return is on one of them.
            const uint32_t target = b.branchTarget();
            path += "        const bool taken = " + cond + ";\n";
            ok = !cond.empty() && plainStep(insn(pc + 4), true, text, loads, written);
            if (!text.empty()) path += "        { " + text + " }\n";
            if (!insn(pc + 4).isNop()) {
                branchPcStore = " ctx->branchPc = " + hex(pc) + ";";
                branchPcValue = hex(pc);
            }
            auto isReturn = [&](uint32_t at) {
                return f_.contains(at) && f_.contains(at + 4) && !slots_.count(at) && insn(at).op == Op::JR &&
                       insn(at).rs == 31;
            };
            if (ok && target > pc + 8 && isReturn(target)) {
                ret = target;
            } else if (ok && target != pc + 8 && isReturn(pc + 8)) {
                ret = pc + 8;
                exitWhenTaken = false;
            } else {
                ok = false;
            }
        }
    } else {
        ok = false;
    }
    std::string out;
    if (ok) {
        // The return reads ra before its slot runs.
        if (!((written >> 31) & 1)) loads |= Mask{1} << 31;
        std::string exit = "            const uint32_t target = uint32_t(r31);\n";
        ok = plainStep(insn(ret + 4), true, text, loads, written);
        if (!text.empty()) exit += "            { " + text + " }\n";
        if (!insn(ret + 4).isNop()) {
            branchPcStore = " ctx->branchPc = " + hex(ret) + ";";
            branchPcValue = hex(ret);
        }
        if (ok) {
            frontBranch_ = 0;
            if (ret != pc) {
                bool alone = true;  // start to slot: no label, no entry but the start
                for (uint32_t at = f_.start; at <= pc + 4; at += 4)
                    if ((at != f_.start && labels_.count(at)) || slotEntries_.count(at)) alone = false;
                if (alone && !labels_.count(f_.start)) {
                    frontBranch_ = pc;
                    frontReturnsWhenTaken_ = exitWhenTaken;
                }
            }
            // The table function's path tests the entry pc and leaves as a frame does; the lent
            // entry's (see run) is entered at the start with its caller's budget, which it hands
            // back unchanged.
            const auto write = [&](bool lentEntry) {
                std::ostringstream w;
                w << (lentEntry ? std::string("    {\n") : "    if (ctx->pc == " + hex(f_.start) + ") {\n");
                for (int r = 1; r < 32; ++r) {
                    if ((loads >> r) & 1) w << "        uint64_t r" << r << " = ctx->gpr[" << r << "].d[0];\n";
                    else if ((written >> r) & 1) w << "        uint64_t r" << r << " = 0;\n";
                }
                w << path;
                const bool branch = ret != pc;
                const char* in = branch ? "            " : "        ";
                if (branch) w << "        if (" << (exitWhenTaken ? "taken" : "!taken") << ") {\n";
                w << (branch ? exit : exit.substr(4));
                w << in;
                for (int r = 1; r < 32; ++r)
                    if ((written >> r) & 1) w << "ctx->gpr[" << r << "].d[0] = r" << r << "; ";
                if (!lentEntry) w << "ctx->pc = target;" << branchPcStore;
                w << "\n";
                if (lentEntry) w << in << "return recomp::FrameExit{target, budget, " << branchPcValue << "};\n";
                else w << in << "recomp::leaveFunction(runtime, ctx, recomp::takeLentBudget(ctx));\n" << in << "return;\n";
                if (branch) w << "        }\n";
                w << "    }\n";
                return w.str();
            };
            out = write(false);
            earlyLent_ = write(true);
        }
    }
    cached_ = cachedBefore;
    written_ = writtenBefore;
    return out;
}

std::string FunctionEmitter::run() {
    std::ostringstream head;
    head << "void " << hostFunctionName(f_)
         << "([[maybe_unused]] uint8_t* rdram, R5900Context* ctx, [[maybe_unused]] PS2Runtime* runtime) {\n";
    if (f_.form == FunctionForm::Binding) {
        head << "    ctx->pc = ctx->gpr[31].w[0];\n";
        head << "    ctx->budgetLent = 0;\n";
        head << "    recomp::commitCycles(runtime, ctx);\n";
        head << "    return " << f_.handler << "(rdram, ctx, runtime);\n}\n";
        return head.str();
    }
    planLabels();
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
    // The first pass finds the registers that live in locals; the second writes the code with
    // the loads and stores of those.
    body();
    inlineExits_ = exitSites_ <= kInlineExits;
    makesCalls_ = callSites_ > 0;
    for (int r : cached_)
        if (!written_.count(r)) readOnly_.insert(r);
    analyse();
    planDeferredLoads();
    const std::string early = earlyExit();
    fronted_ = !early.empty();
    budgetOut_ = fronted_ && !tailJumps_;
    if (budgetOut_) inlineExits_ = true;  // an exit stores nothing of the frame's own
    const std::string text = body();
    // A function without a front takes whether its caller lent it the budget first thing; the
    // front of one that has takes it (see below).
    std::ostringstream locals;
    // A local that nothing reads before writing it starts without a load.
    const Mask atStart = headLoads();
    for (int r : cached_) {
        if (readOnly_.count(r)) locals << "    const uint64_t& r" << r << " = ctx->gpr[" << r << "].d[0];\n";
        else if ((atStart >> r) & 1) locals << "    uint64_t r" << r << " = recomp::gprLocal(ctx, " << r << ");\n";
        else locals << "    uint64_t r" << r << " = 0;\n";
    }
    locals << "    [[maybe_unused]] int32_t budget = " << (budgetOut_ ? "budgetIn" : "ctx->cycleBudget") << ";\n";
    locals << "    [[maybe_unused]] uint32_t branchPc = " << (budgetOut_ ? "branchPcIn" : "ctx->branchPc") << ";\n";
    if (callSites_ > 0) {
        locals << "    const recomp::CallSite* callSite = nullptr;\n";
        locals << "    uint32_t callTarget = 0;\n";
    }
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
               "    [[maybe_unused]] const bool lent = recomp::takeLentBudget(ctx);\n" + locals.str() + text + "}\n" +
               lentThroughContext;
    // The full function under a name of its unit, then the function of the table in front of
    // it, which takes the lent mark and commits a budget of its own once the body returns: where
    // the front is inlined at a nested call, the mark its caller just set is known there, so
    // that neither the mark nor the commit is left, and the body carries neither. A lent budget
    // (a nested call, a tail jump) enters the body as a tail call, so that tail jumps keep the
    // host stack flat.
    const std::string full = "gvr_full_" + hex(f_.start).substr(2, 8);
    if (!budgetOut_)
        return "[[gnu::noinline]] static void " + full + params("__restrict ctx") + ") {\n" + locals.str() + text +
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
           ", int32_t budgetIn, uint32_t branchPcIn, bool atStart) {\n" + locals.str() + text + "}\nvoid " +
           hostFunctionName(f_) + params("ctx") + ") {\n" + entryCall + early + "    const bool lent = recomp::takeLentBudget(ctx);\n    {\n" +
           enterFull + "    }\n    if (!lent) recomp::commitCycles(runtime, ctx);\n}\n" +
           (called ? lentHead + entryCall + earlyLent_ + "    return " + full + "(rdram, ctx, runtime, budget, branchPc, true);\n}\n"
                   : std::string());
}

bool writeIfChanged(const std::filesystem::path& path, const std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text)) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

std::string lentEntryName(const Function& function) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "gvr_guest::lent_%08x", function.start);
    return buf;
}

std::string hostFunctionName(const Function& function) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "gvr_guest::%s_%08x",
                  function.form == FunctionForm::Binding ? "stub" : "fn", function.start);
    return buf;
}

std::string emitFunction(const Program& program, const Function& function) {
    return FunctionEmitter(program, function).run();
}

std::vector<std::string> generatedFileNames(const EmitOptions& options) {
    std::vector<std::string> names{"guest_functions.h", "guest_table.cpp"};
    for (int i = 0; i < options.functionUnits; ++i) names.push_back("guest_code_" + std::to_string(i) + ".cpp");
    for (int i = 0; i < options.tableUnits; ++i) names.push_back("guest_table_" + std::to_string(i) + ".cpp");
    return names;
}

bool emitProgram(const Program& program, const EmitOptions& options, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path dir(options.outputDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string();
        return false;
    }
    const char* banner = "// Generated by gvr-translate from the guest executable; do not edit.\n";

    // Declarations of every generated function and of the handlers the bindings reach.
    std::ostringstream decl;
    decl << banner << "#pragma once\n\n#include \"recomp/generated_code.h\"\n";
    // The option getters and counters that game patches call.
    if (std::any_of(program.functions.begin(), program.functions.end(),
                    [](const Function& f) { return !f.entryCall.empty() || !f.patches.empty(); }))
        decl << "#include \"runtime/options.h\"\n";
    decl << "\n";
    std::set<std::string> handlers;
    for (const Function& f : program.functions)
        if (f.form == FunctionForm::Binding) handlers.insert(f.handler);
    for (const std::string& h : handlers) {
        const auto sep = h.rfind("::");
        if (sep == std::string::npos) {
            decl << "void " << h << "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
        } else {
            decl << "namespace " << h.substr(0, sep) << " { void " << h.substr(sep + 2)
                 << "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime); }\n";
        }
    }
    decl << "\nnamespace gvr_guest {\n";
    for (const Function& f : program.functions) {
        const std::string name = hostFunctionName(f);
        decl << "void " << name.substr(name.rfind("::") + 2) << "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
        if (program.calledStarts.count(f.start)) {
            const std::string lent = lentEntryName(f);
            decl << "recomp::FrameExit " << lent.substr(lent.rfind("::") + 2)
                 << "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t budget, uint32_t branchPc);\n";
        }
    }
    decl << "}  // namespace gvr_guest\n\n";
    decl << "// Table stores, split over the table units.\n";
    for (int i = 0; i < options.tableUnits; ++i) decl << "void registerGuestFunctionsPart" << i << "();\n";
    if (!writeIfChanged(dir / "guest_functions.h", decl.str(), error)) return false;

    // Functions spread over the units by instruction count.
    size_t totalWords = 0;
    for (const Function& f : program.functions) totalWords += (f.end - f.start) / 4;
    const size_t perUnit = totalWords / static_cast<size_t>(options.functionUnits) + 1;
    std::vector<std::ostringstream> units(static_cast<size_t>(options.functionUnits));
    for (auto& u : units) u << banner << "#include \"guest_functions.h\"\n\n";
    size_t words = 0;
    for (const Function& f : program.functions) {
        const size_t unit = std::min(words / perUnit, units.size() - 1);
        units[unit] << emitFunction(program, f) << "\n";
        words += (f.end - f.start) / 4;
    }
    for (size_t i = 0; i < units.size(); ++i)
        if (!writeIfChanged(dir / ("guest_code_" + std::to_string(i) + ".cpp"), units[i].str(), error)) return false;

    // The table: one store per entry PC in ascending order, no slot twice.
    std::vector<std::pair<uint32_t, std::string>> stores;
    for (const Function& f : program.functions)
        for (uint32_t e : f.entries) stores.emplace_back(e, hostFunctionName(f));
    std::sort(stores.begin(), stores.end());
    const size_t perTable = stores.size() / static_cast<size_t>(options.tableUnits) + 1;
    // Each unit holds its entries as a constant array walked by one loop: a large program's
    // 200,000 entries compile in a fraction of the time that as many stores would take.
    for (int i = 0; i < options.tableUnits; ++i) {
        std::ostringstream t;
        t << banner << "#include \"guest_functions.h\"\n#include \"runtime/function_table.h\"\n\nnamespace {\n";
        t << "struct TableEntry {\n    uint32_t slot;\n    GuestFunction function;\n};\n";
        const size_t first = static_cast<size_t>(i) * perTable;
        const size_t last = std::min(stores.size(), first + perTable);
        t << "const TableEntry kEntries[] = {\n";
        for (size_t j = first; j < last; ++j)
            t << "    {" << (stores[j].first - program.tableBase) / 4 << "u, " << stores[j].second << "},  // "
              << hex(stores[j].first) << "\n";
        if (first >= last) t << "    {0u, nullptr},\n";  // no entries: a placeholder the loop skips
        t << "};\n}  // namespace\n\nvoid registerGuestFunctionsPart" << i << "() {\n";
        t << "    for (const TableEntry& e : kEntries)\n        if (e.function != nullptr) guestFunctionTable[e.slot] = e.function;\n";
        t << "}\n";
        if (!writeIfChanged(dir / ("guest_table_" + std::to_string(i) + ".cpp"), t.str(), error)) return false;
    }
    const uint32_t slots = (program.tableEnd - program.tableBase) / 4;
    std::ostringstream table;
    table << banner << "#include \"guest_functions.h\"\n#include \"runtime/function_table.h\"\n\n";
    table << "GuestFunction guestFunctionTable[" << slots << "] = {};\n";
    table << "const uint32_t guestFunctionTableBase = " << hex(program.tableBase) << ";\n";
    table << "const uint32_t guestFunctionTableEnd = " << hex(program.tableEnd) << ";\n";
    table << "const uint32_t guestFunctionTableSlots = " << slots << "u;\n\n";
    table << "// Fills the table during static initialisation, before main: " << stores.size()
          << " stores for " << program.functions.size() << " functions.\n";
    table << "void registerGuestFunctions() {\n";
    for (int i = 0; i < options.tableUnits; ++i) table << "    registerGuestFunctionsPart" << i << "();\n";
    table << "}\n\nnamespace {\n";
    table << "struct GuestFunctionRegistrar {\n    GuestFunctionRegistrar() { registerGuestFunctions(); }\n};\n";
    table << "const GuestFunctionRegistrar guestFunctionRegistrar;\n";
    table << "}  // namespace\n";
    return writeIfChanged(dir / "guest_table.cpp", table.str(), error);
}

}  // namespace translator
