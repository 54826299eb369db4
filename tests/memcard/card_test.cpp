// The card as a whole: port folders, card paths and their confinement, the recorded result and
// sceMcSync, GetInfo, Format and Unformat, the UI library stubs, the handler names, the IOP
// adapter's calls and the snapshot.
#include <algorithm>

#include "iop/iop_host_adapter.h"
#include "kernel/game_overrides.h"
#include "runtime/ps2_runtime.h"
#include "memcard_fixture.h"

using namespace memcard::detail;
using namespace ps2_stubs;

namespace {

// Port 1's folder sits beside port 0's and is named after it: a root called mc0, in either case,
// pairs with mc1, and another name gets _slot1 added. Dots in the root are resolved first, so
// /saves/./x/../card gives /saves/card and /saves/card_slot1.
TEST_F(MemcardTest, PortFoldersFollowTheMemoryCardRoot) {
    struct Case {
        const char* mcRoot;
        const char* port0;
        const char* port1;
    } cases[] = {
        {"/saves/mc0", "/saves/mc0", "/saves/mc1"},
        {"/saves/MC0", "/saves/MC0", "/saves/mc1"},
        {"/saves/card", "/saves/card", "/saves/card_slot1"},
        {"/saves/./x/../card", "/saves/card", "/saves/card_slot1"},
    };
    for (const Case& c : cases) {
        useRoot(c.mcRoot);
        EXPECT_EQ(memoryCardFolder(0), fs::path(c.port0)) << c.mcRoot;
        EXPECT_EQ(memoryCardFolder(1), fs::path(c.port1)) << c.mcRoot;
        // A negative port falls back to port 0's folder instead of producing a path of its own.
        EXPECT_EQ(memoryCardFolder(-3), memoryCardFolder(0));
    }
}

// Relative names start at the current directory, here /SAVE, and a leading slash starts at the
// card's root. Backslashes become slashes before the parts are resolved, an mc0: or MC1: prefix is
// dropped, and ".." stops at the root. So "..\X" becomes "../X", steps from /SAVE to "/" and ends
// as /X, while "mc0:" leaves an empty name and so /SAVE. The case of a name is kept.
TEST(MemcardPaths, GuestNamesBecomeCardPaths) {
    struct Case {
        const char* guest;
        const char* card;
    } cases[] = {
        {"DATA", "/SAVE/DATA"}, {"..\\X", "/X"},       {"/..", "/"},           {"", "/SAVE"},
        {".", "/SAVE"},         {"mc0:/A\\B", "/A/B"}, {"MC1:x", "/SAVE/x"},   {"a//b/./c", "/SAVE/a/b/c"},
        {"../../../../etc", "/etc"}, {"/A/../../B", "/B"}, {"mc0:", "/SAVE"},  {"Save.Dat", "/SAVE/Save.Dat"},
    };
    for (const Case& c : cases) {
        // A copy for each row, because the call rewrites the string it is given.
        std::string guest = c.guest;
        EXPECT_EQ(normalizeMemoryCardPath("/SAVE", guest), c.card) << c.guest;
    }
    std::string turned = "a\\b";
    normalizeMemoryCardPath("/", turned);
    EXPECT_EQ(turned, "a/b");  // the caller's string keeps the turned separators
}

// Names that try to leave the card folder: each is answered inside the card or refused, and
// nothing appears beside the card folders.
TEST_F(MemcardTest, NamesNeverReachOutsideTheCardFolder) {
    // Files can be created only once the card folder exists. Without Init the creating opens below
    // would answer kResultNoEntry and the loop would prove nothing.
    call(sceMcInit, {});
    const char* names[] = {"../../escape", "/../escape2", "..\\..\\escape3", "mc0:../../escape4",
                           "C:/escape5", "/SAVE/C:x", "//host/share/escape6", "/./../x/../../escape7"};
    for (const char* name : names) {
        const int32_t fd = open(name, kOpenCreate | kOpenWrite);
        // Descriptors are positive, so this tells an open from a refusal. Either outcome is
        // accepted for a name, but a refusal must carry exactly kResultNoEntry.
        if (fd > 0) {
            EXPECT_EQ(write(fd, "x"), 1) << name;
            // Closing commits the byte to the host, so the scans below look at finished files and
            // not at contents still held in memory.
            EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
        } else {
            EXPECT_EQ(fd, kResultNoEntry) << name;
        }
        // The result is not checked, since a folder may be made or refused. What counts is where
        // it ends up, which the two scans decide.
        named(sceMcMkdir, std::string(name) + "_dir");
    }
    // Direct children of the work folder first: an escape by one level would show up here as a
    // third name.
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "mc0" || n == "mc1") << n;
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        // The first part of the relative path names the port folder, so this holds at whatever
        // depth an entry lies.
        const fs::path rel = fs::relative(e.path(), root);
        EXPECT_TRUE(*rel.begin() == "mc0" || *rel.begin() == "mc1") << e.path();
    }
    // The card's own mark cannot be named, so a game cannot make a general folder erasable.
    EXPECT_EQ(open("/.gvr-memory-card", kOpenCreate | kOpenWrite), kResultNoEntry);
    EXPECT_EQ(named(sceMcDelete, "/.gvr-memory-card"), kResultNoEntry);
    // The mark is still in place after the refused create and delete. Format depends on it to know
    // that it may empty the folder.
    EXPECT_TRUE(isMarkedCardFolder(card()));
    // Names with a drive part name no host location at all.
    EXPECT_TRUE(memoryCardHostPath(0, "/C:/Windows").empty());
    EXPECT_EQ(named(sceMcSetFileInfo, "/C:/Windows"), kResultNoEntry);
    EXPECT_TRUE(fs::exists(card() / "escape"));  // "../../escape" stayed at the card's root
}

