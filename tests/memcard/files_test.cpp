// Card files: the mode table, what each flag combination does on the host, descriptors, open
// errors, reads, writes and seeks inside guest memory and the card's size.
#include "memcard_fixture.h"

using namespace memcard::detail;
using namespace ps2_stubs;

namespace {

TEST(MemcardModes, FlagsChooseTheHostMode) {
    struct Case {
        int32_t flags;
        bool exists;
        const char* mode;
    } cases[] = {
        {0x0001, true, "rb"},    {0x0001, false, "rb"},   {0x0101, true, "rb"},    {0x0201, false, "rb"},
        {0x0003, true, "r+b"},   {0x0203, true, "r+b"},   {0x0203, false, "w+b"},  {0x0403, true, "w+b"},
        {0x0103, true, "a+b"},   {0x0103, false, "w+b"},  {0x0002, true, "r+b"},   {0x0202, true, "r+b"},
        {0x0202, false, "wb"},   {0x0402, true, "wb"},    {0x0102, true, "ab"},    {0x0102, false, "wb"},
        {0x0200, false, "w+b"},  {0x0200, true, "rb"},    {0x0000, false, "rb"},   {0x0600, false, "w+b"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(mcOpenModeFor(c.flags, c.exists), c.mode) << std::hex << c.flags << " exists=" << c.exists;
}

TEST_F(MemcardTest, FlagsActOnTheHostFile) {
    call(sceMcInit, {});
    // Create with no access bits makes the file.
    EXPECT_GT(open("/NEW", 0x0200), 0);
    EXPECT_TRUE(fs::is_regular_file(card() / "NEW"));
    // Read with create on a missing file opens nothing and makes nothing.
    EXPECT_EQ(open("/NONE", 0x0201), kResultNoEntry);
    EXPECT_FALSE(fs::exists(card() / "NONE"));
    // Write with create on an existing file keeps its length and overwrites its start.
    writeHostFile(card() / "OLD", std::string(100, 'o'));
    const int32_t fd = open("/OLD", 0x0202);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(write(fd, "0123456789"), 10);
    EXPECT_EQ(run(sceMcFlush, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_EQ(readHostFile(card() / "OLD"), "0123456789" + std::string(90, 'o'));
    // Read with append reads, and cannot write.
    const int32_t ro = open("/OLD", 0x0101);
    EXPECT_EQ(read(ro, 4), "0123");
    EXPECT_EQ(write(ro, "x"), kResultRefused);
    // Append writes land at the end, wherever the position is.
    const int32_t ap = open("/OLD", 0x0103);
    EXPECT_EQ(run(sceMcSeek, {static_cast<uint32_t>(ap), 0, 0}), 0);
    EXPECT_EQ(write(ap, "END"), 3);
    EXPECT_EQ(run(sceMcFlush, {static_cast<uint32_t>(ap)}), 0);
    EXPECT_EQ(readHostFile(card() / "OLD").size(), 103u);
    EXPECT_EQ(readHostFile(card() / "OLD").substr(100), "END");
    // Write-only with append cannot read.
    const int32_t wo = open("/OLD", 0x0102);
    EXPECT_EQ(read(wo, 4), "<-5>");
}

// A save reaches the disk whole, when its last descriptor is closed or it is flushed: a
// truncating open and the writes after it change nothing on disk before then, so a crash in the
// middle of a save keeps the old one. The descriptors on one file share its contents.
TEST_F(MemcardTest, SaveReachesTheDiskWhenItsLastDescriptorCloses) {
    call(sceMcInit, {});
    writeHostFile(card() / "SAVE", "the old save");
    const int32_t fd = open("/SAVE", kOpenCreate | kOpenTruncate | kOpenWrite | kOpenRead);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(read(fd, 20), "");
    EXPECT_EQ(write(fd, "new "), 4);
    EXPECT_EQ(write(fd, "save"), 4);
    EXPECT_EQ(readHostFile(card() / "SAVE"), "the old save");
    // A second descriptor sees the first one's writes, and its writes are seen in turn.
    const int32_t other = open("/SAVE", kOpenRead | kOpenWrite);
    ASSERT_GT(other, 0);
    EXPECT_EQ(read(other, 20), "new save");
    EXPECT_EQ(write(other, "!"), 1);
    EXPECT_EQ(run(sceMcSeek, {static_cast<uint32_t>(fd), 0, 0}), 0);
    EXPECT_EQ(read(fd, 20), "new save!");
    EXPECT_EQ(getDir("/SAVE", 1), 1);
    EXPECT_EQ(entryWord(0, 16), 9u);  // listed with the size its descriptors see
    // Closing one descriptor leaves the disk alone; the last one writes the save.
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_EQ(readHostFile(card() / "SAVE"), "the old save");
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(other)}), 0);
    EXPECT_EQ(readHostFile(card() / "SAVE"), "new save!");
    // A truncating open closed without writing leaves the file empty.
    const int32_t fd2 = open("/SAVE", kOpenTruncate | kOpenWrite);
    EXPECT_EQ(readHostFile(card() / "SAVE"), "new save!");
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd2)}), 0);
    EXPECT_EQ(readHostFile(card() / "SAVE"), "");
    // sceMcInit closes what is open, and what was written reaches the disk.
    const int32_t fd3 = open("/SAVE", kOpenWrite);
    EXPECT_EQ(write(fd3, "kept"), 4);
    call(sceMcInit, {});
    EXPECT_EQ(readHostFile(card() / "SAVE"), "kept");
}

