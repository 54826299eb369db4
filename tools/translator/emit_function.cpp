// A generated function's shape and control flow: its labels, the two emission passes, the entry
// switch, branches with their delay slots, jumps inside the range and out of it, the slot entries,
// and the front that some functions run before their body.
#include "tools/translator/function_emitter.h"

#include "tools/translator/code_emitter.h"
#include "tools/translator/emit_float.h"

namespace translator::detail {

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
        if (in.op == Op::J || in.op == Op::JAL) want(in.jumpTarget());
    }
    for (const auto& [jr, targets] : f_.jumpTables)
        for (uint32_t t : targets) want(t);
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
// A call inside the range, such as one of the function's own start, is a host jump too, with
// no charge and no tick: the inner run's return through ra then leaves the host function with
// pc at the call's return point, an entry of this function, where the table enters it again.
void FunctionEmitter::emitTransfer(const Instruction& b, uint32_t target, bool isCall, const char* in) {
    const uint32_t B = b.address;
    if (f_.contains(target)) {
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
    // A pc that names no entry begins the function at its start, silently: nothing is called,
    // and the code there stores pc before anything can see it (in the every-instruction form,
    // first of all). It begins without the front having run its path.
    const bool known = fronted_ && frontBranch_ != 0;
    if (known) out_ << "    bool fromFront = true;\n";
    const std::string unknown = known ? " fromFront = false;" : "";
    if (f_.form == FunctionForm::SingleEntry) {
        if (known)
            out_ << "    if (" << (budgetOut_ ? "!atStart && " : "") << "ctx->pc != " << start << ") [[unlikely]] {"
                 << unknown << " }\n";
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
    out_ << "    default:" << unknown << " break;\n";
    out_ << "    }\n";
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
            // entry's (see hostFunctions) is entered at the start with its caller's budget, which
            // it hands back unchanged.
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
    planLoops();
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
    // A local that nothing reads before writing it starts without a load.
    std::ostringstream locals;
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
    return hostFunctions(early, locals.str() + text);
}

}  // namespace translator::detail
