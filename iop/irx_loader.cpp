// The IRX loader: reads an IOP module image from a host file or EE memory, places it at its own
// addresses or in the module arena, copies it into IOP RAM, applies its REL and RELA
// relocations, builds the argument vector and runs the start routine.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "runtime/elf_format.h"

namespace vexa::iop::detail {

namespace {

// Turns an IRX image into a started module. The bytes come from a host file or from EE memory, and
// both ways meet in loadIrxImage. There parseAndRelocateIrx chooses an address, copies the
// contents into IOP RAM, patches them in place and reports base, entry and gp; then the start
// routine runs with an argument vector and the module is recorded. The order matters: relocation
// reads the copied words and the settled section addresses, and the start routine needs the
// patched code. The arena cursor carries placement from one load to the next.
constexpr uint64_t kMaxImage = 0x4000000;  // 64 MiB

uint16_t le16(const uint8_t* p) { return elfLe16(p); }
uint32_t le32(const uint8_t* p) { return elfLe32(p); }

// Whether [offset, offset + size) lies inside an image of `total` bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t total) {
    // Written with a subtraction so that a large offset and size cannot wrap in a sum. An empty
    // range exactly at the end counts as inside.
    return offset <= total && size <= total - offset;
}

using ElfHeader = ElfFileHeader;

// The header's fields after the identity tests (magic, class, encoding, header size, machine).
bool readElfHeader(const uint8_t* h, ElfHeader& out) {
    out = parseElfFileHeader(h);
    return out.identOk && out.ehsize >= kElfHeaderSize && out.machine == kElfMachineMips;
}

// Filled by position through readWords, so the fields must stay 32-bit and in file order: eight
// words, the 32 bytes the table check asks for.
struct ProgramHeader {
    uint32_t type, offset, address, physical, fileSize, memorySize, flags, alignment;
};
// Ten words in file order, 40 bytes, filled by position like the program header.
struct SectionHeader {
    uint32_t name, type, flags, address, offset, size, link, info, alignment, entrySize;
};

// T must consist of 32-bit fields alone. Each word is decoded as little-endian whatever the host's
// byte order, and the caller must have checked that sizeof(T) bytes are there.
template <typename T>
T readWords(const uint8_t* p) {
    T value;
    uint32_t* words = reinterpret_cast<uint32_t*>(&value);
    for (size_t i = 0; i < sizeof(T) / 4; ++i) words[i] = le32(p + 4 * i);
    return value;
}

// Dropping the low bit accepts both 0xFF80 and 0xFF81. For these types relocation offsets count
// from the module's base instead of from a section.
bool iopRelocatable(uint16_t type) { return (type & ~1u) == 0xFF80; }

// Works for any nonzero alignment, not just powers of two: 0x1234 at 256 becomes 0x1300.
uint64_t alignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Where a section without an address goes: after the previous one, at its alignment (at least 4).
uint64_t sectionSlot(uint64_t next, uint32_t alignment) { return alignUp(next, alignment < 5 ? 4 : alignment); }

// A high half that cannot be patched yet: the low half is added as a signed number, so the carry
// into the high half is unknown until the low part's entry is read.
struct PendingHigh {
    uint32_t place;
    uint32_t symbolValue;
};

void relocate(const std::vector<uint8_t>& image, IopMemory& memory, const ElfHeader& elf,
              const std::vector<SectionHeader>& sections, uint32_t base, uint32_t delta,
              IrxImageInfo& info) {
    const bool iopRel = iopRelocatable(elf.type);
    const uint64_t total = image.size();
    // High parts waiting for a low part, by symbol, oldest first.
    std::unordered_map<uint32_t, std::vector<PendingHigh>> pending;
    for (const SectionHeader& rel : sections) {
        // Type 9 is a REL section and type 4 a RELA section.
        if (rel.type != 9 && rel.type != 4) continue;
        if (rel.info >= sections.size()) continue;
        // Relocations of a section that is not loaded (debug information) change nothing in RAM.
        if (!iopRel && (sections[rel.info].flags & 2) == 0) continue;
        // Sections without an address were given one during placement, with delta taken off, so
        // adding delta here yields the load address in both cases.
        const uint32_t target = iopRel ? base : sections[rel.info].address + delta;

        struct Symbol {
            uint32_t value;
            uint16_t section;
        };
        std::vector<Symbol> symbols;
        // The link field names the symbol table. If that table is unusable the list stays empty,
        // and every entry falls back to the default symbol value below.
        if (rel.link < sections.size()) {
            const SectionHeader& symtab = sections[rel.link];
            if (symtab.type == 2 && symtab.entrySize >= 16 &&
                inside(symtab.offset, symtab.size, total) && symtab.entrySize <= symtab.size) {
                const uint32_t count = symtab.size / symtab.entrySize;
                symbols.reserve(count);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* s = image.data() + symtab.offset + uint64_t{i} * symtab.entrySize;
                    // A symbol's value lies at byte 4 and its section index at byte 14, which is
                    // why entries shorter than 16 bytes are refused.
                    symbols.push_back({le32(s + 4), le16(s + 14)});
                }
            }
        }

        const bool withAddend = rel.type == 4;
        // A declared entry size above the minimum is used as the stride, and anything smaller
        // falls back to 12 or 8 bytes.
        const uint32_t entrySize = withAddend ? (rel.entrySize >= 13 ? rel.entrySize : 12)
                                              : (rel.entrySize >= 9 ? rel.entrySize : 8);
        if (!inside(rel.offset, rel.size, total) || rel.size < entrySize) continue;
        // An incomplete entry at the end is dropped: 20 bytes with 8-byte entries give two.
        for (uint64_t at = 0; at + entrySize <= rel.size; at += entrySize) {
            const uint8_t* e = image.data() + rel.offset + at;
            const uint32_t offset = le32(e);
            const uint32_t relInfo = le32(e + 4);
            // The symbol index is the upper 24 bits and the type the low 8, so 0x00000305 means
            // symbol 3, type 5.
            const uint32_t symbolIndex = relInfo >> 8;
            const uint32_t type = relInfo & 0xFF;
            // In an IOP module symbol index 0 stands for the base itself, so an entry without a
            // real symbol shifts its word by the base. In other types it contributes 0.
            uint32_t s = iopRel ? base : 0;
            if (symbolIndex < symbols.size() && !(iopRel && symbolIndex == 0)) {
                const Symbol& symbol = symbols[symbolIndex];
                // A symbol of section 0 does not belong to the module's image, so it does not move
                // with it.
                s = symbol.value + (symbol.section != 0 ? delta : 0);
                // In a relocatable object a symbol's value counts from the start of its section.
                if (elf.type == 1 && symbol.section != 0 && symbol.section < sections.size())
                    s += sections[symbol.section].address;
            }
            // A relocation patches the module's own image, never the memory around it.
            const uint64_t place64 = uint64_t{offset} + target;
            // The sum is 64-bit, so a large offset cannot wrap back into the module, and all four
            // bytes of the word must fit.
            if (place64 < info.base || place64 + 4 > uint64_t{info.base} + info.size) {
                info.relocationsSupported = false;
                continue;
            }
            const uint32_t place = static_cast<uint32_t>(place64);
            // An unknown type leaves its word alone and clears the flag; the load goes on and
            // loadIrxImage logs a warning.
            if (type > 6) {
                info.relocationsSupported = false;
                continue;
            }
            const uint32_t w = memory.read32(place);
            // RELA entries carry their addend; REL entries keep it in the word itself.
            const uint32_t a = withAddend ? le32(e + 8) : w;
            if (withAddend && (type == 4 || type == 5 || type == 6)) {
                // With the whole addend at hand each part is complete on its own: the jump
                // target's word index, the high half rounded for the signed low half, the low half.
                const uint32_t value = a + s;
                // For a value of 0x00128000 the high half is 0x0013 and the low half 0x8000. The
                // processor adds the latter as -0x8000, which gives 0x00128000 again.
                const uint32_t field = type == 4   ? (value >> 2) & 0x03FFFFFFu
                                       : type == 5 ? ((value + 0x8000u) >> 16) & 0xFFFFu
                                                   : value & 0xFFFFu;
                // The bits outside the field hold the opcode and, for the 16-bit fields, the
                // register numbers, so they are kept from the old word.
                memory.write32(place, (w & (type == 4 ? 0xFC000000u : 0xFFFF0000u)) | field);
                continue;
            }
            switch (type) {
            case 0: break;
            case 1: memory.write32(place, (w & 0xFFFF0000u) | ((a + s) & 0xFFFFu)); break;
            case 2:
            case 3: memory.write32(place, a + s); break;
            case 4:
                // The field counts words, so the symbol value is shifted before it is added. The
                // word 0x0C000010 with a symbol value of 0x00100000 becomes 0x0C040010, a jump to
                // 0x100040. The mask keeps a carry out of the opcode.
                memory.write32(place, (w & 0xFC000000u) | ((w + (s >> 2)) & 0x03FFFFFFu));
                break;
            // Several high halves may wait for the same low half, so they are collected per
            // symbol.
            case 5: pending[symbolIndex].push_back({place, s}); break;
            case 6: {
                if (const auto it = pending.find(symbolIndex); it != pending.end()) {
                    const uint32_t low =
                        static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
                    for (const PendingHigh& high : it->second) {
                        const uint32_t h = memory.read32(high.place);
                        // The shift discards the opcode bits of h. With high 1, low 0x9000 and
                        // symbol value 0x10000 the sum is 0x10000 - 0x7000 + 0x8000 + 0x10000 =
                        // 0x21000, so the new high half is 2. Together with the low half, 0x20000
                        // - 0x7000 gives the wanted 0x19000.
                        const uint32_t value = (h << 16) + low + 0x8000u + high.symbolValue;
                        memory.write32(high.place, (h & 0xFFFF0000u) | (value >> 16));
                    }
                    // Later low halves for the same symbol patch just their own word; without the
                    // removal they would add the symbol value to these high halves again.
                    pending.erase(it);
                }
                memory.write32(place, (w & 0xFFFF0000u) | ((w + s) & 0xFFFFu));
                break;
            }
            default: break;
            }
        }
    }
}

}  // namespace

