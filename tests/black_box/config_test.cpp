// Whether the black box runs (GVR_BLACKBOX over the settings file's own line), the checked
// GVR_BLACKBOX_KEEP, and the "noaccess" test command's limit to guest RAM.
#include <sys/mman.h>

#include "runtime/ps2_runtime.h"
#include "tests/black_box/fixture.h"
#include "tests/support/child_process.h"

using namespace bb_test;

// Checks how the black box gets its configuration and how its page-protection command picks a
// page. The first test runs a start-up per table row in a child process, so the environment and
// working folder of one case cannot reach the next. The second works in the test process on a real
// guest memory, and has to undo the protection and the runtime registration itself.
TEST_F(BlackBoxTest, TheVariableDecidesOverTheSettingsFileAndKeepIsChecked) {
    struct Case {
        const char* blackbox;   // GVR_BLACKBOX, null: unset
        const char* settings;   // settings.ini, null: no file
        const char* keep;       // GVR_BLACKBOX_KEEP
        const char* expected;   // "on <keep>" or "off"
    } cases[] = {
        {"0", "blackbox=1\n", nullptr, "off"},
        {"1", "blackbox=0\n", nullptr, "on 5"},
        {"", "blackbox=0\n", nullptr, "on 5"},
        {nullptr, "video=1\nblackbox=0\nse=3\n", nullptr, "off"},
        {nullptr, "blackbox=0\nblackbox=1\n", nullptr, "on 5"},
        {nullptr, "blackbox = 0\n", nullptr, "on 5"},
        {nullptr, nullptr, nullptr, "on 5"},
        {nullptr, nullptr, "3", "on 3"},
        {nullptr, nullptr, "abc", "on 5"},
        {nullptr, nullptr, "-2", "on 5"},
        {nullptr, nullptr, "0", "on 5"},
        {nullptr, nullptr, "4x", "on 5"},
    };
    // An empty variable still overrides blackbox=0, the later of two settings lines wins, and
    // "blackbox = 0" with spaces does not switch it off. Keep values that are not wholly a
    // positive number, such as "4x" or "0", give 5.
    for (const Case& c : cases) {
        const auto r = testing_support::runInChild(
            {{"GVR_BLACKBOX", c.blackbox}, {"GVR_BLACKBOX_KEEP", c.keep}, {"GVR_IMPOSTAZIONI", nullptr}},
            [&]() -> std::string {
                if (chdir(work.c_str()) != 0) return "no folder";
                // The cases share one folder, so the file of the previous case has to go first.
                std::filesystem::remove("settings.ini");
                // The temporary stream closes at the end of this statement, so the text is on disk
                // before initBlackBox runs.
                if (c.settings) std::ofstream("settings.ini") << c.settings;
                black_box::setClockForTest(nullptr);
                initBlackBox();
                if (!isBlackBoxOn()) return "off";
                return "on " + std::to_string(black_box::state().config.keepReports);
            });
        EXPECT_EQ(r.output, c.expected) << (c.blackbox ? c.blackbox : "(unset)") << " / "
                                        << (c.settings ? c.settings : "(no file)") << " / " << (c.keep ? c.keep : "");
    }
}

TEST_F(BlackBoxTest, NoAccessProtectsOnlyAPageInsideGuestRam) {
    start(smallConfig());
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    setBlackBoxRuntime(&runtime);
    uint8_t* ram = runtime.memory.getRDRAM();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The kernel reads the byte, so a protected page makes write fail instead of killing the test
    // with SIGSEGV.
    auto readable = [&](const uint8_t* p) { return write(fds[1], p, 1) == 1; };  // EFAULT when not

    for (const char* outside : {"bbtest noaccess 2000000", "bbtest noaccess 3fffff00", "bbtest noaccess 0"}) {
        blackBoxRemoteCommand(outside);
    }
    // Address 0 is refused only when the RAM does not start on a host page boundary, since its
    // page would then begin before the RAM.
    EXPECT_EQ(countNotes("refused: not a page inside guest RAM"),
              (reinterpret_cast<uintptr_t>(ram) & 0xFFF) != 0 ? 3 : 2);
    // The page around 0x12345 ends at offset 0x13345 at the latest, however the RAM is aligned, so
    // 0x14000 must stay readable.
    blackBoxRemoteCommand("bbtest noaccess 12345");
    EXPECT_EQ(countNotes("[blackbox] guest page of 0x12345 made inaccessible"), 1);
    EXPECT_FALSE(readable(ram + 0x12345));
    EXPECT_TRUE(readable(ram + 0x14000));
    const uintptr_t page = reinterpret_cast<uintptr_t>(ram + 0x12345) & ~uintptr_t{0xFFF};
    mprotect(reinterpret_cast<void*>(page), 0x1000, PROT_READ | PROT_WRITE);
    // The runtime is a local, so the registered pointer must not outlive it.
    setBlackBoxRuntime(nullptr);
    close(fds[0]);
    close(fds[1]);
}
