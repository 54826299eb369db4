// The guest path rules, bounded guest memory views and the disc image reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "disc_fixture.h"
#include "iop/rom_file_table.h"
#include "runtime/ps2_memory.h"
#include "storage/guest_files.h"
#include "storage/guest_paths.h"
#include "storage/iso_image.h"

namespace {

using namespace disc_test;

// Follows guest file access from path text down to bytes. A path is split into a device and a
// relative part, the relative part is joined to a configured host root or refused, and an open
// then yields a descriptor for reads, writes and seeks. The file tests build their input in a
// temporary directory and point the host or disc root at it. Two further groups check that guest
// ranges and strings stop at the end of their memory window, and that a disc image built for each
// test is read correctly or refused when damaged.
TEST(GuestPaths, ParsesDevicesSeparatorsAndVersionSuffixes) {
    struct Case {
        const char* path;
        GuestPathKind kind;
        const char* device;
        const char* relative;
    } cases[] = {
        {"cdrom0:\\DATA\\MOVIE.PSS;1", GuestPathKind::Cdrom, "cdrom0", "DATA/MOVIE.PSS"},
        {"HOST0:Save\\Slot1.dat", GuestPathKind::Host, "host0", "Save/Slot1.dat"},
        {"HOST:x", GuestPathKind::Host, "host", "x"},
        {"DATA\\FILE.BIN", GuestPathKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
        {"\\DATA\\FILE.BIN", GuestPathKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
        {"mc0:/SAVE", GuestPathKind::MemoryCard, "mc0", "SAVE"},
        {"mc0", GuestPathKind::Cdrom, "cdrom0", "mc0"},
        {"rom0:ROMVER", GuestPathKind::Rom, "rom0", "ROMVER"},
        {"C:\\games\\file.elf", GuestPathKind::Native, "native", "C:\\games\\file.elf"},
        {"c:file", GuestPathKind::Unknown, "", ""},
        {"mc1:/SAVE/icon.sys", GuestPathKind::Unknown, "", ""},
        {"host1:x", GuestPathKind::Unknown, "", ""},
        {"", GuestPathKind::Unknown, "", ""},
        {"cdrom0:FILE;", GuestPathKind::Cdrom, "cdrom0", "FILE;"},
        {"cdrom0:FILE;1a", GuestPathKind::Cdrom, "cdrom0", "FILE;1a"},
        {"cdrom0:A;B;12", GuestPathKind::Cdrom, "cdrom0", "A;B"},
        {"cdrom0:\\\\", GuestPathKind::Cdrom, "cdrom0", ""},
    };
    for (const Case& c : cases) {
        // A trailing version is dropped only when digits follow the last semicolon: "A;B;12"
        // becomes "A;B", while "FILE;" and "FILE;1a" stay whole. A name without a colon, even
        // "mc0", is a file on cdrom0. A drive letter needs a separator after its colon to count as
        // native, and such a path keeps its backslashes.
        const ParsedGuestPath parsed = parseGuestPath(c.path);
        EXPECT_EQ(parsed.kind, c.kind) << c.path;
        EXPECT_EQ(parsed.device, c.device) << c.path;
        EXPECT_EQ(parsed.relative, c.relative) << c.path;
    }
    // The key is the last path component in lower case, without version or extension:
    // "\MODULES\SDRDRV.IRX;1" gives "sdrdrv".
    EXPECT_EQ(moduleKeyFromPath("cdrom0:\\MODULES\\SDRDRV.IRX;1"), "sdrdrv");
    EXPECT_EQ(moduleKeyFromPath("rom0:SIO2MAN"), "sio2man");
    EXPECT_EQ(moduleKeyFromPath("host0:x.IRX"), "x");
    // An unknown device yields an empty key, although the file name itself is well formed.
    EXPECT_EQ(moduleKeyFromPath("mc1:a.irx"), "");
}

// Climbing with ".." is allowed while the path stays below its root: "a\..\b.txt" resolves to
// "b.txt". "a/../../x" goes up twice after going down once, so it is refused instead of being cut
// back to the root.
TEST(GuestPaths, ResolvedPathsNeverLeaveTheirRoot) {
    const GuestDeviceRoots roots{"/srv/host", "/srv/cd", ""};
    struct Case {
        const char* path;
        const char* host;  // null: refused
    } cases[] = {
        {"host0:a/b.txt", "/srv/host/a/b.txt"},
        {"host0:\\a\\..\\b.txt", "/srv/host/b.txt"},
        {"host0:/abs/x", "/srv/host/abs/x"},
        {"host0:", "/srv/host/"},
        {"cdrom0:\\DATA\\X.BIN", "/srv/cd/DATA/X.BIN"},
        {"host0:../etc/passwd", nullptr},
        {"host0:a/../../x", nullptr},
        {"host0:\\..\\x", nullptr},
        {"host0:C:\\x", nullptr},
        {"host0://server/share", "/srv/host/server/share"},  // leading separators are dropped
        {"mc0:save", nullptr},   // empty root
        {"rom0:ROMVER", nullptr},
        {"C:\\Windows\\system.ini", nullptr},  // a drive path under no root
        {"C:/../../etc/passwd", nullptr},
        {"nul:x", nullptr},
    };
    for (const Case& c : cases) {
        std::string host;
        const bool ok = resolveGuestHostPath(c.path, roots, host);
        EXPECT_EQ(ok, c.host != nullptr) << c.path;
        // The check on the line above does not end the test, so a refused case must be kept away
        // from the string comparison, where a null pointer would be undefined behaviour.
        if (c.host && ok) {
            EXPECT_EQ(host, c.host) << c.path;
        }
    }
}

TEST(GuestMemory, RangesAndStringsStopAtTheirWindow) {
    PS2Memory memory;
    // Everything after this dereferences guest RAM, so a failed set-up has to end the test here.
    ASSERT_TRUE(memory.initialize());
    uint8_t* ram = memory.getRDRAM();
    // RAM ends at 0x2000000, so 16 bytes from 0x1FFFFF0 just fit; starting one byte later, the
    // same length is refused as a whole rather than shortened.
    EXPECT_EQ(ps2RangeToHostPtr(ram, 0x1FFFFF0, 16), ram + 0x1FFFFF0);
    EXPECT_EQ(ps2RangeToHostPtr(ram, 0x1FFFFF1, 16), nullptr);
    // The scratchpad is 0x4000 bytes long: 0x3FFC + 4 reaches its end exactly, and 0x3FFD + 4
    // would pass it.
    EXPECT_EQ(ps2RangeToHostPtr(ram, 0x70003FFC, 4), memory.getScratchpad() + 0x3FFC);
    EXPECT_EQ(ps2RangeToHostPtr(ram, 0x70003FFD, 4), nullptr);
    EXPECT_EQ(ps2RangeToHostPtr(ram, 0x80001000, 4), ram + 0x1000);
    EXPECT_EQ(ps2RangeToHostPtr(nullptr, 0x1000, 4), nullptr);
    EXPECT_EQ(ps2BytesToWindowEnd(ram, 0x1FFFF00), 0x100u);

    std::string text;
    std::memcpy(ram + 0x1000, "abc", 4);
    EXPECT_TRUE(readGuestPathString(ram, 0x1000, 64, text));
    EXPECT_EQ(text, "abc");
    std::memset(ram + 0x1FFFFF0, 'x', 16);  // no terminator before the end of RAM
    // The limit of 64 is larger than the 16 bytes left in RAM, so the end of the window stops the
    // search, and an unterminated string is a failure rather than a cut result.
    EXPECT_FALSE(readGuestPathString(ram, 0x1FFFFF0, 64, text));
}

TEST(GuestFiles, HostFilesOpenReadSeekAndGetFreshDescriptors) {
    TempDir dir;
    writeFile(dir.path / "a.txt", "hello world");
    const GuestDeviceRoots roots{dir.path.string(), "", ""};
    GuestFileTable table;
    RomFileTable rom;
    const int fd = openGuestFile(table, "host0:a.txt", guest_open_flags::kRead, roots, rom);
    ASSERT_GE(fd, 3);
    // Zero filling supplies the terminator that the string comparison below needs, as the read
    // stores only the file's bytes.
    char buffer[16] = {};
    EXPECT_EQ(seekGuestFile(table, fd, 6, 0), 6);
    // The file has 11 bytes and the seek leaves 5 of them; a read that asks for more returns the
    // count it got.
    EXPECT_EQ(readGuestFile(table, fd, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(writeGuestFile(table, fd, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(closeGuestFile(table, fd), 0);
    EXPECT_EQ(closeGuestFile(table, fd), -1);
    const int again = openGuestFile(table, "host0:a.txt", guest_open_flags::kRead, roots, rom);
    // A closed number is not handed out again, so a stale descriptor cannot reach a file opened
    // later.
    EXPECT_GT(again, fd);
    EXPECT_EQ(openGuestFile(table, "host0:missing", guest_open_flags::kRead, roots, rom), -1);
    EXPECT_EQ(openGuestFile(table, "host0:../a.txt", guest_open_flags::kRead, roots, rom), -1);
    const int created = openGuestFile(table, "host0:new.bin",
                                      guest_open_flags::kWrite | guest_open_flags::kCreate, roots, rom);
    ASSERT_GE(created, 3);
    EXPECT_EQ(writeGuestFile(table, created, "12345", 5), 5);
    // Closing comes before the size check so that bytes still held in a buffer have reached the
    // file.
    closeGuestFile(table, created);
    EXPECT_EQ(fs::file_size(dir.path / "new.bin"), 5u);

    const int romFd = openGuestFile(table, "rom0:ROMVER", guest_open_flags::kRead, roots, rom);
    EXPECT_GE(romFd, 3);
    // ROM files can be opened for reading only; asking for write access fails at open, not at the
    // first write.
    EXPECT_EQ(openGuestFile(table, "rom0:ROMVER", guest_open_flags::kWrite, roots, rom), -1);
}

TEST(GuestFiles, OpenFlagsChooseTheModes) {
    TempDir dir;
    const GuestDeviceRoots roots{dir.path.string(), "", ""};
    RomFileTable rom;
    struct Case {
        const char* what;
        uint32_t flags;
        bool exists;
        bool opens;
        int64_t sizeAfter;  // -1: no file afterwards
    } cases[] = {
        {"read+write+create on a missing file creates it", 0x0203, false, true, 0},
        {"read+write+create+append on a missing file creates it", 0x0303, false, true, 0},
        {"write+create truncates an existing file", 0x0202, true, true, 0},
        {"write alone needs the file", 0x0002, false, false, -1},
        {"create+exclusive refuses an existing file", 0x0A02, true, false, 5},
        {"create+exclusive makes a missing one", 0x0A02, false, true, 0},
        {"read+write keeps the contents", 0x0003, true, true, 5},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.path / "f.bin";
        // The cases share one file name, so whatever the previous case left must go before this
        // one sets up its own start.
        fs::remove(file);
        // Five bytes let the size tell the outcomes apart: 5 means the contents were kept, 0 that
        // the file was truncated or newly made.
        if (c.exists) writeFile(file, "12345");
        GuestFileTable table;
        const int fd = openGuestFile(table, "host0:f.bin", c.flags, roots, rom);
        EXPECT_EQ(fd >= 3, c.opens) << c.what;
        std::error_code ec;
        // The overload with an error code reports a missing file without throwing, which the next
        // line turns into the -1 of the table.
        const auto size = fs::file_size(file, ec);
        EXPECT_EQ(ec ? -1 : static_cast<int64_t>(size), c.sizeAfter) << c.what;
    }
}

TEST(GuestFiles, DescriptorsSeeksAndTheListing) {
    TempDir dir;
    writeFile(dir.path / "a.txt", "abc");
    // Host and disc roots are the same directory, so one file can be opened through both devices.
    const GuestDeviceRoots roots{dir.path.string(), dir.path.string(), ""};
    GuestFileTable table;
    RomFileTable rom;
    rom.installDefaultFiles();
    EXPECT_EQ(openGuestFile(table, "host0:a.txt", 1, roots, rom), 3);
    EXPECT_EQ(openGuestFile(table, "cdrom0:\\A.TXT;1", 1, roots, rom), -1);  // the host keeps its case
    // The failed open before this used up no number: the descriptor after 3 is 4.
    EXPECT_EQ(openGuestFile(table, "cdrom0:\\a.txt;1", 1, roots, rom), 4);
    EXPECT_EQ(closeGuestFile(table, 3), 0);
    const int romFd = openGuestFile(table, "rom0:ROMVER", 1, roots, rom);
    // Number 3 is free by now, yet the next open gets 5, because numbers only move forward.
    EXPECT_EQ(romFd, 5);
    // The create flag alone is enough for a refusal on a ROM file, even when combined with read
    // access only.
    EXPECT_EQ(openGuestFile(table, "rom0:ROMVER", 0x0201, roots, rom), -1);
    EXPECT_EQ(writeGuestFile(table, romFd, "x", 1), -1);
    uint64_t romSize = 0;
    ASSERT_TRUE(rom.fileSize("ROMVER", romSize));
    // Seeking exactly to the end is valid, and a read from there returns 0.
    EXPECT_EQ(seekGuestFile(table, romFd, static_cast<int64_t>(romSize), 0), static_cast<int64_t>(romSize));
    char byte;
    EXPECT_EQ(readGuestFile(table, romFd, &byte, 1), 0);
    EXPECT_EQ(seekGuestFile(table, romFd, 1, 1), -1);  // past the end
    EXPECT_EQ(seekGuestFile(table, romFd, -1, 0), -1);
    EXPECT_EQ(seekGuestFile(table, romFd, 0, 1), static_cast<int64_t>(romSize));  // position kept
    char buffer[8];
    EXPECT_EQ(readGuestFile(table, 4, buffer, sizeof buffer), 3);
    EXPECT_EQ(readGuestFile(table, 4, buffer, sizeof buffer), 0);  // end of file, not an error
    // 2^31 is the first offset that no longer fits a signed 32-bit position, so it is refused.
    EXPECT_EQ(seekGuestFile(table, 4, int64_t{1} << 31, 0), -1);
    EXPECT_EQ(readGuestFile(table, 99, buffer, 1), -1);

    std::vector<OpenGuestFileInfo> rows = listOpenGuestFiles(table);
    // Sorting by descriptor keeps the checks below independent of the order in which the table
    // lists its entries.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].device, "cdrom0");
    // The listing shows the path as the guest wrote it, with its backslash and version, not the
    // parsed form.
    EXPECT_EQ(rows[0].path, "cdrom0:\\a.txt;1");
    EXPECT_EQ(rows[1].device, "rom0");

    GuestFileStat stat;
    // A device name with nothing after the colon refers to its root directory, which reports size
    // 0.
    ASSERT_TRUE(statGuestPath("host0:", roots, rom, stat));
    EXPECT_TRUE(stat.isDirectory);
    EXPECT_EQ(stat.size, 0u);
    ASSERT_TRUE(statGuestPath("rom0:ROMVER", roots, rom, stat));
    EXPECT_TRUE(stat.readOnly);
    EXPECT_EQ(stat.size, romSize);
    EXPECT_FALSE(statGuestPath("host0:none", roots, rom, stat));
}

class DiscImage : public ::testing::Test {
protected:
    TempDir dir;
    fs::path iso;

    void SetUp() override {
        // The 5003 bytes fill two 2048-byte sectors and 907 bytes of a third, so reading the end
        // marker depends on the exact file size and not on whole sectors.
        writeFile(dir.path / "root" / "DATA" / "OVL.ELF", std::string(5000, 'E') + "END");
        writeFile(dir.path / "root" / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLES_604.17;1\n");
        iso = dir.path / "disc.iso";
        const std::string command = "xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" +
                                    (dir.path / "root").string() + "' >/dev/null 2>&1";
        // Needs xorriso on the host. A fatal failure in SetUp makes GoogleTest skip the test body,
        // so no test runs without an image.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

TEST_F(DiscImage, FilesAreFoundWithoutCaseOrVersionAndReadToTheirEnd) {
    IsoImage image;
    ASSERT_TRUE(image.open(iso.string()));
    IsoEntry entry;
    ASSERT_TRUE(image.find("data/ovl.elf;1", entry));
    EXPECT_EQ(entry.size, 5003u);
    EXPECT_FALSE(entry.isDirectory);
    ASSERT_TRUE(image.find("DATA", entry));
    EXPECT_TRUE(entry.isDirectory);
    EXPECT_FALSE(image.find("DATA/NONE.BIN", entry));

    auto file = openDiscFile(iso.string(), "/DATA/OVL.ELF;1");
    ASSERT_TRUE(file);
    // Origin 2 counts from the end: 5003 - 3 = 5000.
    EXPECT_EQ(file->seek(-3, 2), 5000);
    char tail[8] = {};
    EXPECT_EQ(file->read(tail, sizeof tail), 3);
    EXPECT_STREQ(tail, "END");
    EXPECT_EQ(file->read(tail, 1), 0);
    EXPECT_EQ(file->write("x", 1), -1);
    // The name exists on the disc, but a path that climbs above the disc's root is refused.
    EXPECT_FALSE(openDiscFile(iso.string(), "../DATA/OVL.ELF"));
}

TEST_F(DiscImage, DamagedImagesAreRefused) {
    // Cut inside the directory area, and a file that is no image at all.
    const fs::path cut = dir.path / "cut.iso";
    fs::copy_file(iso, cut);
    // Leaves 32868 bytes: the 16 sectors in front and the first 100 bytes of sector 16, where ISO
    // 9660 places the primary volume descriptor.
    fs::resize_file(cut, 16 * 2048 + 100);
    IsoImage image;
    EXPECT_FALSE(image.open(cut.string()));
    // At 40000 bytes this is long enough to contain all of sector 16, so the refusal must come
    // from its contents and not from the length.
    writeFile(dir.path / "junk.iso", std::string(40000, '\xFF'));
    EXPECT_FALSE(image.open((dir.path / "junk.iso").string()));
    EXPECT_FALSE(openDiscFile((dir.path / "junk.iso").string(), "DATA/OVL.ELF"));

    // An intact volume descriptor whose root directory points past the image's end.
    const fs::path bad = dir.path / "bad.iso";
    fs::copy_file(iso, bad);
    {
        // Opening for both input and output keeps the existing bytes. The enclosing block closes
        // the stream, and so flushes the change, before the image is opened.
        std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
        // In ISO 9660 the root directory record starts at byte 156 of the descriptor, and its
        // sector number lies 2 bytes into the record.
        f.seekp(16 * 2048 + 156 + 2);
        const uint32_t farAway = 0x00FFFFFF;
        f.write(reinterpret_cast<const char*>(&farAway), 4);
    }
    // Opening succeeds because the descriptor itself is intact; the bad sector number shows only
    // once a lookup has to read the root directory.
    ASSERT_TRUE(image.open(bad.string()));
    IsoEntry entry;
    EXPECT_FALSE(image.find("DATA/OVL.ELF", entry));
}

}  // namespace
