// The settings file: the refresh choice seeded and saved, the volume levels loaded and saved,
// foreign lines kept byte for byte, a rewrite that never leaves half a file, and a rewrite that
// cannot be written.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "mods/detail/mods_detail.h"
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
namespace md = mods_detail;

// The game's option routine: records the levels it finds, then sets the player's choice.
int gameBgm = -1, gameSe = -1;
// Records both bytes before changing either, so calls shows what the override had loaded from the
// file by the time the game's own code ran. The bytes it leaves behind are the ones the override
// then compares and saves.
void gameOptions(uint8_t* ram, R5900Context* ctx, PS2Runtime*) {
    calls += "game saw " + std::to_string(ram[0x551409]) + "/" + std::to_string(ram[0x55140A]) + "; ";
    if (gameBgm >= 0) ram[0x551409] = static_cast<uint8_t>(gameBgm);
    if (gameSe >= 0) ram[0x55140A] = static_cast<uint8_t>(gameSe);
    // A guest function returns by setting pc to the address in ra.
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// The slots are filled before installGameOverrides runs, so the overrides have game code to pass
// on to. gameFunction notes its address in calls, as in game:32b170; only 0x2F2520 needs a stub
// that changes memory.
void placeGame() {
    slotOf(0x32B7D0) = gameFunction<0x32B7D0>;
    slotOf(0x32B170) = gameFunction<0x32B170>;
    slotOf(0x32B330) = gameFunction<0x32B330>;
    slotOf(0x2F2520) = gameOptions;
    slotOf(0x2F7460) = gameFunction<0x2F7460>;
    slotOf(0x229890) = gameFunction<0x229890>;
}

// Runs body in a child whose settings file is path, with the game's routines in place and the
// overrides installed on the guest's runtime; answers as inChild does.
std::string inGameWithSettings(const char* path, const std::function<std::string(Guest&)>& body) {
    // The body sets gameBgm, gameSe and calls inside the child, so one case cannot disturb the
    // next; its answer comes back as text.
    return inChild({{"GVR_IMPOSTAZIONI", path}}, [&] {
        placeGame();
        Guest guest;
        installGameOverrides(guest.runtime.get());
        return body(guest);
    });
}

TEST(SettingsFile, VolumeLevelsLoadedAndSaved) {
    struct Case {
        const char* name;
        const char* file;  // null: no file
        uint8_t bgmBefore, seBefore;
        int setBgm, setSe;  // what the player picks in the game's routine; -1 keeps
        const char* gameSaw;
        const char* fileAfter;
        const char* logLine;
    };
    // A level without a usable line is compared as 10. With bgm=11 the bytes 10/10 therefore match
    // and nothing is written, while after bgm=-1 the untouched 9 differs and is saved although the
    // player picked nothing. One level above 10 blocks the whole save: with 12/3 the valid SE 3 is
    // not written either.
    const Case cases[] = {
        {"rejected SE level counts as 10", "bgm=3\nse=12\n", 7, 10, -1, -1, "game saw 3/10; ", "bgm=3\nse=12\n",
         "volumi dal file, BGM 3 SE 10"},
        {"foreign line kept, keys at the end", "bgm=7\nfoo\nse=5\n", 0, 0, 2, 9, "game saw 7/5; ",
         "foo\nbgm=2\nse=9\n", "volumi ricordati, BGM 2 SE 9"},
        {"the later of two lines counts; both replaced", "bgm=1\nx=1\nbgm=4\n", 0, 0, 5, -1, "game saw 4/0; ",
         "x=1\nbgm=5\nse=0\n", "volumi ricordati, BGM 5 SE 0"},
        {"-1 and 11 remember nothing, x is 0", "bgm=-1\nse=x\n", 9, 9, -1, -1, "game saw 9/0; ",
         "bgm=9\nse=0\n", "volumi ricordati, BGM 9 SE 0"},
        {"bgm=11 remembers nothing; unchanged 10/10 writes nothing", "bgm=11\n", 10, 10, -1, -1,
         "game saw 10/10; ", "bgm=11\n", "volumi dal file, BGM 10 SE 10"},
        {"no file: created with its own lines", nullptr, 10, 10, 3, 4, "game saw 10/10; ", "bgm=3\nse=4\n",
         "volumi ricordati, BGM 3 SE 4"},
        {"levels above 10 are not saved", "bgm=2\nse=2\n", 0, 0, 12, 3, "game saw 2/2; ", "bgm=2\nse=2\n",
         "volumi dal file, BGM 2 SE 2"},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        const std::string path = dir.file("settings.ini");
        if (c.file) writeFile(path, c.file);
        const std::string out = inGameWithSettings(path.c_str(), [&](Guest& guest) {
            // A rejected line leaves its byte as poked here: 7/10 with bgm=3 and se=12 is seen by
            // the game as 3/10.
            guest.poke<uint8_t>(0x551409, c.bgmBefore);
            guest.poke<uint8_t>(0x55140A, c.seBefore);
            gameBgm = c.setBgm;
            gameSe = c.setSe;
            calls.clear();
            guest.call(0x2F2520);
            return calls;
        });
        EXPECT_EQ(answerOf(out), c.gameSaw) << c.name;
        EXPECT_EQ(readFile(path), c.fileAfter) << c.name;
        EXPECT_TRUE(contains(stdoutOf(out), c.logLine)) << c.name << "\n" << out;
    }
}

// The start routine seeds byte 0x551402 from the file, the poke plays the player's choice, and the
// save routine compares the two. The byte is 1 for 60, 2 for 50 and 0 for no choice.
TEST(SettingsFile, RefreshChoiceSeededAndSaved) {
    struct Case {
        const char* name;
        const char* file;
        uint8_t choice;  // the byte when the save routine runs
        const char* fileAfter;
        const char* seeded;  // 0x551402 after the start routine, as a digit
    };
    // Picking 50 without a file writes nothing, so 50 counts as the choice already in force. A
    // rewrite drops both old video lines and puts a single new one at the top.
    const Case cases[] = {
        {"60 remembered, 60 kept: nothing written", "video=60\n", 1, "video=60\n", "1"},
        {"no file, 50 picked: nothing written", nullptr, 2, "(none)", "0"},
        {"no file, 60 picked", nullptr, 1, "video=60\n", "0"},
        {"60 remembered, 50 picked: first line, others kept", "blackbox=0\nvideo=60\nvideo=7\nse=3\n", 2,
         "video=50\nblackbox=0\nse=3\n", "1"},
        {"50 remembered", "video=50\n", 1, "video=60\n", "2"},
        {"other video values are not a choice", "video=5\n", 1, "video=60\n", "0"},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        const std::string path = dir.file("settings.ini");
        if (c.file) writeFile(path, c.file);
        const std::string out = inGameWithSettings(path.c_str(), [&](Guest& guest) {
            guest.call(0x32B7D0);
            const std::string seeded = std::to_string(guest.peek<uint8_t>(0x551402));
            guest.call(0x32B7D0);  // seeded only once
            guest.poke<uint8_t>(0x551402, c.choice);
            guest.call(0x32B330);
            return seeded;
        });
        EXPECT_EQ(answerOf(out), c.seeded) << c.name;
        EXPECT_EQ(readFile(path), c.fileAfter) << c.name;
        // The start message must appear exactly when a choice was seeded.
        EXPECT_EQ(contains(stdoutOf(out), "si parte a"), c.seeded[0] != '0') << c.name;
    }
}

// The first call of the save routine before the player has chosen ends saving for the run.
TEST(SettingsFile, FirstSaveCallWithNothingToSaveEndsSaving) {
    WorkDir dir;
    const std::string path = dir.file("settings.ini");
    const std::string out = inGameWithSettings(path.c_str(), [&](Guest& guest) {
        calls.clear();
        guest.call(0x32B170);
        guest.poke<uint8_t>(0x551402, 1);
        // The byte now holds a choice that would give video=60, yet no file may appear.
        guest.call(0x32B170);
        return calls;
    });
    // The game's own routine still runs both times, even after saving has ended.
    EXPECT_EQ(answerOf(out), "game:32b170 game:32b170 ");
    EXPECT_EQ(readFile(path), "(none)");
}

TEST(SettingsFile, ForeignLinesKeptByteForByte) {
    WorkDir dir;
    const std::string path = dir.file("settings.ini");
    // Holds near misses of the keys: an indented bgm, BGM in capitals, sel, which begins like se,
    // and video without an equals sign. The carriage return, the trailing blanks and the missing
    // final newline show whether text is trimmed on the way.
    const std::string foreign = "blackbox=0\r\n; comment \t\n\n  bgm=4 indented\nBGM=5\nsel=2\nvideo\nlast line";
    writeFile(path, "video=60\nbgm=1\n" + foreign);
    inGameWithSettings(path.c_str(), [&](Guest& guest) {
        gameBgm = 6;
        // Two rewrites follow, volumes first and then the video choice, so the second must also
        // carry over what the first one wrote.
        guest.call(0x2F2520);
        guest.poke<uint8_t>(0x551402, 2);
        guest.call(0x32B170);
        return std::string();
    });
    // The last foreign line gains a newline, or bgm=6 would be joined to it.
    EXPECT_EQ(readFile(path), "video=50\n" + foreign + "\nbgm=6\nse=0\n");
}

TEST(SettingsFile, VolumeLoggersLogOnChange) {
    const std::string out = inGameWithSettings("/nonexistent/settings.ini", [](Guest& guest) {
        // Three calls give two log lines, because the second 90 repeats the level before it.
        for (uint32_t v : {90u, 90u, 45u}) guest.call(0x2F7460, 0, v, 0x2F0004);
        // 0xFFFFFFFE is logged as -2, so the level is read as a signed 32-bit number.
        guest.call(0x229890, 0, 0xFFFFFFFE, 0x22AB10);
        return calls;
    });
    std::string logged;
    // Adding 1 to the length keeps the newline, and ++at moves past the match so that find does
    // not return the same place again.
    for (size_t at = 0; (at = stdoutOf(out).find("[gvr] volume", at)) != std::string::npos; ++at)
        logged += stdoutOf(out).substr(at, stdoutOf(out).find('\n', at) - at + 1);
    EXPECT_EQ(logged,
              "[gvr] volume applied: BGM 90 (0..90) from 2f0004\n"
              "[gvr] volume applied: BGM 45 (0..90) from 2f0004\n"
              "[gvr] volume applied: SE master -2 (0..255) from 22ab10\n");
    EXPECT_EQ(answerOf(out), "game:2f7460 game:2f7460 game:2f7460 game:229890 ");
}

// A rewrite that cannot be written says so and remembers nothing, so a later call tries again.
TEST(SettingsFile, UnwritableRewriteReportsAndRemembersNothing) {
    WorkDir dir;
    const std::string path = dir.file("missing-folder/settings.ini");
    const std::string out = inGameWithSettings(path.c_str(), [&](Guest& guest) {
        gameBgm = 4;
        guest.call(0x2F2520);
        // Still -1, meaning nothing remembered. If the failed write had stored 4, the next call
        // would see no change and skip the write.
        const int remembered = md::settingsState().rememberedBgmLevel;
        // Only the folder changes between two otherwise equal calls, so it alone explains why the
        // second one succeeds.
        std::filesystem::create_directory(std::filesystem::path(std::getenv("GVR_IMPOSTAZIONI")).parent_path());
        guest.call(0x2F2520);
        return std::to_string(remembered) + " " + std::to_string(md::settingsState().rememberedBgmLevel);
    });
    EXPECT_EQ(answerOf(out), "-1 4");
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] impostazioni: cannot write " + path)) << out;
    EXPECT_EQ(readFile(path), "bgm=4\nse=0\n");
}

