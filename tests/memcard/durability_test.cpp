// Saves that survive a crash: a writer process that saves in many writes, killed at random
// moments, again and again, always leaves the save whole, as one version, and never older than
// the last save whose close sceMcSync reported done.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "memcard_fixture.h"

using namespace memcard::detail;
using namespace ps2_stubs;

namespace {

// One save takes 192 writes of 1 KiB, which gives a kill plenty of places to land in the middle.
constexpr uint32_t kSaveSize = 192 * 1024;
constexpr uint32_t kPiece = 1024;

std::string saveVersion(uint32_t version) {
    // The fill byte depends on the version: 0 gives 1, 1 gives 8, 2 gives 15. Neighbouring
    // versions therefore differ throughout, and a file mixed from two of them cannot equal either.
    std::string bytes(kSaveSize, static_cast<char>((version * 7 + 1) & 0xFF));
    std::memcpy(bytes.data(), &version, 4);
    return bytes;
}

TEST_F(MemcardTest, KilledWriterLeavesEverySaveWhole) {
    call(sceMcInit, {});
    ASSERT_EQ(named(sceMcMkdir, "/SAVE"), 0);
    const fs::path save = card() / "SAVE" / "DATA";
    const uint32_t flags = kOpenCreate | kOpenTruncate | kOpenWrite;
    {
        // Version 0 is complete before the first kill, so a full-size save is expected from the
        // first round on.
        const int32_t fd = open("/SAVE/DATA", flags);
        ASSERT_EQ(write(fd, saveVersion(0)), static_cast<int32_t>(kSaveSize));
        ASSERT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    }
    // A fixed seed repeats the same delays on every run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(20260101);
    uint32_t version = 0;
    for (int round = 0; round < 40; ++round) {
        int fds[2];
        // The pipe carries the number of each finished version from the writer to the test.
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The game's save loop: open, write the save in 1 KiB pieces, each synced, close,
            // as long as it lives.
            ::close(fds[0]);
            putString(kName, "/SAVE/DATA");
            for (uint32_t v = version + 1;; ++v) {
                call(sceMcOpen, {0, 0, kName, flags});
                const SyncResult opened = sync();
                // _exit leaves the child without running the parent's test cleanup. The test then
                // sees a normal exit instead of a signal and fails the round.
                if (opened.result <= 0) _exit(2);
                const std::string bytes = saveVersion(v);
                std::memcpy(rdram + kBuffer, bytes.data(), bytes.size());
                for (uint32_t at = 0; at < kSaveSize; at += kPiece) {
                    call(sceMcWrite, {static_cast<uint32_t>(opened.result), kBuffer + at, kPiece});
                    if (sync().result != static_cast<int32_t>(kPiece)) _exit(3);
                }
                call(sceMcClose, {static_cast<uint32_t>(opened.result)});
                if (sync().result != 0) _exit(5);
                // Sent only after the close has synced, which makes the number a lower bound for
                // what must be on disk. Four bytes go into a pipe in one piece, so a kill cannot
                // leave half a number.
                if (::write(fds[1], &v, 4) != 4) _exit(4);  // the game saw the save done
            }
        }
        ::close(fds[1]);
        uint32_t reported = version;
        // Waits for one to three finished saves, by round. If the writer has died, the read
        // returns 0 instead of blocking, because the parent has closed its own write end.
        for (int i = 0; i <= round % 3; ++i) ASSERT_EQ(::read(fds[0], &reported, 4), 4) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;
        // Drains the reports sent before the kill, keeping the last. The loop ends at end of file,
        // as no writer is left.
        for (uint32_t v; ::read(fds[0], &v, 4) == 4;) reported = v;
        ::close(fds[0]);

        const std::string data = readHostFile(save);
        ASSERT_EQ(data.size(), kSaveSize) << "round " << round;
        uint32_t found = 0;
        std::memcpy(&found, data.data(), 4);
        // One version more is allowed, since the kill can fall between the commit and its report:
        // after a report of 5, the disk may hold 5 or 6.
        EXPECT_TRUE(found == reported || found == reported + 1) << "found " << found << ", reported " << reported;
        EXPECT_TRUE(data == saveVersion(found)) << "round " << round << ": the save is not one whole version";
        // The next writer counts on from what is really on disk.
        version = found;
    }
    // Temporary files a kill left behind are never listed and go at the next sceMcInit.
    EXPECT_EQ(getDir("/SAVE", 10), 3);
    call(sceMcInit, {});
    for (const fs::directory_entry& e : fs::directory_iterator(card() / "SAVE"))
        EXPECT_EQ(e.path().filename(), "DATA");
}

TEST(MemcardDurable, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
    const gvr_test::WorkFolder work("gvr-memcard");
    const fs::path& dir = work.path;
    ASSERT_FALSE(dir.empty());
    const fs::path file = dir / "f";
    const uint8_t first[] = {1, 2, 3};
    ASSERT_TRUE(replaceFileDurably(file, first, sizeof first));
    // The replacement has to carry the old file's permissions over to the new contents, so they
    // are set explicitly here.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A null pointer with size 0 is valid and empties the file.
    ASSERT_TRUE(replaceFileDurably(file, nullptr, 0));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(replaceFileDurably(dir / "missing" / "f", first, sizeof first));
    // One entry means that neither the successful replacements nor the failed one left anything
    // beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(renameNoReplace(file, dir / "g"));
    ASSERT_TRUE(replaceFileDurably(file, first, sizeof first));
    EXPECT_FALSE(renameNoReplace(file, dir / "g"));
    // Still the empty file moved there first, not the three bytes of the refused rename.
    EXPECT_EQ(fs::file_size(dir / "g"), 0u);
}

}  // namespace
