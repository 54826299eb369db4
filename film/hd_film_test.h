// Test access to the HD film control's module state.
#pragma once

#include <memory>
#include <string>

struct HdFilmSession;

namespace hd_film_test {
// The folder under which textures/SLES-60417/replacements is searched; empty: the executable's.
void setProgramFolder(const std::string& folder);
// Stops the current session and forgets the films reported so far.
void reset();
std::shared_ptr<HdFilmSession> current();
}  // namespace hd_film_test
