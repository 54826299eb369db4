// Loose disc files: sceCdSearchFile answered from host files under the CD root folder, each
// given a range of pseudo LBNs that the disc reads then serve from the file; the index of the
// files under the root; and the snapshot of the CD layer for the engine panel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The folder that stands for the disc's root: the configured CD root, else the base folder,
// else the current directory.
std::filesystem::path cdRootPath();
// Separators to '/', a cdrom0:/cdrom: prefix and leading separators dropped, white space
// trimmed, a ";<digits>" version suffix cut.
std::string normalizeCdSearchPath(std::string text);
// The loose key of a path relative to the CD root: folder part lower case, file name lower case
// with every run of digits without its leading zeros. Throws std::runtime_error for a path that
// normalises to nothing.
std::string cdLoosePathKeyFromRelative(const std::filesystem::path& relative);
// Bytes 0x20-0x7E, tab, line feed and carriage return as they are; every other byte as '.'.
std::string printableForLog(const std::string& text);

// The first LBN the next loose file will get.
uint32_t nextPseudoLbn();

// Starts indexing the files under the CD root on a worker thread (sceCdInit calls this), so the
// first search that needs the index finds it built; a search that needs it meanwhile waits.
void prefetchCdRootIndex();

struct CdSnapshotFile {
    std::string key;
    std::filesystem::path hostPath;
    uint32_t bytes = 0;
    uint32_t baseLbn = 0;
    uint32_t sectors = 0;
};

struct CdSnapshot {
    uint8_t initialized = 0;
    int32_t lastError = 0;
    uint32_t mode = 0;
    uint32_t streamingLbn = 0;
    uint32_t endLbn = 0;
    uint32_t nextPseudoLbn = 0;
    uint64_t imageSize = 0;
    uint8_t imageValid = 0;
    std::filesystem::path resolvedRoot;
    std::filesystem::path imagePath;
    std::filesystem::path imageSizePath;
    std::filesystem::path leafIndexRoot;
    uint8_t leafIndexBuilt = 0;
    uint64_t leafIndex = 0;
    uint64_t looseIndex = 0;
    std::vector<CdSnapshotFile> files;  // by baseLbn
};

// A copy of the CD layer's state, taken under the lock the CD calls run under; any thread.
CdSnapshot snapshotCdState();