// A save written in 192 pieces of 1 KiB: no piece replaces the host file, which gets the whole
// save once, at the close.
TEST_F(MemcardTest, SaveInManyWritesReachesTheDiskOnce) {
    call(sceMcInit, {});
    const int32_t fd = open("/BIG", kOpenCreate | kOpenWrite);
    const fs::file_time_type created = fs::last_write_time(card() / "BIG");
    std::string save;
    for (int i = 0; i < 192; ++i) {
        const std::string piece(1024, static_cast<char>('a' + i % 26));
        ASSERT_EQ(write(fd, piece), 1024);
        save += piece;
    }
    EXPECT_EQ(fs::file_size(card() / "BIG"), 0u);
    EXPECT_EQ(fs::last_write_time(card() / "BIG"), created);
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_EQ(readHostFile(card() / "BIG"), save);
}

TEST_F(MemcardTest, DescriptorsCountUpAndStopAt32) {
    call(sceMcInit, {});
    EXPECT_EQ(open("/F0", kOpenCreate | kOpenWrite), 1);
    EXPECT_EQ(run(sceMcClose, {1}), 0);
    EXPECT_EQ(open("/F0", kOpenRead), 2);
    for (int i = 1; i < 32; ++i) EXPECT_GT(open("/F" + std::to_string(i), kOpenCreate | kOpenWrite), 0);
    EXPECT_EQ(open("/F32", kOpenCreate | kOpenWrite), kResultNoDescriptor);
    EXPECT_TRUE(fs::exists(card() / "F32"));  // a file the open created stays
    EXPECT_EQ(snapshotMemoryCardState().openFiles.size(), 32u);
    call(sceMcInit, {});
    EXPECT_TRUE(snapshotMemoryCardState().openFiles.empty());
    EXPECT_EQ(open("/F0", kOpenRead), 1);
}

