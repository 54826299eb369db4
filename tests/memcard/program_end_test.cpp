// A card file still open when the program ends: every end of the program (the window loop's
// end, the time limit, the remote "esci", a fatal report) commits what was written through the
// open descriptor; a kill keeps the old save. And the guest's plain mc0: file calls see what an
// open card descriptor wrote.
#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include "iop/rom_file_table.h"
#include "memcard_fixture.h"
#include "panel/black_box.h"
#include "panel/black_box_internal.h"
#include "panel/remote_control.h"
#include "tests/black_box/fixture.h"
#include "runtime/program_end.h"
#include "runtime/state_dump.h"
#include "storage/guest_files.h"

using namespace memcard::detail;
using namespace ps2_stubs;

namespace {

const std::string kSaveBytes = "twenty-one bytes here";  // 21 bytes

}  // namespace

TEST_F(MemcardTest, EveryEndOfTheProgramCommitsTheOpenCardFiles) {
    struct Case {
        const char* name;
        std::function<void()> end;  // never returns
        bool committed;
    } cases[] = {
        {"the window loop's end", [] { endProgramNow(0); }, true},
        {"the time limit", [] { runTimeLimitThread(1); }, true},
        {"the remote esci", [] { remote_control_detail::runRemoteLine("esci"); }, true},
        {"a fatal report", [] {
             black_box::startBlackBox(bb_test::reporterOnlyConfig());
             while (black_box::state().reportThreadId.load() == 0) usleep(1000);
             std::abort();
         }, true},
        {"a kill", [] {
             for (;;) pause();
         }, false},
    };
    const fs::path save = card() / "SAVE.BIN";
    for (const Case& c : cases) {
        call(sceMcInit, {});
        writeHostFile(save, "");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(root.c_str()) != 0) _exit(90);  // a fatal report's folder goes there
            const int32_t fd = open("/SAVE.BIN", kOpenWrite | kOpenTruncate);
            if (fd <= 0 || write(fd, kSaveBytes) != 21) _exit(91);
            if (::write(ready[1], "w", 1) != 1) _exit(92);
            c.end();
            _exit(93);
        }
        ::close(ready[1]);
        char written = 0;
        ASSERT_EQ(::read(ready[0], &written, 1), 1) << c.name;
        ::close(ready[0]);
        if (!c.committed) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90) << c.name << ": " << WEXITSTATUS(status);
        EXPECT_EQ(readHostFile(save), c.committed ? kSaveBytes : "") << c.name;
    }
}

TEST_F(MemcardTest, ThePlainFileCallsSeeWhatAnOpenCardDescriptorWrote) {
    call(sceMcInit, {});
    writeHostFile(card() / "SAVE.BIN", "old");
    const int32_t fd = open("/SAVE.BIN", kOpenWrite | kOpenTruncate);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(write(fd, kSaveBytes), 21);

    const GuestDeviceRoots roots{(root / "host").string(), (root / "cdrom").string(), card().string()};
    const RomFileTable rom;
    GuestFileStat stat;
    ASSERT_TRUE(statGuestPath("mc0:/SAVE.BIN", roots, rom, stat));
    EXPECT_EQ(stat.size, 21u);
    GuestFileTable table;
    const int plain = openGuestFile(table, "mc0:/SAVE.BIN", guest_open_flags::kRead, roots, rom);
    ASSERT_GE(plain, 3);
    char bytes[64] = {};
    EXPECT_EQ(readGuestFile(table, plain, bytes, sizeof bytes), 21);
    EXPECT_EQ(std::string(bytes), kSaveBytes);
    EXPECT_EQ(closeGuestFile(table, plain), 0);

    // The card descriptor goes on as before: its next write and close reach the file.
    ASSERT_EQ(write(fd, "!"), 1);
    ASSERT_EQ(run(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_EQ(readHostFile(card() / "SAVE.BIN"), kSaveBytes + "!");
}
