#include "tools/translator/program.h"

#include <algorithm>
#include <cstdio>

namespace translator {
namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

bool isTransfer(const Instruction& insn) {
    return insn.opClass == OpClass::Branch || insn.opClass == OpClass::Jump || insn.op == Op::ERET;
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
                error = "code at " + hex(a) + " lies outside the loaded segments";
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
    for (const auto& [pc, insn] : program.code)
        if (insn.op == Op::JAL && inCode(insn.jumpTarget())) starts.emplace(insn.jumpTarget(), "");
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
                error = "unknown instruction at " + hex(pc) + ": word " + hex(insn.word);
                return false;
            }
            if (!isTranslatable(insn)) {
                error = "instruction not yet supported at " + hex(pc) + ": word " + hex(insn.word) +
                        " (" + insn.mnemonic + ", " + opClassName(insn.opClass) + ")";
                return false;
            }
            if (insn.hasDelaySlot()) {
                if (pc + 4 >= f.end) {
                    error = "branch at " + hex(pc) + " has its delay slot outside its function";
                    return false;
                }
                const Instruction& slot = program.code.at(pc + 4);
                if (isTransfer(slot) || slot.op == Op::ERET) {
                    error = "branch or jump in the delay slot at " + hex(pc + 4) + ": word " + hex(slot.word);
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
                if (insn.rs != 31) everyInstruction = true;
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
            for (Function& other : program.functions) {
                if (other.contains(target) && other.start != target && other.form != FunctionForm::Binding)
                    other.entries.insert(target);
            }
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
        error = "entry PCs from " + hex(lowest) + " to " + hex(highest) +
                " do not fit the function table [" + hex(program.tableBase) + ", " + hex(program.tableEnd) + ")";
        return false;
    }
    return true;
}

}  // namespace translator
