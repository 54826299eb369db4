#include "panel/debug_dumps.h"

#include <cstdio>

namespace {
// Shared by every dump of the process; only the main thread's panel frame makes paths.
uint32_t debugDumpCounter = 0;
}  // namespace

std::filesystem::path makeDebugDumpPath(const char* prefix, uint32_t frame) {
    const std::filesystem::path folder = std::filesystem::current_path() / "ps2_debug_dumps";
    std::filesystem::create_directories(folder);
    const uint32_t number = ++debugDumpCounter;
    char name[128];
    std::snprintf(name, sizeof name, "%s_frame_%08X_%04u.txt", prefix != nullptr ? prefix : "", frame, number);
    return folder / name;
}
