/*
 * Fills two binding maps, by pc from the built-in table and by symbol name from a text file; name
 * lookups use only the second.
 */
#include "tools/translator/bindings.h"

#include <fstream>
#include <sstream>

#include "kernel/game_overrides.h"

namespace translator {

// Entries go straight into byName: those before a bad line stay after a false return, and a
// routine listed twice keeps its last handler.
bool BindingSet::loadFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open bindings file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so an error names the line's real position.
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string name, handler, extra;
        if (!(fields >> name)) continue;
        if (!(fields >> handler) || (fields >> extra)) {
            error = path + ":" + std::to_string(number) + ": expected \"<routine> <handler>\"";
            return false;
        }
        byName[name] = handler;
    }
    return true;
}

std::string BindingSet::handlerFor(const std::string& name) const {
    if (name.empty()) return {};
    if (auto it = byName.find(name); it != byName.end()) return it->second;
    if (!resolveLibraryNames) return {};
    // Tested first, so a name that matches both tables gets the syscall handler.
    if (std::string_view s = matchHandlerName(name, kSyscallHandlerNames); !s.empty())
        return "ps2_syscalls::" + std::string(s);
    if (std::string_view s = matchHandlerName(name, kStubHandlerNames); !s.empty())
        return "ps2_stubs::" + std::string(s);
    return {};
}

// A row replaces the handler already stored for its pc.
void BindingSet::addGameTable() {
    for (const GameBindingRow& row : gameBindingTable()) byPc[row.pc] = row.handler;
}

}  // namespace translator
