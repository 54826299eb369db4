// Loading further ELF parts of the game at run time: the file named by a guest path is checked
// as a MIPS executable, its loadable segments are copied into guest RAM or the scratchpad, and
// the caller's execution-data block gets entry, gp and sp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct R5900Context;
class PS2Runtime;

// The host file of a guest path (host, cdrom and mc0 devices under their folders; a host drive
// path only under one of the configured roots); empty when there is none or it would leave its
// folder.
std::string resolveElfHostPath(std::string_view guestPath);
// base joined with the normalised relative path, in lexically normal form; empty when the
// relative path climbs out of base.
std::string joinHostPath(const std::string& base, std::string_view relative);

// 0 on success, -1 on failure; the loader behind SifLoadElfPart, sceSifLoadElfPart, sceSifLoadElf.
int32_t loadGuestElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                         const std::string& sectionName, uint32_t dataAddress);
// Lets the loader print its first lines (section filter, loaded, failed) again, as at start;
// for tests.
void resetElfPartLinesForTests();

namespace ps2_syscalls {
void SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_syscalls
