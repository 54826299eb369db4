// Film skips: the two overrides that end films at once, and the START rule that hides or sets a
// film's seen bit before the game's routine at 0x30EC50 looks at it.
#include "input/input_clock.h"
#include "input/pad.h"
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;

constexpr uint32_t kObject = 0x600000;

// The game's film routine: records the seen bit of the current film as it finds it.
void gameFilm(uint8_t* ram, R5900Context* ctx, PS2Runtime*) {
    const uint8_t film = ram[0x4BE2DA];
    uint32_t word;
    std::memcpy(&word, ram + 0x551A44 + 4 * (film / 32), 4);
    calls += (word >> (film % 32)) & 1 ? "1" : "0";
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

TEST(FilmSkips, SkipsByStreamAndByNumber) {
    const std::string out = inChild({{"GVR_SENZAFILMATI", ""}}, [] {
        input_test::useFakeClock();
        Guest guest;
        installGameOverrides(guest.runtime.get());
        std::string seen;
        for (int i = 0; i < 5; ++i) {
            input_test::fakeNowMs = 1000 + i;
            guest.poke<uint16_t>(0x600000 + 10, 0x0101);
            guest.ctx.gpr[reg::v0].d[1] = 0xABCD;
            guest.call(0x30F9F0, 0x600000, 0, 0x100200);
            seen += std::to_string(guest.peek<uint16_t>(0x60000A)) + "," + std::to_string(guest.ctx.gpr[reg::v0].d[0]) +
                    "," + std::to_string(guest.ctx.gpr[reg::v0].d[1]) + "," + std::to_string(guest.ctx.pc == 0x100200) +
                    "," + std::to_string(lastFilmSkipMs.load()) + " ";
        }
        seen += "| ";
        guest.poke<uint8_t>(0x4BE2DA, 37);
        for (int i = 0; i < 9; ++i) {
            input_test::fakeNowMs = 2000 + i;
            guest.call(0x309620, 0x600100, 0, 0x100300);
        }
        seen += std::to_string(guest.peek<uint32_t>(0x600100)) + " " + std::to_string(guest.peek<uint32_t>(0x551A48)) +
                " " + std::to_string(lastFilmSkipMs.load()) + " " + std::to_string(guest.ctx.pc == 0x100300);
        return seen;
    });
    // The first skip by stream records the time, later ones do not; every skip by number does.
    EXPECT_EQ(answerOf(out), "273,1,43981,1,1000 273,1,43981,1,1000 273,1,43981,1,1000 273,1,43981,1,1000 "
                             "273,1,43981,1,1000 | 3 32 2008 1");
    const std::string log = stdoutOf(out);
    size_t stream = 0, number = 0;
    for (size_t at = 0; (at = log.find("filmato saltato (stream 0x600000)", at)) != std::string::npos; ++at) ++stream;
    for (size_t at = 0; (at = log.find("filmato 37 saltato", at)) != std::string::npos; ++at) ++number;
    EXPECT_EQ(stream, 4u);
    EXPECT_EQ(number, 8u);
}

// Each step is one call of the game's film routine: S START held, . released, | more than 20
// vblanks before the call, w and x: the next call exactly 20 and 21 vblanks after the previous
// one, f the next film. The answer shows the seen bit the game found at
// each call, then the first film's bit at the end.
std::string runViewing(const char* steps, uint8_t film, bool seenBefore, const char* ruleByte = "\x01") {
    return answerOf(inChild({}, [&] {
        slotOf(0x30EC50) = gameFilm;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        guest.poke<uint8_t>(0x5558E0, static_cast<uint8_t>(ruleByte[0]));
        guest.poke<uint8_t>(0x4BE2DA, film);
        if (seenBefore) guest.poke<uint32_t>(0x551A44 + 4 * (film / 32), 1u << (film % 32));
        const uint8_t first = film;
        uint32_t progress = 0;
        for (const char* p = steps; *p; ++p) {
            if (*p == '|') {
                guest.vblanks(21);
                continue;
            }
            if (*p == 'w' || *p == 'x') {
                guest.vblanks(*p == 'w' ? 19 : 20);  // the call's own vblank makes 20 or 21
                continue;
            }
            if (*p == 'f') {
                guest.poke<uint8_t>(0x4BE2DA, ++film);
                continue;
            }
            guest.vblanks(1);
            guest.poke<uint8_t>(0x4BD2EC, *p == 'S' ? 0xF7 : 0xFF);
            guest.poke<uint32_t>(kObject + 0x90, progress += 16);
            guest.call(0x30EC50, kObject);
        }
        const uint32_t word = guest.peek<uint32_t>(0x551A44 + 4 * (first / 32));
        return calls + " end=" + std::to_string((word >> (first % 32)) & 1);
    }));
}

TEST(FilmSkips, StartRuleHidesAndSetsTheSeenBit) {
    struct Case {
        const char* name;
        const char* steps;
        uint8_t film;
        bool seenBefore;
        const char* gameSaw;
    };
    const Case cases[] = {
        {"not seen, held twice then released: nothing", "SS.", 5, false, "000 end=0"},
        {"not seen, held three times: set on the third", "SSSS.", 5, false, "00111 end=1"},
        {"seen: hidden from the first call, set back by three", ".SSS.", 40, true, "00011 end=1"},
        {"seen, a short press skips nothing", "S.S.", 40, true, "0000 end=0"},
        {"more than 20 vblanks apart: a new viewing", "SS|S", 5, false, "000 end=0"},
        {"exactly 20 vblanks apart: the same viewing", "SSwS", 5, false, "001 end=1"},
        {"21 vblanks apart: a new viewing", "SSxS", 5, false, "000 end=0"},
        {"a hidden bit is not set back by this rule when the viewing ends", "..f.", 40, true, "000 end=0"},
    };
    for (const Case& c : cases) EXPECT_EQ(runViewing(c.steps, c.film, c.seenBefore), c.gameSaw) << c.name;
    EXPECT_EQ(runViewing(".SSS", 40, true, "\x02"), "1111 end=1") << "rule byte not 1: untouched";
}

TEST(FilmSkips, FirstViewingMessageOncePerViewing) {
    const std::string out = inChild({}, [] {
        slotOf(0x30EC50) = gameFilm;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        guest.poke<uint8_t>(0x5558E0, 1);
        guest.poke<uint8_t>(0x4BE2DA, 9);
        guest.poke<uint8_t>(0x4BD2EC, 0xF7);
        for (int i = 0; i < 6; ++i) {
            guest.vblanks(1);
            guest.call(0x30EC50, kObject);
        }
        guest.poke<uint32_t>(0x551A44, 0);  // the game clears it again; a new object: a new viewing
        for (int i = 0; i < 3; ++i) {
            guest.vblanks(1);
            guest.call(0x30EC50, kObject + 0x200);
        }
        return calls;
    });
    EXPECT_EQ(answerOf(out), "001111001");
    const std::string line = "[gvr] film 9: START skips it (first viewing; the original game allows it only after "
                             "the film has been seen once)\n";
    const std::string log = stdoutOf(out);
    size_t lines = 0;
    for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << log;
}

// A film object whose progress word would lie past the end of guest RAM: refused with a line,
// the game's routine still runs.
TEST(FilmSkips, ObjectOutsideGuestRamIsRefused) {
    const std::string out = inChild({}, [] {
        slotOf(0x30EC50) = gameFilm;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        guest.poke<uint8_t>(0x5558E0, 1);
        guest.call(0x30EC50, 0x01FFFF70 + 2);  // +0x90 is 0x2000002: two bytes past the end
        guest.call(0x30EC50, 0x12000000);      // the GS registers
        return calls;
    });
    EXPECT_TRUE(contains(stdoutOf(out), "film START rule: guest address 0x02000002 (4 bytes) lies outside")) << out;
    EXPECT_TRUE(contains(stdoutOf(out), "film START rule: guest address 0x12000090 (4 bytes) lies outside")) << out;
    EXPECT_EQ(answerOf(out).substr(0, 2), "00");
}

}  // namespace
