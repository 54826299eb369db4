/*
 * Reads a whole ELF file into memory, checks its header, then fills an ElfImage in three passes:
 * program headers become segments, section headers yield the executable sections, and symbol
 * tables yield named symbols. Every multi-byte header field is fetched through one bounds-checked
 * reader, so offsets taken from the file are tested before use. The segments built here are what
 * readWord later searches by guest address.
 */
#include "tools/translator/elf_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace translator {
namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShfExecInstr = 4;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kEmMips = 8;
constexpr uint16_t kProgramHeaderSize = 32;
constexpr uint16_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;
// Guest memory is 32 MB: no executable places more than that, however many headers repeat.
constexpr uint64_t kMaxPlacedBytes = 0x2000000;
// Longest symbol name kept; longer names are cut (a crafted table cannot copy one name per byte).
constexpr size_t kMaxNameLength = 1024;

template <typename T>
bool get(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
    // The first test keeps the subtraction from wrapping. In a 100-byte file, a 4-byte read at 98
    // leaves 2 bytes and fails, with out untouched.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

std::string cString(const std::vector<uint8_t>& file, uint64_t offset) {
    std::string s;
    // An offset past the end gives an empty string, and a name without a terminator stops at the
    // end of the file.
    while (offset < file.size() && file[offset] != 0 && s.size() < kMaxNameLength)
        s.push_back(static_cast<char>(file[offset++]));
    return s;
}

}  // namespace

bool ElfImage::readWord(uint32_t address, uint32_t& word) const {
    for (const Segment& seg : segments) {
        // Comparing distances instead of end addresses avoids 32-bit overflow near the top of
        // memory. With 8 bytes at 0x1000, address 0x1004 leaves 4 and is read; 0x1005 leaves 3 and
        // is not. The first matching segment wins.
        if (address >= seg.address && address - seg.address <= seg.bytes.size() &&
            seg.bytes.size() - (address - seg.address) >= 4) {
            std::memcpy(&word, seg.bytes.data() + (address - seg.address), 4);
            return true;
        }
    }
    return false;
}

bool loadElf(const std::string& path, ElfImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 52-byte minimum covers the whole ELF32 header, so the unchecked reads below, the last
    // ending at byte 52, cannot fail.
    if (file.size() < 52 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[4] != 1 || file[5] != 1) {
        error = path + ": not a 32-bit little-endian ELF file";
        return false;
    }
    uint16_t machine = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    uint32_t entry = 0, phoff = 0, shoff = 0;
    get(file, 18, machine);
    get(file, 24, entry);
    get(file, 28, phoff);
    get(file, 32, shoff);
    get(file, 42, phentsize);
    get(file, 44, phnum);
    get(file, 46, shentsize);
    get(file, 48, shnum);
    get(file, 50, shstrndx);
    if (machine != kEmMips) {
        error = path + ": not a MIPS executable";
        return false;
    }
    // Larger entries are accepted because the entry size serves as the stride.
    if (phnum != 0 && phentsize < kProgramHeaderSize) {
        error = path + ": unsupported program-header entry size " + std::to_string(phentsize);
        return false;
    }
    if (shnum != 0 && shentsize < kSectionHeaderSize) {
        error = path + ": unsupported section-header entry size " + std::to_string(shentsize);
        return false;
    }
    // Earlier failures leave the caller's image as it was; later ones leave it partly filled.
    image = ElfImage{};
    image.entry = entry;

    uint64_t placed = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = uint64_t{phoff} + uint64_t{i} * phentsize;
        uint32_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0;
        if (!get(file, ph, type) || !get(file, ph + 4, offset) || !get(file, ph + 8, vaddr) ||
            !get(file, ph + 16, filesz) || !get(file, ph + 20, memsz)) {
            error = path + ": truncated program header";
            return false;
        }
        if (type != kPtLoad || memsz == 0) continue;
        // The sum is 64-bit so that a large offset cannot wrap past the check. Requiring filesz <=
        // memsz keeps the copy below inside the segment's buffer.
        if (uint64_t{offset} + filesz > file.size() || filesz > memsz || memsz > kMaxPlacedBytes) {
            error = path + ": segment outside the file";
            return false;
        }
        placed += memsz;
        if (placed > kMaxPlacedBytes) {
            error = path + ": the segments place more than 32 MB";
            return false;
        }
        ElfImage::Segment seg;
        seg.address = vaddr;
        // Zeroing memsz bytes first leaves the tail clear: filesz 0x100 with memsz 0x180 ends in
        // 0x80 zero bytes.
        seg.bytes.assign(memsz, 0);
        if (filesz != 0) std::memcpy(seg.bytes.data(), file.data() + offset, filesz);
        image.segments.push_back(std::move(seg));
    }

    struct RawSection {
        uint32_t name, type, flags, addr, offset, size, link, entsize;
    };
    // All headers are gathered before use, since shstrndx and link may refer to any section,
    // including later ones.
    std::vector<RawSection> sections;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t sh = uint64_t{shoff} + uint64_t{i} * shentsize;
        RawSection s{};
        if (!get(file, sh, s.name) || !get(file, sh + 4, s.type) || !get(file, sh + 8, s.flags) ||
            !get(file, sh + 12, s.addr) || !get(file, sh + 16, s.offset) ||
            !get(file, sh + 20, s.size) || !get(file, sh + 24, s.link) || !get(file, sh + 36, s.entsize)) {
            error = path + ": truncated section header";
            return false;
        }
        sections.push_back(s);
    }
    const uint64_t strtab = shstrndx < sections.size() ? sections[shstrndx].offset : 0;
    for (const RawSection& s : sections) {
        if ((s.flags & kShfExecInstr) && s.size != 0) {
            image.codeSections.push_back({cString(file, strtab + s.name), s.addr, s.size, true});
        }
    }
    for (const RawSection& s : sections) {
        // The entry-size test also rules out a division by zero in count.
        if (s.type != kShtSymtab || s.link >= sections.size() || s.entsize < kSymbolSize) continue;
        const uint64_t names = sections[s.link].offset;
        const uint32_t count = s.size / s.entsize;
        // Entry 0 is the reserved null symbol. A 64-byte table of 16-byte entries gives count 4
        // and visits 1 to 3.
        for (uint32_t i = 1; i < count; ++i) {
            const uint64_t sym = uint64_t{s.offset} + uint64_t{i} * s.entsize;
            uint32_t name = 0, value = 0, size = 0;
            uint8_t symInfo = 0;
            // Unlike a truncated header, a symbol table that runs off the file is no error: the
            // symbols already read are kept.
            if (!get(file, sym, name) || !get(file, sym + 4, value) || !get(file, sym + 8, size) ||
                !get(file, sym + 12, symInfo))
                break;
            ElfSymbol out;
            out.name = cString(file, names + name);
            if (out.name.empty()) continue;
            out.value = value;
            out.size = size;
            // The low four bits hold the type and the high four the binding, so 0x12 is a
            // function.
            out.function = (symInfo & 0xF) == kSttFunc;
            image.symbols.push_back(std::move(out));
        }
    }
    return true;
}

}  // namespace translator