// The status becomes Loaded at the very end, so each early return reports a failure. The image
// must be the complete file content, since all table offsets are checked against its size.
IrxImageInfo parseAndRelocateIrx(const std::vector<uint8_t>& image, IopMemory& memory,
                                 uint32_t arenaCursor) {
    IrxImageInfo info;
    // Set before any check, so a load that ends before placement hands the caller's cursor back
    // unchanged.
    info.arenaCursor = arenaCursor;
    const uint64_t total = image.size();
    // 52 bytes is the size of a 32-bit ELF header, which the next step reads without a check of
    // its own.
    if (total < 52) return info;
    ElfHeader elf;
    if (!readElfHeader(image.data(), elf)) {
        info.status = IrxLoadStatus::NotMipsElf;
        return info;
    }

    std::vector<ProgramHeader> programs;
    bool loadable = false;
    uint64_t lowest = UINT64_MAX, highest = 0;
    // Entries may be longer than the 32 bytes used here, so the table is walked with the file's
    // own entry size.
    if (elf.phentsize >= 32 && elf.phnum != 0 &&
        inside(elf.phoff, uint64_t{elf.phnum} * elf.phentsize, total)) {
        for (uint32_t i = 0; i < elf.phnum; ++i) {
            const ProgramHeader ph =
                readWords<ProgramHeader>(image.data() + elf.phoff + uint64_t{i} * elf.phentsize);
            programs.push_back(ph);
            if (ph.type == 1 && ph.memorySize != 0) {
                loadable = true;
                lowest = std::min<uint64_t>(lowest, ph.address);
                // Ends are computed in 64 bits, so an address near 4 GiB plus its size does not
                // wrap to a small value.
                highest = std::max<uint64_t>(highest, uint64_t{ph.address} + ph.memorySize);
            }
        }
    }
    // Read even when there are loadable segments, because the relocation tables and the last
    // source for gp are found through sections.
    std::vector<SectionHeader> sections;
    bool counted = loadable;
    if (elf.shentsize >= 40 && elf.shnum != 0 &&
        inside(elf.shoff, uint64_t{elf.shnum} * elf.shentsize, total)) {
        for (uint32_t i = 0; i < elf.shnum; ++i)
            sections.push_back(
                readWords<SectionHeader>(image.data() + elf.shoff + uint64_t{i} * elf.shentsize));
        if (!loadable) {
            // Sections without an address are laid out one after another from the lowest
            // address (0 once there is one), as the placement below does.
            uint64_t next = 0;
            for (const SectionHeader& sh : sections) {
                // Flag bit 2 marks a section that occupies memory at run time. Others, such as
                // symbol tables, take no room in the module.
                if ((sh.flags & 2) == 0 || sh.size == 0) continue;
                counted = true;
                lowest = std::min<uint64_t>(lowest, sh.address);
                if (sh.address == 0) {
                    next = sectionSlot(next, sh.alignment) + sh.size;
                    highest = std::max(highest, next);
                } else {
                    highest = std::max<uint64_t>(highest, uint64_t{sh.address} + sh.size);
                }
            }
        }
    }
    // Without this, lowest would still hold its starting value of UINT64_MAX and spoil the delta.
    if (!counted) lowest = highest = 0;
    // An extent of 0x1234 is rounded up to 0x1300. A module with no measurable extent gets 0x1000
    // bytes.
    const uint64_t size64 = highest > lowest ? ((highest - lowest + 255) & ~uint64_t{255}) : 0x1000;

    uint32_t base = 0, delta = 0;
    // An executable stays at its linked addresses with delta 0, unless it ends past IOP RAM or
    // starts between 1 and 0xFFFF. All other images are moved into the arena.
    if (elf.type == 2 && highest <= kIopRamSize && !(lowest >= 1 && lowest <= 0xFFFF)) {
        base = static_cast<uint32_t>(lowest);
    } else {
        base = static_cast<uint32_t>(alignUp(arenaCursor, 256));
        const uint64_t end = uint64_t{base} + size64;
        if (end > kIopArenaEnd) {
            info.status = IrxLoadStatus::ArenaExhausted;
            return info;
        }
        // The difference may be negative and then wraps, which the 32-bit additions undo. With
        // base 0x20000 and lowest 0x100000, delta is 0xFFF20000, and address 0x100040 becomes
        // 0x20040.
        delta = static_cast<uint32_t>(base - lowest);
        info.arenaCursor = static_cast<uint32_t>(end);
    }
    info.base = base;
    // The rounding to 256 bytes may carry an executable module placed near the top past the end
    // of IOP RAM: its range ends there.
    info.size = static_cast<uint32_t>(std::min<uint64_t>(size64, kIopRamSize - base));

    if (loadable) {
        for (const ProgramHeader& ph : programs) {
            if (ph.type != 1 || ph.memorySize == 0) continue;
            const uint32_t destination = ph.address + delta;
            // The tests build on one another: offset before the subtraction from total, memory
            // size against file size so that the zeroed remainder cannot wrap, and destination
            // before it is taken from the RAM size.
            if (ph.offset > total || ph.memorySize < ph.fileSize || ph.fileSize > total - ph.offset ||
                destination > 0x1FFFFF || ph.memorySize > kIopRamSize - destination)
                return info;
            // The part of the segment beyond its file bytes is uninitialised data, which the
            // program expects to be zero.
            if (!memory.writeBlock(destination, image.data() + ph.offset, ph.fileSize) ||
                !memory.zeroBlock(destination + ph.fileSize, ph.memorySize - ph.fileSize))
                return info;
        }
    } else {
        // Repeats the layout of the measuring pass above: same order, same skips, same slots. If
        // the two differed, sections could end outside the size that was reserved.
        uint64_t next = 0;
        for (SectionHeader& sh : sections) {
            if ((sh.flags & 2) == 0 || sh.size == 0) continue;
            uint64_t address;
            if (sh.address == 0) {
                const uint64_t slot = sectionSlot(next, sh.alignment);
                next = slot + sh.size;
                address = base + slot;
                // Stored without delta because relocate adds delta to section addresses. With base
                // and delta at 0x20000, a slot of 0x40 is stored as 0x40 and loaded at 0x20040.
                sh.address = static_cast<uint32_t>(address - delta);
            } else {
                address = static_cast<uint32_t>(sh.address + delta);
            }
            if (address < base || address + sh.size > uint64_t{base} + size64 || address > 0x1FFFFF ||
                sh.size > kIopRamSize - address)
                return info;
            // Type 8 has no bytes in the file, so its offset is not checked and the range is
            // cleared instead.
            if (sh.type == 8) {
                if (!memory.zeroBlock(address, sh.size)) return info;
            } else if (!inside(sh.offset, sh.size, total) ||
                       !memory.writeBlock(address, image.data() + sh.offset, sh.size)) {
                return info;
            }
        }
    }

    // Must follow the copy, because REL entries take their addend from the words now in RAM, and
    // must follow the address assignment in the loop above.
    relocate(image, memory, elf, sections, base, delta, info);

    info.entry = elf.entry + delta;
    info.gp = 0;
    bool gpFound = false;
    for (const ProgramHeader& ph : programs) {
        // A header of this type takes precedence over the ELF header: the word at 4 replaces the
        // entry and the word at 8 gives gp. If that gp is 0, the new entry stays and the search
        // for gp goes on below.
        if (ph.type == 0x70000080 && ph.fileSize >= 12 && inside(ph.offset, 12, total)) {
            const uint8_t* record = image.data() + ph.offset;
            info.entry = le32(record + 4) + delta;
            const uint32_t gp = le32(record + 8);
            // A gp of 0 means none is given. Adding delta to it would turn it into an address that
            // looks valid.
            info.gp = gp ? gp + delta : 0;
            gpFound = gp != 0;
            break;
        }
    }
    if (!gpFound) {
        for (const ProgramHeader& ph : programs) {
            // The second source for gp is the last word of a 24-byte record. Just the first
            // matching header is examined; a 0 there leaves the search to the sections.
            if (ph.type == 0x70000000 && ph.fileSize >= 24 && inside(ph.offset, 24, total)) {
                const uint32_t gp = le32(image.data() + ph.offset + 20);
                if (gp) {
                    info.gp = gp + delta;
                    gpFound = true;
                }
                break;
            }
        }
    }
    if (!gpFound) {
        for (const SectionHeader& sh : sections) {
            // The last source, with the same place for gp. If no section matches either, gp stays
            // 0.
            if (sh.type == 0x70000006 && sh.size >= 24 && inside(sh.offset, 24, total)) {
                const uint32_t gp = le32(image.data() + sh.offset + 20);
                info.gp = gp ? gp + delta : 0;
                break;
            }
        }
    }
    info.status = IrxLoadStatus::Loaded;
    return info;
}

