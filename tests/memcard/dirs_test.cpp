// Card folders and names: wildcards, listing order and entries, and what Mkdir, Chdir, GetDir,
// Delete, Rename and SetFileInfo record.
#include <ctime>

#include "memcard_fixture.h"

using namespace memcard::detail;
using namespace ps2_stubs;

namespace {

// A star stands for any run of bytes, including none, and a question mark for exactly one; case
// counts. "ABCBC" against "A*BC" needs a second try: the first BC leaves two bytes over, so the
// star has to grow to take "BC" and match the last pair.
TEST(MemcardWildcards, PatternsMatchByteByByte) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"A.BIN", "*.BIN", true},  {"a.bin", "*.BIN", false}, {"A", "?", true},         {"AB", "?", false},
        {"", "?", false},          {"", "*", true},           {"", "", true},           {"A", "", false},
        {"AxxBC", "A*B*C", true},  {"AxxBCx", "A*B*C", false}, {"ABCBC", "A*BC", true}, {"SAVE01", "SAVE*", true},
        {"SAV", "SAVE*", false},   {"a*b", "a*b", true},      {"abc", "a**c", true},    {"abc", "*?*", true},
        {"..", "*", true},         {".", "?", true},          {"..", "?", false},       {"xSAVE", "SAVE*", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matchMcWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// Letters compare as lower case, which the underscore rows pin down: "_" is 0x5F, below "a" at
// 0x61 and "z" at 0x7A. Folding to upper case would reverse both rows. Names that differ only in
// case are not less than one another, as a sort needs.
TEST(MemcardEntries, OrderIgnoresCaseAndPutsPrefixesFirst) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"A.DAT", "b.dat", true}, {"b.dat", "c", true}, {"B", "a", false}, {"ab", "ABC", true},
        {"ABC", "ab", false},     {"a", "A", false},    {"_", "a", true},  {"Z", "_", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mcDirEntryOrder(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(MemcardEntries, EntryLayout) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, while the entry stores the full year and
    // months from 1. Month 2 here is therefore expected as 3 below.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 9;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 30;
    // With -1, mktime works out daylight saving itself. The entry holds local time, so the
    // expected hour does not depend on the machine's time zone.
    when.tm_isdst = -1;
    const std::time_t t = std::mktime(&when);
    const McDirEntry file = fillMcDirEntry(std::string(40, 'N'), false, 0x12345, t);
    // The one time passed in fills two stamps of the same 8-byte layout, at offsets 0 and 8.
    for (int at : {0, 8}) {
        EXPECT_EQ(file[at], 0);
        EXPECT_EQ(file[at + 1], 30);
        EXPECT_EQ(file[at + 2], 45);
        EXPECT_EQ(file[at + 3], 13);
        EXPECT_EQ(file[at + 4], 9);
        EXPECT_EQ(file[at + 5], 3);
        // Numbers wider than a byte are stored low byte first.
        EXPECT_EQ(file[at + 6] | file[at + 7] << 8, 2024);
    }
    EXPECT_EQ(file[16] | file[17] << 8 | file[18] << 16 | file[19] << 24, 0x12345);
    EXPECT_EQ(file[20] | file[21] << 8, kAttrFile);
    // The name field runs from 32 to 63, the end of the 64-byte entry. A name of 40 characters is
    // cut to 31 so that the last byte stays zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[32])), std::string(31, 'N'));
    EXPECT_EQ(file[63], 0);
    const McDirEntry folder = fillMcDirEntry("SAVE", true, 99, t);
    EXPECT_EQ(folder[16], 0);  // no size for a folder
    EXPECT_EQ(folder[20] | folder[21] << 8, kAttrFolder);
}

TEST_F(MemcardTest, FreshCardListsItsDotEntries) {
    call(sceMcInit, {});
    // Room for four entries is filled, so that writing beyond the two expected would show.
    std::memset(rdram + kBuffer, 0xEE, 4 * 64);
    EXPECT_EQ(getDir("*", 10), 2);
    EXPECT_EQ(entryName(0), ".");
    EXPECT_EQ(entryName(1), "..");
    EXPECT_EQ(entryWord(0, 20) & 0xFFFF, kAttrFolder);
    EXPECT_EQ(entryWord(1, 16), 0u);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year is the upper half of this word: bytes 14 and 15, the end of the stamp that starts
    // at 8.
    EXPECT_EQ(entryWord(0, 12) >> 16, static_cast<uint32_t>(local.tm_year + 1900));
    EXPECT_EQ(rdram[kBuffer + 128], 0xEE);  // nothing past the two entries

    // Filled again because the listing above left ".." in the second place.
    std::memset(rdram + kBuffer, 0xEE, 4 * 64);
    EXPECT_EQ(getDir("*", 1), 1);
    EXPECT_EQ(rdram[kBuffer + 64], 0xEE);
    // A limit of 0 or less lists nothing and is not an error.
    EXPECT_EQ(getDir("*", 0), 0);
    EXPECT_EQ(getDir("*", -3), 0);
    EXPECT_EQ(getDir("*", 10, 0), 2);  // no table: counted, nothing written
    // Bit 30 set: the table is at the start of RAM.
    EXPECT_EQ(getDir("*", 10, 0x40000000), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + 64 + 32)), "..");
}

