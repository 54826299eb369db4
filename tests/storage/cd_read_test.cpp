// Disc sectors, the ISO9660 index and the CD drive calls.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "disc_fixture.h"
#include "kernel/game_overrides.h"
#include "storage/cd_calls.h"
#include "storage/cd_loose_files.h"
#include "storage/iso_image.h"
#include "storage/iso_index.h"

namespace {

using namespace disc_test;

class IsoDisc : public DiscTest {
protected:
    fs::path iso;
    void SetUp() override {
        DiscTest::SetUp();
        const fs::path src = dir.path / "src";
        writeFile(src / "DATA" / "STAGE01.BIN", patterned(4096, 1));
        writeFile(src / "DATA" / "SUB" / "DEEP" / "ONE.BIN", "1");
        writeFile(src / "EMPTY.BIN", "");
        writeFile(src / "System.cnf", "BOOT2 = cdrom0:\\SLES_604.17;1\n");
        writeFile(src / "README", patterned(3000, 2));
        iso = dir.path / "disc.iso";
        ASSERT_TRUE(makeIso(src, iso));
        configure(iso, dir.path / "cdroot");
    }

    // hostCdSearchFile of name with the record at 0x1000: v0 and the record's words.
    int32_t search(const std::string& name, uint32_t record = 0x1000) {
        putString(0x2000, name);
        std::memset(ram + 0x1000, 0xAA, 32);
        args(record, 0x2000);
        ctx.gpr[31].d[0] = 0x00123450;
        hostCdSearchFile(ram, &ctx, nullptr);
        EXPECT_EQ(ctx.pc, 0x00123450u);
        return v0();
    }
};

TEST_F(IsoDisc, SearchFindsFilesByAnySpellingAndReadsTheirSectors) {
    testing::internal::CaptureStdout();
    for (const char* name : {"cdrom0:\\DATA\\STAGE01.BIN;1", "\\data\\stage01.bin", "DATA//STAGE01.BIN"}) {
        ASSERT_EQ(search(name), 1) << name;
        EXPECT_EQ(word(0x1004), 4096u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ram + 0x1008)), "STAGE01.BIN;1");
        EXPECT_EQ(word(0x1018) | word(0x101C), 0u);  // date
    }
    const uint32_t lsn = word(0x1000);
    EXPECT_EQ(search("\\DATA"), 0);                 // a directory is no file
    EXPECT_EQ(search("\\DATA\\NONE.BIN"), 0);
    EXPECT_EQ(search("\\README;1"), 1);             // recorded as "README.;1"
    EXPECT_EQ(search("system.cnf"), 1);              // System.cnf on the host
    EXPECT_EQ(search("\\EMPTY.BIN"), 1);
    EXPECT_EQ(word(0x1004), 0u);
    EXPECT_EQ(search("\\DATA\\SUB\\DEEP\\ONE.BIN"), 1);
    EXPECT_EQ(search("\\DATA\\STAGE01.BIN", 0), 0);  // no record to fill
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] indice del disco letto: "), std::string::npos);
    EXPECT_NE(out.find("[gvr] sceCdSearchFile \"\\DATA\" -> NON trovato lsn=0 size=0"), std::string::npos);

    args(lsn, 2, 0x100000);
    ps2_stubs::sceCdRead(ram, &ctx, nullptr);
    ASSERT_EQ(v0(), 1);
    EXPECT_EQ(std::memcmp(ram + 0x100000, patterned(4096, 1).data(), 4096), 0);
    args(0);
    ps2_stubs::sceCdGetReadPos(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), static_cast<int32_t>(lsn + 2));
}

TEST_F(IsoDisc, SearchLogStopsAfterSixtyFourLines) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 70; ++i) search("\\EMPTY.BIN");
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t p = out.find("[gvr] sceCdSearchFile"); p != std::string::npos; p = out.find("[gvr] sceCdSearchFile", p + 1))
        ++lines;
    EXPECT_EQ(lines, 64u);
}

// One crafted volume per case: a root at LBN 18 holding a file GOOD.BIN (LBN 20) before the
// damage, which must stay indexed.
struct CraftedCase {
    const char* what;
    void (*damage)(IsoWriter& w, uint8_t* root, size_t end);
};

