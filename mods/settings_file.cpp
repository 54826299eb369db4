// The settings file (settings.ini or GVR_IMPOSTAZIONI): the remembered refresh choice and volume
// levels, put back into the game's option bytes by six overrides and written back when the
// player changes them. Lines the writers do not own (the black box's among them) are kept.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "runtime/r5900_context.h"

namespace mods_detail {

namespace {

constexpr int kFailureLines = 8;
int failuresPrinted = 0;

// The level after a key: leading blanks and a sign, digits up to the first other character.
int32_t levelAfter(const std::string& line, size_t keyLength) {
    // Text without digits reads as 0, not as missing: "bgm=7" gives 7, "bgm=x" gives 0, and
    // "bgm=12" gives -1.
    const long v = std::strtol(line.c_str() + keyLength, nullptr, 10);
    if (v < 0 || v > 10) return -1;
    return static_cast<int32_t>(v);
}

void reportWriteFailure(const char* what) {
    // One cap for both kinds of failure, since a failing volume write is tried again on later
    // calls.
    if (failuresPrinted >= kFailureLines) return;
    ++failuresPrinted;
    std::printf("[gvr] impostazioni: cannot write %s, %s\n", settingsFilePath().c_str(), what);
    std::fflush(stdout);
}

}  // namespace

SettingsState& settingsState() {
    static SettingsState state;
    return state;
}

std::string settingsFilePath() {
    const char* path = std::getenv("GVR_IMPOSTAZIONI");
    return path != nullptr && path[0] != '\0' ? path : "settings.ini";
}

// Only the start of the line is compared, so text after the number does no harm. With several
// video lines the last valid one wins; 0 means none was found.
int32_t readRefreshChoice() {
    int32_t choice = 0;
    for (const std::string& line : readTextLines(settingsFilePath())) {
        if (line.size() < 8) continue;
        if (startsWith(line, "video=60")) choice = 1;
        else if (startsWith(line, "video=50")) choice = 2;
    }
    return choice;
}

void startRefreshRateHook(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SettingsState& s = settingsState();
    // Seeds the option byte once, before the wrapped routine first runs. Later starts leave it
    // alone, so a choice made during the run is not overwritten.
    if (!s.refreshSeeded) {
        s.refreshSeeded = true;
        if (s.rememberedRefreshChoice != 0) {
            store<uint8_t>(rdram, kRefreshChoiceByte, static_cast<uint8_t>(s.rememberedRefreshChoice));
            std::printf("[gvr] impostazioni: si parte a %d Hz\n", s.rememberedRefreshChoice == 1 ? 60 : 50);
            std::fflush(stdout);
        }
    }
    s.startRefresh(rdram, ctx, runtime);
}

// Shared by both save hooks; whichever runs first uses up the single attempt, even if the byte
// then turns out unusable or the write fails.
void saveRefreshRateChoice(uint8_t* rdram) {
    SettingsState& s = settingsState();
    if (s.refreshSaved) return;
    s.refreshSaved = true;
    const uint8_t b = load<uint8_t>(rdram, kRefreshChoiceByte);
    if (b != 1 && b != 2) return;
    // Nothing to write when the choice is unchanged. 50 Hz with no remembered choice counts as
    // unchanged too, so a file without a video line gets one only for 60 Hz.
    if (b == s.rememberedRefreshChoice || (b == 2 && s.rememberedRefreshChoice == 0)) return;
    // The new line goes first and every old video line is dropped; the others follow in their
    // order.
    std::vector<std::string> lines{b == 1 ? "video=60" : "video=50"};
    for (std::string& line : readTextLines(settingsFilePath()))
        if (!startsWith(line, "video=")) lines.push_back(std::move(line));
    if (!replaceTextFile(settingsFilePath(), lines)) {
        reportWriteFailure("the refresh choice is not remembered");
        return;
    }
    std::printf("[gvr] impostazioni: scelta ricordata, %d Hz\n", b == 1 ? 60 : 50);
    std::fflush(stdout);
}

void saveRefreshRateChoiceA(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    saveRefreshRateChoice(rdram);
    settingsState().saveRefreshA(rdram, ctx, runtime);
}

void saveRefreshRateChoiceB(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    saveRefreshRateChoice(rdram);
    settingsState().saveRefreshB(rdram, ctx, runtime);
}

// Three steps whose order matters: on the first call the file's levels go into the option bytes,
// then the wrapped routine runs, then the bytes are compared with the remembered levels and saved
// if they differ.
void applySettingsVolumes(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SettingsState& s = settingsState();
    if (!s.volumesLoaded) {
        s.volumesLoaded = true;
        for (const std::string& line : readTextLines(settingsFilePath())) {
            if (line.size() >= 4 && startsWith(line, "bgm=")) s.rememberedBgmLevel = levelAfter(line, 4);
            else if (line.size() >= 3 && startsWith(line, "se=")) s.rememberedSeLevel = levelAfter(line, 3);
        }
        // A level of -1 leaves the game's own byte in place.
        if (s.rememberedBgmLevel >= 0) store<uint8_t>(rdram, kBgmLevelByte, static_cast<uint8_t>(s.rememberedBgmLevel));
        if (s.rememberedSeLevel >= 0) store<uint8_t>(rdram, kSeLevelByte, static_cast<uint8_t>(s.rememberedSeLevel));
        std::printf("[gvr] impostazioni: volumi dal file, BGM %d SE %d\n", load<uint8_t>(rdram, kBgmLevelByte),
                    load<uint8_t>(rdram, kSeLevelByte));
        std::fflush(stdout);
    }
    s.volumes(rdram, ctx, runtime);

    const uint8_t bgm = load<uint8_t>(rdram, kBgmLevelByte);
    const uint8_t se = load<uint8_t>(rdram, kSeLevelByte);
    // Bytes outside the range 0 to 10 are not taken for a player's choice and never reach the
    // file.
    if (bgm > 10 || se > 10) return;
    // A missing level counts as 10. With no entries and the game at 10 and 10 nothing is written;
    // lowering BGM to 7 writes bgm=7 and se=10.
    const int32_t knownBgm = s.rememberedBgmLevel < 0 ? 10 : s.rememberedBgmLevel;
    const int32_t knownSe = s.rememberedSeLevel < 0 ? 10 : s.rememberedSeLevel;
    if (bgm == knownBgm && se == knownSe) return;
    std::vector<std::string> lines;
    for (std::string& line : readTextLines(settingsFilePath()))
        if (!startsWith(line, "bgm=") && !startsWith(line, "se=")) lines.push_back(std::move(line));
    // Both levels are written even if one changed, because both old lines were dropped above.
    lines.push_back("bgm=" + std::to_string(bgm));
    lines.push_back("se=" + std::to_string(se));
    if (!replaceTextFile(settingsFilePath(), lines)) {
        reportWriteFailure("the volume levels are not remembered");
        return;
    }
    // Updated only after a successful write, so after a failure the difference remains and the
    // next call tries again.
    s.rememberedBgmLevel = bgm;
    s.rememberedSeLevel = se;
    std::printf("[gvr] impostazioni: volumi ricordati, BGM %d SE %d\n", bgm, se);
    std::fflush(stdout);
}

// Only observes: the volume in a1 goes on to the wrapped function unchanged. A line is printed
// when the value differs from the last one, so repeated calls with the same volume stay quiet.
void applyBgmVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SettingsState& s = settingsState();
    const uint32_t volume = ctx->gpr[reg::a1].w[0];
    if (volume != s.lastLoggedBgmVolume) {
        s.lastLoggedBgmVolume = volume;
        std::printf("[gvr] volume applied: BGM %d (0..90) from %06x\n", static_cast<int32_t>(volume),
                    ctx->gpr[reg::ra].w[0]);
        std::fflush(stdout);
    }
    s.bgmVolume(rdram, ctx, runtime);
}

// The same watch for the SE master volume, with its own last value, so changes in one do not cause
// lines for the other.
void applySeMasterVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SettingsState& s = settingsState();
    const uint32_t volume = ctx->gpr[reg::a1].w[0];
    if (volume != s.lastLoggedSeMasterVolume) {
        s.lastLoggedSeMasterVolume = volume;
        std::printf("[gvr] volume applied: SE master %d (0..255) from %06x\n", static_cast<int32_t>(volume),
                    ctx->gpr[reg::ra].w[0]);
        std::fflush(stdout);
    }
    s.seMasterVolume(rdram, ctx, runtime);
}

}  // namespace mods_detail