TEST_F(MemcardTest, SyncHandsEachResultOutOnce) {
    // Nothing has been recorded yet, so sceMcSync answers -1.
    EXPECT_EQ(call(sceMcSync, {0, kWords, kWords + 4}), -1);
    // Issued with call so that the result stays pending for the sync below to collect.
    call(sceMcGetInfo, {1, 0, kBuffer, kBuffer + 4, kBuffer + 8});
    // The fill differs from the command number, so the word read after the empty sync must have
    // come from the successful one.
    std::memset(rdram + kWords, 0xEE, 8);
    // Capture surrounds the sync alone, which lets the next check compare its whole output,
    // including the lack of a line end.
    testing::internal::CaptureStdout();
    const SyncResult s = sync();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MC] Sync cmd=1 result=0");
    EXPECT_EQ(s.v0, 1);
    EXPECT_EQ(s.cmd, kCmdGetInfo);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(call(sceMcSync, {0, kWords, kWords + 4}), -1);
    EXPECT_EQ(word(kWords), static_cast<uint32_t>(kCmdGetInfo));  // nothing written by the empty sync
    // Zero addresses for both words are accepted when there is nothing to hand out.
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);

    call(sceMcGetEntSpace, {});
    call(sceMcInit, {});
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);  // Init drops the pending result
    call(sceMcGetEntSpace, {});
    const SyncResult space = sync();
    EXPECT_EQ(space.cmd, kCmdGetEntSpace);
    EXPECT_EQ(space.result, 1024);
    // These two answer directly in v0, without a sync.
    EXPECT_EQ(call(sceMcGetSlotMax, {}), 1);
    EXPECT_EQ(call(sceMcChangeThreadPriority, {}), 0);
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);  // neither of those records anything
}

// An unformatted card is still reported as type 2, but with 0 free and format 0. A port or slot
// the card does not have, such as port 2 or slot 1, gets zeros in all three words along with
// kResultNoEntry.
TEST_F(MemcardTest, GetInfoReportsFormatAndBadSlots) {
    struct Case {
        uint32_t port, slot;
        bool unformatFirst;
        uint32_t type, free, format;
        int32_t result;
    } cases[] = {
        {1, 0, false, 2, 8192, 1, 0},
        {1, 0, true, 2, 0, 0, kResultUnformatted},
        {0, 1, false, 0, 0, 0, kResultNoEntry},
        {2, 0, false, 0, 0, 0, kResultNoEntry},
    };
    for (const Case& c : cases) {
        // The only row that unformats port 1 follows the one that needs it formatted, so keep that
        // order when adding rows.
        call(sceMcInit, {});
        if (c.unformatFirst) {
            EXPECT_EQ(run(sceMcUnformat, {c.port, 0}), 0);
        }
        // Twelve bytes cover the three output words. With the fill, an expected 0 proves that the
        // handler wrote it, also when it reports an error.
        std::memset(rdram + kBuffer, 0xEE, 12);
        EXPECT_EQ(run(sceMcGetInfo, {c.port, c.slot, kBuffer, kBuffer + 4, kBuffer + 8}), c.result);
        EXPECT_EQ(word(kBuffer), c.type);
        EXPECT_EQ(word(kBuffer + 4), c.free);
        EXPECT_EQ(word(kBuffer + 8), c.format);
    }
}