const CraftedCase kCrafted[] = {
    {"record overrunning its extent",
     [](IsoWriter& w, uint8_t* root, size_t end) {
         IsoWriter::record(root + end, 20, 10, false, "LATE.BIN;1", 120);
         IsoWriter::both32(w.sector(16) + 156 + 10, static_cast<uint32_t>(end + 100));  // the root's length
     }},
    {"identifier longer than its record",
     [](IsoWriter&, uint8_t* root, size_t end) { IsoWriter::record(root + end, 20, 10, false, "BAD.BIN;1", 40, 30); }},
    {"directory loop",
     [](IsoWriter& w, uint8_t* root, size_t end) {
         IsoWriter::record(root + end, 19, 2048, true, "LOOP");
         w.directory(19, 18, {{"BACK", 18, 2048, true}});  // LOOP/BACK is the root again
     }},
    {"huge extent size",
     [](IsoWriter&, uint8_t* root, size_t end) { IsoWriter::record(root + end, 21, 0xFFFFF800u, true, "BIG"); }},
};

TEST_F(DiscTest, CraftedImagesGiveOneErrorLineAndKeepWhatCameBefore) {
    for (const CraftedCase& c : kCrafted) {
        IsoWriter w(24);
        w.volume(18, 2048);
        const size_t end = w.directory(18, 18, {{"GOOD.BIN;1", 20, 10, false}});
        c.damage(w, w.sector(18), end);
        const fs::path image = dir.path / "crafted.iso";
        w.save(image);
        configure(image, dir.path);

        IsoIndexEntry entry;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(lookupIsoFile("\\GOOD.BIN;1", entry)) << c.what;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(entry.lsn, 20u) << c.what;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_NE(err.find("[gvr] immagine del disco danneggiata: "), std::string::npos) << c.what;
    }
}

TEST(IsoIndexBuild, ChecksEveryExtentBeforeReadingIt) {
    // A directory tree nine levels deep and a file whose extent lies past the image's end.
    IsoWriter w(40);
    w.volume(18, 2048);
    w.directory(18, 18, {{"D0", 19, 2048, true}, {"FAR.BIN;1", 0x7FFFFFFF, 10, false}});
    for (uint32_t i = 0; i < 10; ++i)
        w.directory(19 + i, i ? 18 + i : 18, {{"D" + std::to_string(i + 1), 20 + i, 2048, true}});
    size_t reads = 0;
    const IsoByteReader read = [&](uint64_t offset, uint8_t* dst, uint64_t size) {
        ++reads;
        EXPECT_LE(offset + size, w.image.size());
        std::memcpy(dst, w.image.data() + offset, size);
        return true;
    };
    IsoIndex index;
    std::vector<std::string> problems;
    ASSERT_TRUE(buildIsoIndex(read, w.image.size(), index, problems));
    EXPECT_EQ(index.count("/FAR.BIN"), 0u);
    ASSERT_EQ(problems.size(), 1u);
    // The root is depth 0: directories down to depth 8 (D7) are read, D8 is listed, not entered.
    EXPECT_EQ(index.count("/D0/D1/D2/D3/D4/D5/D6/D7/D8"), 1u);
    EXPECT_EQ(index.count("/D0/D1/D2/D3/D4/D5/D6/D7/D8/D9"), 0u);
    EXPECT_EQ(reads, 1u + 9u);  // the descriptor, the root and D0 to D7

    std::vector<uint8_t> junk(40000, 0xFF);
    EXPECT_FALSE(buildIsoIndex([&](uint64_t o, uint8_t* d, uint64_t s) { return o + s <= junk.size() && (std::memcpy(d, junk.data() + o, s), true); },
                               junk.size(), index, problems));
    EXPECT_EQ(isoIndexKey("cdrom0:\\data\\\\x.bin;1"), "/DATA/X.BIN");
    EXPECT_EQ(isoIndexKey(""), "/");
}

TEST(IsoIndexBuild, BoundsTheDirectoryBytesOfOneBuild) {
    // A root of 2000 directories, each at its own LBN claiming a 16 MB extent of a 64 GB image:
    // 32 GB of directory reads, cut at the tree's byte bound.
    std::vector<IsoWriter::Entry> entries;
    for (uint32_t i = 0; i < 2000; ++i)
        entries.push_back({"D" + std::to_string(i), 4096 + i * 8192, static_cast<uint32_t>(kMaxIsoDirectoryBytes), true});
    IsoWriter w(18 + 48);
    w.volume(18, 48 * 2048);
    w.directory(18, 18, entries);
    const uint64_t imageBytes = 64ull << 30;
    uint64_t bytesRead = 0;
    const IsoByteReader read = [&](uint64_t offset, uint8_t* dst, uint64_t size) {
        bytesRead += size;
        if (bytesRead > 2 * kIsoMaxDirectoryTreeBytes) return false;  // the bound did not hold
        const uint64_t held = offset < w.image.size() ? std::min<uint64_t>(size, w.image.size() - offset) : 0;
        if (held) std::memcpy(dst, w.image.data() + offset, held);
        std::memset(dst + held, 0, size - held);
        return true;
    };
    IsoIndex index;
    std::vector<std::string> problems;
    ASSERT_TRUE(buildIsoIndex(read, imageBytes, index, problems));
    EXPECT_EQ(index.size(), 2000u);  // every root entry is listed
    EXPECT_LE(bytesRead, kIsoMaxDirectoryTreeBytes + 2048);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("indice troncato"), std::string::npos) << problems[0];
}

