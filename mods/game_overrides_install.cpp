// The base set of overrides, in the order of installation: the disc file search, the film skips
// of GVR_SENZAFILMATI, the remembered refresh rate and volumes, the START rule for films and the
// call trace. A later installer at the same PC wraps the earlier one.
#include <cstdlib>

#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "storage/iso_index.h"

using namespace mods_detail;

namespace {

constexpr uint32_t kCdSearchFilePcs[] = {0x120190, 0x11FE90};

bool present(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

void installGameOverrides(PS2Runtime* runtime) {
    for (uint32_t pc : kCdSearchFilePcs) replaceGuestFunction(runtime, pc, hostCdSearchFile);

    if (present("GVR_SENZAFILMATI")) installFilmSkips(runtime);

    SettingsState& s = settingsState();
    s.rememberedRefreshChoice = readRefreshChoice();

    // Taken without a test: the game's table has these three routines.
    s.startRefresh = lookupGuestFunction(runtime, kStartRefreshPc);
    s.saveRefreshA = lookupGuestFunction(runtime, kSaveRefreshAPc);
    s.saveRefreshB = lookupGuestFunction(runtime, kSaveRefreshBPc);
    replaceGuestFunction(runtime, kStartRefreshPc, startRefreshRateHook);
    replaceGuestFunction(runtime, kSaveRefreshAPc, saveRefreshRateChoiceA);
    replaceGuestFunction(runtime, kSaveRefreshBPc, saveRefreshRateChoiceB);

    if (isGuestFunction(runtime, kVolumesPc)) {
        s.volumes = lookupGuestFunction(runtime, kVolumesPc);
        if (!present("GVR_NO_VOLUMI")) replaceGuestFunction(runtime, kVolumesPc, applySettingsVolumes);
    }

    // Both wrapped functions are taken before either slot changes.
    const bool bgm = isGuestFunction(runtime, kBgmVolumePc);
    const bool se = isGuestFunction(runtime, kSeMasterVolumePc);
    if (bgm) s.bgmVolume = lookupGuestFunction(runtime, kBgmVolumePc);
    if (se) s.seMasterVolume = lookupGuestFunction(runtime, kSeMasterVolumePc);
    if (bgm) replaceGuestFunction(runtime, kBgmVolumePc, applyBgmVolume);
    if (se) replaceGuestFunction(runtime, kSeMasterVolumePc, applySeMasterVolume);

    if (isGuestFunction(runtime, kFilmStartPc)) {
        filmSkipState().savedStartSkip = lookupGuestFunction(runtime, kFilmStartPc);
        const char* filmStart = std::getenv("GVR_FILM_START");
        if (filmStart == nullptr || filmStart[0] != '0') replaceGuestFunction(runtime, kFilmStartPc, startSkipsFilm);
    }

    const char* trace = std::getenv("GVR_TRACCIA");
    if (trace != nullptr && trace[0] != '\0') installCallTrace(runtime);
}