// Reads a whole host file into image and returns true only if every byte arrived.
bool readIrxFile(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& image) {
    // A path the file layer refuses (a climb out of its root, an unknown device) is not opened
    // in some other way.
    const std::string hostPath = host.guestToHostPath(guestPath);
    if (hostPath.empty()) return false;
    const uint64_t handle = host.openHostFile(hostPath);
    if (handle == 0) return false;
    uint64_t size = 0;
    // The size is checked before it is used to allocate the buffer; an empty file is refused as
    // well.
    bool ok = host.hostFileSize(handle, size) && size >= 1 && size <= kMaxImage;
    if (ok) {
        image.resize(static_cast<size_t>(size));
        uint64_t got = 0;
        ok = host.readHostFile(handle, 0, image.data(), size, got) && got == size;
    }
    // Failures after the open are carried in ok instead of returning at once, so the handle is
    // closed on every path from here.
    host.closeHostFile(handle);
    return ok;
}

// EE memory has no file size to ask for, so the length is worked out in stages: the header gives
// the extent of the two tables, the tables give the extent of the contents, and then the whole
// range is read again.
bool readIrxFromGuestMemory(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& image) {
    uint8_t header[52];
    if (!host.readGuest(eeAddress, header, sizeof header)) return false;
    ElfHeader elf;
    if (!readElfHeader(header, elf)) return false;
    // The end of whichever table lies further back. Once that much has been read, the loops below
    // can index both tables without more checks.
    uint64_t extent = std::max(uint64_t{elf.phoff} + uint64_t{elf.phnum} * elf.phentsize,
                               uint64_t{elf.shoff} + uint64_t{elf.shnum} * elf.shentsize);
    extent = std::max<uint64_t>(extent, 52);
    if (extent > kMaxImage) return false;
    image.resize(static_cast<size_t>(extent));
    if (!host.readGuest(eeAddress, image.data(), extent)) return false;
    if (elf.shentsize >= 40 && elf.shnum != 0) {
        for (uint32_t i = 0; i < elf.shnum; ++i) {
            const SectionHeader sh =
                readWords<SectionHeader>(image.data() + elf.shoff + uint64_t{i} * elf.shentsize);
            // Type 8 sections take no file space, so counting their size would read past the end
            // of the image.
            if (sh.type != 8) extent = std::max(extent, uint64_t{sh.offset} + sh.size);
        }
    }
    if (elf.phentsize >= 32 && elf.phnum != 0) {
        for (uint32_t i = 0; i < elf.phnum; ++i) {
            const ProgramHeader ph =
                readWords<ProgramHeader>(image.data() + elf.phoff + uint64_t{i} * elf.phentsize);
            extent = std::max(extent, uint64_t{ph.offset} + ph.fileSize);
        }
    }
    // Checked a second time because the table entries can claim more than the tables themselves
    // span.
    if (extent > kMaxImage) return false;
    image.resize(static_cast<size_t>(extent));
    return host.readGuest(eeAddress, image.data(), extent);
}