TEST_F(DiscTest, ImageReadsStopAtTheLastWholeSector) {
    const fs::path image = dir.path / "plain.img";
    writeFile(image, patterned(1000000, 3));  // 488 whole sectors and a partial one
    configure(image, dir.path);
    uint8_t buffer[4096];
    EXPECT_TRUE(readCdSectorsByLbn(487, 1, buffer, 2048));
    EXPECT_EQ(std::memcmp(buffer, patterned(1000000, 3).data() + 487 * 2048, 2048), 0);
    EXPECT_FALSE(readCdSectorsByLbn(488, 1, buffer, 2048));
    EXPECT_EQ(cdDriveState().errorFlag, 1);
    EXPECT_FALSE(readCdSectorsByLbn(487, 2, buffer, 4096));
    EXPECT_TRUE(readCdSectorsByLbn(0, 1, buffer, 2048));
    EXPECT_EQ(cdDriveState().errorFlag, 0);
    EXPECT_TRUE(isKnownCdLbn(487));
    EXPECT_FALSE(isKnownCdLbn(488));

    // LBN x 2048 is a 64-bit offset: LBN 0x200000 of a sparse 5 GiB image lies at 4 GiB.
    const fs::path big = dir.path / "big.img";
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, 5ull << 30);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(0x200000ull * 2048));
        f.write("FAR", 3);
    }
    configure(big, dir.path);
    ASSERT_TRUE(readCdSectorsByLbn(0x200000, 1, buffer, 2048));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "FAR");

    // A read that fails after the file opened (a folder opens, but reading it fails) is a
    // failure, with the destination zeroed.
    const fs::path folder = dir.path / "folder.iso";
    fs::create_directories(folder);
    configure(folder, dir.path);
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_FALSE(readCdSectorsByLbn(0, 1, buffer, 2048));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[2047], 0);
    EXPECT_EQ(cdDriveState().errorFlag, 1);

    configure("", dir.path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readCdSectorsByLbn(5, 2, buffer, 4096));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sceCdRead unresolved LBN 0x5 sectors=2 (no mapped file and no configured CD image)\n");
    args(0);
    ps2_stubs::sceCdGetError(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), -1);
}

class ImageDrive : public DiscTest {
protected:
    std::string bytes = patterned(64 * 2048, 5);
    void SetUp() override {
        DiscTest::SetUp();
        const fs::path image = dir.path / "drive.img";
        writeFile(image, bytes);  // 64 sectors
        configure(image, dir.path);
    }
    int32_t read(uint32_t a0, uint32_t a1, uint32_t a2) {
        args(a0, a1, a2);
        ps2_stubs::sceCdRead(ram, &ctx, nullptr);
        return v0();
    }
    uint32_t readPos() {
        ps2_stubs::sceCdGetReadPos(ram, &ctx, nullptr);
        return static_cast<uint32_t>(v0());
    }
};

TEST_F(ImageDrive, ReadsLandInGuestMemoryWithinTheirWindow) {
    EXPECT_EQ(read(7, 0, 0x1000), 1);  // count 0 only moves the drive
    EXPECT_EQ(readPos(), 7u);
    EXPECT_EQ(word(0x1000), 0u);

    std::memset(ram + 0x1FFF000, 0xEE, 0x1000);
    EXPECT_EQ(read(2, 4, 0x01FFF000), 1);  // only 4096 bytes fit before the end of RAM
    EXPECT_EQ(std::memcmp(ram + 0x1FFF000, bytes.data() + 2 * 2048, 4096), 0);
    EXPECT_EQ(readPos(), 6u);
    EXPECT_EQ(ram[0], 0);  // nothing wrapped to RAM offset 0

    EXPECT_EQ(read(1, 2, 0x70000000), 1);  // the scratchpad is a buffer of its own
    EXPECT_EQ(std::memcmp(memory.getScratchpad(), bytes.data() + 2048, 4096), 0);

    std::memset(ram + 0x3000, 0xEE, 4 * 2048);
    EXPECT_EQ(read(62, 4, 0x3000), 0);  // a known LBN whose range runs past the end
    EXPECT_EQ(ram[0x3000], 0);
    EXPECT_EQ(ram[0x3000 + 4 * 2048 - 1], 0);
    EXPECT_EQ(readPos(), 3u);
}

