// Writes the C++ translation units of a translated program: the generated functions (split into
// units), their declarations, and the guest function table with its initialiser.
#pragma once

#include <string>
#include <vector>

#include "tools/translator/program.h"

namespace translator {

struct EmitOptions {
    std::string outputDir;
    int functionUnits = 4;  // files holding the generated functions
    int tableUnits = 2;     // files holding the table stores
};

// The names of the files written (always the same set for the same options), in build order.
std::vector<std::string> generatedFileNames(const EmitOptions& options);

// The C++ code of one generated function (for tests and for the units).
std::string emitFunction(const Program& program, const Function& function);

// Host name of the generated function or binding that starts at pc.
std::string hostFunctionName(const Function& function);

// Host name of a generated function's lent entry: its start called inline with the caller's
// budget, which it returns (see recomp::callGuestLent).
std::string lentEntryName(const Function& function);

bool emitProgram(const Program& program, const EmitOptions& options, std::string& error);

}  // namespace translator
