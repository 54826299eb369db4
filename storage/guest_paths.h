// Guest addresses and guest paths as the disc and file layer sees them: the guest-pointer rule,
// bounded views of guest memory, the device-path parser, module keys and the mapping of device
// paths onto host folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// --- guest pointers ---

// The guest-pointer rule (ps2_stubs::guestPointer) with a size: null unless all size bytes from
// the address lie inside the same window (main RAM or scratchpad). A size of 0 is checked as 1.
uint8_t* ps2RangeToHostPtr(uint8_t* rdram, uint32_t address, uint64_t size);

// Bytes from the address to the end of its window (0 when the address does not translate).
uint64_t ps2BytesToWindowEnd(uint8_t* rdram, uint32_t address);

// The NUL-terminated string at a guest address, read no further than the end of its window and
// at most maxLength bytes. False when the address does not translate or no terminator was met
// before the window ended (a string cut at maxLength counts as read).
bool readGuestPathString(uint8_t* rdram, uint32_t address, size_t maxLength, std::string& out);

// --- guest paths ---

enum class GuestPathKind : uint32_t {
    Unknown = 0,     // any other device, and the empty path
    Host = 1,        // host0:, host:
    Cdrom = 2,       // cdrom0:, cdrom:, and every path without a colon
    MemoryCard = 3,  // mc0:
    Rom = 4,         // rom0:
    Native = 5,      // a host drive path (C:\...)
    Mc0 = MemoryCard,
    Rom0 = Rom,
};

struct ParsedGuestPath {
    GuestPathKind kind = GuestPathKind::Unknown;
    // "host0", "host", "cdrom0", "cdrom", "mc0", "rom0" or "native"; empty for Unknown. A path
    // without a device is "cdrom0".
    std::string device;
    // Below the device: backslashes turned into '/', no leading '/', a ";<digits>" version
    // suffix cut. Native paths keep the whole path unchanged; Unknown has none.
    std::string relative;
};

ParsedGuestPath parseGuestPath(std::string_view path);

// The name an IOP module is known by: the last element of the relative part, lower case,
// without a trailing ".irx" (when longer than that); empty for an unknown device.
std::string moduleKeyFromParsedPath(const ParsedGuestPath& parsed);
std::string moduleKeyFromPath(std::string_view path);

// The host folders behind the guest devices.
struct GuestDeviceRoots {
    std::string hostRoot;   // host0:, host:
    std::string cdromRoot;  // cdrom0:, cdrom:
    std::string mcRoot;     // mc0:
};

// True when the relative part stays inside its root: no drive or share name, and no ".." that
// climbs above the root. `clean` receives the lexically normal relative path without leading
// separators ("" for the root itself).
bool confineRelativePath(std::string_view relative, std::string& clean);

// True when host path lies lexically at or under root (both made absolute and normal).
bool hostPathUnderRoot(const std::string& path, const std::string& root);

// Host path of a host0:/host:, cdrom0:/cdrom: or mc0: path (the relative part joined under the
// device's root, which must not be empty), or of a host drive path that lies under one of the
// roots. False for other devices, rom0:, and relative parts that name a drive or a share or
// climb out with "..".
bool resolveGuestHostPath(std::string_view path, const GuestDeviceRoots& roots, std::string& hostPath);
