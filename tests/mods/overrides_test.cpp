// The base set of overrides that installGameOverrides puts in the guest function table, by
// environment, with recorder functions standing for the game's routines.
#include "kernel/ee_scheduler.h"
#include "storage/iso_index.h"
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
namespace md = mods_detail;

constexpr uint32_t kPcs[] = {0x120190, 0x11FE90, 0x30F9F0, 0x309620, 0x32B7D0, 0x32B170,
                             0x32B330, 0x2F2520, 0x2F7460, 0x229890, 0x30EC50};

// Every fixed PC holds a recorder of the game, as in the game's table.
void placeGame() {
    slotOf(0x120190) = gameFunction<0x120190>;
    slotOf(0x11FE90) = gameFunction<0x11FE90>;
    slotOf(0x30F9F0) = gameFunction<0x30F9F0>;
    slotOf(0x309620) = gameFunction<0x309620>;
    slotOf(0x32B7D0) = gameFunction<0x32B7D0>;
    slotOf(0x32B170) = gameFunction<0x32B170>;
    slotOf(0x32B330) = gameFunction<0x32B330>;
    slotOf(0x2F2520) = gameFunction<0x2F2520>;
    slotOf(0x2F7460) = gameFunction<0x2F7460>;
    slotOf(0x229890) = gameFunction<0x229890>;
    slotOf(0x30EC50) = gameFunction<0x30EC50>;
}

std::string nameOf(GuestFunction fn) {
    const std::pair<GuestFunction, const char*> names[] = {
        {hostCdSearchFile, "cd"},
        {md::skipFilmByStream, "stream"},
        {md::skipFilmByNumber, "number"},
        {md::startRefreshRateHook, "start"},
        {md::saveRefreshRateChoiceA, "saveA"},
        {md::saveRefreshRateChoiceB, "saveB"},
        {md::applySettingsVolumes, "volumes"},
        {md::applyBgmVolume, "bgm"},
        {md::applySeMasterVolume, "se"},
        {md::startSkipsFilm, "filmStart"},
        {md::traceWrapper, "trace"},
        {nullptr, "empty"},
    };
    for (const auto& [f, name] : names)
        if (f == fn) return name;
    return "game";
}

std::string installedSet() {
    std::string text;
    for (uint32_t pc : kPcs) text += nameOf(slotOf(pc)) + " ";
    return text;
}

TEST(GameOverrides, InstalledSetByEnvironment) {
    struct Case {
        input_test::Env env;
        const char* expected;  // in the order of kPcs
    };
    const Case cases[] = {
        {{}, "cd cd game game start saveA saveB volumes bgm se filmStart "},
        {{{"GVR_SENZAFILMATI", ""}}, "cd cd stream number start saveA saveB volumes bgm se filmStart "},
        {{{"GVR_NO_VOLUMI", ""}}, "cd cd game game start saveA saveB game bgm se filmStart "},
        {{{"GVR_FILM_START", "0"}}, "cd cd game game start saveA saveB volumes bgm se game "},
        {{{"GVR_FILM_START", "0ff"}}, "cd cd game game start saveA saveB volumes bgm se game "},
        {{{"GVR_FILM_START", ""}}, "cd cd game game start saveA saveB volumes bgm se filmStart "},
        {{{"GVR_FILM_START", "1"}}, "cd cd game game start saveA saveB volumes bgm se filmStart "},
        {{{"GVR_TRACCIA", ""}}, "cd cd game game start saveA saveB volumes bgm se filmStart "},
    };
    for (const Case& c : cases) {
        const std::string out = inChild(c.env, [] {
            placeGame();
            Guest guest;
            installGameOverrides(guest.runtime.get());
            return installedSet();
        });
        std::string envText;
        for (const auto& [k, v] : c.env) envText += k + "=" + (v ? v : "(unset)") + " ";
        EXPECT_EQ(answerOf(out), c.expected) << envText;
    }
}

// Where the table holds no function, the tested steps leave the slot empty; the wrapped
// functions of the others are the game's, called once per call.
TEST(GameOverrides, MissingFunctionsStayMissingAndWrappedOnesAreCalled) {
    const std::string out = inChild({{"GVR_IMPOSTAZIONI", "/nonexistent/settings.ini"}}, [] {
        placeGame();
        slotOf(0x2F2520) = nullptr;
        slotOf(0x229890) = nullptr;
        slotOf(0x30EC50) = nullptr;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        std::string text = installedSet() + "| ";
        calls.clear();
        for (uint32_t pc : {0x32B7D0u, 0x32B170u, 0x32B330u, 0x2F7460u}) guest.call(pc);
        return text + calls;
    });
    EXPECT_EQ(answerOf(out), "cd cd game game start saveA saveB empty bgm empty empty | "
                             "game:32b7d0 game:32b170 game:32b330 game:2f7460 ");
}

// A game routine that blocks its guest thread leaves every host frame by the scheduler's
// exception: the work after the wrapped call does not run for that call, and the override
// works as before on the next one.
bool blockOnce = true;
void blockingOptions(uint8_t* ram, R5900Context* ctx, PS2Runtime*) {
    ram[0x551409] = 4;
    if (blockOnce) {
        blockOnce = false;
        throw EeDispatcherTransfer{};
    }
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

TEST(GameOverrides, BlockedGuestThreadLeavesThroughTheOverride) {
    WorkDir dir;
    const std::string settings = dir.file("settings.ini");
    const std::string map = dir.file("map.csv");
    writeFile(map, "name,address\noptions,2F2520\n");
    const std::string out = inChild({{"GVR_IMPOSTAZIONI", settings.c_str()}, {"GVR_TRACCIA", map.c_str()},
                                     {"GVR_SPIA", "2F2520"}},
                                    [] {
        placeGame();
        slotOf(0x2F2520) = blockingOptions;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        std::string text;
        try {
            guest.call(0x2F2520);
        } catch (const EeDispatcherTransfer&) {
            text += "left; ";
        }
        text += readFile(std::getenv("GVR_IMPOSTAZIONI")) + "; ";
        guest.call(0x2F2520);
        return text + readFile(std::getenv("GVR_IMPOSTAZIONI"));
    });
    EXPECT_EQ(answerOf(out), "left; (none); bgm=4\nse=0\n");
    const std::string log = stdoutOf(out);
    size_t at = log.find("[gvr] spia 0x2f2520 da 0x100100 (n.1)");
    EXPECT_NE(at, std::string::npos) << log;
    // The blocked call printed no returned line; the second call did, after its own call line.
    EXPECT_EQ(log.find("[gvr] spia 0x2f2520 -> v0="), log.rfind("[gvr] spia 0x2f2520 -> v0=")) << log;
    EXPECT_GT(log.find("[gvr] spia 0x2f2520 -> v0="), log.find("(n.2)")) << log;
}

}  // namespace
