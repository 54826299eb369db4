// Inside the memory card: its one state record, card paths and their host paths, the recorded
// result, the durable file replacement, and the directory-entry format.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/durable_file.h"
#include "runtime/r5900_context.h"
#include "storage/memcard.h"
#include "stubs/stub_convention.h"

namespace memcard::detail {

namespace fs = std::filesystem;

// Command ids recorded for sceMcSync.
enum McCommand : int32_t {
    kCmdGetInfo = 1, kCmdOpen = 2, kCmdClose = 3, kCmdSeek = 4, kCmdRead = 5, kCmdWrite = 6,
    kCmdFlush = 10, kCmdMkdir = 11, kCmdChdir = 12, kCmdGetDir = 13, kCmdSetFileInfo = 14,
    kCmdDelete = 15, kCmdFormat = 16, kCmdUnformat = 17, kCmdGetEntSpace = 18, kCmdRename = 19,
};

// Result codes.
inline constexpr int32_t kResultUnformatted = -2;
inline constexpr int32_t kResultNoEntry = -4;   // bad port or slot, missing name, fd not open
inline constexpr int32_t kResultRefused = -5;   // wrong kind of entry, host failure, bad buffer
inline constexpr int32_t kResultNotEmpty = -6;
inline constexpr int32_t kResultNoDescriptor = -7;

// Card open flags.
inline constexpr int32_t kOpenRead = 0x0001;
inline constexpr int32_t kOpenWrite = 0x0002;
inline constexpr int32_t kOpenAccess = 0x0003;
inline constexpr int32_t kOpenAppend = 0x0100;
inline constexpr int32_t kOpenCreate = 0x0200;
inline constexpr int32_t kOpenTruncate = 0x0400;

inline constexpr size_t kMaxOpenFiles = 32;
// The card holds 8 MB; no file of it grows beyond that.
inline constexpr size_t kMaxCardFileBytes = 8u * 1024 * 1024;
// Longest guest string read for a card name.
inline constexpr uint32_t kGuestStringLimit = 1024;

// Names the card keeps for itself in a port folder: the mark of a folder the card made, and the
// prefix of the temporary files of a durable replacement. Listings never show them.
inline constexpr std::string_view kCardMarkName = ".gvr-memory-card";
inline constexpr std::string_view kTempPrefix = ".gvr-tmp-";
inline bool isCardOwnName(std::string_view name) { return name.rfind(".gvr-", 0) == 0; }

// The contents of an open card file, held in memory and shared by every descriptor open on it,
// so that each sees the others' writes. The host file is replaced (durably) only when the last
// descriptor on it is closed or the game flushes it: a crash in the middle of a save's writes
// keeps the old save whole on disk.
struct McFileImage {
    std::vector<uint8_t> bytes;
    fs::path hostPath;
    bool dirty = false;     // changed since the host file was last replaced
    bool detached = false;  // its host file was deleted: changes stay in memory, as on an unlinked file
};

// One descriptor: its own position and access, the shared contents.
struct McOpenFile {
    std::shared_ptr<McFileImage> image;
    uint64_t position = 0;
    int32_t port = 0;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
};

struct McPortState {
    std::string currentDir = "/";
    bool formatted = true;
};

struct MemoryCardState {
    // At a normal end of the process the changes still in memory reach the host files.
    ~MemoryCardState();
    std::mutex mutex;
    std::unordered_map<int32_t, McOpenFile> openFiles;
    int32_t lastCmd = 0;
    int32_t lastResult = 0;
    int32_t cvCursor = 0;
    bool resultPending = false;
    std::array<McPortState, 2> ports;
    int32_t nextFd = 1;
};

MemoryCardState& memoryCardState();
// Back to the state at process start (tests).
void resetMemoryCardState();

// Records a routine's result for sceMcSync; the caller holds the mutex.
void recordResult(MemoryCardState& state, int32_t cmd, int32_t result);
// 0 for port 0 or 1 with slot 0, else -4; with needFormatted also -2 for an unformatted port.
int32_t checkPort(const MemoryCardState& state, int32_t port, int32_t slot, bool needFormatted);

// The recorded-result convention of the routines that take a port (a0) and a slot (a1): under
// the card mutex, the port check (and the formatted check when needFormatted), then
// work(state, port) gives the result, which is recorded with cmd; v0 = 0. Name arguments are
// read by the caller before.
template <typename Work>
int32_t runPortRoutine(R5900Context* ctx, int32_t cmd, bool needFormatted, Work&& work) {
    const int32_t port = ps2_stubs::argS32(ctx, reg::a0);
    const int32_t slot = ps2_stubs::argS32(ctx, reg::a1);
    MemoryCardState& state = memoryCardState();
    int32_t result;
    {
        std::lock_guard lock(state.mutex);
        result = checkPort(state, port, slot, needFormatted);
        if (result == 0) result = work(state, port);
        recordResult(state, cmd, result);
    }
    ps2_stubs::setReturnS32(ctx, 0);
    return result;
}

// --- card paths ---

// The non-empty elements of text, split at every '/' and '\'.
std::vector<std::string> splitMemoryCardPath(std::string_view text);
// The card path ("/", "/A/B") that guestPath names relative to currentDir. guestPath keeps its
// backslashes turned into '/'; an "mc0:" or "mc1:" prefix is dropped; ".." never climbs above
// the card's root.
std::string normalizeMemoryCardPath(std::string_view currentDir, std::string& guestPath);
// The host path of a card path below the port's folder; empty when an element holds ':', is "."
// or "..", or is one of the card's own names, so that a card path can never name a host location
// outside the folder nor the card's mark.
fs::path memoryCardHostPath(int32_t port, std::string_view cardPath);
// True when the host path's status is known and is not "not found".
bool hostPathExists(const fs::path& path);
// Creates the port's folder with its missing parents and marks it as the card's when it was
// missing or empty.
void ensureCardFolder(int32_t port);
// True when the port's folder carries the card's mark.
bool isMarkedCardFolder(const fs::path& folder);

// The NUL-terminated guest string at address, at most 1024 bytes; unreadable memory ends it.
std::string readGuestString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address);