// The files are put straight into the host folder, and the listing picks them up without the card
// having made them.
TEST_F(MemcardTest, GetDirNamesFoldersFilesAndPatterns) {
    call(sceMcInit, {});
    writeHostFile(card() / "SAVE" / "DATA.BIN", std::string(300, 'd'));
    writeHostFile(card() / "SAVE" / "b.dat", "b");
    writeHostFile(card() / "SAVE" / "A.DAT", "a");
    writeHostFile(card() / "SAVE" / "c", "c");
    writeHostFile(card() / "SAVE2" / "x", "x");
    writeHostFile(card() / "OTHER", "o");
    writeHostFile(card() / "SAVE" / ".gvr-tmp-1-1", "a crash's leftover");

    // The last part of the name is a pattern tried on the entries of the folder before it. The dot
    // entries appear when they match it too, as they do for "*".
    EXPECT_EQ(getDir("/SAVE*", 10), 2);  // no dot entries for this pattern
    EXPECT_EQ(entryName(0), "SAVE");
    EXPECT_EQ(entryName(1), "SAVE2");

    // A plain folder name lists what is inside: two dot entries and four files. The leftover
    // temporary file is not counted.
    EXPECT_EQ(getDir("SAVE", 10), 6);
    // Sorting ignores case, so b.dat falls between A.DAT and c. In byte order it would come after
    // DATA.BIN.
    const char* order[] = {".", "..", "A.DAT", "b.dat", "c", "DATA.BIN"};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(entryName(i), order[i]);
    EXPECT_EQ(entryWord(5, 16), 300u);
    EXPECT_EQ(entryWord(5, 20) & 0xFFFF, kAttrFile);

    EXPECT_EQ(getDir("SAVE/DATA.BIN", 10), 1);
    EXPECT_EQ(entryName(0), "DATA.BIN");
    // Matching does respect case, unlike the sorting, so b.dat is left out.
    EXPECT_EQ(getDir("SAVE/*.DAT", 10), 1);
    // For ".." the question mark takes the first dot, the pattern's dot takes the second and the
    // star takes nothing. "." is too short to match.
    EXPECT_EQ(getDir("SAVE/?.*", 10), 3);  // "..", "A.DAT" and "b.dat"
    // A name not found in an existing folder is an empty listing, whereas a folder that does not
    // exist is an error.
    EXPECT_EQ(getDir("SAVE/MISSING", 10), 0);
    EXPECT_EQ(getDir("/NOPE/*", 10), kResultNoEntry);
    EXPECT_EQ(getDir("/C:/*", 10), kResultNoEntry);

    putString(kName2, "SAVE");
    run(sceMcChdir, {0, 0, kName2, 0});
    EXPECT_EQ(getDir("", 10), 6);  // an empty name lists the current directory
}

TEST_F(MemcardTest, GetDirWritesOnlyWholeEntriesInsideGuestMemory) {
    call(sceMcInit, {});
    // A guard in the last byte of RAM. After one 64-byte entry 36 of the 100 bytes are left, and a
    // second entry cut to fit would overwrite it. The count returned covers the entries written,
    // not the two that match.
    rdram[0x1FFFFFF] = 0x5A;
    // 100 bytes before the end of RAM hold one entry.
    EXPECT_EQ(getDir("*", 10, 0x01FFFF9C), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + 0x01FFFF9C + 32)), ".");
    EXPECT_EQ(rdram[0x1FFFFFF], 0x5A);
}

