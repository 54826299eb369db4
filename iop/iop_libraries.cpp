// Import stub decoding and the registry of export libraries.
#include "iop/iop_libraries.h"

#include "iop/iop_memory.h"

namespace vexa::iop::detail {

namespace {

// Recognises import stubs in IOP memory and keeps a registry of export tables, so that a library
// name and function number can be turned into a code address. decodeImportStub works from memory
// alone and needs no registration. registerLibrary copies a table's version, name and function
// list into libraries_, so lookups do not see later changes to the table itself.
// findLibraryAddress and findExport both choose their library through findLibrary. Entries are
// keyed by the table's physical address, which release and range removal use as well.
std::string readLibraryName(IopMemory& memory, uint32_t address) {
    std::string name;
    for (uint32_t i = 0; i < 8; ++i) {
        const char c = static_cast<char>(memory.read8(address + i));
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool iopLibraryNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

ImportStubInfo decodeImportStub(IopMemory& memory, uint32_t address) {
    ImportStubInfo info;
    if (memory.read32(address) != kIopStubJrRa) return info;
    const uint32_t second = memory.read32(address + 4);
    if ((second >> 16) != 0x2400) return info;
    const uint32_t p = iopPhysicalAddress(address);
    const uint32_t a = p & ~3u;
    // The magic word lies 20 bytes below the first stub, hence the added 20: p = 0x20000 gives
    // 0x10014, whose header starts at 0x10000. Near address 0 the limit stays at 20, so cand - 20
    // cannot wrap.
    const uint32_t limit = (p < 0x10000 ? 0 : p - 0x10000) + 20;
    for (uint64_t c = a; c >= limit; c -= 4) {
        const uint32_t cand = static_cast<uint32_t>(c);
        if (memory.read32(cand - 20) != kIopImportMagic) continue;
        // Stubs are 8 bytes each, so the address must lie a whole number of stubs after the
        // table's first one.
        if (cand > p || ((p - cand) & 7) != 0) continue;
        bool ended = false;
        // A pair of zero words ends a table. An address beyond it does not belong to this header,
        // and the search goes on further down.
        for (uint32_t s = cand; s < p; s += 8) {
            if (memory.read32(s) == 0 && memory.read32(s + 4) == 0) {
                ended = true;
                break;
            }
        }
        if (ended) continue;
        info.library = readLibraryName(memory, cand - 8);
        info.function = static_cast<uint16_t>(second & 0xFFFF);
        info.version = memory.read16(cand - 12);
        info.found = true;
        return info;
    }
    return info;
}

bool IopLibraryRegistry::registerLibrary(uint32_t tableAddress) {
    const uint32_t p = iopPhysicalAddress(tableAddress);
    // The header takes 20 bytes: the last address accepted, 0x1FFFEC, puts its end exactly at
    // 0x200000.
    if (p >= 0x1FFFED || memory_.read32(p) != kIopExportMagic) return false;
    IopExportLibrary library;
    library.tableAddress = p;
    library.version = memory_.read16(p + 8);
    library.name = readLibraryName(memory_, p + 12);
    // At 0x1FFFEC no word follows the header, and the library is registered with no functions.
    if (p <= 0x1FFFE8) {
        for (uint32_t at = p + 20; at <= kIopRamSize - 4; at += 4) {
            const uint32_t function = memory_.read32(at);
            if (function == 0) break;
            // A table of exactly 1024 functions is accepted. One more rejects it whole, before
            // libraries_ is touched, so an earlier entry for this address survives.
            if (library.functions.size() == kIopExportLimit) return false;
            library.functions.push_back(function);
        }
    }
    libraries_[p] = std::move(library);
    return true;
}

bool IopLibraryRegistry::releaseLibrary(uint32_t tableAddress) {
    return libraries_.erase(iopPhysicalAddress(tableAddress)) != 0;
}

const IopExportLibrary* IopLibraryRegistry::findLibrary(std::string_view name,
                                                        uint32_t version) const {
    const IopExportLibrary* best = nullptr;
    const bool sameMajor = (version & kIopSameMajorVersion) != 0;
    for (const auto& [address, library] : libraries_) {
        if (!iopLibraryNameEquals(library.name, name)) continue;
        // The major version is the high byte: a request of 0x10102 accepts version 0x0103 but not
        // 0x0203.
        if (sameMajor && (library.version >> 8) != ((version >> 8) & 0xFF)) continue;
        if (!best || library.version > best->version) best = &library;  // ascending address
    }
    return best;
}

uint32_t IopLibraryRegistry::findLibraryAddress(std::string_view name, uint32_t version) const {
    const IopExportLibrary* library = findLibrary(name, version);
    return library ? library->tableAddress : 0;
}

uint32_t IopLibraryRegistry::findExport(std::string_view name, uint16_t function,
                                        uint32_t version) const {
    const IopExportLibrary* library = findLibrary(name, version);
    // A result of 0 cannot be mistaken for an export, because registration ends the list at the
    // first zero word.
    if (!library || function >= library->functions.size()) return 0;
    return library->functions[function];
}

int32_t IopLibraryRegistry::setLibraryMode(uint32_t tableAddress, uint32_t mode) {
    if (tableAddress == 0) return kIopBadLibraryAddress;
    const uint32_t p = iopPhysicalAddress(tableAddress);
    // The flags occupy bytes 10 and 11 of the header, so 0x1FFFF4 is the last address whose flags
    // end by 0x1FFFFF.
    if (p >= 0x1FFFF5) return kIopNoSuchLibrary;
    // A registered table is accepted even if its magic word has been overwritten since.
    if (libraries_.count(p) == 0 && memory_.read32(p) != kIopExportMagic) return kIopNoSuchLibrary;
    const uint16_t flags = memory_.read16(p + 10);
    // Only bits 1 and 2 come from mode: flags 0x0009 with mode 7 become 0x000F.
    memory_.write16(p + 10, static_cast<uint16_t>((flags & ~6u) | (mode & 6u)));
    return 0;
}

void IopLibraryRegistry::removeLibrariesInRange(uint32_t base, uint32_t size) {
    for (auto it = libraries_.begin(); it != libraries_.end();) {
        // The end is computed in 64 bits so that a range reaching 4 GB does not wrap. Only the
        // table's address counts, not where its functions lie.
        if (it->first >= base && uint64_t{it->first} < uint64_t{base} + size)
            it = libraries_.erase(it);
        else
            ++it;
    }
}

}  // namespace vexa::iop::detail
