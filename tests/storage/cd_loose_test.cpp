// Loose disc files under the CD root, their pseudo LBNs and the CD snapshot.
#include <gtest/gtest.h>

#include <thread>

#include "disc_fixture.h"
#include "storage/cd_calls.h"
#include "storage/cd_loose_files.h"

namespace {

using namespace disc_test;

// Gives each test an empty CD root inside the fixture's folder and a search call that works
// through emulated memory, as a game would make it.
class Loose : public DiscTest {
protected:
    fs::path root;
    void SetUp() override {
        // The base set-up runs first because root is placed under its folder.
        DiscTest::SetUp();
        root = dir.path / "cdroot";
        fs::create_directories(root);
    }
    // sceCdSearchFile of name, record at 0x1000.
    int32_t search(const std::string& name) {
        putString(0x2000, name);
        // The fill makes an untouched record recognisable: its words then read 0xAAAAAAAA.
        std::memset(ram + 0x1000, 0xAA, 32);
        args(0x1000, 0x2000);
        ps2_stubs::sceCdSearchFile(ram, &ctx, nullptr);
        return v0();
    }
    // The name field starts 8 bytes into the record and is 16 bytes long; c_str() cuts the text at
    // the first NUL.
    std::string recordName() const { return std::string(reinterpret_cast<const char*>(ram + 0x1008), 16).c_str(); }
};

// Each file takes its sectors and one spare LBN, counted from kFirstPseudoLbn: file.bin has 0 with
// spare 1, FOUR.BIN has 2 and 3 with spare 4, EMPTY has 5 with spare 6, so the next free one is 7.
TEST_F(Loose, SpellingsShareOneEntryAndFilesGetSeparateRanges) {
    writeFile(root / "data" / "file.bin", "x");
    writeFile(root / "FOUR.BIN", patterned(4096, 6));
    writeFile(root / "EMPTY", "");
    testing::internal::CaptureStdout();
    struct Case {
        const char* name;
        const char* recordName;
    } spellings[] = {{"cdrom0:\\DATA\\FILE.BIN;1", "FILE.BIN"}, {"CDROM:/DATA/FILE.BIN", "FILE.BIN"},
                     {"data/file.bin", "file.bin"}};
    for (const Case& c : spellings) {
        ASSERT_EQ(search(c.name), 1) << c.name;
        EXPECT_EQ(word(0x1000), kFirstPseudoLbn) << c.name;
        EXPECT_EQ(word(0x1004), 1u);
        // The record repeats the name as it was asked for, without folder and version, and not as
        // it is spelled on disk.
        EXPECT_EQ(recordName(), c.recordName);
        // The last byte of the name field, which must stay NUL.
        EXPECT_EQ(ram[0x1017], 0);
    }
    ASSERT_EQ(search("FOUR.BIN"), 1);
    EXPECT_EQ(word(0x1000), kFirstPseudoLbn + 2);  // one sector and one spare LBN
    ASSERT_EQ(search("EMPTY"), 1);
    EXPECT_EQ(word(0x1000), kFirstPseudoLbn + 5);  // FOUR.BIN spans two sectors
    EXPECT_EQ(nextPseudoLbn(), kFirstPseudoLbn + 7);  // an empty file takes one sector too
    // Three spellings of file.bin made one entry, next to FOUR.BIN and EMPTY.
    EXPECT_EQ(mappedCdFileRegistry().size(), 3u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[sceCdSearchFile:ok] path=\"FOUR.BIN\" lsn=0x100002 size=0x1000 sectors=0x2"), std::string::npos);

    // The sectors read back from the file, zero past its end; the stream ends with it.
    std::memset(ram + 0x100000, 0xEE, 3 * 2048);
    args(kFirstPseudoLbn + 3, 2, 0x100000);  // the file's last sector and one more
    ps2_stubs::sceCdRead(ram, &ctx, nullptr);
    ASSERT_EQ(v0(), 1);
    EXPECT_EQ(std::memcmp(ram + 0x100000, patterned(4096, 6).data() + 2048, 2048), 0);
    // The first and last byte of the sector past the file's end; both held 0xEE before the read.
    EXPECT_EQ(ram[0x100000 + 2048], 0);
    EXPECT_EQ(ram[0x100000 + 4095], 0);
    // The end is still that of EMPTY, the file searched last, although the read was from FOUR.BIN.
    EXPECT_EQ(cdStreamState().endLbn, kFirstPseudoLbn + 5 + 1);
}

