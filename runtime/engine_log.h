// The engine log ring: the last 4,096 runtime log lines with sequence numbers, for the engine
// panel. RUNTIME_LOG writes a line to standard output and appends it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

struct EngineLogEntry {
    uint64_t sequence = 0;
    std::string line;
};

inline constexpr size_t kEngineLogCapacity = 4096;

void engineLogAppend(const std::string& line);
std::vector<EngineLogEntry> engineLogSnapshot();
void engineLogClear();
bool engineLogPaused();
void engineLogSetPaused(bool paused);

namespace detail {
void runtimeLogEmit(const std::string& text);
}

// Streams the expression into one text, then prints and records it (empty: only flushes).
#define RUNTIME_LOG(expr)                         \
    do {                                          \
        std::ostringstream runtimeLogStream_;     \
        runtimeLogStream_ << expr;                \
        ::detail::runtimeLogEmit(runtimeLogStream_.str()); \
    } while (0)
