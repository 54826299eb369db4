// The memory card: each of the two card ports is a host folder, and the console's card library
// (sceMc*) and the game's card user-interface library (mc*, mce*) are answered by host handlers.
// Every card routine does its work at once and records a command id and a result that
// sceMcSync hands out once; a write is on disk, whole, before its result is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct R5900Context;
class PS2Runtime;

// X(name) for every card handler that the handler-name table resolves.
#define GVR_MEMCARD_STUBS(X) \
    /* the card as a whole */ \
    X(sceMcInit) X(sceMcEnd) X(sceMcGetInfo) X(sceMcFormat) X(sceMcUnformat) X(sceMcGetEntSpace) \
    X(sceMcGetSlotMax) X(sceMcChangeThreadPriority) X(sceMcSync) \
    /* open files */ \
    X(sceMcOpen) X(sceMcClose) X(sceMcRead) X(sceMcWrite) X(sceMcSeek) X(sceMcFlush) \
    /* folders and names */ \
    X(sceMcMkdir) X(sceMcChdir) X(sceMcGetDir) X(sceMcDelete) X(sceMcRename) X(sceMcSetFileInfo) \
    /* the game's card user-interface library */ \
    X(mcCallMessageTypeSe) X(mcCheckReadStartConfigFile) X(mcCheckReadStartSaveFile) \
    X(mcCheckWriteStartConfigFile) X(mcCheckWriteStartSaveFile) X(mcCreateConfigInit) \
    X(mcCreateFileSelectWindow) X(mcCreateIconInit) X(mcCreateSaveFileInit) X(mcDispFileName) \
    X(mcDispFileNumber) X(mcDisplayFileSelectWindow) X(mcDisplaySelectFileInfo) \
    X(mcDisplaySelectFileInfoMesCount) X(mcDispWindowCurSol) X(mcDispWindowFoundtion) \
    X(mceGetInfoApdx) X(mceIntrReadFixAlign) X(mceStorePwd) X(mcGetConfigCapacitySize) \
    X(mcGetFileSelectWindowCursol) X(mcGetFreeCapacitySize) X(mcGetIconCapacitySize) \
    X(mcGetIconFileCapacitySize) X(mcGetPortSelectDirInfo) X(mcGetSaveFileCapacitySize) \
    X(mcGetStringEnd) X(mcMoveFileSelectWindowCursor) X(mcNewCreateConfigFile) X(mcNewCreateIcon) \
    X(mcNewCreateSaveFile) X(mcReadIconData) X(mcReadStartConfigFile) X(mcReadStartSaveFile) \
    X(mcSelectFileInfoInit) X(mcSelectSaveFileCheck) X(mcSetFileSelectWindowCursol) \
    X(mcSetFileSelectWindowCursolInit) X(mcSetStringSaveFile) X(mcSetTyepWriteMode) \
    X(mcWriteIconData) X(mcWriteStartConfigFile) X(mcWriteStartSaveFile)

namespace ps2_stubs {
#define GVR_DECLARE_MEMCARD_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_MEMCARD_STUBS(GVR_DECLARE_MEMCARD_STUB)
#undef GVR_DECLARE_MEMCARD_STUB
}  // namespace ps2_stubs

// The host folder of a card port: port 0 is the memory-card root of the host path
// configuration; port 1 is its sibling mc1 when port 0's folder is named mc0 (in any case),
// else a sibling named after it with "_slot1".
std::filesystem::path memoryCardFolder(int32_t port);

// The recorded result of the card routines: the command id, the result, and whether sceMcSync
// has still to hand it out.
struct McRecord {
    int32_t cmd = 0;
    int32_t result = 0;
    bool pending = false;
};
// Puts replacement in place of the recorded result and answers the one it replaced. The IOP host
// adapter brackets each card call it makes with two exchanges, so that it consumes its own
// result and the game's sceMcSync still receives the game's.
McRecord exchangeMemoryCardRecord(const McRecord& replacement);

// A copy of the card state for the engine panel and diagnostics.
struct McSnapshotPort {
    int32_t port = 0;
    std::string currentDir;
    bool formatted = false;
    std::filesystem::path hostRoot;
};
struct McSnapshotFile {
    int32_t fd = 0;
    int32_t port = 0;
    std::filesystem::path hostPath;
};
struct McSnapshot {
    int32_t nextFd = 0;
    int32_t lastCmd = 0;
    int32_t lastResult = 0;
    int32_t cvCursor = 0;
    McSnapshotPort ports[2];
    std::vector<McSnapshotFile> openFiles;  // by fd, ascending
};
McSnapshot snapshotMemoryCardState();

// At the program's end: the contents of every open card file replace their host files (durably),
// as their last close would. A card routine still running holds the card for at most two
// seconds; past that nothing is committed and the old files stay whole.
void commitMemoryCardFiles();
// Before the host file layer opens or looks at a file of the first card's folder: the contents
// that card descriptors open on it hold in memory are committed, so that both layers see the
// same file. False only when they could not be written.
bool commitOpenMemoryCardFile(const std::filesystem::path& hostPath);