// --- durable host changes ---

// Replaces (or creates) the file at path with the bytes: written to a temporary file in the
// same folder, flushed to disk, renamed over the path, and the folder flushed. A crash at any
// point leaves the old file or the new one. False, with the old file untouched, on any error.
bool replaceFileDurably(const fs::path& path, const uint8_t* data, size_t size);
// Renames from to to; never replaces an existing entry at to.
bool renameNoReplace(const fs::path& from, const fs::path& to);
// Removes the temporary files a crash left in the folder and in its subfolders.
void removeStaleTempFiles(const fs::path& folder);

// --- open files ---

// The C library mode that the card's open flags choose for a file that exists or not.
const char* mcOpenModeFor(int32_t flags, bool exists);
// Opens the host file as the mode of the flags says, sharing the contents of a descriptor
// already open on it (shared, when given); a missing file that the mode creates is created on
// disk (durably). Empty when the file cannot be opened.
std::optional<McOpenFile> openMemoryCardHostFile(const fs::path& hostPath, int32_t flags,
                                                 std::shared_ptr<McFileImage> shared = nullptr);
// The contents of a descriptor open on the host path (not a deleted one), or none.
std::shared_ptr<McFileImage> findOpenImage(const MemoryCardState& state, const fs::path& hostPath);
// The new descriptor, or -7 when 32 files are open; the caller holds the mutex.
int32_t registerMemoryCardFile(MemoryCardState& state, McOpenFile&& file);
// Replaces the host file with changed contents; false on a host failure (they stay changed).
bool commitMemoryCardImage(McFileImage& image);
// Closes a descriptor: the last one on its contents commits them. False when that failed.
bool closeMemoryCardFile(MemoryCardState& state, int32_t fd);

// --- directory entries ---

// One entry of the guest's directory table, 64 bytes.
using McDirEntry = std::array<uint8_t, 64>;
inline constexpr uint16_t kAttrFile = 0x8093;
inline constexpr uint16_t kAttrFolder = 0x80A3;

bool matchMcWildcard(std::string_view name, std::string_view pattern);
// Host entry names compared lower-cased, byte by byte.
bool mcDirEntryOrder(const std::string& a, const std::string& b);
McDirEntry fillMcDirEntry(std::string_view name, bool isFolder, uint32_t size, std::time_t time);

}  // namespace memcard::detail
