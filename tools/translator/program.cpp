#include "tools/translator/program.h"

#include <algorithm>
#include <cstdio>

#include "tools/translator/emit_float.h"

namespace translator {
namespace {

bool isTransfer(const Instruction& insn) {
    return insn.opClass == OpClass::Branch || insn.opClass == OpClass::Jump || insn.op == Op::ERET;
}

// The general register an instruction writes: -1 for none, -2 when the scan cannot tell.
int destinationOf(const Instruction& in) {
    switch (in.opClass) {
    case OpClass::Integer:
        switch (in.op) {
        case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI:
        case Op::XORI: case Op::LUI: case Op::DADDIU:
            return in.rt;
        case Op::MTHI: case Op::MTLO: case Op::MTHI1: case Op::MTLO1: case Op::DIV: case Op::DIVU:
        case Op::DIV1: case Op::DIVU1:
            return -1;
        default:
            return in.rd;
        }
    case OpClass::Memory:
        return (in.flags & kFlagLoad) && in.op != Op::LWC1 && in.op != Op::LQC2 ? in.rt : -1;
    case OpClass::Branch:
    case OpClass::Trap:
        return -1;
    default:
        return -2;
    }
}

// The instruction before pc that last wrote GPR r, within a short window of straight-line code
// of the function (only the delay slot of pc's own branch may hold a transfer); null when none
// is found or the scan meets something it does not follow.
const Instruction* lastWriter(const std::map<uint32_t, Instruction>& code, const Function& f, uint32_t pc,
                              int r, uint32_t* at) {
    constexpr uint32_t kWindow = 16;
    for (uint32_t n = 1; n <= kWindow && pc >= f.start + 4 * n; ++n) {
        const uint32_t a = pc - 4 * n;
        const Instruction& in = code.at(a);
        if (in.opClass == OpClass::Jump) return nullptr;
        const int written = destinationOf(in);
        if (written == -2) return nullptr;
        if (written == r) {
            if (at) *at = a;
            return &in;
        }
    }
    return nullptr;
}

// The constant that GPR r holds at pc, built by LUI/ADDIU/ORI in the window before it.
bool constantAt(const std::map<uint32_t, Instruction>& code, const Function& f, uint32_t pc, int r, uint32_t& value) {
    if (r == 0) {
        value = 0;
        return true;
    }
    uint32_t at = 0;
    const Instruction* w = lastWriter(code, f, pc, r, &at);
    if (w == nullptr) return false;
    uint32_t base = 0;
    switch (w->op) {
    case Op::LUI: value = w->uimm << 16; return true;
    case Op::ADDIU:
        if (!constantAt(code, f, at, w->rs, base)) return false;
        value = base + static_cast<uint32_t>(w->simm);
        return true;
    case Op::ORI:
        if (!constantAt(code, f, at, w->rs, base)) return false;
        value = base | w->uimm;
        return true;
    default: return false;
    }
}

// The targets of the JR at pc when its register was loaded from a table indexed by a value
// bounded by SLTIU, the shape compilers emit for switch statements:
//   sltiu t, i, N; beqz t, default; sll x, i, 2; lui b, hi; [addiu b, b, lo;] addu y, x, b;
//   lw r, lo(y); jr r
// or by a mask (andi i, v, M in place of the bound): then the entries are those k with no bit
// outside M.
bool resolveJumpTable(const std::map<uint32_t, Instruction>& code, const ElfImage& image, const Function& f,
                      const Instruction& jr, std::vector<uint32_t>& targets) {
    uint32_t loadAt = 0, sumAt = 0, scaleAt = 0;
    const Instruction* load = lastWriter(code, f, jr.address, jr.rs, &loadAt);
    if (load == nullptr || load->op != Op::LW) return false;
    const Instruction* sum = lastWriter(code, f, loadAt, load->rs, &sumAt);
    if (sum == nullptr || (sum->op != Op::ADDU && sum->op != Op::DADDU)) return false;
    uint32_t tableBase = 0;
    int scaled = -1;
    for (const auto& [constant, other] : {std::pair{sum->rs, sum->rt}, std::pair{sum->rt, sum->rs}}) {
        if (constantAt(code, f, sumAt, constant, tableBase)) {
            scaled = other;
            break;
        }
    }
    if (scaled < 0) return false;
    tableBase += static_cast<uint32_t>(load->simm);
    const Instruction* scale = lastWriter(code, f, sumAt, scaled, &scaleAt);
    if (scale == nullptr || scale->op != Op::SLL || scale->sa != 2) return false;
    const int index = scale->rt;
    // The bound: SLTIU on the index register with no write to it in between.
    for (uint32_t a = scaleAt; a >= f.start + 4 && scaleAt - a <= 64; a -= 4) {
        const Instruction& in = code.at(a - 4);
        if (in.op == Op::SLTIU && in.rs == index) {
            if (in.rt == index) return false;
            const uint32_t count = static_cast<uint32_t>(in.simm);
            if (count == 0 || count > 4096) return false;
            uint32_t writerAt = 0;
            if (lastWriter(code, f, scaleAt, index, &writerAt) && writerAt >= a - 4 && writerAt != a - 4) return false;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t t = 0;
                if (!image.readWord(tableBase + 4 * k, t) || (t & 3) != 0 || !f.contains(t)) return false;
                targets.push_back(t);
            }
            return true;
        }
    }
    // No bound: a masked index, whose last write is ANDI.
    uint32_t maskAt = 0;
    if (const Instruction* mask = lastWriter(code, f, scaleAt, index, &maskAt); mask != nullptr && mask->op == Op::ANDI) {
        const uint32_t m = mask->uimm;
        if (m >= 4096) return false;
        for (uint32_t k = 0; k <= m; ++k) {
            if ((k & ~m) != 0) continue;
            uint32_t t = 0;
            if (!image.readWord(tableBase + 4 * k, t) || (t & 3) != 0 || !f.contains(t)) return false;
            targets.push_back(t);
        }
        return true;
    }
    return false;
}

}  // namespace

