// The game's card user-interface library and three internal routines of the card library: no
// card work is done here. Most answer a fixed value; the file-select cursor lives in the card
// state and is written under its mutex; mcGetStringEnd measures a guest string.
#include "storage/memcard_detail.h"
#include "stubs/stub_convention.h"

using namespace memcard::detail;

namespace {

// The cursor's range: -1 (nothing selected) to 15.
int32_t clampCursor(int32_t value) { return value < 0 ? -1 : value > 15 ? 15 : value; }

void setCursor(int32_t value) {
    MemoryCardState& state = memoryCardState();
    std::lock_guard lock(state.mutex);
    state.cvCursor = clampCursor(value);
}

}  // namespace

namespace ps2_stubs {

#define GVR_MC_FIXED(name, value) \
    void name(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, value); }

GVR_MC_FIXED(mcCallMessageTypeSe, 0)
GVR_MC_FIXED(mcCheckReadStartConfigFile, 1)
GVR_MC_FIXED(mcCheckReadStartSaveFile, 1)
GVR_MC_FIXED(mcCheckWriteStartConfigFile, 1)
GVR_MC_FIXED(mcCheckWriteStartSaveFile, 1)
GVR_MC_FIXED(mcCreateConfigInit, 1)
GVR_MC_FIXED(mcCreateFileSelectWindow, 1)
GVR_MC_FIXED(mcCreateIconInit, 1)
GVR_MC_FIXED(mcCreateSaveFileInit, 1)
GVR_MC_FIXED(mcDispFileName, 0)
GVR_MC_FIXED(mcDispFileNumber, 0)
GVR_MC_FIXED(mcDisplayFileSelectWindow, 0)
GVR_MC_FIXED(mcDisplaySelectFileInfo, 0)
GVR_MC_FIXED(mcDisplaySelectFileInfoMesCount, 0)
GVR_MC_FIXED(mcDispWindowCurSol, 0)
GVR_MC_FIXED(mcDispWindowFoundtion, 0)
GVR_MC_FIXED(mceGetInfoApdx, 0)
GVR_MC_FIXED(mceIntrReadFixAlign, 0)
GVR_MC_FIXED(mceStorePwd, 0)
GVR_MC_FIXED(mcGetConfigCapacitySize, 52)
GVR_MC_FIXED(mcGetFreeCapacitySize, 103)
GVR_MC_FIXED(mcGetIconCapacitySize, 964)
GVR_MC_FIXED(mcGetIconFileCapacitySize, 46072)
GVR_MC_FIXED(mcGetPortSelectDirInfo, 0)
GVR_MC_FIXED(mcGetSaveFileCapacitySize, 2104)
GVR_MC_FIXED(mcNewCreateConfigFile, 1)
GVR_MC_FIXED(mcNewCreateIcon, 1)
GVR_MC_FIXED(mcNewCreateSaveFile, 1)
GVR_MC_FIXED(mcReadIconData, 1)
GVR_MC_FIXED(mcReadStartConfigFile, 1)
GVR_MC_FIXED(mcReadStartSaveFile, 1)
GVR_MC_FIXED(mcSelectSaveFileCheck, 1)
GVR_MC_FIXED(mcSetStringSaveFile, 0)
GVR_MC_FIXED(mcSetTyepWriteMode, 0)
GVR_MC_FIXED(mcWriteIconData, 1)
GVR_MC_FIXED(mcWriteStartConfigFile, 1)
GVR_MC_FIXED(mcWriteStartSaveFile, 1)

#undef GVR_MC_FIXED

void mcGetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MemoryCardState& state = memoryCardState();
    int32_t cursor;
    {
        std::lock_guard lock(state.mutex);
        cursor = state.cvCursor;
    }
    setReturnS32(ctx, cursor);
}

void mcMoveFileSelectWindowCursor(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        // The sum wraps in 32 bits before it is clamped.
        const uint32_t sum = static_cast<uint32_t>(state.cvCursor) + argU32(ctx, reg::a1);
        state.cvCursor = clampCursor(static_cast<int32_t>(sum));
    }
    setReturnS32(ctx, 0);
}

void mcSetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setCursor(argS32(ctx, reg::a1));
    setReturnS32(ctx, 0);
}

void mcSetFileSelectWindowCursolInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setCursor(0);
    setReturnS32(ctx, 0);
}

void mcSelectFileInfoInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setCursor(0);
    setReturnS32(ctx, 1);
}

void mcGetStringEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, reg::a0);
    const std::string text = readGuestString(rdram, runtime, address);
    setReturnS32(ctx, static_cast<int32_t>(address + static_cast<uint32_t>(text.size())));
}

}  // namespace ps2_stubs