// The state belongs to one port, and its refusal has a code of its own, kResultUnformatted, for
// Open, Mkdir and GetDir alike.
TEST_F(MemcardTest, UnformattedPortRefusesContentUntilFormatted) {
    call(sceMcInit, {});
    EXPECT_EQ(run(sceMcUnformat, {0, 0}), 0);
    EXPECT_EQ(open("/A", kOpenCreate | kOpenWrite), kResultUnformatted);
    EXPECT_EQ(named(sceMcMkdir, "/D"), kResultUnformatted);
    EXPECT_EQ(getDir("*", 4), kResultUnformatted);
    putString(kName, "/");
    EXPECT_EQ(run(sceMcChdir, {1, 0, kName, 0}), 0);  // port 1 is still formatted
    EXPECT_EQ(run(sceMcFormat, {0, 0}), 0);
    EXPECT_GT(open("/A", kOpenCreate | kOpenWrite), 0);
    // Slot 1 is refused here as it is in GetInfo.
    EXPECT_EQ(run(sceMcFormat, {0, 1}), kResultNoEntry);
}

// With the memory-card root pointed at a folder that holds other files, formatting the card
// keeps them; a folder the card made itself is emptied.
TEST_F(MemcardTest, FormatEmptiesOnlyAFolderTheCardMade) {
    // The files must exist before useRoot and Init, so that the card finds a folder it did not
    // make. In the opposite order the card would make the folder itself, and formatting would
    // empty it.
    const fs::path general = root / "games";
    writeHostFile(general / "valdoria.elf", "program");
    writeHostFile(general / "DATA" / "level.bin", "level");
    useRoot(general);
    call(sceMcInit, {});
    EXPECT_EQ(named(sceMcMkdir, "/SAVE"), 0);
    EXPECT_EQ(run(sceMcFormat, {0, 0}), 0);
    EXPECT_EQ(readHostFile(general / "valdoria.elf"), "program");
    EXPECT_EQ(readHostFile(general / "DATA" / "level.bin"), "level");
    // Even a folder made through the card survives: the decision is taken for the root folder as a
    // whole, not entry by entry.
    EXPECT_TRUE(fs::is_directory(general / "SAVE"));
    EXPECT_EQ(run(sceMcUnformat, {0, 0}), 0);
    EXPECT_EQ(readHostFile(general / "valdoria.elf"), "program");
    EXPECT_TRUE(fs::exists(root / "games_slot1"));  // port 1's own folder, beside it

    // Port 1's folder was made by the card: formatting it empties it, its siblings stay.
    writeHostFile(root / "games_slot1" / "SAVE" / "data", "old");
    EXPECT_EQ(run(sceMcFormat, {1, 0}), 0);
    putString(kName, "*");
    EXPECT_EQ(run(sceMcGetDir, {1, 0, kName, 0, 10, kBuffer}), 2);  // "." and ".." only
    EXPECT_FALSE(fs::exists(root / "games_slot1" / "SAVE"));
    // Formatting removes the contents and keeps the folder itself.
    EXPECT_TRUE(fs::is_directory(root / "games_slot1"));
    EXPECT_EQ(readHostFile(general / "valdoria.elf"), "program");
}

TEST_F(MemcardTest, FormatClosesOnlyThePortsOwnFiles) {
    call(sceMcInit, {});
    const int32_t fd0 = open("/A", kOpenCreate | kOpenWrite);
    putString(kName, "/B");
    // The open helper works on port 0, so port 1 needs the full call.
    const int32_t fd1 = run(sceMcOpen, {1, 0, kName, kOpenCreate | kOpenWrite});
    ASSERT_GT(fd0, 0);
    ASSERT_GT(fd1, 0);
    EXPECT_EQ(run(sceMcFormat, {0, 0}), 0);
    // Format has already closed this descriptor, so closing it again finds nothing.
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd0)}), kResultNoEntry);
    EXPECT_EQ(write(fd1, "kept"), 4);
    // The open file goes with the format, and dropping its descriptor does not write it back.
    EXPECT_FALSE(fs::exists(card() / "A"));
    EXPECT_EQ(getDir("*", 10), 2);
}

