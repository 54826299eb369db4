// irxwrap: turns a little-endian MIPS ELF, linked at address 0 with its relocations kept
// (ld -q), into an IOP module (IRX): the type becomes the IOP relocatable executable 0xFF80, a
// module information segment is added for the .iopmod section, and the relocations are made
// module-relative as the IOP loader applies them: every kept entry refers to the module base
// (symbol 0), each HI16 comes right before its LO16, and the entries that a move of the whole
// image does not change (PC- and GP-relative ones) are dropped, as are the relocation sections
// of sections that are not loaded.
//
//   irxwrap <input.elf> <output.irx>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t{b[o]} | (uint32_t{b[o + 1]} << 8) | (uint32_t{b[o + 2]} << 16) |
           (uint32_t{b[o + 3]} << 24);
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t o) {
    return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}
void wr32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
void wr16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "irxwrap: %s\n", message.c_str());
    return 1;
}

struct Rel {
    uint32_t offset;
    uint32_t info;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: irxwrap <input.elf> <output.irx>");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot open ") + argv[1]);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < 52 || rd32(elf, 0) != 0x464C457Fu || elf[4] != 1 || elf[5] != 1 ||
        rd16(elf, 18) != 8)
        return fail("not a little-endian 32-bit MIPS ELF");
    const uint32_t phoff = rd32(elf, 28), shoff = rd32(elf, 32);
    const uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    const uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48), shstrndx = rd16(elf, 50);
    if (shentsize < 40 || uint64_t{shoff} + uint64_t{shnum} * shentsize > elf.size() ||
        phentsize < 32 || uint64_t{phoff} + uint64_t{phnum} * phentsize > elf.size() ||
        shstrndx >= shnum)
        return fail("bad header tables");
    auto sh = [&](uint32_t i, uint32_t field) { return rd32(elf, shoff + i * shentsize + field); };
    const uint32_t strOffset = sh(shstrndx, 16);
    auto sectionName = [&](uint32_t i) {
        std::string name;
        for (size_t o = strOffset + sh(i, 0); o < elf.size() && elf[o]; ++o) name.push_back(char(elf[o]));
        return name;
    };

    uint32_t iopmodOffset = 0, iopmodSize = 0;
    for (uint32_t i = 0; i < shnum; ++i) {
        if (sectionName(i) == ".iopmod") {
            iopmodOffset = sh(i, 16);
            iopmodSize = sh(i, 20);
        }
    }
    if (iopmodSize < 12) return fail("no .iopmod section (module information) of 12 bytes or more");

    for (uint32_t i = 0; i < shnum; ++i) {
        const uint32_t type = sh(i, 4);
        if (type == 4) return fail("RELA sections are not produced by this toolchain's o32 link");
        if (type != 9) continue;
        const size_t header = shoff + i * shentsize;
        const uint32_t target = sh(i, 28);
        const bool loaded = target < shnum && (sh(target, 8) & 2) != 0;
        if (!loaded) {
            wr32(elf, header + 4, 0);  // a note on an unloaded section: not a relocation any more
            continue;
        }
        const uint32_t offset = sh(i, 16), size = sh(i, 20);
        const uint32_t entry = sh(i, 36) >= 8 ? sh(i, 36) : 8;
        std::vector<Rel> out;
        std::vector<Rel> pendingHigh;  // HI16 entries waiting for the LO16 of their symbol
        for (uint32_t at = 0; at + entry <= size; at += entry) {
            const uint32_t place = rd32(elf, offset + at);
            const uint32_t info = rd32(elf, offset + at + 4);
            const uint32_t type8 = info & 0xFF;
            switch (type8) {
            case 2:  // R_MIPS_32
            case 4:  // R_MIPS_26
                out.push_back({place, type8});
                break;
            case 5:  // R_MIPS_HI16
                pendingHigh.push_back({place, info});
                break;
            case 6: {  // R_MIPS_LO16: its symbol's high parts first, then itself
                for (auto it = pendingHigh.begin(); it != pendingHigh.end();) {
                    if ((it->info >> 8) == (info >> 8)) {
                        out.push_back({it->offset, 5});
                        it = pendingHigh.erase(it);
                    } else {
                        ++it;
                    }
                }
                out.push_back({place, 6});
                break;
            }
            case 0:   // R_MIPS_NONE
            case 7:   // R_MIPS_GPREL16
            case 10:  // R_MIPS_PC16
                break;
            default:
                return fail("relocation type " + std::to_string(type8) + " cannot be made module-relative");
            }
        }
        if (!pendingHigh.empty()) return fail("HI16 relocation without a LO16");
        for (size_t k = 0; k < out.size(); ++k) {
            wr32(elf, offset + k * entry, out[k].offset);
            wr32(elf, offset + k * entry + 4, out[k].info);
        }
        wr32(elf, header + 20, static_cast<uint32_t>(out.size() * entry));
    }

    // The new program header table at the end of the file: module information first.
    while (elf.size() % 4) elf.push_back(0);
    const uint32_t newPhoff = static_cast<uint32_t>(elf.size());
    std::vector<uint8_t> table(32, 0);
    wr32(table, 0, 0x70000080u);
    wr32(table, 4, iopmodOffset);
    wr32(table, 16, iopmodSize);
    wr32(table, 28, 4);
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t o = phoff + i * phentsize;
        table.insert(table.end(), elf.begin() + o, elf.begin() + o + 32);
    }
    elf.insert(elf.end(), table.begin(), table.end());
    wr16(elf, 16, 0xFF80);
    wr32(elf, 28, newPhoff);
    wr16(elf, 42, 32);
    wr16(elf, 44, static_cast<uint16_t>(phnum + 1));

    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
