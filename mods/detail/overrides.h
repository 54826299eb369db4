// The overrides of the game modifications and their process-wide records, for the installers
// of this folder and for tests. Every override is a guest function; the guest PCs are fixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/function_table.h"

namespace mods_detail {

// --- settings file and settings overrides ---

inline constexpr uint32_t kStartRefreshPc = 0x32B7D0, kSaveRefreshAPc = 0x32B170, kSaveRefreshBPc = 0x32B330;
inline constexpr uint32_t kVolumesPc = 0x2F2520, kBgmVolumePc = 0x2F7460, kSeMasterVolumePc = 0x229890;
inline constexpr uint32_t kRefreshChoiceByte = 0x551402, kBgmLevelByte = 0x551409, kSeLevelByte = 0x55140A;

// Shared by the refresh and volume overrides: what the file said at start, what has been done
// already in this run, and the functions they wrap.
struct SettingsState {
    int32_t rememberedRefreshChoice = 0;  // 0 none, 1 = 60 Hz, 2 = 50 Hz
    // -1 stands for a level that the file lacks or gives outside 0 to 10. Such a level is not put
    // into the game, and the later comparison treats it as 10.
    int32_t rememberedBgmLevel = -1, rememberedSeLevel = -1;
    // One-shot latches, set before the work they guard, so a step that found nothing to do or
    // failed to write is not tried again through the same latch.
    bool refreshSeeded = false, refreshSaved = false, volumesLoaded = false;
    uint32_t lastLoggedBgmVolume = 0xFFFFFFFF, lastLoggedSeMasterVolume = 0xFFFFFFFF;
    // Whatever stood at each PC before the override took its place. The overrides call these
    // without a null test, so they must be filled before the slots are replaced.
    GuestFunction startRefresh = nullptr, saveRefreshA = nullptr, saveRefreshB = nullptr;
    GuestFunction volumes = nullptr, bgmVolume = nullptr, seMasterVolume = nullptr;
};
SettingsState& settingsState();

std::string settingsFilePath();
int32_t readRefreshChoice();
void saveRefreshRateChoice(uint8_t* rdram);
void startRefreshRateHook(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void saveRefreshRateChoiceA(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void saveRefreshRateChoiceB(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void applySettingsVolumes(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void applyBgmVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void applySeMasterVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// --- film skips ---

inline constexpr uint32_t kFilmStreamPc = 0x30F9F0, kFilmNumberPc = 0x309620, kFilmStartPc = 0x30EC50;

// One viewing as the START rule follows it from call to call. Another film or object, progress
// that goes back, or a gap of more than 20 vblanks begins a new viewing.
struct StartSkipState {
    uint8_t lastFilm = 0xFF;
    uint32_t lastObject = 0;
    uint32_t lastProgress = 0;
    uint64_t lastVblank = 0;
    int32_t startHeldCount = 0;
    // startHeldLong stays set after START is released, until a new viewing. seenBitHidden means
    // that the rule itself cleared the seen bit and owes it back; announced marks a first viewing
    // that was given the bit.
    bool startHeldLong = false, seenBitHidden = false, announced = false;
};
struct FilmSkipState {
    int32_t streamMessages = 0, numberMessages = 0, startMessages = 0;
    StartSkipState start;
    // Called at the end of startSkipsFilm on every path, so it has to be set before that override
    // is installed.
    GuestFunction savedStartSkip = nullptr;
};
FilmSkipState& filmSkipState();

void skipFilmByStream(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void skipFilmByNumber(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void startSkipsFilm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// --- call tracing ---

inline constexpr uint32_t kExitPc = 0x124028;
void installCallTrace(PS2Runtime* runtime);
void traceWrapper(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void exitHook(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// --- cheats ---

inline constexpr uint32_t kFramePc = 0x1E92D0;

struct CheatWrite {
    uint32_t address, value, count;
    uint8_t orFlag;
};
struct CheatState {
    std::vector<CheatWrite> active;
    GuestFunction savedFrame = nullptr;
};
CheatState& cheatState();
void applyCheatWrites(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// --- vignette removal ---

inline constexpr uint32_t kScreenEffectMovePc = 0x2E5460;

struct VignetteFilterState {
    bool suppressedKinds[32] = {};
    GuestFunction savedMove = nullptr;
    uint32_t lastLoggedMask = 0xFFFFFFFF, lastLoggedArea = 0xFFFFFFFF;
    int32_t loggedLines = 0;
};
VignetteFilterState& vignetteState();
void vignetteFilterMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The kinds that a GVR_NO_VIGNETTE_IDS text marks: its strtol numbers from 1 to 31.
void parseVignetteKinds(const char* text, bool (&kinds)[32]);

}  // namespace mods_detail