TEST_F(Loose, NamesAreMatchedWithoutCaseAndThroughTheIndexes) {
    writeFile(root / "Other" / "x.bin", "leaf");
    writeFile(root / "movie" / "M001.PSS", "digits");
    writeFile(root / "Data" / "Stage" / "Level.DAT", "walk");
    writeFile(root / "A_VERY_LONG_FILE_NAME.BIN", "long");
    testing::internal::CaptureStdout();
    EXPECT_EQ(search("\\DATA\\STAGE\\LEVEL.DAT;1"), 1);  // the walk without case
    // There is no folder DIR; x.bin lies in Other and is found by its file name alone.
    EXPECT_EQ(search("DIR/X.BIN"), 1);                   // the leaf index
    // Leading zeros in the file name's number are dropped, so M01 and M001 give the same key.
    EXPECT_EQ(search("MOVIE/M01.PSS"), 1);               // the loose key movie/m1.pss
    EXPECT_EQ(search("A_VERY_LONG_FILE_NAME.BIN"), 1);
    EXPECT_EQ(recordName(), "A_VERY_LONG_FIL");  // 15 bytes and a NUL
    EXPECT_EQ(search("FILE.DAT;"), 0);
    testing::internal::GetCapturedStdout();
    // The key is lower case with forward slashes and no version. Zeros are dropped only in the
    // file name: STAGE01 becomes stage1 and A000 becomes a0, but the folder DISC02 keeps its zero.
    EXPECT_EQ(cdLoosePathKeyFromRelative("DATA\\STAGE01.BIN;1"), "data/stage1.bin");
    EXPECT_EQ(cdLoosePathKeyFromRelative("DISC02/A000.BIN"), "disc02/a0.bin");
    EXPECT_THROW(cdLoosePathKeyFromRelative("  "), std::runtime_error);
    // The explicit length passes exactly five bytes. The control byte and the byte above ASCII
    // become dots, while the tab is kept.
    EXPECT_EQ(printableForLog(std::string("a\x01\tb\x80", 5)), "a.\tb.");
}

// Covers climbing with either slash, a drive letter, and links inside the root that point out of
// it. The bare link.bin checks that the file name index does not offer a file behind a linked
// folder either.
TEST_F(Loose, SearchesNeverLeaveTheRoot) {
    writeFile(dir.path / "secret.txt", "outside");
    writeFile(dir.path / "elsewhere" / "link.bin", "outside too");
    fs::create_symlink(dir.path / "secret.txt", root / "LINK.TXT");
    fs::create_directory_symlink(dir.path / "elsewhere", root / "LINKED");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* name : {"..\\secret.txt", "DATA/../../secret.txt", "C:/secret.txt", "LINK.TXT",
                             "LINKED/LINK.BIN", "link.bin"}) {
        EXPECT_EQ(search(name), 0) << name;
        EXPECT_EQ(word(0x1000), 0xAAAAAAAAu) << name;  // the record stays untouched
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // No refused name was given an entry, and so none holds an LBN range.
    EXPECT_TRUE(mappedCdFileRegistry().empty());
    args(0);
    ps2_stubs::sceCdGetError(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), -1);
}

TEST_F(Loose, RepeatedFailuresAreReportedSparingly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 600; ++i) search("\\MISSING.BIN");
    // Two ways to an empty path with separate messages: no text at all, and a text of which
    // nothing is left once device and version are removed.
    search("");
    search("cdrom0:;1");
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t p = err.find("sceCdSearchFile failed: \\MISSING.BIN"); p != std::string::npos;
         p = err.find("sceCdSearchFile failed: \\MISSING.BIN", p + 1))
        ++lines;
    EXPECT_EQ(lines, 17u);  // repeats 1 to 16 and 512
    EXPECT_NE(err.find("repeat=512)"), std::string::npos);
    EXPECT_NE(err.find("[sceCdSearchFile] empty path at 0x2000 preview=00 "), std::string::npos);
    EXPECT_NE(err.find("(normalized path is empty, root: "), std::string::npos);
}

