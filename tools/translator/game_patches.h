// The game's patches inside translated functions: where each sits, the instruction word that
// must stand there in the game's executable, and what the generated code does at that place.
// Applied only when the translation of the game asks for them (gvr-translate --game-patches).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/translator/program.h"

namespace translator {

struct PatchSite {
    uint32_t function;  // start of the translated function that carries the patch
    uint32_t pc;        // the patched instruction; the start for an entry mark
    uint32_t word;      // the instruction expected at pc
    bool anyWord;       // an entry mark: nothing is replaced, any first instruction will do
    PatchKind kind;
    const char* entryCall;  // for an entry mark: the host routine called first at every entry
};

// The game's table: the widescreen and field-of-view patches of its projection set-ups, the
// refresh-rate and interlace patches of its start-up and per-frame code, and the entry marks
// that the automatic widescreen detection reads.
const std::vector<PatchSite>& gamePatchTable();

// Checks, on the file itself and before anything is translated, that image is the game's
// executable: that the function table's first and last words (tableBase, and the word before
// tableEnd; a bound of 0 is not checked) lie in its loaded segments, then that every site's word
// is the expected one. Fails with a reason that says the file is not the game's executable,
// naming the bound that lies outside, or the lowest address whose word differs and both words.
bool checkGameExecutable(const std::vector<PatchSite>& sites, uint32_t tableBase, uint32_t tableEnd,
                         const ElfImage& image, std::string& error);

// Attaches the patches to the functions of program. Fails, naming the site, when no translated
// function starts where a patch expects one, when a site lies outside its function or in a
// delay slot, or when the word at a site is not the expected one (another build of the game:
// nothing is patched blindly).
bool applyPatches(const std::vector<PatchSite>& sites, Program& program, std::string& error);

}  // namespace translator
