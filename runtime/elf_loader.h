// The game executable loader: ELF32 little-endian MIPS, loaded by PT_LOAD segments into guest
// RAM or the scratchpad, with a CRC-32 over the whole file.
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;

// The most program headers an executable or ELF part may have; real ones have a handful.
inline constexpr uint64_t kMaxElfProgramHeaders = 1024;

// CRC-32 (IEEE 802.3) of a whole file; false, with crc untouched, when it cannot be opened or
// a read fails before the end.
bool computeFileCrc32(const std::string& path, uint32_t& crc);
// Loads the executable into the runtime's guest memory and prepares what depends on it (host
// folders, entry pc, code regions, heap and stack-area defaults, rom0 profile, IOP reset,
// per-executable overrides). False with its one-line reason on standard error.
bool loadGameExecutable(PS2Runtime& runtime, const std::string& path);
// Why the last failed loadGameExecutable failed, in a few words for the start-up error line
// (the file is missing, not an ELF, not MIPS, not an executable, cut short, or places a segment
// outside guest memory); empty after a load that worked.
std::string elfLoadFailureReason();
