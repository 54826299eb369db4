// Guest file calls on a temporary host folder.
#include "tests/kernel_sif/sif_fixture.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/file_calls.h"

namespace {

using namespace sif_test;
namespace fs = std::filesystem;

constexpr uint32_t kPath = 0x2D0000;
constexpr uint32_t kBuffer = 0x300000;

class FileCallTest : public SifTest {
public:
    std::unique_ptr<HostFolders> folders;
    struct {
        std::filesystem::path path;
    } dir;  // the temporary folder's path, as the tests name it

    void SetUp() override {
        SifTest::SetUp();
        folders = std::make_unique<HostFolders>();
        dir.path = folders->dir.path;
        std::ofstream(dir.path / "outside.txt") << "secret";
        std::ofstream(dir.path / "host" / "data.bin") << "0123456789";
    }
    void TearDown() override {
        folders.reset();
        setVagSampleSink(nullptr);
        SifTest::TearDown();
    }

    int64_t onPath(Handler handler, const std::string& path, std::vector<uint32_t> more = {}) {
        putText(kPath, path);
        more.insert(more.begin(), kPath);
        return call(handler, more);
    }
};

TEST_F(FileCallTest, OpenReadWriteSeekAndClose) {
    const int64_t fd = onPath(ps2_syscalls::fioOpen, "host0:data.bin", {1});
    ASSERT_GE(fd, 3);
    const uint32_t f = static_cast<uint32_t>(fd);
    EXPECT_EQ(call(ps2_syscalls::fioLseek, {f, 0, 2}), 10);
    EXPECT_EQ(call(ps2_syscalls::fioLseek, {f, 4, 0}), 4);
    EXPECT_EQ(call(ps2_syscalls::fioRead, {f, kBuffer, 100}), 6);
    EXPECT_EQ(std::memcmp(ram() + kBuffer, "456789", 6), 0);
    EXPECT_EQ(call(ps2_syscalls::fioRead, {f, kBuffer, 0}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_syscalls::fioLseek, {f, 0, 3}), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid whence value 3 for fd " + std::to_string(fd)),
              std::string::npos);
    EXPECT_EQ(call(ps2_syscalls::fioClose, {f}), 0);
    EXPECT_EQ(call(ps2_syscalls::fioClose, {f}), -1);
    EXPECT_EQ(call(ps2_syscalls::fioRead, {f, kBuffer, 4}), -1);

    const int64_t out = onPath(ps2_syscalls::fioOpen, "host0:new.txt", {0x2 | 0x200});
    ASSERT_GT(out, fd);  // descriptors are not handed out again
    std::memcpy(ram() + kBuffer, "written", 7);
    EXPECT_EQ(call(ps2_syscalls::fioWrite, {static_cast<uint32_t>(out), kBuffer, 7}), 7);
    call(ps2_syscalls::fioClose, {static_cast<uint32_t>(out)});
    EXPECT_EQ(fs::file_size(dir.path / "host" / "new.txt"), 7u);
}

TEST_F(FileCallTest, PathsThatClimbOutOfTheirRootAreRefused) {
    const char* escapes[] = {"host0:../outside.txt", "host0:\\..\\outside.txt", "host0:a/../../outside.txt",
                             "mc0:../outside.txt", "C:\\outside.txt", "host0:C:\\outside.txt"};
    testing::internal::CaptureStderr();
    for (const char* path : escapes) {
        EXPECT_EQ(onPath(ps2_syscalls::fioOpen, path, {1}), -1) << path;
        EXPECT_EQ(onPath(ps2_syscalls::fioRemove, path), -1) << path;
        EXPECT_EQ(onPath(ps2_syscalls::fioMkdir, std::string(path) + "dir"), -1) << path;
        EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, path, {kBuffer}), -1) << path;
    }
    EXPECT_EQ(onPath(ps2_syscalls::fioRmdir, "host0:.."), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(dir.path / "outside.txt"));
    EXPECT_TRUE(fs::exists(dir.path / "host"));
}

TEST_F(FileCallTest, DirectoriesAreMadeAndRemoved) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(onPath(ps2_syscalls::fioMkdir, "host0:saves"), 0);
    EXPECT_EQ(onPath(ps2_syscalls::fioMkdir, "host0:saves"), 0);  // already there
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fioMkdir: Created directory '"), std::string::npos);
    EXPECT_EQ(onPath(ps2_syscalls::fioChdir, "host0:saves"), 0);
    EXPECT_EQ(onPath(ps2_syscalls::fioChdir, "host0:data.bin"), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(onPath(ps2_syscalls::fioRmdir, "host0:missing"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fioRmdir error: remove failed for '"), std::string::npos);
    EXPECT_EQ(onPath(ps2_syscalls::fioRemove, "host0:saves"), 0);  // an empty directory goes too
    EXPECT_FALSE(fs::exists(dir.path / "host" / "saves"));
}

TEST_F(FileCallTest, GetstatFillsTheGuestBlock) {
    {
        std::ofstream big(dir.path / "host" / "big.bin");
    }
    fs::resize_file(dir.path / "host" / "big.bin", 0x100000005ull);  // sparse
    std::memset(ram() + kBuffer, 0xEE, 48);
    EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, "host0:big.bin", {kBuffer}), 0);
    EXPECT_EQ(word(kBuffer), 0x17u);
    EXPECT_EQ(word(kBuffer + 4), 0u);
    EXPECT_EQ(word(kBuffer + 8), 5u);
    EXPECT_EQ(word(kBuffer + 36), 1u);
    const uint16_t year = static_cast<uint16_t>(ram()[kBuffer + 34] | (ram()[kBuffer + 35] << 8));
    EXPECT_GE(year, 2024);
    EXPECT_EQ(ram()[kBuffer + 40], 0xEE);
    EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, "host0:", {kBuffer}), 0);
    EXPECT_EQ(word(kBuffer) & 0xF0u, 0x20u);
    EXPECT_EQ(word(kBuffer + 8), 0u);

    std::memset(ram() + kBuffer, 0xEE, 48);
    EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, "host0:none", {kBuffer}), -1);
    EXPECT_EQ(ram()[kBuffer], 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, "host0:big.bin", {0x1FFFFF0}), -1);  // block past RAM's end
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid buffer addr"), std::string::npos);
}