// The cursor stays within -1 and 15. Moving by 3 from 14 gives 17, cut to 15. Moving by 0x7FFFFFFF
// from 15 gives 0x8000000E, which is negative as 32 bits and so becomes -1. Both Init routines put
// it back to 0, though they return different values.
TEST_F(MemcardTest, CursorRoutinesClampAndRecordNothing) {
    struct Case {
        CardHandler handler;
        int32_t before;
        uint32_t a1;
        int32_t after;
        int64_t v0;
    } cases[] = {
        {mcSetFileSelectWindowCursol, 0, 20, 15, 0},
        {mcSetFileSelectWindowCursol, 3, static_cast<uint32_t>(-7), -1, 0},
        {mcMoveFileSelectWindowCursor, 14, 3, 15, 0},
        {mcMoveFileSelectWindowCursor, 0, static_cast<uint32_t>(-1), -1, 0},
        {mcMoveFileSelectWindowCursor, -1, 1, 0, 0},
        {mcMoveFileSelectWindowCursor, 15, 0x7FFFFFFF, -1, 0},  // the sum wraps negative
        {mcSelectFileInfoInit, 9, 0, 0, 1},
        {mcSetFileSelectWindowCursolInit, 9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The starting values in the table are in range, so the clamp leaves them as they are.
        call(mcSetFileSelectWindowCursol, {0, static_cast<uint32_t>(c.before)});
        // The 0xFFFF in a0 must have no effect: the value is taken from a1, otherwise the row with
        // -7 would end at 15.
        EXPECT_EQ(call(c.handler, {0xFFFF, c.a1}), c.v0);
        EXPECT_EQ(call(mcGetFileSelectWindowCursol, {}), c.after);
        EXPECT_EQ(snapshotMemoryCardState().cvCursor, c.after);
    }
    call(mcSetFileSelectWindowCursol, {0, static_cast<uint32_t>(-7)});
    call(mcGetFileSelectWindowCursol, {});
    // A cursor of -1 is sign-extended through the low 64 bits of v0, while the upper half is
    // cleared.
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], ~0ull);
    EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u);
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);
    EXPECT_EQ(call(mcGetIconFileCapacitySize, {}), 46072);
    EXPECT_EQ(call(mcGetSaveFileCapacitySize, {}), 2104);
    EXPECT_EQ(call(mcGetConfigCapacitySize, {}), 52);
    EXPECT_EQ(call(mceStorePwd, {}), 0);
    EXPECT_EQ(call(mcReadStartSaveFile, {}), 1);
}

TEST_F(MemcardTest, StringEndMeasuresUpTo1024Bytes) {
    putString(0x100000, "SAVE");
    // The answer is the address of the string's zero byte: four characters from 0x100000 give
    // 0x100004.
    EXPECT_EQ(call(mcGetStringEnd, {0x00100000}), 0x00100004);
    // No zero byte lies within the first 1024 bytes, so the scan gives up there and returns the
    // start plus 1024.
    std::memset(rdram + 0x200000, 'x', 2000);
    EXPECT_EQ(call(mcGetStringEnd, {0x00200000}), 0x00200000 + 1024);
    EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u);
    rdram[0x100000] = 0;  // an empty string, through the cached segment
    // The returned address keeps the segment bits it was given, and is sign-extended because its
    // top bit is set.
    EXPECT_EQ(static_cast<uint64_t>(call(mcGetStringEnd, {0x80100000})), 0xFFFFFFFF80100000ull);
    EXPECT_EQ(call(mcGetStringEnd, {0}), 0);
}

