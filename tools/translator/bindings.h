// Library-routine bindings: which guest routines the translator serves with a stub binding
// (pc := ra, tail call of a host handler) instead of translating their code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace translator {

struct GameBindingRow {
    uint32_t pc;
    const char* routine;
    const char* handler;  // qualified host handler, e.g. "ps2_stubs::memcpy"
};

// The 176 rows of the game's executable.
const std::vector<GameBindingRow>& gameBindingTable();

struct BindingSet {
    std::map<uint32_t, std::string> byPc;         // guest pc -> handler
    std::map<std::string, std::string> byName;    // symbol name -> handler
    // Also bind every function symbol that names a runtime handler (the handler-name resolver's
    // tables: the kernel's calls in ps2_syscalls, the replaced library routines in ps2_stubs).
    bool resolveLibraryNames = false;

    // The handler for a symbol name: the explicit map first, then the resolver's tables when
    // resolveLibraryNames is set; empty when the routine is translated.
    std::string handlerFor(const std::string& name) const;

    // "name handler" per line; '#' starts a comment. Returns false with a message on a bad line.
    bool loadFile(const std::string& path, std::string& error);
    void addGameTable();
};

}  // namespace translator
