// IRX import stubs and the export libraries that loaded modules register through loadcore.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::iop::detail {

class IopMemory;

inline constexpr uint32_t kIopImportMagic = 0x41E00000;
inline constexpr uint32_t kIopExportMagic = 0x41C00000;
inline constexpr uint32_t kIopStubJrRa = 0x03E00008;
inline constexpr size_t kIopExportLimit = 1024;
inline constexpr int32_t kIopNoSuchLibrary = -213;
inline constexpr int32_t kIopBadLibraryAddress = -214;
inline constexpr uint32_t kIopSameMajorVersion = 0x10000;

struct ImportStubInfo {
    std::string library;
    uint16_t function = 0;
    uint16_t version = 0;
    bool found = false;
};

// Whether `address` holds an import stub (jr ra; addiu zero, zero, N) of an import table that
// lies at most 64 KiB below it, and which library, function and version it calls.
ImportStubInfo decodeImportStub(IopMemory& memory, uint32_t address);

// ASCII case-insensitive equality of two library names of the same length.
bool iopLibraryNameEquals(std::string_view a, std::string_view b);

struct IopExportLibrary {
    uint32_t tableAddress = 0;
    uint16_t version = 0;
    std::string name;
    std::vector<uint32_t> functions;
};

class IopLibraryRegistry {
public:
    explicit IopLibraryRegistry(IopMemory& memory) : memory_(memory) {}

    bool registerLibrary(uint32_t tableAddress);
    bool releaseLibrary(uint32_t tableAddress);
    // The highest version of that name; with bit 16 of `version` set, of its major version only.
    const IopExportLibrary* findLibrary(std::string_view name, uint32_t version) const;
    uint32_t findLibraryAddress(std::string_view name, uint32_t version) const;
    uint32_t findExport(std::string_view name, uint16_t function, uint32_t version) const;
    int32_t setLibraryMode(uint32_t tableAddress, uint32_t mode);
    void removeLibrariesInRange(uint32_t base, uint32_t size);
    void clear() { libraries_.clear(); }
    size_t size() const { return libraries_.size(); }

private:
    IopMemory& memory_;
    std::map<uint32_t, IopExportLibrary> libraries_;
};

}  // namespace vexa::iop::detail
