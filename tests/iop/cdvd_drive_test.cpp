// The IOP's cdvdman services and the virtual disc built from the CD root folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "iop/cdvd_drive.h"
#include "tests/storage/disc_fixture.h"

namespace {

using namespace disc_test;
using vexa::iop::IopCdDrive;
using vexa::iop::IopCdDriveServices;
using vexa::iop::VirtualDisc;

// IOP RAM of 2 MB with a written-byte map, host files through POSIX, counted.
struct FakeIop : IopCdDriveServices {
    std::string cdRoot, image;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
    // Tracks which bytes count as written: writeBlock and prepare set it, and putString and
    // write32 do so through writeBlock. Tests that poke ram directly leave it unchanged.
    std::vector<bool> written = std::vector<bool>(0x200000, false);
    std::map<uint64_t, int> files;
    // Handles start at 1 because openHostFile returns 0 for a failed open. A number is not reused
    // after closing, so files.at() throws on a stale handle instead of reaching another file.
    uint64_t nextHandle = 1;
    size_t opens = 0, reads = 0, flagSets = 0;

    std::string hostRootPath(int kind) override { return kind == 1 ? cdRoot : kind == 2 ? image : std::string(); }
    uint64_t openHostFile(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return 0;
        ++opens;
        files[nextHandle] = fd;
        return nextHandle++;
    }
    bool readHostFile(uint64_t h, uint64_t offset, void* dst, uint64_t count, uint64_t& delivered) override {
        ++reads;
        // pread takes its own offset, so reads through one handle do not depend on each other's
        // order. Reaching the end of the file is a success with a smaller delivered count; an
        // error returns false with delivered at 0.
        const ssize_t n = ::pread(files.at(h), dst, count, static_cast<off_t>(offset));
        delivered = n > 0 ? static_cast<uint64_t>(n) : 0;
        return n >= 0;
    }
    void closeHostFile(uint64_t h) override {
        ::close(files.at(h));
        files.erase(h);
    }
    bool isWritten(uint32_t a, uint32_t size) override {
        // The sum is made in 64 bits because it could wrap in 32: address 0xFFFFFFFF with size 1
        // would give 0 and pass the bound.
        if (uint64_t{a} + size > ram.size()) return false;
        for (uint32_t i = 0; i < size; ++i)
            if (!written[a + i]) return false;
        return true;
    }
    bool writeBlock(uint32_t a, const void* src, uint32_t size) override {
        if (uint64_t{a} + size > ram.size()) return false;
        std::memcpy(ram.data() + a, src, size);
        std::fill(written.begin() + a, written.begin() + a + size, true);
        return true;
    }
    std::string readString(uint32_t a, size_t max) override {
        std::string s;
        while (a < ram.size() && ram[a] && s.size() < max) s.push_back(static_cast<char>(ram[a++]));
        return s;
    }
    // The copy works for unaligned addresses, but nothing checks the range, so the address must
    // leave four bytes before the end of ram.
    uint32_t read32(uint32_t a) override {
        uint32_t v;
        std::memcpy(&v, ram.data() + a, 4);
        return v;
    }
    uint8_t read8(uint32_t a) override { return ram[a]; }
    void write32(uint32_t a, uint32_t v) override { writeBlock(a, &v, 4); }
    // The fixed id 7 is what the control code test expects to get back from the drive.
    uint32_t createEventFlag(uint32_t, uint32_t, uint32_t) override { return 7; }
    void setEventFlagBits(uint32_t, uint32_t) override { ++flagSets; }

    void prepare(uint32_t a, uint32_t size) { std::fill(written.begin() + a, written.begin() + a + size, true); }
    void putString(uint32_t a, const std::string& s) { writeBlock(a, s.c_str(), static_cast<uint32_t>(s.size() + 1)); }
};

class Cdvd : public ::testing::Test {
protected:
    TempDir dir;
    FakeIop iop;
    // Declared after iop so that iop already exists when the drive is built on it, and still
    // exists while the drive is destroyed.
    IopCdDrive drive{iop};
    std::array<uint32_t, 32> regs{};