TEST_F(Loose, HugeFilesAndLargeImagesKeepTheirLbnsApart) {
    // A sparse file of 4 GiB + 1 byte: size clamped, sectors counted in 64 bits.
    { std::ofstream(root / "HUGE.BIN", std::ios::binary); }
    fs::resize_file(root / "HUGE.BIN", 0x100000001ull);
    testing::internal::CaptureStdout();
    ASSERT_EQ(search("HUGE.BIN"), 1);
    // The record's size field has 32 bits, so the size stops at its maximum instead of wrapping
    // round to 1.
    EXPECT_EQ(word(0x1004), 0xFFFFFFFFu);
    // 0x100000001 / 2048 is 0x200000 with one byte left over, which takes a sector of its own.
    EXPECT_EQ(mappedCdFileRegistry().at("huge.bin").sectorCount, 0x200001u);

    // With an image of 3 GiB (1.5 M sectors) the next loose file starts above its last sector.
    const fs::path image = dir.path / "dvd.iso";
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, 3ull << 30);
    configure(image, root);
    writeFile(root / "SMALL.BIN", "s");
    ASSERT_EQ(search("SMALL.BIN"), 1);
    testing::internal::GetCapturedStdout();
    // 3 GiB / 2048 is 0x180000, above the usual first pseudo LBN of 0x100000, so starting there
    // would land inside the image. It is also below the end of HUGE.BIN's earlier range, so the
    // numbering started afresh with the new configuration.
    EXPECT_EQ(word(0x1000), (3u << 30) / 2048);
    uint64_t sectors = 0;
    ASSERT_TRUE(cdImageSectorCount(sectors));
    EXPECT_GE(word(0x1000), sectors);
}

TEST_F(Loose, TheSnapshotCopiesTheStateInLbnOrder) {
    CdSnapshot empty = snapshotCdState();
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.nextPseudoLbn, kFirstPseudoLbn);
    // With no file found yet, the end is the highest 32-bit value.
    EXPECT_EQ(empty.endLbn, 0xFFFFFFFFu);
    EXPECT_EQ(empty.leafIndexBuilt, 0);
    EXPECT_TRUE(empty.leafIndexRoot.empty());

    for (const char* name : {"C.BIN", "A.BIN", "B.BIN", "D.BIN"}) writeFile(root / name, name);
    // The panel's thread takes snapshots while the game's thread searches.
    std::atomic<bool> done{false};
    std::thread panel([&] {
        while (!done) {
            const CdSnapshot s = snapshotCdState();
            // Strictly rising LBNs rule out duplicates as well as disorder. Starting at 1 lets
            // snapshots with no file or one file pass.
            for (size_t i = 1; i < s.files.size(); ++i) ASSERT_LT(s.files[i - 1].baseLbn, s.files[i].baseLbn);
        }
    });
    testing::internal::CaptureStdout();
    for (const char* name : {"C.BIN", "A.BIN", "B.BIN", "D.BIN"}) EXPECT_EQ(search(name), 1);
    EXPECT_EQ(search("NONE/X.BIN"), 0);  // builds the root index
    // Has to come before the join, as the panel's loop ends only on this flag.
    done = true;
    panel.join();
    testing::internal::GetCapturedStdout();
    const CdSnapshot s = snapshotCdState();
    ASSERT_EQ(s.files.size(), 4u);
    // LBNs are handed out in the order of the searches, so c.bin comes first although a.bin sorts
    // before it.
    EXPECT_EQ(s.files[0].key, "c.bin");
    EXPECT_EQ(s.files[3].key, "d.bin");
    // Left by the failed search for NONE/X.BIN, the last one made.
    EXPECT_EQ(s.lastError, -1);
    EXPECT_EQ(s.leafIndexBuilt, 1);
    EXPECT_EQ(s.leafIndex, 4u);
    EXPECT_EQ(s.resolvedRoot, root);
}

TEST_F(Loose, TheRootIndexIsBuiltOffTheGameThread) {
    // Spreads the files over D0 to D9, 20 in each. The names F0 to F199 are all different, so the
    // leaf index should hold 200 entries.
    for (int i = 0; i < 200; ++i) writeFile(root / ("D" + std::to_string(i % 10)) / ("F" + std::to_string(i) + ".BIN"), "f");
    args(0);
    ps2_stubs::sceCdInit(ram, &ctx, nullptr);  // starts both index builds on worker threads
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // F123.BIN lies in D3 and there is no folder ELSEWHERE, so the walk along the path cannot find
    // it.
    EXPECT_EQ(search("ELSEWHERE/F123.BIN"), 1);  // found through the leaf index
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The full count shows that the search left a complete index behind, not one still being
    // built.
    EXPECT_EQ(snapshotCdState().leafIndex, 200u);
}

}  // namespace
