// The index of the disc image's ISO9660 directory tree, built once, and the search that the
// game's sceCdSearchFile entry points are answered with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct R5900Context;
class PS2Runtime;

struct IsoIndexEntry {
    uint32_t lsn = 0;
    uint32_t size = 0;
    bool isDirectory = false;
};

// Keys: the path on the disc in upper case, '/' separators, a leading '/', no version suffix.
using IsoIndex = std::map<std::string, IsoIndexEntry>;

// Limits of one build: directories below this depth are indexed but not entered, and a tree of
// more entries, or of more directory bytes, is cut there.
inline constexpr uint32_t kIsoMaxDepth = 8;
inline constexpr size_t kIsoMaxEntries = 262144;
// Directory bytes one build reads at most: a real disc's tree is a few MB, while a crafted one of
// many directories each claiming a 16 MB extent would otherwise be read for hours.
inline constexpr uint64_t kIsoMaxDirectoryTreeBytes = 256ull << 20;

// Reads size bytes at byte offset of the image into dst; false when they are not all there.
using IsoByteReader = std::function<bool(uint64_t offset, uint8_t* dst, uint64_t size)>;

// Builds the index of an image of imageBytes bytes read through read. Every extent and length is
// checked against the image before anything is allocated or read; a directory already visited
// (a loop back to an ancestor) is not entered again. Each problem met is appended to problems as
// one line of text; false when the volume descriptor is missing or unusable.
bool buildIsoIndex(const IsoByteReader& read, uint64_t imageBytes, IsoIndex& index,
                   std::vector<std::string>& problems);

// The key of a disc path: a device prefix and a version suffix dropped, '\' to '/', runs of
// separators collapsed, upper case, a leading '/'.
std::string isoIndexKey(std::string_view path);

// Looks a guest file name up in the process-wide index of the configured image, building it
// first when no build was attempted yet. True for a file (not a directory).
bool lookupIsoFile(std::string_view name, IsoIndexEntry& entry);

// Starts building the process-wide index on a worker thread, so that the game's first search
// does not wait for it (sceCdInit calls this). A search meanwhile waits for the build to end.
void prefetchIsoIndex();

// sceCdSearchFile at the game's own entry points: a0 the sceCdlFILE record, a1 the file name.
// Sets pc to ra itself (it stands at the routine's entry, without a binding thunk).
void hostCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