    void SetUp() override {
        iop.cdRoot = (dir.path / "root").string();
        writeFile(dir.path / "root" / "data.bin", patterned(5000, 1));
    }
    // Calls a cdvdman function the way guest code would: arguments in registers 4 to 6, result
    // from register 2. Register 28 holds the global pointer, and its 0x1234 must come back in the
    // gp of a pending callback.
    uint32_t call(uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        regs[4] = a0;
        regs[5] = a1;
        regs[6] = a2;
        regs[28] = 0x1234;
        EXPECT_TRUE(drive.handleCdvdman(fn, regs)) << fn;
        return regs[2];
    }
    // Marks the destination as written first, since the drive refuses a read into unprepared
    // memory. The default address leaves 1 MB, so count can be at most 512 before prepare runs
    // past the end of the RAM.
    uint32_t read(uint32_t lbn, uint32_t count, uint32_t dst = 0x100000) {
        iop.prepare(dst, count * 2048);
        return call(6, lbn, count, dst);
    }
    // Search of path; the record's lsn, size, name and flag byte.
    struct Found {
        uint32_t result, lsn, size;
        std::string name;
        uint8_t flag;
    };
    Found search(const std::string& path) {
        iop.putString(0x2000, path);
        // The 0xAA filler shows whether a search touched the record: after a failed one, its first
        // word must still read 0xAAAAAAAA.
        std::memset(iop.ram.data() + 0x3000, 0xAA, 32);
        const uint32_t r = call(10, 0x3000, 0x2000);
        // The record has the lsn at byte 0, the size at 4, 16 bytes of name at 8 and the flag at
        // 24. The c_str() cuts the name at its first NUL.
        return {r, iop.read32(0x3000), iop.read32(0x3004),
                std::string(reinterpret_cast<const char*>(iop.ram.data() + 0x3008), 16).c_str(), iop.ram[0x3018]};
    }
};

TEST_F(Cdvd, TheVirtualDiscOfOneFile) {
    // Sector 16 is the ISO 9660 primary volume descriptor and sector 17 the terminator, which
    // therefore starts at byte 2048 of the buffer.
    ASSERT_EQ(read(16, 2), 1u);
    const uint8_t* pvd = iop.ram.data() + 0x100000;
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1), 5), "CD001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 17), "VEXA VIRTUAL DISC");
    EXPECT_EQ(pvd[80], 32);  // totalSectors, at least 32
    EXPECT_EQ(pvd[2048], 0xFF);  // the terminator
    const VirtualDisc& disc = drive.virtualDisc();
    ASSERT_EQ(disc.entries().size(), 2u);
    EXPECT_EQ(disc.entries()[0].lbn, 20u);
    EXPECT_EQ(disc.entries()[1].lbn, 21u);
    EXPECT_EQ(disc.entries()[1].discName, "DATA.BIN;1");

    // 5000 bytes need three sectors, 21 to 23, which hold 6144 bytes; the rest of the last one
    // must be zero.
    ASSERT_EQ(read(21, 3), 1u);
    const std::string data = patterned(5000, 1);
    EXPECT_EQ(std::memcmp(iop.ram.data() + 0x100000, data.data(), 5000), 0);
    for (uint32_t i = 5000; i < 3 * 2048; ++i) ASSERT_EQ(iop.ram[0x100000 + i], 0) << i;  // the last 1144 bytes
    EXPECT_EQ(read(24, 8), 1u);  // zero sectors up to the total
    EXPECT_EQ(read(32, 1), 0u);
    EXPECT_EQ(drive.lastError(), IopCdDrive::kReadError);

    // The root directory's records: ".", ".." and DATA.BIN;1 from byte 68.
    ASSERT_EQ(read(20, 1), 1u);
    const uint8_t* root = iop.ram.data() + 0x100000;
    // A directory record is 33 bytes plus the name, rounded up to an even length. The one-byte
    // names of the first two give 34 each, so the third starts at 68, with its name length at byte
    // 32 and its name at 33.
    EXPECT_EQ(root[0], 34);
    EXPECT_EQ(root[34], 34);
    EXPECT_EQ(root[68 + 32], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root + 68 + 33), 10), "DATA.BIN;1");
}

TEST_F(Cdvd, SearchFollowsTheCdPathRules) {
    // Case, the version suffix, the device prefix and a "." component make no difference: each
    // spelling finds the same file at sector 21.
    for (const char* path : {"cdrom0:\\data.bin;1", "cdrom0:DATA.BIN", "data.bin", "cdrom0:\\.\\DATA.BIN"}) {
        const Found f = search(path);
        EXPECT_EQ(f.result, 1u) << path;
        EXPECT_EQ(f.lsn, 21u);
        EXPECT_EQ(f.size, 5000u);
        EXPECT_EQ(f.name, "DATA.BIN");
        EXPECT_EQ(f.flag, 0);
    }
    const Found root = search("cdrom0:\\");
    EXPECT_EQ(root.result, 1u);
    EXPECT_EQ(root.lsn, 20u);
    EXPECT_EQ(root.size, 2048u);
    EXPECT_EQ(root.name, "");
    // Flag 2 is the ISO 9660 directory bit; the files above have 0.
    EXPECT_EQ(root.flag, 2);
    for (const char* path : {"cdrom0:\\..\\DATA.BIN", "host0:data.bin", "cdrom0:\\NONE"}) {
        EXPECT_EQ(search(path).result, 0u) << path;
        EXPECT_EQ(iop.read32(0x3000), 0xAAAAAAAAu) << path;
    }
}

