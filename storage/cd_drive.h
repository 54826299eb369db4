// The lowest layer of the disc: 2048-byte sectors by logical block number, served from loose
// host files mapped to pseudo LBNs or from the disc image; the shared drive state; and the one
// lock that every CD call and the engine panel's snapshot take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

inline constexpr uint32_t kCdSectorSize = 2048;
// The first pseudo LBN of loose files: 2 GiB in sectors, above every image smaller than that.
inline constexpr uint32_t kFirstPseudoLbn = 0x100000;

// One loose host file given a range of pseudo LBNs.
struct MappedCdFile {
    std::filesystem::path hostPath;
    uint32_t sizeBytes = 0;  // clamped to 0xFFFFFFFF
    uint32_t firstLbn = 0;
    uint32_t sectorCount = 0;
};

struct CdDriveState {
    uint8_t initialised = 0;
    uint8_t errorFlag = 0;  // the last disc read (or search) failed
    uint32_t mediaMode = 0;
    uint32_t readPosition = 0;
    uint64_t imageBytes = 0;  // cached size of imageSizePath
    uint8_t imageSizeValid = 0;
    std::filesystem::path imageSizePath;
    uint32_t alternateArgsLogs = 0;
    uint32_t unresolvedReadLogs = 0;
    uint32_t streamReadLogs = 0;
};

// The CD layer's lock. Every CD call runs under it on GameThread (it is never contended there);
// the engine panel's snapshot takes it from the main thread. Recursive: CD calls share helpers
// that take it too.
std::recursive_mutex& cdStateMutex();

CdDriveState& cdDriveState();

// The registry of mapped loose files, by search key. Entries are added, never removed.
using MappedCdFileRegistry = std::unordered_map<std::string, MappedCdFile>;
const MappedCdFileRegistry& mappedCdFileRegistry();
// Adds an entry under its key; the ranges of entries never overlap (the caller hands them out).
const MappedCdFile& addMappedCdFile(const std::string& key, MappedCdFile file);
// The mapped file whose range holds lbn, or null.
const MappedCdFile* findMappedCdFile(uint32_t lbn);

// Fills nbytes at dst from the sectors starting at lbn (count is the request's sector count,
// used for the range check against the image). A mapped LBN is served from its file, bytes past
// the file's end reading as zero; otherwise the disc image serves it.
bool readCdSectorsByLbn(uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t nbytes);
// True when lbn lies in a mapped file's range or below the image's sector count.
bool isKnownCdLbn(uint32_t lbn);
// True when all of lbn .. lbn + count - 1 lie in one mapped file or inside the image.
bool isKnownCdRange(uint32_t lbn, uint32_t count);
// Whole sectors of the disc image (size cached per image path).
bool cdImageSectorCount(uint64_t& sectors);
// size bytes at offset of a host file into dst, zeros where the file ends early. False when the
// file does not open or a read fails part-way (dst is then all zero).
bool readHostFileRange(const std::filesystem::path& path, uint64_t offset, uint8_t* dst, uint64_t size);

// Returns the whole CD layer (drive, registry, stream, indexes, counters) to its start state and
// waits for a background index build; for tests.
void resetCdLayerForTests();
