// One crafted file per refusal of the loader, with the message it must give. Shared by the
// in-process loader tests and the subprocess runs of the program.
#pragma once

#include <string>
#include <vector>

#include "elf_builder.h"

namespace elf_test {

struct BadElfCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;  // the line the loader writes on stderr; one ending in ": " is followed by the path
    std::string reason;   // the few words the start-up error line gives
};

inline std::vector<BadElfCase> badElfCases() {
    std::vector<BadElfCase> cases;
    auto add = [&](const char* name, const ElfLayout& layout, std::string message, std::string reason) {
        cases.push_back({name, buildElf(layout), std::move(message), std::move(reason)});
    };
    const std::string cut = "il file e' tagliato";
    auto outside = [](const char* segment) {
        return std::string("il segmento ") + segment + " cade fuori dalla memoria del guest";
    };
    auto withSegment = [](Segment s) {
        ElfLayout layout;
        layout.segments.push_back(std::move(s));
        return layout;
    };

    ElfLayout layout;
    layout.segments.push_back(loadSegment(0x100000, 16, 16));
    layout.truncateTo = 51;
    cases.push_back({"too_small", buildElf(layout), "ELF file is too small: ",  // + the path
                     cut + " (piu' corto di un'intestazione ELF)"});

    // A short file that does not start as an ELF is not an ELF, not a truncated one.
    const std::string text = "appunti del giorno.\n";  // 20 bytes
    cases.push_back({"short_text", std::vector<uint8_t>(text.begin(), text.end()), "Invalid ELF magic number",
                     "non e' un file ELF"});
    cases.push_back({"empty", {}, "Invalid ELF magic number", "non e' un file ELF"});

    layout = withSegment(loadSegment(0x100000, 16, 16));
    layout.magic = 0x464C457E;
    add("bad_magic", layout, "Invalid ELF magic number", "non e' un file ELF");

    layout = withSegment(loadSegment(0x100000, 16, 16));
    layout.elfClass = 2;
    add("class_64", layout, "Unsupported ELF format (expected 32-bit little-endian).",
        "non e' un ELF MIPS a 32 bit little-endian");

    layout = withSegment(loadSegment(0x100000, 16, 16));
    layout.machine = 3;
    add("not_mips", layout, "Not a MIPS executable ELF file", "non e' un ELF MIPS (macchina 3)");

    layout = withSegment(loadSegment(0x100000, 16, 16));
    layout.type = 1;  // a relocatable object
    add("not_executable", layout, "Not a MIPS executable ELF file", "non e' un eseguibile (tipo ELF 1)");

    layout = ElfLayout{};
    layout.phentsize = 24;
    for (int i = 0; i < 3; ++i) layout.segments.push_back(loadSegment(0x100000, 0, 16));
    add("entry_size_24", layout, "Unsupported ELF program-header entry size: 24", "tabella dei segmenti non valida");

    layout = withSegment(loadSegment(0x100000, 16, 16));
    layout.phnumOverride = 0xFFFF;  // 65,535 entries of 32 bytes: far past the file
    add("table_out_of_range", layout, "ELF program-header table is out of range.", cut + " (tabella dei segmenti)");

    layout = ElfLayout{};
    add("no_program_headers", layout, "ELF contains no loadable PT_LOAD segments.", "nessun segmento da caricare");

    layout = ElfLayout{};
    layout.segments.push_back(loadSegment(0x100000, 16, 16));
    layout.segments[0].type = 4;  // PT_NOTE only
    layout.segments.push_back(loadSegment(0x100000, 0, 0));  // PT_LOAD of memsz 0: skipped
    add("no_pt_load", layout, "ELF contains no loadable PT_LOAD segments.", "nessun segmento da caricare");

    // The index counts skipped entries too.
    layout = ElfLayout{};
    layout.segments.push_back(loadSegment(0x100000, 0, 0));
    layout.segments.push_back(loadSegment(0x100000, 32, 16));
    add("filesz_over_memsz", layout, "ELF segment 1 has filesz > memsz.", "segmento 1 non valido");

    Segment past = loadSegment(0x100000, 0, 16);
    past.offset = 0xFFFFFFF0;  // offset + filesz wraps in 32 bits
    past.filesz = 0x20;
    past.memsz = 0x20;
    layout = withSegment(past);
    layout.layoutPayloads = false;
    add("offset_past_end", layout, "ELF segment 0 exceeds file bounds.", cut + " (segmento 0)");

    Segment huge = loadSegment(0x100000, 0, 0xFFFFFFFF);
    huge.filesz = 0xFFFFFFFF;
    layout = withSegment(huge);
    add("huge_filesz", layout, "ELF segment 0 exceeds file bounds.", cut + " (segmento 0)");

    layout = withSegment(loadSegment(0xC0000000, 16, 16));
    add("tlb_unmapped", layout,
        "Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: 0xc0000000",
        outside("0 (0xc0000000)"));

    layout = withSegment(loadSegment(0x70000000, 16, 0x4001));
    add("scratchpad_overflow", layout,
        "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70000000 memsz=0x4001).", outside("0 (0x70000000)"));

    layout = withSegment(loadSegment(0x1FFFF00, 16, 0x101));
    add("rdram_overflow", layout, "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1ffff00 memsz=0x101).",
        outside("0 (0x1ffff00)"));

    layout = withSegment(loadSegment(0x100000, 16, 0xFFFFFFFF));
    add("huge_memsz", layout, "ELF segment 0 exceeds RDRAM bounds (vaddr=0x100000 memsz=0xffffffff).",
        outside("0 (0x100000)"));

    layout = withSegment(loadSegment(0x10000000, 16, 16));  // the I/O registers, not memory
    add("io_segment", layout, "ELF segment 0 exceeds RDRAM bounds (vaddr=0x10000000 memsz=0x10).",
        outside("0 (0x10000000)"));

    // 65,535 headers, each a 32 MB zero fill at address 0: refused before anything is filled.
    layout = ElfLayout{};
    for (int i = 0; i < 0xFFFF; ++i) layout.segments.push_back(loadSegment(0, 0, 0x2000000));
    add("many_headers", layout, "ELF has too many program headers: 65535", "tabella dei segmenti non valida");

    // Two fills that each fit but together place more than RAM holds.
    layout = ElfLayout{};
    for (int i = 0; i < 2; ++i) {
        layout.segments.push_back(loadSegment(0, 0, 0x1800000));
        layout.segments.back().flags = 6;  // data: no code region
    }
    add("overfill", layout, "ELF segments place more than 0x2000000 bytes into RDRAM.", outside("1 (0x0)"));
    return cases;
}

}  // namespace elf_test
