// Memory accesses: the loads and stores on the locals, and the runs of accesses on one base
// whose range is tested once, with the runs that one test covers across a branch.
#include "tools/translator/function_emitter.h"

#include <algorithm>
#include <climits>

namespace translator::detail {

// The loads and stores that work on the locals directly: in a run's in-RAM copy on host memory
// (see emitRunInRam), elsewhere through the accessor with its own range test and slow path.
// False for the other instructions.
bool FunctionEmitter::nativeAccess(const Instruction& in, std::string& out) {
    const int rs = in.rs, rt = in.rt;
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

}  // namespace translator::detail