TEST_F(MemcardTest, OpenRefusesWhatIsNotAFileItMayOpen) {
    // Before anything made the card folder, no file can be created in it.
    EXPECT_EQ(open("/FILE", kOpenCreate | kOpenWrite), kResultNoEntry);
    call(sceMcInit, {});
    EXPECT_EQ(named(sceMcMkdir, "/DIR"), 0);
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t result;
    } cases[] = {
        {"/", kOpenRead, kResultRefused},
        {"/DIR", kOpenRead, kResultRefused},
        {"/DIR", kOpenCreate | kOpenWrite, kResultRefused},
        {"/MISSING", kOpenRead, kResultNoEntry},
        {"/NOSUCH/FILE", kOpenCreate | kOpenWrite, kResultNoEntry},
        {"/C:/x", kOpenCreate | kOpenWrite, kResultNoEntry},
    };
    for (const Case& c : cases) EXPECT_EQ(open(c.name, c.flags), c.result) << c.name;
    EXPECT_EQ(run(sceMcOpen, {2, 0, kName, kOpenRead}), kResultNoEntry);
    EXPECT_EQ(run(sceMcOpen, {0, 1, kName, kOpenRead}), kResultNoEntry);
    EXPECT_TRUE(snapshotMemoryCardState().openFiles.empty());
}

TEST_F(MemcardTest, ReadWriteAndSeekFollowThePosition) {
    call(sceMcInit, {});
    const int32_t fd = open("/DATA", kOpenCreate | kOpenRead | kOpenWrite);
    const uint32_t f = static_cast<uint32_t>(fd);
    EXPECT_EQ(write(fd, "abcdefgh"), 8);
    EXPECT_EQ(read(fd, 4), "");  // at the end
    EXPECT_EQ(run(sceMcSeek, {f, 0, 2}), 8);
    EXPECT_EQ(run(sceMcSeek, {f, 2, 5}), 2);  // any other origin counts from the start
    EXPECT_EQ(read(fd, 3), "cde");
    EXPECT_EQ(run(sceMcSeek, {f, static_cast<uint32_t>(-1), 1}), 4);
    EXPECT_EQ(read(fd, 100), "efgh");
    EXPECT_EQ(run(sceMcSeek, {f, static_cast<uint32_t>(-9), 2}), kResultRefused);
    EXPECT_EQ(run(sceMcSeek, {f, 10, 0}), 10);
    EXPECT_EQ(write(fd, "Z"), 1);  // past the end: the gap reads as zeros
    EXPECT_EQ(run(sceMcFlush, {f}), 0);
    EXPECT_EQ(readHostFile(card() / "DATA"), std::string("abcdefgh\0\0Z", 11));
    // Sizes of 0 or less record 0 even for a descriptor that is not open.
    EXPECT_EQ(run(sceMcRead, {77, kBuffer, 0}), 0);
    EXPECT_EQ(run(sceMcWrite, {77, kBuffer, static_cast<uint32_t>(-5)}), 0);
    EXPECT_EQ(run(sceMcRead, {77, kBuffer, 4}), kResultNoEntry);
    EXPECT_EQ(run(sceMcSeek, {77, 0, 0}), kResultNoEntry);
    EXPECT_EQ(run(sceMcFlush, {77}), kResultNoEntry);
    EXPECT_EQ(run(sceMcClose, {77}), kResultNoEntry);
    // A buffer address with bit 30 set is the start of RAM.
    std::memcpy(rdram, "WXYZ", 4);
    EXPECT_EQ(run(sceMcSeek, {f, 0, 0}), 0);
    EXPECT_EQ(run(sceMcWrite, {f, 0x40000000, 4}), 4);
    EXPECT_EQ(run(sceMcSeek, {f, 0, 0}), 0);
    EXPECT_EQ(run(sceMcRead, {f, kBuffer, 4}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kBuffer), 4), "WXYZ");
}

