// Reads the parts of an R5900 ELF32 little-endian executable that the translator needs: the
// loadable segments, the executable sections and the function symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace translator {

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    bool function = false;
};

struct ElfSection {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    bool executable = false;
};

struct ElfImage {
    uint32_t entry = 0;
    std::vector<ElfSection> codeSections;
    std::vector<ElfSymbol> symbols;   // the named symbols of the symbol table
    // Guest memory image of the PT_LOAD segments (file bytes; .bss reads as zero).
    struct Segment {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Segment> segments;

    // The word at a guest address inside a loaded segment.
    bool readWord(uint32_t address, uint32_t& word) const;
};

bool loadElf(const std::string& path, ElfImage& image, std::string& error);

}  // namespace translator
