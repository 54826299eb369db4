// The translator's view of a guest program: decoded code, function ranges, forms and entry PCs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/translator/bindings.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/r5900_decoder.h"

namespace translator {

enum class FunctionForm { SingleEntry, Selective, EveryInstruction, Binding };

// What the generated code does at a patched guest instruction of a game function (see
// game_patches.h); the plain translation everywhere else.
enum class PatchKind {
    Expect,         // checked only: the site's word must match, its code is the plain one
    HalfHeight,     // LUI of 224.0: the widescreen mode's half-height (a counted query)
    FovAfterMove,   // after the MTC1 into fs: fs times the field-of-view factor
    FovAfterLoad,   // after the LWC1 into ft: ft times the field-of-view factor
    YScaleHigh,     // LUI of 0x3EEE: the high half of the mode's y scale
    YScaleLow,      // ORI of 0xEEEF: its low half
    Refresh60Hz,    // before the load of the refresh-choice byte: the forced choice into it
    InterlaceMask,  // ANDI with 8: the field bit's mask from the interlace option
};

struct Function {
    uint32_t start = 0;
    uint32_t end = 0;  // first address past the range
    FunctionForm form = FunctionForm::SingleEntry;
    std::string name;     // symbol name, when the ELF has one
    std::string handler;  // for a binding: the qualified host handler
    std::set<uint32_t> entries;    // registered entry PCs, the start included
    std::set<uint32_t> loopHeads;  // targets of back-edges inside the range
    // JR through a register other than ra whose possible targets were read from a jump table:
    // the JR's address and the listed targets, all inside the range.
    std::map<uint32_t, std::vector<uint32_t>> jumpTables;
    // Game patches (empty for an ordinary program): a host call made first thing at every
    // entry, before the entry dispatch, and the patched instructions by guest pc.
    std::string entryCall;
    std::map<uint32_t, PatchKind> patches;

    bool contains(uint32_t pc) const { return pc >= start && pc < end; }
};

struct Program {
    std::map<uint32_t, Instruction> code;  // every decoded word of the code sections
    std::vector<Function> functions;       // sorted by start, ranges disjoint
    uint32_t tableBase = 0;
    uint32_t tableEnd = 0;
    // Starts of generated functions that a direct call (JAL, a branch and link) from outside
    // their own range reaches: those get an entry for inline calls.
    std::set<uint32_t> calledStarts;

    const Function* functionStartingAt(uint32_t pc) const;
    const Function* functionContaining(uint32_t pc) const;
    const Instruction* at(uint32_t pc) const;
    size_t entryCount() const;
};

struct AnalysisOptions {
    uint32_t tableBase = 0;  // 0: the lowest entry PC
    uint32_t tableEnd = 0;   // 0: the highest entry PC + 4
};

// Finds the functions and their entry PCs. Fails, with the address and the word, on an encoding
// that is unknown or that this translator does not support yet.
bool analyzeProgram(const ElfImage& image, const BindingSet& bindings, const AnalysisOptions& options,
                    Program& program, std::string& error);

// An address or a word as the translator's messages write it: "0x" and eight hex digits.
std::string hexWord(uint32_t v);

}  // namespace translator