TEST_F(MemcardTest, ChdirMovesAndAnswersTheDirectory) {
    call(sceMcInit, {});
    named(sceMcMkdir, "/SAVE");
    writeHostFile(card() / "FILE", "f");
    // Rows run in order, each starting from the directory the one before left. The answer is the
    // directory in force after the command, so a failed change reports the unchanged one: "/FILE"
    // is refused and "/" comes back. A port that does not exist answers "/".
    struct Case {
        uint32_t port;
        const char* dir;
        int32_t result;
        const char* answer;
    } cases[] = {
        {0, "SAVE", 0, "/SAVE"},
        {0, "", 0, "/SAVE"},
        {0, "..", 0, "/"},
        {0, "/FILE", kResultNoEntry, "/"},
        {0, "/SAVE", 0, "/SAVE"},
        {0, "/MISSING", kResultNoEntry, "/SAVE"},
        {3, "/", kResultNoEntry, "/"},
    };
    for (const Case& c : cases) {
        putString(kName, c.dir);
        // The fill has no zero byte, so the comparison below also proves that the answer was
        // terminated.
        std::memset(rdram + kBuffer, 'x', 16);
        EXPECT_EQ(run(sceMcChdir, {c.port, 0, kName, kBuffer}), c.result) << c.dir;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kBuffer)), c.answer) << c.dir;
    }
    // Neither the failed change nor the call for port 3 moved port 0.
    EXPECT_EQ(snapshotMemoryCardState().ports[0].currentDir, "/SAVE");
    // The answer is cut at the end of guest memory, with its zero byte.
    putString(kName, "/");
    EXPECT_EQ(run(sceMcChdir, {0, 0, kName, 0x01FFFFFF}), 0);
    // A single byte is left, so the slash gives way to the zero, and the command still succeeds.
    EXPECT_EQ(rdram[0x1FFFFFF], 0);
}

TEST_F(MemcardTest, MkdirDeleteAndSetFileInfoResults) {
    call(sceMcInit, {});
    writeHostFile(card() / "FILE", "f");
    writeHostFile(card() / "FULL" / "inside", "i");
    // The rows share one card and depend on their order. A second Mkdir of a folder succeeds, but
    // a file of that name refuses it. SetFileInfo finds no /FILE because the row before has
    // deleted it.
    struct Case {
        CardHandler handler;
        const char* name;
        int32_t result;
    } cases[] = {
        {sceMcMkdir, "/SAVE", 0},
        {sceMcMkdir, "/SAVE", 0},
        {sceMcMkdir, "/FILE", kResultRefused},
        {sceMcMkdir, "/A/B", kResultNoEntry},
        {sceMcDelete, "/", kResultNoEntry},
        {sceMcDelete, "/FULL", kResultNotEmpty},
        {sceMcDelete, "/MISSING", kResultNoEntry},
        {sceMcDelete, "/SAVE", 0},
        {sceMcDelete, "/FILE", 0},
        {sceMcSetFileInfo, "/FULL/inside", 0},
        {sceMcSetFileInfo, "/FILE", kResultNoEntry},
    };
    for (const Case& c : cases) EXPECT_EQ(named(c.handler, c.name), c.result) << c.name;
    EXPECT_FALSE(fs::exists(card() / "SAVE"));
    EXPECT_FALSE(fs::exists(card() / "FILE"));
    // The refused delete of the folder left its contents alone.
    EXPECT_EQ(readHostFile(card() / "FULL" / "inside"), "i");
}

TEST_F(MemcardTest, RenameNeverReplacesAnExistingSave) {
    call(sceMcInit, {});
    writeHostFile(card() / "SAVE" / "A", "first save");
    writeHostFile(card() / "SAVE" / "B", "second save");
    writeHostFile(card() / "OTHER" / "A", "other");
    putString(kName, "SAVE");
    run(sceMcChdir, {0, 0, kName, 0});
    // Both names must be in guest memory at the time of the call, so each has its own buffer.
    auto rename = [&](const char* from, const char* to) {
        putString(kName, from);
        putString(kName2, to);
        return run(sceMcRename, {0, 0, kName, kName2});
    };
    EXPECT_EQ(rename("A", "B"), kResultRefused);
    EXPECT_EQ(rename("/OTHER", "/SAVE"), kResultRefused);
    // The card's root counts as an existing target, and as a source it cannot be renamed at all.
    EXPECT_EQ(rename("A", "/"), kResultRefused);
    EXPECT_EQ(rename("/", "/X"), kResultNoEntry);
    // Reading both sides shows that a refused rename changed neither the source nor the target.
    EXPECT_EQ(readHostFile(card() / "SAVE" / "A"), "first save");
    EXPECT_EQ(readHostFile(card() / "SAVE" / "B"), "second save");
    EXPECT_EQ(readHostFile(card() / "OTHER" / "A"), "other");

    EXPECT_EQ(rename("A", "C"), 0);  // relative to the current directory, not to the old name
    EXPECT_EQ(readHostFile(card() / "SAVE" / "C"), "first save");
    // The target's folder has to exist already; Rename does not make it.
    EXPECT_EQ(rename("C", "/NOPE/C"), kResultNoEntry);
    EXPECT_EQ(rename("MISSING", "D"), kResultNoEntry);
    // From /SAVE this name means /C, so a rename can also move a file between folders.
    EXPECT_EQ(rename("C", "../C"), 0);
    EXPECT_EQ(readHostFile(card() / "C"), "first save");
}

}  // namespace
