// Crafted ELF files for the loader's tests: a valid ELF32 little-endian MIPS header whose
// fields and program headers a test bends one at a time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_folder.h"

namespace elf_test {

struct Segment {
    uint32_t type = 1;  // PT_LOAD
    uint32_t offset = 0;
    uint32_t vaddr = 0x100000;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 5;  // R X
    std::vector<uint8_t> payload;  // placed at offset when the builder lays out the file
};

struct ElfLayout {
    uint8_t elfClass = 1;
    uint8_t data = 1;
    uint16_t type = 2;
    uint16_t machine = 8;
    uint32_t magic = 0x464C457F;
    uint32_t entry = 0x100008;
    uint16_t phentsize = 32;
    int32_t phoffOverride = -1;   // table offset when >= 0, else right after the header
    int32_t phnumOverride = -1;   // entry count when >= 0, else the segment count
    std::vector<Segment> segments;
    bool layoutPayloads = true;   // place payloads after the table and set their offsets
    size_t truncateTo = 0;        // cut the file to this size when not 0
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

inline std::vector<uint8_t> buildElf(ElfLayout layout) {
    const size_t count = layout.segments.size();
    const size_t tableOffset = layout.phoffOverride >= 0 ? static_cast<size_t>(layout.phoffOverride) : 52;
    const size_t tableEnd = 52 + count * layout.phentsize;
    std::vector<uint8_t> bytes(std::max<size_t>(tableEnd, tableOffset + count * layout.phentsize), 0);
    if (layout.layoutPayloads) {
        for (Segment& s : layout.segments) {
            if (s.payload.empty()) continue;
            s.offset = static_cast<uint32_t>(bytes.size());
            bytes.insert(bytes.end(), s.payload.begin(), s.payload.end());
        }
    }
    put32(bytes, 0, layout.magic);
    bytes[4] = layout.elfClass;
    bytes[5] = layout.data;
    bytes[6] = 1;
    put16(bytes, 16, layout.type);
    put16(bytes, 18, layout.machine);
    put32(bytes, 20, 1);
    put32(bytes, 24, layout.entry);
    put32(bytes, 28, static_cast<uint32_t>(tableOffset));
    put16(bytes, 40, 52);
    put16(bytes, 42, layout.phentsize);
    put16(bytes, 44, static_cast<uint16_t>(layout.phnumOverride >= 0 ? layout.phnumOverride : count));
    for (size_t i = 0; i < count; ++i) {
        const Segment& s = layout.segments[i];
        const size_t at = tableOffset + i * layout.phentsize;
        if (at + 32 > bytes.size()) break;
        put32(bytes, at + 0, s.type);
        put32(bytes, at + 4, s.offset);
        put32(bytes, at + 8, s.vaddr);
        put32(bytes, at + 12, s.vaddr);
        put32(bytes, at + 16, s.filesz);
        put32(bytes, at + 20, s.memsz);
        put32(bytes, at + 24, s.flags);
    }
    if (layout.truncateTo != 0) bytes.resize(layout.truncateTo);
    return bytes;
}

// A segment whose payload is n bytes of a recognisable pattern, and memsz bytes in memory.
inline Segment loadSegment(uint32_t vaddr, uint32_t n, uint32_t memsz) {
    Segment s;
    s.vaddr = vaddr;
    s.filesz = n;
    s.memsz = memsz;
    for (uint32_t i = 0; i < n; ++i) s.payload.push_back(static_cast<uint8_t>(0xA0 + i % 32));
    return s;
}

// The tests' own work folder.
struct TempDir : gvr_test::WorkFolder {
    TempDir() : WorkFolder("gvr-program") {}
};

}  // namespace elf_test