TEST_F(FileCallTest, GuestBuffersAndPathsStopAtTheEndOfGuestMemory) {
    const int64_t fd = onPath(ps2_syscalls::fioOpen, "host0:data.bin", {1});
    ASSERT_GE(fd, 3);
    // A read of 100 bytes into the last 4 bytes of RAM is cut to 4.
    EXPECT_EQ(call(ps2_syscalls::fioRead, {static_cast<uint32_t>(fd), 0x1FFFFFC, 100}), 4);
    EXPECT_EQ(std::memcmp(ram() + 0x1FFFFFC, "0123", 4), 0);
    const int64_t out = onPath(ps2_syscalls::fioOpen, "host0:tail.bin", {0x2 | 0x200});
    EXPECT_EQ(call(ps2_syscalls::fioWrite, {static_cast<uint32_t>(out), 0x1FFFFFE, 64}), 2);
    // A path with no terminator before the end of RAM is not a path.
    std::memset(ram() + 0x1FFFFF0, 'a', 16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_syscalls::fioOpen, {0x1FFFFF0, 1}), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fioOpen error: Invalid path address"), std::string::npos);
}

TEST_F(FileCallTest, CdromPathsAreReadFromTheDiscImage) {
    fs::create_directories(dir.path / "iso");
    std::ofstream(dir.path / "iso" / "SYSTEM.CNF") << "BOOT2 = cdrom0:\\SLES_604.17;1";
    std::ofstream(dir.path / "cd" / "SYSTEM.CNF") << "a folder file, not the disc's";
    const fs::path iso = dir.path / "disc.iso";
    const std::string command = "xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" +
                                (dir.path / "iso").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    HostPathConfig config = hostPathConfig();
    config.discImagePath = iso;
    HostPathsScope withDisc(config);

    const int64_t fd = onPath(ps2_syscalls::fioOpen, "cdrom0:\\SYSTEM.CNF;1", {1});
    ASSERT_GE(fd, 3);
    EXPECT_EQ(call(ps2_syscalls::fioRead, {static_cast<uint32_t>(fd), kBuffer, 5}), 5);
    EXPECT_EQ(std::memcmp(ram() + kBuffer, "BOOT2", 5), 0);
    EXPECT_EQ(onPath(ps2_syscalls::fioOpen, "cdrom0:\\SYSTEM.CNF;1", {2}), -1);  // the disc is read-only
    EXPECT_EQ(onPath(ps2_syscalls::fioGetstat, "cdrom0:\\SYSTEM.CNF;1", {kBuffer}), 0);
    EXPECT_EQ(word(kBuffer), 0x15u);
    EXPECT_EQ(word(kBuffer + 8), 29u);
    EXPECT_EQ(onPath(ps2_syscalls::fioOpen, "cdrom0:\\..\\SYSTEM.CNF", {1}), -1);
}

TEST_F(FileCallTest, VagFilesReadInChunksAreHandedOverAtClose) {
    std::vector<uint8_t> vag(64, 0x33);
    std::memcpy(vag.data(), "VAGp", 4);
    std::ofstream(dir.path / "host" / "snd.vag", std::ios::binary).write(reinterpret_cast<const char*>(vag.data()), 64);
    std::ofstream(dir.path / "host" / "short.vag", std::ios::binary).write(reinterpret_cast<const char*>(vag.data()), 47);
    std::vector<std::pair<size_t, uint32_t>> handed;
    setVagSampleSink([&](PS2Runtime*, const uint8_t* data, size_t size, uint32_t address) {
        EXPECT_EQ(std::memcmp(data, "VAGp", 4), 0);
        handed.emplace_back(size, address);
    });
    for (const char* name : {"host0:snd.vag", "host0:short.vag"}) {
        const uint32_t fd = static_cast<uint32_t>(onPath(ps2_syscalls::fioOpen, name, {1}));
        call(ps2_syscalls::fioRead, {fd, kBuffer, 40});
        call(ps2_syscalls::fioRead, {fd, kBuffer + 0x100, 40});
        call(ps2_syscalls::fioClose, {fd});
    }
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, 64u);
    EXPECT_EQ(handed[0].second, kBuffer);
}

}  // namespace
