// Cheats chosen by name in GVR_CHEATS: seven hold guest words of the game's data at fixed values,
// rewritten before every frame from the per-frame point 0x1E92D0; nofilms installs the film skips.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"

using namespace mods_detail;

namespace {

// One row of the cheat table. films marks a cheat that works through installFilmSkips and needs no
// writes.
struct CheatDef {
    const char* name;
    const char* alias;  // null: none
    const char* description;
    // Runs of consecutive words. In allsalvos the first run covers 8 words, 32 bytes from
    // 0x551A54, so the second continues exactly at 0x551A74.
    CheatWrite writes[3];
    uint32_t writeCount;
    bool films;
};

// A cheat's position is its bit in the set of chosen cheats.
constexpr CheatDef kCheats[] = {
    {"invincible", "health", "0x4BE564 bit 0x800", {{0x4BE564, 0x800, 1, 1}}, 1, false},
    {"weapons", nullptr, "0x4BE564 bit 0x80", {{0x4BE564, 0x80, 1, 1}}, 1, false},
    {"onehit", nullptr, "0x4BE564 bit 0x100", {{0x4BE564, 0x100, 1, 1}}, 1, false},
    {"salvo", nullptr, "0x4FF5C0 = 99999999, saved", {{0x4FF5C0, 99999999, 1, 0}}, 1, false},
    {"gold", nullptr, "0x551C00 x4 = 9999, saved", {{0x551C00, 9999, 4, 0}}, 1, false},
    {"unlock", nullptr, "0x551418 = 0xFFFFFFFF, saved", {{0x551418, 0xFFFFFFFF, 1, 0}}, 1, false},
    {"allsalvos",
     nullptr,
     "0x551A54 x16 + 0x552010 x126, saved",
     {{0x551A54, 0xFFFFFFFF, 8, 0}, {0x551A74, 0xFFFFFFFF, 8, 0}, {0x552010, 0xA70FA70F, 126, 0}},
     3,
     false},
    {"nofilms", "nofmv", "0x1099A8 sceMpegIsEnd: films skipped", {}, 0, true},
};
// Kept by hand beside kCheats and used only in the message for an unknown name; a new cheat has to
// be added to both.
constexpr const char* kKnownNames = "invincible, weapons, onehit, salvo, gold, unlock, allsalvos, nofilms";

// The cast matters because tolower is undefined for negative char values.
std::string lowerTrimmed(std::string piece) {
    for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t first = piece.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = piece.find_last_not_of(" \t");
    return piece.substr(first, last - first + 1);
}

}  // namespace

namespace mods_detail {

CheatState& cheatState() {
    static CheatState state;
    return state;
}

// Stands in for the game's per-frame routine: it writes first, then calls the saved original, so
// that routine already runs with the forced values.
void applyCheatWrites(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const CheatState& s = cheatState();
    for (const CheatWrite& w : s.active) {
        for (uint32_t k = 0; k < w.count; ++k) {
            // gold writes 9999 to 0x551C00, 0x551C04, 0x551C08 and 0x551C0C.
            const uint32_t a = w.address + 4 * k;
            const uint32_t old = load<uint32_t>(rdram, a);
            // The flag cheats share the word 0x4BE564, so they add their bit and keep the rest:
            // 0x80 with 0x800 becomes 0x880. The others replace the whole word.
            const uint32_t value = w.orFlag ? (old | w.value) : w.value;
            if (value != old) store<uint32_t>(rdram, a, value);
        }
    }
    s.savedFrame(rdram, ctx, runtime);
}

}  // namespace mods_detail

// Names become a set of bits, the bits a flat list of writes, and the frame routine is replaced
// only when that list is not empty.
void installCheats(PS2Runtime* runtime) {
    const char* text = std::getenv("GVR_CHEATS");
    if (text == nullptr || text[0] == '\0') return;

    uint32_t chosen = 0;
    const std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        const std::string piece = lowerTrimmed(all.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        bool matched = false;
        for (size_t bit = 0; bit < std::size(kCheats); ++bit) {
            const CheatDef& c = kCheats[bit];
            if (piece == c.name || (c.alias != nullptr && piece == c.alias)) {
                // "health,invincible" sets bit 0 twice and counts once; "invincible,gold" gives
                // 0x11.
                chosen |= 1u << bit;
                matched = true;
            }
        }
        if (!matched) std::printf("[gvr] cheat unknown: %s (known: %s)\n", piece.c_str(), kKnownNames);
    }

    std::vector<CheatWrite> list;
    for (size_t bit = 0; bit < std::size(kCheats); ++bit)
        if (chosen & (1u << bit))
            for (uint32_t i = 0; i < kCheats[bit].writeCount; ++i) list.push_back(kCheats[bit].writes[i]);

    // Without the frame routine there is nowhere to apply the writes. Clearing the list also
    // silences their "cheat on" lines below, while nofilms, which does not use this point, still
    // goes ahead.
    if (!list.empty() && !isGuestFunction(runtime, kFramePc)) {
        std::printf("[gvr] cheats: per-frame point 0x%06X not found, the value cheats stay off\n", kFramePc);
        list.clear();
    }
    for (size_t bit = 0; bit < std::size(kCheats); ++bit) {
        const CheatDef& c = kCheats[bit];
        if (!(chosen & (1u << bit))) continue;
        if (c.films || !list.empty()) std::printf("[gvr] cheat on: %s (%s)\n", c.name, c.description);
    }
    std::fflush(stdout);

    for (size_t bit = 0; bit < std::size(kCheats); ++bit)
        if ((chosen & (1u << bit)) && kCheats[bit].films) installFilmSkips(runtime);

    if (!list.empty()) {
        CheatState& s = cheatState();
        // The original has to be looked up before the replacement; afterwards the table would
        // return applyCheatWrites, which would then call itself. The list is also in place before
        // the first frame can arrive.
        s.savedFrame = lookupGuestFunction(runtime, kFramePc);
        s.active = std::move(list);
        replaceGuestFunction(runtime, kFramePc, applyCheatWrites);
    }
}
