// The ELF32 little-endian layout shared by the loaders of guest executables, ELF parts and IRX
// modules: byte readers, sizes, and the fields of the file header.
#pragma once

#include <cstdint>

inline uint16_t elfLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t elfLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline constexpr uint32_t kElfHeaderSize = 52;
inline constexpr uint32_t kElfProgramHeaderSize = 32;
inline constexpr uint32_t kElfSectionHeaderSize = 40;
inline constexpr uint16_t kElfMachineMips = 8;

// The file header's fields, read from its first 52 bytes; identOk when the magic, the 32-bit class
// and the little-endian encoding are those of an ELF32 LE file.
struct ElfFileHeader {
    bool identOk = false;
    uint16_t type = 0, machine = 0;
    uint32_t entry = 0, phoff = 0, shoff = 0;
    uint16_t ehsize = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
};

inline ElfFileHeader parseElfFileHeader(const uint8_t* h) {
    ElfFileHeader e;
    e.identOk = elfLe32(h) == 0x464C457Fu && h[4] == 1 && h[5] == 1;
    e.type = elfLe16(h + 16);
    e.machine = elfLe16(h + 18);
    e.entry = elfLe32(h + 24);
    e.phoff = elfLe32(h + 28);
    e.shoff = elfLe32(h + 32);
    e.ehsize = elfLe16(h + 40);
    e.phentsize = elfLe16(h + 42);
    e.phnum = elfLe16(h + 44);
    e.shentsize = elfLe16(h + 46);
    e.shnum = elfLe16(h + 48);
    e.shstrndx = elfLe16(h + 50);
    return e;
}
