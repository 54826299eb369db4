// Guest registers in host locals: their reads and writes, their stores to the context and loads
// back from it, the flow analysis that says which are dirty and which live, and the loads that
// the start defers to the code that first reads them.
#include "tools/translator/function_emitter.h"

namespace translator::detail {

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
            if (f_.contains(target))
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

}  // namespace translator::detail
