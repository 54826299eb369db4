// Cheats chosen in GVR_CHEATS with their per-frame writes before the game's frame, and the
// vignette removal around the game's screen-effect routine.
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
namespace md = mods_detail;

// The game's frame: records the cheat words it finds, then clears the health bit as a game would.
void gameFrame(uint8_t* ram, R5900Context* ctx, PS2Runtime*) {
    // Each word is the end of a range or a single flag: gold3 is the last of the four gold words,
    // and salvos the last of the 126 words at 0x552010. Finding them set proves the writes reach
    // the end of their ranges.
    uint32_t health, gold3, salvos;
    std::memcpy(&health, ram + 0x4BE564, 4);
    std::memcpy(&gold3, ram + 0x551C0C, 4);
    std::memcpy(&salvos, ram + 0x552010 + 4 * 125, 4);
    char text[64];
    std::snprintf(text, sizeof text, "%x/%u/%x ", health, gold3, salvos);
    calls += text;
    // Undoes the cheat on purpose. A bit written only once would be missing from the next frame's
    // text.
    health &= ~0x800u;
    std::memcpy(ram + 0x4BE564, &health, 4);
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// Keeps only the lines about cheats, newlines included, so that other output of the installation
// does not disturb the comparison. The prefix also matches "[gvr] cheats:".
std::string cheatLines(const std::string& log) {
    std::string out;
    size_t at = 0;
    while ((at = log.find("[gvr] cheat", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        out += log.substr(at, end - at + 1);
        at = end;
    }
    return out;
}

// Names are trimmed, compared without regard to case, and taken once however often they occur.
// health and nofmv are other names for invincible and nofilms. The lines come in table order, not
// in the order typed, with unknown names reported first.
TEST(Cheats, NamesChooseRowsInTableOrder) {
    struct Case {
        const char* value;
        const char* lines;
        size_t writes;
        bool frameOverride, filmSkips;
    };
    // writes counts entries in the active list, not cheats: allsalvos needs three, while nofilms
    // adds none because it works by replacing two functions. An empty list leaves the frame
    // function alone.
    const Case cases[] = {
        {" GOLD ,\tInvincible", "[gvr] cheat on: invincible (0x4BE564 bit 0x800)\n[gvr] cheat on: gold (0x551C00 x4 = 9999, saved)\n",
         2, true, false},
        {"health,health,", "[gvr] cheat on: invincible (0x4BE564 bit 0x800)\n", 1, true, false},
        {"god,salvo",
         "[gvr] cheat unknown: god (known: invincible, weapons, onehit, salvo, gold, unlock, allsalvos, nofilms)\n"
         "[gvr] cheat on: salvo (0x4FF5C0 = 99999999, saved)\n",
         1, true, false},
        {"nofmv", "[gvr] cheat on: nofilms (0x1099A8 sceMpegIsEnd: films skipped)\n", 0, false, true},
        {"allsalvos,nofilms",
         "[gvr] cheat on: allsalvos (0x551A54 x16 + 0x552010 x126, saved)\n"
         "[gvr] cheat on: nofilms (0x1099A8 sceMpegIsEnd: films skipped)\n",
         3, true, true},
        {",", "", 0, false, false},
    };
    for (const Case& c : cases) {
        // A child per case, so the slots and the list of active writes left by one case cannot
        // reach the next.
        const std::string out = inChild({{"GVR_CHEATS", c.value}}, [] {
            // The frame function must be in its slot before the installation, or the value cheats
            // stay off.
            slotOf(0x1E92D0) = gameFrame;
            Guest guest;
            installCheats(guest.runtime.get());
            // Three answers in one string: the number of active writes, whether the frame slot was
            // taken over, and whether both film functions were. For " GOLD ,\tInvincible" that is
            // "2 1 0".
            return std::to_string(md::cheatState().active.size()) + " " +
                   std::to_string(slotOf(0x1E92D0) == md::applyCheatWrites) + " " +
                   std::to_string(slotOf(0x30F9F0) == md::skipFilmByStream && slotOf(0x309620) == md::skipFilmByNumber);
        });
        EXPECT_EQ(answerOf(out), std::to_string(c.writes) + " " + std::to_string(c.frameOverride) + " " +
                                     std::to_string(c.filmSkips))
            << c.value;
        EXPECT_EQ(cheatLines(stdoutOf(out)), c.lines) << c.value;
    }
}

// The game's frame records what it finds, so its text proves that the writes happen before it runs
// and not after.
TEST(Cheats, WritesComeBeforeEveryFrame) {
    const std::string out = inChild({{"GVR_CHEATS", "invincible,gold,allsalvos"}}, [] {
        slotOf(0x1E92D0) = gameFrame;
        Guest guest;
        installCheats(guest.runtime.get());
        // Bits other than 0x800 are set beforehand. The frame must see 0x812, which means the
        // cheat adds its bit and does not overwrite the word.
        guest.poke<uint32_t>(0x4BE564, 0x12);
        guest.poke<uint32_t>(0x551C10, 5);  // past the four gold words: left alone
        guest.call(0x1E92D0);
        guest.call(0x1E92D0);  // the game cleared the bit: set again before its next frame
        std::string words;
        // Reads the four gold words and the one after them: four times 9999, then the untouched 5.
        for (uint32_t a = 0x551C00; a <= 0x551C10; a += 4) words += std::to_string(guest.peek<uint32_t>(a)) + " ";
        // 0x551A54 + 4 * 15 = 0x551A90 is the last of the sixteen words and holds all ones. The
        // next word, 0x551A94, must still be 0.
        return calls + "| " + words + std::to_string(guest.peek<uint32_t>(0x551A90)) + " " +
               std::to_string(guest.peek<uint32_t>(0x551A94));
    });
    EXPECT_EQ(answerOf(out), "812/9999/a70fa70f 812/9999/a70fa70f | 9999 9999 9999 9999 5 4294967295 0");
}

// Without a function at 0x1E92D0 there is nowhere to make the writes, so gold is dropped and the
// active list stays empty. nofilms does not depend on the frame and is installed all the same.
TEST(Cheats, NoFramePointLeavesTheValueCheatsOff) {
    const std::string out = inChild({{"GVR_CHEATS", "gold,nofilms"}}, [] {
        Guest guest;
        installCheats(guest.runtime.get());
        return std::to_string(md::cheatState().active.size()) + " " + std::to_string(slotOf(0x30F9F0) == md::skipFilmByStream);
    });
    EXPECT_EQ(answerOf(out), "0 1");
    EXPECT_EQ(cheatLines(stdoutOf(out)),
              "[gvr] cheats: per-frame point 0x1E92D0 not found, the value cheats stay off\n"
              "[gvr] cheat on: nofilms (0x1099A8 sceMpegIsEnd: films skipped)\n");
}

TEST(Vignette, KindsFromTheList) {
    // Everything that is not a digit or a sign separates numbers, as in "6x11". Only 1 to 31
    // count, so 0, 32 and 40 are dropped, as is -6, while +7 is read as 7.
    const std::pair<const char*, const char*> cases[] = {
        {"6;11", "6 11 "}, {"6,11", "6 11 "}, {"6 11", "6 11 "}, {"6x11", "6 11 "}, {"-6", ""},
        {"0 40 abc", ""},  {"31,32,1", "1 31 "}, {"+7", "7 "},
    };
    for (const auto& [text, expected] : cases) {
        bool kinds[32] = {};
        md::parseVignetteKinds(text, kinds);
        std::string marked;
        // Walks the marks in ascending order, so "31,32,1" comes out as "1 31".
        for (int k = 0; k < 32; ++k)
            if (kinds[k]) marked += std::to_string(k) + " ";
        EXPECT_EQ(marked, expected) << text;
    }
}

// Where the tests place the effect object. Its address goes to the routine in a0.
constexpr uint32_t kEffects = 0x700000;

// The fields the tests fill in one effect slot: the kind at byte 0, the active count at byte 3 and
// four words from byte 20.
struct Slot {
    uint8_t kind, active;
    uint32_t params[4];
};

void putSlot(Guest& guest, int i, Slot s) {
    // Slots are 512 bytes apart. The last word ends at 20 + 16 = 36, the size named in the refusal
    // of an address outside RAM.
    const uint32_t at = kEffects + 512 * i;
    guest.poke<uint8_t>(at, s.kind);
    guest.poke<uint8_t>(at + 3, s.active);
    for (int w = 0; w < 4; ++w) guest.poke<uint32_t>(at + 20 + 4 * w, s.params[w]);
}

// The game's effect routine: records the active bytes it finds in slots 0 to 5, and restarts
// slot 4 with a value of its own.
void gameEffects(uint8_t* ram, R5900Context* ctx, PS2Runtime*) {
    // Reads the slots at the fixed kEffects and not through a0, so the routine itself can be
    // called with another object address.
    for (int i = 0; i < 6; ++i) calls += std::to_string(ram[kEffects + 512 * i + 3]) + (i < 5 ? "," : " ");
    // Stands for an effect the game restarts during its own routine. The removal must leave this 9
    // alone and not put back the value it saved before.
    ram[kEffects + 512 * 4 + 3] = 9;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// The chosen active bytes are set to 0 before the game routine and put back after it, so the game
// skips these effects for the call without losing their state.
TEST(Vignette, ChosenKindsOffAroundTheGameRoutine) {
    const std::string out = inChild({{"GVR_NO_VIGNETTE", "1"}, {"GVR_NO_VIGNETTE_IDS", "6,7,8,11"}}, [] {
        slotOf(0x2E5460) = gameEffects;
        Guest guest;
        installVignetteRemoval(guest.runtime.get());
        putSlot(guest, 0, {6, 3, {0xFFFFFFFF, 0, 1, 1}});   // soft filter with plain words: off
        putSlot(guest, 1, {6, 3, {0, 2, 0, 0}});            // a word of 2: keeps running
        putSlot(guest, 2, {7, 5, {}});                      // effect
        putSlot(guest, 3, {11, 0, {}});                     // not active: untouched
        putSlot(guest, 4, {8, 4, {}});                      // the game sets it to 9 meanwhile
        putSlot(guest, 5, {16, 2, {}});                     // colour wash: not chosen
        guest.poke<uint16_t>(0x4BE2E8, 0x1A);
        // The game sees 0,3,0,0,0,2: slots 0, 2 and 4 are hidden, slot 1 is spared by its
        // parameter word, slot 3 was already 0 and slot 5 has another kind.
        guest.call(0x2E5460, kEffects);
        std::string after;
        // After the call slots 0 and 2 have 3 and 5 again, while slot 4 keeps the 9 the game
        // wrote.
        for (int i = 0; i < 6; ++i) after += std::to_string(guest.peek<uint8_t>(kEffects + 512 * i + 3)) + " ";
        guest.call(0x2E5460, kEffects);  // same mask, same area: no line
        guest.ctx.pc = 0x2E5464;         // entered elsewhere: straight through
        // With pc past the entry nothing is hidden, so the third group shows the stored bytes as
        // they are: 3,3,5,0,9,2.
        slotOf(0x2E5460)(guest.ram, &guest.ctx, guest.runtime.get());
        return calls + "| " + after;
    });
    EXPECT_EQ(answerOf(out), "0,3,0,0,0,2 0,3,0,0,0,2 3,3,5,0,9,2 | 3 3 5 0 9 2 ");
    const std::string log = stdoutOf(out);
    EXPECT_TRUE(contains(log, "[gvr] vignette off (classSCREFC::move 0x2E5460)\n"));
    // One name for each hidden slot, in slot order: 0, 2 and 4.
    EXPECT_TRUE(contains(log, "[gvr] vignette: area 01a, skipped: soft filter, effect, effect\n")) << log;
    // The first and last match are the same, so two calls with an unchanged result printed a
    // single line.
    EXPECT_EQ(log.find("skipped:"), log.rfind("skipped:"));
}

TEST(Vignette, FirstCallLogsNothingAndObjectsOutsideRamAreRefused) {
    const std::string out = inChild({{"GVR_NO_VIGNETTE", "1"}}, [] {
        slotOf(0x2E5460) = gameEffects;
        Guest guest;
        installVignetteRemoval(guest.runtime.get());
        guest.call(0x2E5460, kEffects);
        // 0x1000 bytes are left before the end of RAM, room for eight slots. Slot 7 starts at
        // 0x1FFFE00 and is read; slot 8 starts at 0x2000000 and is refused.
        guest.call(0x2E5460, 0x01FFF000);  // slots 8 to 15 would pass the end of RAM
        return std::string();
    });
    const std::string log = stdoutOf(out);
    // No slot was filled, yet the first call prints its line. Later calls print only when
    // something has changed.
    EXPECT_TRUE(contains(log, "[gvr] vignette: area 000, skipped: nothing\n")) << log;
    EXPECT_FALSE(contains(log, "vignette: guest address 0x01fffe00")) << log;
    EXPECT_TRUE(contains(log, "vignette: guest address 0x02000000 (36 bytes) lies outside guest RAM")) << log;
}

TEST(Vignette, NotInstalledUnlessExactlyOne) {
    // Values that merely begin with 1 or sound like a yes do not count. The slot keeps the game's
    // function and nothing is printed.
    for (const char* value : {"0", "11", "yes"}) {
        const std::string out = inChild({{"GVR_NO_VIGNETTE", value}}, [] {
            slotOf(0x2E5460) = gameEffects;
            Guest guest;
            installVignetteRemoval(guest.runtime.get());
            return std::to_string(slotOf(0x2E5460) == gameEffects);
        });
        EXPECT_EQ(answerOf(out), "1") << value;
        EXPECT_FALSE(contains(stdoutOf(out), "vignette")) << value;
    }
    // Switched on, but with no routine in the slot to wrap: a message says that the effect stays,
    // and the installation returns normally.
    const std::string missing = inChild({{"GVR_NO_VIGNETTE", "1"}}, [] {
        Guest guest;
        installVignetteRemoval(guest.runtime.get());
        return std::string();
    });
    EXPECT_TRUE(contains(missing, "[gvr] vignette: classSCREFC::move 0x2E5460 not found, the veil stays on\n"));
}

}  // namespace