const Function* Program::functionStartingAt(uint32_t pc) const {
    auto it = std::lower_bound(functions.begin(), functions.end(), pc,
                               [](const Function& f, uint32_t v) { return f.start < v; });
    return it != functions.end() && it->start == pc ? &*it : nullptr;
}

const Function* Program::functionContaining(uint32_t pc) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), pc,
                               [](uint32_t v, const Function& f) { return v < f.start; });
    if (it == functions.begin()) return nullptr;
    --it;
    return it->contains(pc) ? &*it : nullptr;
}

const Instruction* Program::at(uint32_t pc) const {
    auto it = code.find(pc);
    return it == code.end() ? nullptr : &it->second;
}

size_t Program::entryCount() const {
    size_t n = 0;
    for (const Function& f : functions) n += f.entries.size();
    return n;
}

bool analyzeProgram(const ElfImage& image, const BindingSet& bindings, const AnalysisOptions& options,
                    Program& program, std::string& error) {
    program = Program{};
    std::vector<std::pair<uint32_t, uint32_t>> sections;  // code ranges
    for (const ElfSection& s : image.codeSections) {
        if ((s.address & 3) != 0 || (s.size & 3) != 0) {
            error = "code section " + s.name + " is not word-aligned";
            return false;
        }
        sections.emplace_back(s.address, s.address + s.size);
        for (uint32_t a = s.address; a < s.address + s.size; a += 4) {
            uint32_t word = 0;
            if (!image.readWord(a, word)) {
                error = "code at " + hexWord(a) + " lies outside the loaded segments";
                return false;
            }
            program.code.emplace(a, decode(word, a));
        }
    }
    auto inCode = [&](uint32_t pc) { return (pc & 3) == 0 && program.code.count(pc) != 0; };

    // Function starts: function symbols, the entry point, bound routines and JAL targets.
    std::map<uint32_t, std::string> starts;
    for (const ElfSymbol& sym : image.symbols)
        if (sym.function && inCode(sym.value)) starts.emplace(sym.value, sym.name);
    if (inCode(image.entry)) starts.emplace(image.entry, "");
    for (const auto& [pc, handler] : bindings.byPc)
        if (inCode(pc)) starts.emplace(pc, "");
    for (const auto& [pc, insn] : program.code) {
        if (insn.op == Op::JAL && inCode(insn.jumpTarget())) starts.emplace(insn.jumpTarget(), "");
        // A J to the word after a "jr ra" and its slot is a tail call of the routine there.
        const uint32_t t = insn.jumpTarget();
        if (insn.op == Op::J && inCode(t) && t >= 8 && inCode(t - 8) && program.code.at(t - 8).op == Op::JR &&
            program.code.at(t - 8).rs == 31)
            starts.emplace(t, "");
    }
    for (const ElfSymbol& sym : image.symbols)
        if (sym.function && starts.count(sym.value) && starts[sym.value].empty()) starts[sym.value] = sym.name;

    for (auto it = starts.begin(); it != starts.end(); ++it) {
        Function f;
        f.start = it->first;
        f.name = it->second;
        auto next = std::next(it);
        uint32_t sectionEnd = f.start;
        for (const auto& [lo, hi] : sections)
            if (f.start >= lo && f.start < hi) sectionEnd = hi;
        f.end = next != starts.end() && next->first < sectionEnd ? next->first : sectionEnd;
        if (auto b = bindings.byPc.find(f.start); b != bindings.byPc.end()) {
            f.handler = b->second;
        } else {
            f.handler = bindings.handlerFor(f.name);
        }
        if (!f.handler.empty()) f.form = FunctionForm::Binding;
        f.entries.insert(f.start);
        program.functions.push_back(std::move(f));
    }

    // Entry PCs inside each range, and the checks on what the range holds.
    for (Function& f : program.functions) {
        if (f.form == FunctionForm::Binding) continue;
        bool everyInstruction = false;
        for (uint32_t pc = f.start; pc < f.end; pc += 4) {
            const Instruction& insn = program.code.at(pc);
            if (!insn.valid()) {
                error = "unknown instruction at " + hexWord(pc) + ": word " + hexWord(insn.word);
                return false;
            }
            if (!isTranslatable(insn) && !isFloatTranslatable(insn)) {
                error = "no translation for the instruction at " + hexWord(pc) + ": word " + hexWord(insn.word) +
                        " (" + insn.mnemonic + ", " + opClassName(insn.opClass) + ")";
                return false;
            }
            // The console's SQRT.S takes its operand from ft and leaves fs zero; binutils puts the
            // operand in fs, and that word would silently compute the root of ft = f0.
            if (insn.op == Op::SQRT_S && insn.rd != 0) {
                error = "SQRT.S at " + hexWord(pc) + " has its operand in the fs field (word " + hexWord(insn.word) +
                        "): the console reads ft, so this is not the console's encoding";
                return false;
            }
            if (insn.hasDelaySlot()) {
                if (pc + 4 >= f.end) {
                    error = "branch at " + hexWord(pc) + " has its delay slot outside its function";
                    return false;
                }
                const Instruction& slot = program.code.at(pc + 4);
                if (isTransfer(slot) || slot.op == Op::ERET) {
                    error = "branch or jump in the delay slot at " + hexWord(pc + 4) + ": word " + hexWord(slot.word);
                    return false;
                }
            }
            switch (insn.op) {
            case Op::JALR:
                everyInstruction = true;
                [[fallthrough]];
            case Op::JAL:
            case Op::BLTZAL: case Op::BGEZAL: case Op::BLTZALL: case Op::BGEZALL:
                if (f.contains(pc + 8)) f.entries.insert(pc + 8);
                break;
            case Op::JR:
                if (insn.rs != 31) {
                    std::vector<uint32_t> targets;
                    if (resolveJumpTable(program.code, image, f, insn, targets)) {
                        f.jumpTables[pc] = std::move(targets);
                    } else {
                        everyInstruction = true;
                    }
                }
                break;
            case Op::SYSCALL:
                if (f.contains(pc + 4)) f.entries.insert(pc + 4);
                break;
            default:
                break;
            }
            uint32_t target = 0;
            bool direct = false;
            if (insn.opClass == OpClass::Branch) {
                target = insn.branchTarget();
                direct = true;
            } else if (insn.op == Op::J) {
                target = insn.jumpTarget();
                direct = true;
            }
            if (direct && f.contains(target) && target <= pc) {
                f.loopHeads.insert(target);
                f.entries.insert(target);
            }
        }
        if (everyInstruction) {
            f.form = FunctionForm::EveryInstruction;
            for (uint32_t pc = f.start; pc < f.end; pc += 4) f.entries.insert(pc);
        }
    }

    // Further entries: direct transfers from one function into the middle of another.
    for (const Function& f : program.functions) {
        if (f.form == FunctionForm::Binding) continue;
        for (uint32_t pc = f.start; pc < f.end; pc += 4) {
            const Instruction& insn = program.code.at(pc);
            uint32_t target = 0;
            if (insn.opClass == OpClass::Branch) target = insn.branchTarget();
            else if (insn.op == Op::J || insn.op == Op::JAL) target = insn.jumpTarget();
            else continue;
            if (f.contains(target)) continue;
            // Ranges are disjoint and sorted: the one function that can hold the target.
            auto it = std::upper_bound(program.functions.begin(), program.functions.end(), target,
                                       [](uint32_t v, const Function& g) { return v < g.start; });
            if (it == program.functions.begin()) continue;
            Function& other = *std::prev(it);
            if (other.contains(target) && other.start != target && other.form != FunctionForm::Binding)
                other.entries.insert(target);
        }
    }
    for (Function& f : program.functions) {
        if (f.form == FunctionForm::Selective || f.form == FunctionForm::SingleEntry)
            f.form = f.entries.size() > 1 ? FunctionForm::Selective : FunctionForm::SingleEntry;
    }

    uint32_t lowest = UINT32_MAX, highest = 0;
    for (const Function& f : program.functions) {
        lowest = std::min(lowest, *f.entries.begin());
        highest = std::max(highest, *f.entries.rbegin());
    }
    if (program.functions.empty()) {
        error = "no code to translate";
        return false;
    }
    program.tableBase = options.tableBase ? options.tableBase : lowest;
    program.tableEnd = options.tableEnd ? options.tableEnd : highest + 4;
    if ((program.tableBase & 3) || (program.tableEnd & 3) || program.tableBase > lowest ||
        program.tableEnd <= highest) {
        error = "entry PCs from " + hexWord(lowest) + " to " + hexWord(highest) +
                " do not fit the function table [" + hexWord(program.tableBase) + ", " + hexWord(program.tableEnd) + ")";
        return false;
    }
    for (const auto& [pc, in] : program.code) {
        const bool jal = in.op == Op::JAL;
        if (!jal && !(in.opClass == OpClass::Branch && (in.flags & kFlagLink))) continue;
        const uint32_t target = jal ? in.jumpTarget() : in.branchTarget();
        const Function* callee = program.functionStartingAt(target);
        // A call from inside the callee's own range is a host jump there, not an inline call.
        if (callee != nullptr && callee->form != FunctionForm::Binding && !callee->contains(pc))
            program.calledStarts.insert(target);
    }
    return true;
}

std::string hexWord(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace translator
