// Vignette removal: around the game's screen-effect routine (classSCREFC::move, 0x2E5460) the
// chosen kinds of effect are switched off and afterwards back on, so the game's bookkeeping of
// its effects stays as the game left it while the effect itself is not drawn.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/r5900_context.h"

using namespace mods_detail;

namespace {

// Skips selected screen effects by hiding their slots from the guest routine while it runs.
// installVignetteRemoval reads the environment, keeps the current routine and puts
// vignetteFilterMove in its place. From then on a call clears the active byte of matching slots in
// guest memory, runs the kept routine and puts the bytes back. Both share the one state object of
// vignetteState, which must hold the kept routine and the chosen kinds before the replacement is
// made.
constexpr uint32_t kSlots = 16, kSlotBytes = 512;
constexpr uint32_t kSlotFieldsBytes = 36;  // kind, active and the four parameter words
constexpr uint32_t kAreaNumber = 0x4BE2E8;

const char* kindName(uint32_t kind) {
    switch (kind) {
    case 6: return "soft filter";
    case 11: return "grain";
    case 16: return "colour wash";
    default: return "effect";
    }
}

}  // namespace

namespace mods_detail {

VignetteFilterState& vignetteState() {
    static VignetteFilterState state;
    return state;
}

// Pulls numbers out of free text: where strtol finds none, one character is skipped. "6, 11" sets
// entries 6 and 11, "40" is ignored, and "6-11" sets just 6, because the rest reads as -11.
// Entries already true stay true.
void parseVignetteKinds(const char* text, bool (&kinds)[32]) {
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (n >= 1 && n <= 31) kinds[n] = true;
        p = end;
    }
}

void vignetteFilterMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    VignetteFilterState& s = vignetteState();
    // Register a0 is read as the object's address at the routine's entry pc; with another pc the
    // call passes through untouched.
    if (ctx->pc != kScreenEffectMovePc) {
        s.savedMove(rdram, ctx, runtime);
        return;
    }
    const uint32_t object = ctx->gpr[reg::a0].w[0];
    uint8_t* slots[kSlots] = {};
    uint8_t savedActive[kSlots] = {};
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint8_t* slot = checkedSpan(rdram, object + kSlotBytes * i, kSlotFieldsBytes, "vignette");
        slots[i] = slot;
        if (slot == nullptr) continue;
        const uint8_t kind = slot[0];
        // Kinds outside 1 to 31 have neither an entry in suppressedKinds nor a bit in mask.
        if (kind < 1 || kind > 31 || !s.suppressedKinds[kind] || slot[3] == 0) continue;
        if (kind == 6) {
            bool plain = true;
            for (uint32_t w = 0; w < 4; ++w) {
                uint32_t word;
                std::memcpy(&word, slot + 20 + 4 * w, 4);
                // Kind 6 is hidden when its four words are each -1, 0 or 1; a single 5 leaves it
                // drawn.
                plain = plain && (word == 0xFFFFFFFF || word == 0 || word == 1);
            }
            if (!plain) continue;
        }
        savedActive[i] = slot[3];
        slot[3] = 0;
        // One bit per kind, not per slot: kinds 6 and 16 give 0x10040.
        mask |= 1u << kind;
    }

    s.savedMove(rdram, ctx, runtime);

    // A slot is restored only if its byte is still 0, so a value the routine itself wrote wins.
    for (uint32_t i = 0; i < kSlots; ++i)
        if (savedActive[i] != 0 && slots[i][3] == 0) slots[i][3] = savedActive[i];

    const uint32_t area = load<uint16_t>(rdram, kAreaNumber);
    // Logs on a change of kinds or area, up to 200 lines, not per frame.
    if ((mask != s.lastLoggedMask || area != s.lastLoggedArea) && s.loggedLines < 200) {
        s.lastLoggedMask = mask;
        s.lastLoggedArea = area;
        ++s.loggedLines;
        std::string names;
        for (uint32_t kind = 1; kind < 32; ++kind) {
            if (!(mask & (1u << kind))) continue;
            if (!names.empty()) names += ", ";
            names += kindName(kind);
        }
        std::printf("[gvr] vignette: area %03x, skipped: %s\n", area, names.empty() ? "nothing" : names.c_str());
        std::fflush(stdout);
    }
}

}  // namespace mods_detail

void installVignetteRemoval(PS2Runtime* runtime) {
    const char* on = std::getenv("GVR_NO_VIGNETTE");
    if (on == nullptr || std::strcmp(on, "1") != 0) return;
    if (!isGuestFunction(runtime, kScreenEffectMovePc)) {
        std::printf("[gvr] vignette: classSCREFC::move 0x%06X not found, the veil stays on\n", kScreenEffectMovePc);
        std::fflush(stdout);
        return;
    }
    VignetteFilterState& s = vignetteState();
    // Fetched before the replacement below, since the filter calls through it from its first run.
    s.savedMove = lookupGuestFunction(runtime, kScreenEffectMovePc);
    const char* ids = std::getenv("GVR_NO_VIGNETTE_IDS");
    // A given list replaces the default kinds and does not add to them.
    if (ids != nullptr && ids[0] != '\0') {
        parseVignetteKinds(ids, s.suppressedKinds);
    } else {
        s.suppressedKinds[6] = s.suppressedKinds[11] = s.suppressedKinds[16] = true;
    }
    replaceGuestFunction(runtime, kScreenEffectMovePc, vignetteFilterMove);
    std::printf("[gvr] vignette off (classSCREFC::move 0x%06X)\n", kScreenEffectMovePc);
    std::fflush(stdout);
}