IopLoadOutcome IopEmulator::Impl::loadModuleFromPath(std::string_view path, const uint8_t* args,
                                                     uint32_t argsLength) {
    std::vector<uint8_t> image;
    if (!host || !readIrxFile(*host, path, image)) {
        log(2, "[IOP] failed to open IRX '" + std::string(path) + "'");
        return IopLoadOutcome{};
    }
    return loadIrxImage(path, image, args, argsLength);
}

IopLoadOutcome IopEmulator::Impl::loadModuleFromBuffer(uint32_t eeAddress, const uint8_t* args,
                                                       uint32_t argsLength) {
    std::vector<uint8_t> image;
    if (!host || !readIrxFromGuestMemory(*host, eeAddress, image)) return IopLoadOutcome{};
    char path[32];
    // An image in memory has no file name, so this text serves as path, first argument and module
    // name, for example buffer@0x100000.
    std::snprintf(path, sizeof path, "buffer@0x%x", eeAddress);
    return loadIrxImage(path, image, args, argsLength);
}

IopLoadOutcome IopEmulator::Impl::loadIrxImage(std::string_view path,
                                               const std::vector<uint8_t>& image,
                                               const uint8_t* args, uint32_t argsLength) {
    const IrxImageInfo info = parseAndRelocateIrx(image, memory, arenaCursor);
    // Stored before the status is looked at, so the next load starts from the cursor this attempt
    // returned.
    arenaCursor = info.arenaCursor;
    switch (info.status) {
    case IrxLoadStatus::ArenaExhausted: log(3, "[IOP] module arena exhausted"); return {};
    case IrxLoadStatus::NotMipsElf: log(3, "[IOP] rejected invalid/non-MIPS IRX ELF"); return {};
    case IrxLoadStatus::Unloadable: return {};
    case IrxLoadStatus::Loaded: break;
    }
    if (!info.relocationsSupported) log(2, "[IOP] one or more IRX relocations were unsupported");

    // The number is taken before the start routine runs, so a module that fails to start uses one
    // up too.
    const int32_t id = static_cast<int32_t>(nextModuleId++);
    // The name is what follows the last slash, backslash or colon: "host:mods/a.irx" gives
    // "a.irx".
    const size_t cut = path.find_last_of("/\\:");
    const std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));

    std::string strings(path);
    strings.push_back('\0');
    // Offsets into strings, not pointers, because the guest address of the block is not known
    // until it is allocated. The first entry, 0, is the path.
    std::vector<uint32_t> offsets{0};
    if (args && argsLength > 0) {
        uint32_t start = 0;
        // Runs one step past the last byte so that an argument without a closing NUL is still
        // added. For path "m.irx" and args "-x", NUL, "y" the offsets are 0, 6 and 9.
        for (uint32_t i = 0; i <= argsLength; ++i) {
            if (i == argsLength && start == argsLength) break;  // ended by a NUL already
            if (i == argsLength || args[i] == 0) {
                offsets.push_back(static_cast<uint32_t>(strings.size()));
                strings.append(reinterpret_cast<const char*>(args) + start, i - start);
                strings.push_back('\0');
                start = i + 1;
            }
        }
    }
    uint32_t argc = static_cast<uint32_t>(offsets.size());
    // Padding keeps the pointer array on a 4-byte boundary. Strings of 11 bytes take 12, and with
    // three arguments the block is 12 + 12 + 4 = 28 bytes.
    const uint32_t alignedStrings = static_cast<uint32_t>((strings.size() + 3) & ~size_t{3});
    const uint64_t blockSize = uint64_t{alignedStrings} + 4ull * argc + 4;
    uint32_t block = blockSize <= kIopRamSize ? memory.allocate(static_cast<uint32_t>(blockSize), 16) : 0;
    uint32_t argv = 0;
    if (block) {
        memory.writeBlock(block, strings.data(), strings.size());
        argv = block + alignedStrings;
        for (uint32_t i = 0; i < argc; ++i) {
            memory.write32(argv + 4 * i, block + offsets[i]);
            queueDeviceEvent();
        }
        // The zero after the last pointer ends the array as C programs expect; it is the extra 4
        // in the block size.
        memory.write32(argv + 4 * argc, 0);
        queueDeviceEvent();
    } else {
        // Without a block the module still starts, with no arguments and argv 0.
        argc = 0;
    }

    IopCallEnd end = IopCallEnd::Returned;
    int32_t start = static_cast<int32_t>(
        callGuest(info.entry, argc, argv, 0, 0, info.gp, kDefaultBudget, &end));
    // The argument block lives just for the start call, so pointers into it are not valid
    // afterwards.
    if (block) memory.release(block);
    if (end == IopCallEnd::Halted) {
        // A start routine that faulted has no result: the module did not start.
        char line[128];
        std::snprintf(line, sizeof line, "[IOP] start routine of '%s' stopped; module not started", name.c_str());
        log(3, line);
        // Nothing is recorded in modules, and id and result are both -1, unlike the empty outcome
        // of an image that could not be read or placed.
        return IopLoadOutcome{1, -1, -1};
    }
    if (end == IopCallEnd::BudgetExhausted) {
        // The call ends where the budget ran out: r2 at that moment is the start result.
        char line[160];
        std::snprintf(line, sizeof line,
                      "[IOP] start routine of '%s' did not return within its instruction budget; start result r2=%d",
                      name.c_str(), start);
        log(2, line);
    }
    // Start results 0 and 2 mean the module stays resident; 1, other positive values and negative
    // errors do not.
    const bool resident = (static_cast<uint32_t>(start) & ~2u) == 0;
    // Recorded after the start routine has ended, so the module has no entry here while that
    // routine runs. One that does not stay is recorded too, with the flag false.
    modules[id] = IopModuleRecord{id, std::string(path), name, info.base, info.size,
                                  info.entry, info.gp, resident};

    char line[128];
    std::snprintf(line, sizeof line, "[IOP] loaded IRX id=%d entry=0x%x base=0x%x start=%d", id,
                  info.entry, info.base, start);
    log(1, line);
    return IopLoadOutcome{1, id, start};
}

}  // namespace vexa::iop::detail