// A child rewrites the file again and again and is killed at a random moment: the file is
// always the old text or the new one, whole.
TEST(SettingsFile, RewriteKilledHalfWayLeavesAWholeFile) {
    WorkDir dir;
    const std::string path = dir.file("settings.ini");
    std::string a = "blackbox=1\n", b = "blackbox=0\n";
    // Each text comes to 46901 bytes: 11 for the first line and 46890 for the other 4000. Equal
    // lengths mean that only the content tells them apart, and a smaller size in the failure
    // message points to a cut file.
    for (int i = 0; i < 4000; ++i) {
        a += "line a " + std::to_string(i) + "\n";
        b += "line b " + std::to_string(i) + "\n";
    }
    writeFile(path, a);
    std::vector<std::string> linesA, linesB;
    for (const std::string* text : {&a, &b}) {
        std::vector<std::string>& out = text == &a ? linesA : linesB;
        size_t start = 0;
        // replaceTextFile is given lines without newlines. Both texts end in one, so nothing is
        // left over after the last find.
        for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text->substr(start, nl - start));
    }
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The loop has no end, so the child never returns into the test framework and leaves
            // only by the signal.
            for (int i = 0;; ++i) md::replaceTextFile(path, i % 2 ? linesA : linesB);
        }
        // The wait grows from 300 microseconds in round 0 to 8000 in round 11, so the kills fall
        // at different points of the rewriting.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * round));
        kill(pid, SIGKILL);
        // Waiting for the child to end ensures that no rewrite is under way while the file is
        // read.
        waitpid(pid, nullptr, 0);
        const std::string now = readFile(path);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