TEST(MemcardNames, EveryCardHandlerResolvesByName) {
// The handler list applies this macro to each of its names, which pairs the name as text with the
// function itself.
#define GVR_CARD_NAME(name) {#name, ps2_stubs::name},
    const std::pair<std::string_view, CardHandler> handlers[] = {GVR_MEMCARD_STUBS(GVR_CARD_NAME)};
#undef GVR_CARD_NAME
    // Adding a handler to the list or removing one has to be matched here.
    EXPECT_EQ(std::size(handlers), 64u);
    for (const auto& [name, handler] : handlers) {
        EXPECT_EQ(resolveOverrideHandler(name), handler) << name;
        // A leading underscore resolves to the same handler.
        EXPECT_EQ(resolveOverrideHandler("_" + std::string(name)), handler) << name;
    }
}

// The IOP's card server runs the same handlers; its result is its own, and the game's pending
// result still reaches the game's next sceMcSync.
TEST_F(MemcardTest, IopCardCallsConsumeTheirOwnResult) {
    // The runtime has its own RAM, so names and data for the adapter go to iopRam and not to the
    // fixture's rdram. The card state is shared: what the adapter makes appears under card().
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    PS2IopHostAdapter adapter(&runtime);
    uint8_t* iopRam = runtime.memory.getRDRAM();
    // Eight bytes take in the terminating zero, as do the ten for "/IOPDIR/F" below.
    std::memcpy(iopRam + kName, "/IOPDIR", 8);
    EXPECT_EQ(adapter.callMemoryCard(0, {}), 0);
    EXPECT_EQ(adapter.callMemoryCard(14, {0, 0, kName, 0, 0}), 0);
    EXPECT_TRUE(fs::is_directory(card() / "IOPDIR"));
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);  // the IOP's result is not the game's
    call(sceMcGetEntSpace, {});  // the game's command, not yet synced
    EXPECT_EQ(adapter.callMemoryCard(1, {0, 3, 0, 0, 0}), kResultNoEntry);
    std::memcpy(iopRam + kName, "/IOPDIR/F", 10);
    // Function 2 opens, 6 writes and 3 closes. Each answer comes back as the return value, with no
    // sync in between.
    const int32_t fd = adapter.callMemoryCard(2, {0, 0, kName, kOpenCreate | kOpenWrite, 0});
    EXPECT_GT(fd, 0);
    std::memcpy(iopRam + kBuffer, "iop", 3);
    EXPECT_EQ(adapter.callMemoryCard(6, {static_cast<uint32_t>(fd), kBuffer, 3, 0, 0}), 3);
    EXPECT_EQ(adapter.callMemoryCard(3, {static_cast<uint32_t>(fd), 0, 0, 0, 0}), 0);
    EXPECT_EQ(readHostFile(card() / "IOPDIR" / "F"), "iop");
    EXPECT_EQ(adapter.callMemoryCard(15, {}), -4);
    // The adapter calls made since the game's command have neither replaced its pending result nor
    // used it up.
    const SyncResult s = sync();
    EXPECT_EQ(s.v0, 1);
    EXPECT_EQ(s.cmd, kCmdGetEntSpace);
    EXPECT_EQ(s.result, 1024);
    EXPECT_EQ(call(sceMcSync, {0, 0, 0}), -1);
}

TEST_F(MemcardTest, SnapshotListsPortsAndOpenFilesByDescriptor) {
    call(sceMcInit, {});
    // Descriptors are numbered across both ports: this open gets 1, the one on port 1 gets 2, and
    // 3 is next. /B comes first in the snapshot although /A sorts before it by name.
    open("/B", kOpenCreate | kOpenWrite);
    putString(kName, "/A");
    run(sceMcOpen, {1, 0, kName, kOpenCreate | kOpenWrite});
    putString(kName, "/");
    run(sceMcChdir, {1, 0, kName, 0});
    const McSnapshot snap = snapshotMemoryCardState();
    EXPECT_EQ(snap.nextFd, 3);
    EXPECT_EQ(snap.lastCmd, kCmdChdir);
    // An assertion, because the checks below index the list.
    ASSERT_EQ(snap.openFiles.size(), 2u);
    EXPECT_EQ(snap.openFiles[0].fd, 1);
    EXPECT_EQ(snap.openFiles[0].hostPath, card() / "B");
    EXPECT_EQ(snap.openFiles[1].port, 1);
    EXPECT_EQ(snap.ports[1].hostRoot, root / "mc1");
    EXPECT_TRUE(snap.ports[0].formatted);
    EXPECT_EQ(snap.ports[0].currentDir, "/");
}

}  // namespace