TEST_F(Cdvd, NamesOrderAndFiltersOfTheScan) {
    const fs::path r = dir.path / "root";
    writeFile(r / "a;b", "1");
    writeFile(r / "x;12", "2");
    writeFile(r / "b", "3");
    fs::create_directories(r / "b0");
    writeFile(r / ("caf\xC3\xA9.txt"), "4");
    writeFile(r / std::string(250, 'n'), "5");
    fs::create_directories(r / std::string(250, 'd'));
    fs::create_symlink(r / "b", r / "link");
    // Names of 11 or 12 characters, version included, make records of 44 or 46 bytes. Ten of the
    // first, seventy of the second and the 68 bytes of "." and ".." come to 3728, more than one
    // sector.
    for (int i = 0; i < 80; ++i) writeFile(r / "many" / ("FILE" + std::to_string(i) + ".BIN"), "m");
    ASSERT_EQ(search("x").result, 1u);  // X;12 matches x
    std::vector<std::string> names;
    for (uint64_t child : drive.virtualDisc().entries()[0].children) names.push_back(drive.virtualDisc().entries()[child].discName);
    // Order follows the finished disc name: B0 precedes B;1 because '0' sorts before ';'. A file
    // name that already has a semicolon gets no ";1", each of the two UTF-8 bytes of the accented
    // letter becomes an underscore, long names are cut to 200 characters before the version, and
    // the symlink is left out.
    const std::vector<std::string> expected = {"A;B", "B0", "B;1", "CAF__.TXT;1", "DATA.BIN;1", std::string(200, 'D'),
                                               "MANY", std::string(200, 'N') + ";1", "X;12"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(search("caf__.txt").result, 1u);
    // A directory of 80 records spans sectors, and no record crosses a sector boundary.
    const int64_t many = drive.virtualDisc().find("cdrom0:\\MANY");
    ASSERT_GE(many, 0);
    const auto& m = drive.virtualDisc().entries()[static_cast<size_t>(many)];
    EXPECT_GT(m.size, 2048u);
    EXPECT_EQ(m.size % 2048, 0u);
    for (uint32_t s = 0; s < m.sectorCount; ++s) {
        ASSERT_EQ(read(m.lbn + s, 1), 1u);
        size_t pos = 0;
        const uint8_t* sec = iop.ram.data() + 0x100000;
        // A zero length byte ends the records of a sector; what follows is padding.
        while (pos < 2048 && sec[pos]) {
            ASSERT_LE(pos + sec[pos], 2048u);
            pos += sec[pos];
        }
    }
}

TEST_F(Cdvd, ReadsRefuseBadRequestsWithoutTouchingMemory) {
    EXPECT_EQ(call(6, 16, 0, 0x100000), 1u);  // 0 sectors: nothing read, nothing written
    EXPECT_EQ(iop.opens, 0u);
    // 1025 sectors are 2,099,200 bytes, more than the whole 2 MB of RAM.
    EXPECT_EQ(call(6, 16, 1025, 0x100000), 0u);
    EXPECT_EQ(drive.lastError(), IopCdDrive::kReadError);
    EXPECT_EQ(call(6, 16, 1, 0x100000), 0u);  // destination not prepared
    iop.prepare(0x1FF800, 0x800);
    EXPECT_EQ(call(6, 16, 2, 0x1FF800), 0u);  // running past IOP RAM
    // The first of the two sectors would have fitted, and sector 16 begins with a 1, so a 0 here
    // proves that no partial copy was made.
    EXPECT_EQ(iop.ram[0x1FF800], 0);
    // Called directly because the call() helper expects the function to be handled.
    EXPECT_FALSE(drive.handleCdvdman(9, regs));
    EXPECT_FALSE(drive.handleCdvdman(76, regs));
}

TEST_F(Cdvd, CallbacksControlCodesAndReset) {
    EXPECT_EQ(call(37, 0x8000), 0u);
    EXPECT_EQ(read(21, 1), 1u);
    // Taking the callback also clears it, so a second take finds nothing pending. The reason tells
    // the source apart: 1 after a read, 4 after function 7.
    auto cb = drive.takePendingCallback();
    EXPECT_TRUE(cb.pending);
    EXPECT_EQ(cb.function, 0x8000u);
    EXPECT_EQ(cb.gp, 0x1234u);
    EXPECT_EQ(cb.reason, 1u);
    EXPECT_FALSE(drive.takePendingCallback().pending);
    EXPECT_EQ(call(7, 5), 1u);
    EXPECT_EQ(drive.takePendingCallback().reason, 4u);
    // Sector 500 lies beyond the disc's 32 sectors.
    EXPECT_EQ(read(500, 1), 0u);  // a failed read raises none
    EXPECT_FALSE(drive.takePendingCallback().pending);
    call(4, 5);  // mode 5 keeps the callback
    call(7, 5);
    EXPECT_TRUE(drive.takePendingCallback().pending);
    // Mode 0 drops the registered callback, so the next function 7 raises none.
    call(4, 0);
    call(7, 5);
    EXPECT_FALSE(drive.takePendingCallback().pending);

    EXPECT_EQ(call(50, 0xFFFFFFF5), 7u);
    EXPECT_EQ(read(21, 1), 1u);
    // The count covers the whole test, so the successful read made before the event flag existed
    // set no bits.
    EXPECT_EQ(iop.flagSets, 1u);
    EXPECT_EQ(call(50, 0xFFFFFFEF), 5000u);
    // The byte goes in through one control code, then comes back twice: written to 0x4010 by code
    // 2 and returned by function 8.
    iop.ram[0x4000] = 0x30;
    EXPECT_EQ(call(50, 0xFFFFFFFE, 0x4000), 0x30u);
    EXPECT_EQ(call(50, 2, 0x4010), 2u);
    EXPECT_EQ(iop.read32(0x4010), 0x30u);
    EXPECT_EQ(call(50, 0xFFFFFFFF, 0), 2u);
    EXPECT_EQ(call(8), 0x30u);

    EXPECT_GT(drive.openFileCount(), 0u);
    drive.reset();
    EXPECT_EQ(drive.openFileCount(), 0u);
    // Checks the host's side as well: a handle the drive dropped without closing would still be
    // listed here.
    EXPECT_TRUE(iop.files.empty());
    writeFile(dir.path / "root" / "late.bin", "late");  // seen by the next build
    EXPECT_EQ(search("late.bin").result, 1u);
}

TEST_F(Cdvd, HostFilesStayBoundedAndTheImageAnswersSearchesItServes) {
    for (int i = 0; i < 40; ++i) writeFile(dir.path / "root" / ("F" + std::to_string(i) + ".BIN"), patterned(100, i));
    for (int i = 0; i < 40; ++i) {
        // Each file's content is built from its own number, so that bytes read through another
        // file's handle can be noticed.
        const Found f = search("F" + std::to_string(i) + ".BIN");
        ASSERT_EQ(read(f.lsn, 1), 1u);
        EXPECT_EQ(std::memcmp(iop.ram.data() + 0x100000, patterned(100, i).data(), 100), 0);
    }
    EXPECT_LE(drive.openFileCount(), IopCdDrive::kMaxOpenFiles);
    EXPECT_LE(iop.files.size(), IopCdDrive::kMaxOpenFiles);

    // An image made of other files: a search then finds the image's file, and a read at its LBN
    // returns that file's bytes.
    const fs::path src = dir.path / "imgsrc";
    // The CD root has a DATA.BIN too, of 5000 bytes, so the size 7000 shows which source answered.
    // It needs four sectors, as three hold 6144 bytes.
    writeFile(src / "DATA.BIN", patterned(7000, 9));
    writeFile(src / "ONLY.IMG", "image only");
    const fs::path iso = dir.path / "disc.iso";
    // Needs xorriso on the machine; a non-zero exit status ends the test here.
    ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" + src.string() + "' >/dev/null 2>&1").c_str()), 0);
    iop.image = iso.string();
    // The drive has already been serving the CD root, so it is reset after the image path is set
    // and before the next search.
    drive.reset();
    const Found f = search("cdrom0:\\DATA.BIN;1");
    ASSERT_EQ(f.result, 1u);
    EXPECT_EQ(f.size, 7000u);
    EXPECT_EQ(f.name, "DATA.BIN");
    ASSERT_EQ(read(f.lsn, 4), 1u);
    EXPECT_EQ(std::memcmp(iop.ram.data() + 0x100000, patterned(7000, 9).data(), 7000), 0);
    EXPECT_EQ(search("ONLY.IMG").result, 1u);
    EXPECT_EQ(search("F1.BIN").result, 0u);  // only on the CD root, not on the image
}

}  // namespace
