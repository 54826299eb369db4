// The panel's text dumps: one folder, ps2_debug_dumps under the current directory, and one running
// dump number for every dump of the process.
#pragma once

#include <cstdint>
#include <filesystem>

// The path of the next dump, "<prefix>_frame_<frame as 8 hex digits>_<number, 4 digits or more>.txt"
// in the dump folder, which is created when missing. Throws the file system's exception when the
// folder cannot be made; no number is taken then.
std::filesystem::path makeDebugDumpPath(const char* prefix, uint32_t frame);