TEST_F(ImageDrive, ArgumentOrderGuessesNeverTouchMemoryWhenWrong) {
    // sceCdRead(buffer, count, lbn): recovered through "a2/a1/a0".
    testing::internal::CaptureStdout();
    EXPECT_EQ(read(0x00400000, 2, 9), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[sceCdRead] recovered with alternate args a2/a1/a0"),
              std::string::npos);
    EXPECT_EQ(std::memcmp(ram + 0x400000, bytes.data() + 9 * 2048, 4096), 0);
    EXPECT_EQ(readPos(), 11u);

    // a2/a1/a0 and a1/a2/a0 name known sectors but a buffer at 0x01FFF800 with room for one
    // sector only: no guess is taken and nothing is written, neither there nor at a2.
    std::memset(ram + 0x1FFF800, 0x5A, 0x800);
    std::memset(ram + 60, 0x5A, 0x800);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(0x01FFF800, 4, 60), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sceCdRead] unresolved request"), std::string::npos);
    for (uint32_t i = 0; i < 0x800; ++i) ASSERT_EQ(ram[0x1FFF800 + i], 0x5A) << i;
    for (uint32_t i = 0; i < 0x800; ++i) ASSERT_EQ(ram[60 + i], 0x5A) << i;
    EXPECT_EQ(readPos(), 11u);
    ps2_stubs::sceCdGetError(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), -1);
}

TEST_F(ImageDrive, ChainsPositionsStatusAndClock) {
    const uint32_t chain[] = {3, 1, 0x8000, 0, 4, 2, 0x9000, 0, 0xFFFFFFFF, 0, 0, 0};
    std::memcpy(ram + 0x7000, chain, sizeof chain);
    args(0x7000);
    ps2_stubs::sceCdReadChain(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), 1);
    EXPECT_EQ(std::memcmp(ram + 0x9000, bytes.data() + 4 * 2048, 4096), 0);
    EXPECT_EQ(readPos(), 6u);
    const uint32_t empty[] = {5, 0, 0x8000, 0};
    std::memcpy(ram + 0x7000, empty, sizeof empty);
    ps2_stubs::sceCdReadChain(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), 1);

    struct Pos {
        uint32_t lsn;
        uint8_t bytes[3];
    } positions[] = {{0, {0x00, 0x02, 0x00}}, {4350, {0x01, 0x00, 0x00}}, {74, {0x00, 0x02, 0x74}}};
    for (const Pos& p : positions) {
        args(p.lsn, 0x6000);
        ps2_stubs::sceCdIntToPos(ram, &ctx, nullptr);
        EXPECT_EQ(v0(), 1);
        EXPECT_EQ(std::memcmp(ram + 0x6000, p.bytes, 3), 0) << p.lsn;
        args(0x6000);
        ps2_stubs::sceCdPosToInt(ram, &ctx, nullptr);
        EXPECT_EQ(v0(), static_cast<int32_t>(p.lsn));
    }
    args(0x6000, 0x6000);  // no guest memory: no pointer
    ps2_stubs::sceCdPosToInt(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(), -1);
    ps2_stubs::sceCdIntToPos(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(), 0);

    ps2_stubs::sceCdStatus(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), 0);
    ps2_stubs::sceCdInit(ram, &ctx, nullptr);
    ps2_stubs::sceCdStatus(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), 6);
    args(0x6100);
    ps2_stubs::sceCdReadClock(ram, &ctx, nullptr);
    EXPECT_EQ(v0(), 1);
    EXPECT_GE(ram[0x6106], 0x01);  // month in BCD
    EXPECT_LE(ram[0x6106], 0x12);
}

}  // namespace

namespace {

TEST(CdHandlerNames, EveryCdRoutineResolvesByNameAndWithAnUnderscore) {
#define GVR_EXPECT_CD_NAME(name)                                              \
    EXPECT_EQ(resolveOverrideHandler(#name), &ps2_stubs::name) << #name;       \
    EXPECT_EQ(resolveOverrideHandler("_" #name), &ps2_stubs::name) << #name;
    GVR_CD_STUBS(GVR_EXPECT_CD_NAME)
#undef GVR_EXPECT_CD_NAME
}

}  // namespace
