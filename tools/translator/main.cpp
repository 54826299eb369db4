// gvr-translate: reads an R5900 ELF and writes the C++ translation units of its generated code.
// Usage: gvr-translate <elf> -o <dir> [--bindings <file>] [--game-bindings] [--game-patches]
//                      [--library-names] [--units <n>] [--table-units <n>] [--table-base <pc>] [--table-end <pc>]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/translator/bindings.h"
#include "tools/translator/code_emitter.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/game_patches.h"
#include "tools/translator/program.h"

namespace {

// Returns 2 so that main can hand a bad command line back as its own exit status, distinct from
// the 1 of a failed load, analysis, patch or write.
int usage() {
    std::fprintf(stderr,
                 "usage: gvr-translate <elf> -o <dir> [--bindings <file>] [--game-bindings] [--game-patches] [--library-names] "
                 "[--units <n>] [--table-units <n>] [--table-base <pc>] [--table-end <pc>]\n");
    return 2;
}

}  // namespace

// Options may come in any order, since they only fill emit, analysis and bindings; the ELF is
// opened after the loop, once both required arguments are known.
int main(int argc, char** argv) {
    std::string elfPath;
    translator::EmitOptions emit;
    translator::AnalysisOptions analysis;
    translator::BindingSet bindings;
    std::string error;
    bool gamePatches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop does not read it again as an option. Null means
        // the option came last; a value that starts with a dash is still taken as it stands.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-o") {
            const char* v = value();
            if (!v) return usage();
            emit.outputDir = v;
        } else if (arg == "--bindings") {
            const char* v = value();
            if (!v) return usage();
            // The file is read during parsing, so a failure here ends the run with 1 before later
            // arguments are looked at.
            if (!bindings.loadFile(v, error)) {
                std::fprintf(stderr, "gvr-translate: %s\n", error.c_str());
                return 1;
            }
        } else if (arg == "--library-names") {
            bindings.resolveLibraryNames = true;
        } else if (arg == "--game-bindings") {
            bindings.addGameTable();
        } else if (arg == "--game-patches") {
            // Only noted here: the patches attach to functions, which exist only after the
            // analysis.
            gamePatches = true;
        } else if (arg == "--units" || arg == "--table-units") {
            const char* v = value();
            // atoi gives 0 for text without a leading number, so "abc" is refused along with 0 and
            // negatives, while "4x" passes as 4.
            if (!v || std::atoi(v) < 1) return usage();
            (arg == "--units" ? emit.functionUnits : emit.tableUnits) = std::atoi(v);
        } else if (arg == "--table-base" || arg == "--table-end") {
            // Base 0 lets strtoul take 0x100000 as hex and a leading 0 as octal. Text that is no
            // number yields 0, which the analysis treats as a bound not given.
            const char* v = value();
            if (!v) return usage();
            (arg == "--table-base" ? analysis.tableBase : analysis.tableEnd) =
                static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        } else if (!arg.empty() && arg[0] != '-' && elfPath.empty()) {
            // A second plain argument falls through to the usage message, because elfPath is
            // already set.
            elfPath = arg;
        } else {
            return usage();
        }
    }
    if (elfPath.empty() || emit.outputDir.empty()) return usage();

    // The stages below share image, program and error. The || chain stops at the first failure, so
    // patches go in after the analysis and before the code is written.
    translator::ElfImage image;
    translator::Program program;
    // The game's executable is recognised before its analysis: another program given the game's
    // tables would otherwise stop at whatever the game's bindings split first.
    if (!translator::loadElf(elfPath, image, error) ||
        (gamePatches && !translator::checkGameExecutable(translator::gamePatchTable(), analysis.tableBase,
                                                         analysis.tableEnd, image, error)) ||
        !translator::analyzeProgram(image, bindings, analysis, program, error) ||
        (gamePatches && !translator::applyPatches(translator::gamePatchTable(), program, error)) ||
        !translator::emitProgram(program, emit, error)) {
        std::fprintf(stderr, "gvr-translate: %s: %s\n", elfPath.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
