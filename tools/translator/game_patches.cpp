#include "tools/translator/game_patches.h"

#include <algorithm>

namespace translator {
namespace {

PatchSite mark(uint32_t function, const char* call) {
    return {function, function, 0, true, PatchKind::Expect, call};
}
PatchSite site(uint32_t function, uint32_t pc, uint32_t word, PatchKind kind) {
    return {function, pc, word, false, kind, nullptr};
}

}  // namespace

const std::vector<PatchSite>& gamePatchTable() {
    using K = PatchKind;
    static const std::vector<PatchSite> rows = {
        // Screen distance: the half-height of 224.0 on the 23.5-degree path, then the factor.
        site(0x1e7250, 0x1e757c, 0x3c044360, K::HalfHeight),    // lui a0, 0x4360
        site(0x1e7250, 0x1e7584, 0x44841000, K::FovAfterMove),  // mtc1 a0, f2
        // Start-up: the refresh choice forced before the game reads it.
        site(0x1e9430, 0x1e94b0, 0x3c010055, K::Expect),       // lui at, 0x55
        site(0x1e9430, 0x1e94b4, 0x90251402, K::Refresh60Hz),  // lbu a1, 0x1402(at)
        // Per-frame point: the field's half-pixel offset only with interlace on.
        site(0x1e92d0, 0x1e9384, 0x30420008, K::InterlaceMask),  // andi v0, v0, 8
        site(0x1e92d0, 0x1e9388, 0x34427900, K::Expect),         // ori v0, v0, 0x7900
        // Camera projection set-up (modes 0 to 3): mark B, the distance and both y scales.
        mark(0x146aa0, "countWideAutoMarkB"),
        site(0x146aa0, 0x146c04, 0xc639003c, K::FovAfterLoad),  // lwc1 f25, 0x3c(s1)
        site(0x146aa0, 0x146c08, 0x3c023eee, K::YScaleHigh),    // lui v0, 0x3eee
        site(0x146aa0, 0x146c10, 0x3442eeef, K::YScaleLow),     // ori v0, v0, 0xeeef
        site(0x146aa0, 0x146e24, 0x3c023eee, K::YScaleHigh),
        site(0x146aa0, 0x146e2c, 0x3442eeef, K::YScaleLow),
        site(0x146aa0, 0x146e38, 0x44820000, K::Expect),  // mtc1 v0, f0
        // Mode-4 camera projection set-up: mark B only, its projection stays 4:3.
        mark(0x1465b0, "countWideAutoMarkB"),
        // Screens kept at 4:3 by the detection: mark A.
        mark(0x32afa0, "countWideAutoMarkA"),  // a step of the refresh-rate choice
        mark(0x13fb60, "countWideAutoMarkA"),  // running step of a task loop
        mark(0x349390, "countWideAutoMarkA"),  // first per-pass routine of a screen object
        mark(0x349270, "countWideAutoMarkA"),  // its second per-pass routine
        mark(0x308ca0, "countWideAutoMarkA"),  // a film routine
    };
    return rows;
}

bool checkGameExecutable(const std::vector<PatchSite>& sites, uint32_t tableBase, uint32_t tableEnd,
                         const ElfImage& image, std::string& error) {
    const std::string notTheGame = "not the game's executable SLES_604.17: ";
    const std::string nothing = "; nothing was translated";
    auto segments = [&] {
        std::string list;
        for (const ElfImage::Segment& seg : image.segments)
            list += (list.empty() ? "[" : ", [") + hexWord(seg.address) + ", " +
                    hexWord(static_cast<uint32_t>(seg.address + seg.bytes.size())) + ")";
        return list.empty() ? std::string("(none)") : list;
    };
    uint32_t word = 0;
    const struct {
        uint32_t bound;
        uint32_t firstWord;
        const char* name;
    } bounds[] = {{tableBase, tableBase, "start"}, {tableEnd, tableEnd - 4, "end"}};
    for (const auto& b : bounds) {
        if (b.bound == 0 || image.readWord(b.firstWord, word)) continue;
        error = notTheGame + "the " + b.name + " of the game's function table, " + hexWord(b.bound) +
                ", lies outside the file's loaded segments " + segments() + nothing;
        return false;
    }
    std::vector<const PatchSite*> byAddress;
    for (const PatchSite& s : sites)
        if (!s.anyWord) byAddress.push_back(&s);
    std::sort(byAddress.begin(), byAddress.end(), [](const PatchSite* a, const PatchSite* b) { return a->pc < b->pc; });
    for (const PatchSite* s : byAddress) {
        const bool present = image.readWord(s->pc, word);
        if (present && word == s->word) continue;
        error = notTheGame + "the word at " + hexWord(s->pc) + " differs: expected " + hexWord(s->word) + " (" +
                decode(s->word, s->pc).mnemonic + "), found " +
                (present ? hexWord(word) + " (" + decode(word, s->pc).mnemonic + ")"
                         : std::string("none (the address lies outside the file's loaded segments)")) +
                nothing;
        return false;
    }
    return true;
}

bool applyPatches(const std::vector<PatchSite>& sites, Program& program, std::string& error) {
    // Every site is checked before anything is attached.
    for (const PatchSite& s : sites) {
        const std::string where = "game patch at " + hexWord(s.pc) + ": ";
        const Function* f = program.functionStartingAt(s.function);
        if (f == nullptr || f->form == FunctionForm::Binding) {
            error = where + "no translated function starts at " + hexWord(s.function);
            return false;
        }
        if (!f->contains(s.pc) || (s.entryCall != nullptr && s.pc != f->start)) {
            error = where + "outside the function at " + hexWord(f->start) + " (which ends at " + hexWord(f->end) + ")";
            return false;
        }
        if (s.anyWord) continue;
        const Instruction* in = program.at(s.pc);
        if (in == nullptr || in->word != s.word) {
            const Instruction expected = decode(s.word, s.pc);
            error = where + "expected the word " + hexWord(s.word) + " (" + expected.mnemonic + ") in the function at " +
                    hexWord(s.function) + ", found " + (in ? hexWord(in->word) + " (" + in->mnemonic + ")" : "no code") +
                    "; this is not the game build the patches belong to, nothing was translated";
            return false;
        }
        if (s.pc > f->start && program.at(s.pc - 4)->hasDelaySlot()) {
            error = where + "the instruction lies in a delay slot, where no patch can stand";
            return false;
        }
    }
    for (const PatchSite& s : sites) {
        Function& f = *std::find_if(program.functions.begin(), program.functions.end(),
                                    [&](const Function& g) { return g.start == s.function; });
        if (s.entryCall != nullptr) f.entryCall = s.entryCall;
        else if (s.kind != PatchKind::Expect) f.patches[s.pc] = s.kind;
    }
    return true;
}

}  // namespace translator
