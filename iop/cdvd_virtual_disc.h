// The IOP's virtual disc: an ISO9660 volume synthesised from the host CD root folder. Volume
// descriptors and directory sectors are built once and kept; file sectors are read from the host
// files when asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::iop {

struct VirtualDiscEntry {
    std::string hostPath;
    std::string discName;  // as recorded; empty for the root
    uint64_t parent = 0;
    bool isDirectory = false;
    uint32_t lbn = 0;
    uint32_t size = 0;
    uint32_t sectorCount = 0;
    std::vector<uint64_t> children;  // in disc-name order
};

class VirtualDisc {
public:
    static constexpr uint32_t kSectorSize = 2048;
    static constexpr uint32_t kFirstExtentLbn = 20;
    static constexpr uint32_t kMinimumSectors = 32;
    // Bounds of the scan of the root folder (outside input): folder depth and entries. Entries
    // whose extents would not fit the 32-bit LBN space are left out.
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxEntries = 200000;

    // Scans root and lays the volume out; false when root is empty or no existing folder.
    bool build(const std::string& root);
    void clear();

    // Reads one sector of the volume. File sectors come from readFile(entry index, byte offset,
    // destination, count), which answers the bytes delivered or -1.
    using FileReader = std::function<int64_t(uint64_t entry, uint64_t offset, uint8_t* dst, uint32_t count)>;
    bool readSector(uint32_t lbn, uint8_t* dst, const FileReader& readFile) const;

    // The entry a cdrom path names (the root for an empty relative part), or -1.
    int64_t find(std::string_view guestPath) const;

    const std::vector<VirtualDiscEntry>& entries() const { return entries_; }
    uint32_t totalSectors() const { return totalSectors_; }
    size_t syntheticSectorCount() const { return synthetic_.size(); }

    // The elements of a cdrom path's relative part, "." and empty ones left out; false for
    // another device or a ".." element.
    static bool cdPathElements(std::string_view guestPath, std::vector<std::string>& elements);
    // The disc name of a host file or folder name, and the form names are compared in.
    static std::string discNameOf(std::string_view hostName, bool isDirectory);
    static std::string normalisedName(std::string_view name);

private:
    void scan(const std::string& folder, uint64_t parent, int depth);
    void layOut();

    std::vector<VirtualDiscEntry> entries_;
    std::vector<uint64_t> filesByLbn_;  // file entries with sectors, by lbn
    std::unordered_map<uint32_t, std::vector<uint8_t>> synthetic_;
    uint32_t totalSectors_ = 0;
};

}  // namespace vexa::iop