TEST_F(MemcardTest, TransfersStayInsideGuestMemoryAndTheCard) {
    call(sceMcInit, {});
    const int32_t fd = open("/BIG", kOpenCreate | kOpenRead | kOpenWrite);
    const uint32_t f = static_cast<uint32_t>(fd);
    // 100 bytes asked from 16 bytes before the end of RAM: 16 move.
    std::memset(rdram + 0x1FFFFF0, 'r', 16);
    EXPECT_EQ(run(sceMcWrite, {f, 0x01FFFFF0, 100}), 16);
    EXPECT_EQ(run(sceMcSeek, {f, 0, 0}), 0);
    std::memset(rdram + 0x1FFFFF0, 0, 16);
    EXPECT_EQ(run(sceMcRead, {f, 0x81FFFFF8, 100}), 8);
    EXPECT_EQ(rdram[0x1FFFFFF], 'r');
    // The file cannot grow beyond the card's 8 MB.
    EXPECT_EQ(run(sceMcSeek, {f, 8 * 1024 * 1024 - 2, 0}), 8 * 1024 * 1024 - 2);
    EXPECT_EQ(write(fd, "abc"), kResultRefused);
    EXPECT_EQ(write(fd, "ab"), 2);
    EXPECT_EQ(run(sceMcClose, {f}), 0);
    EXPECT_EQ(fs::file_size(card() / "BIG"), 8u * 1024 * 1024);
}

TEST_F(MemcardTest, DeletedOrRenamedOpenFilesAreFollowedNotRecreated) {
    call(sceMcInit, {});
    const int32_t gone = open("/GONE", kOpenCreate | kOpenWrite);
    EXPECT_EQ(named(sceMcDelete, "/GONE"), 0);
    EXPECT_EQ(write(gone, "late"), 4);
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(gone)}), 0);
    EXPECT_FALSE(fs::exists(card() / "GONE"));

    EXPECT_EQ(named(sceMcMkdir, "/DIR"), 0);
    const int32_t moved = open("/DIR/F", kOpenCreate | kOpenWrite);
    putString(kName, "/DIR");
    putString(kName2, "/DIR2");
    EXPECT_EQ(run(sceMcRename, {0, 0, kName, kName2}), 0);
    EXPECT_EQ(write(moved, "here"), 4);
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(moved)}), 0);
    EXPECT_EQ(readHostFile(card() / "DIR2" / "F"), "here");
    EXPECT_FALSE(fs::exists(card() / "DIR"));
}

// A save the host refuses to take is reported by the flush (-5) or the close (-4); until the
// close its contents stay in memory, so a later flush can still write them.
TEST_F(MemcardTest, RefusedCommitIsReportedAndKeepsTheContents) {
    call(sceMcInit, {});
    EXPECT_EQ(named(sceMcMkdir, "/DIR"), 0);
    const int32_t fd = open("/DIR/F", kOpenCreate | kOpenRead | kOpenWrite);
    const uint32_t f = static_cast<uint32_t>(fd);
    EXPECT_EQ(write(fd, "abc"), 3);
    fs::remove_all(card() / "DIR");  // the folder vanishes behind the card's back
    EXPECT_EQ(run(sceMcSeek, {f, 1, 0}), 1);
    EXPECT_EQ(write(fd, "XYZW"), 4);
    EXPECT_EQ(run(sceMcFlush, {f}), kResultRefused);
    EXPECT_EQ(run(sceMcSeek, {f, 0, 0}), 0);
    EXPECT_EQ(read(fd, 10), "aXYZW");
    fs::create_directories(card() / "DIR");
    EXPECT_EQ(run(sceMcFlush, {f}), 0);
    EXPECT_EQ(readHostFile(card() / "DIR" / "F"), "aXYZW");
    fs::remove_all(card() / "DIR");
    EXPECT_EQ(write(fd, "!"), 1);
    EXPECT_EQ(run(sceMcClose, {f}), kResultNoEntry);
    EXPECT_EQ(run(sceMcClose, {f}), kResultNoEntry);  // closed all the same
}

TEST_F(MemcardTest, SymlinkedSaveIsWrittenWhereItPoints) {
    call(sceMcInit, {});
    writeHostFile(root / "elsewhere" / "save.bin", "old");
    fs::create_symlink(root / "elsewhere" / "save.bin", card() / "LINKED");
    const int32_t fd = open("/LINKED", kOpenWrite | kOpenTruncate);
    EXPECT_EQ(write(fd, "new"), 3);
    EXPECT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_TRUE(fs::is_symlink(card() / "LINKED"));
    EXPECT_EQ(readHostFile(root / "elsewhere" / "save.bin"), "new");
}

}  // namespace
