// The whole program ended by the signals a terminal sends (SIGTERM, SIGINT from Ctrl+C, SIGHUP
// when the terminal goes), once its guest printed its line and holds a card file open: the end
// is the closed window's, so the card file keeps the 21 bytes, the output keeps the guest's
// line and the one line naming the signal, no black-box report is written, and the exit
// code is 128 + the signal's number; a signal the program was started with ignored stays
// ignored. Every thread of the program keeps the three signals
// blocked, so that only the thread waiting for them takes them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elf_builder.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

using testing_support::readText;

// The threads of the process whose blocked set (SigBlk in their status) lacks one of the three,
// but for the one that waits for them (its set is opened while it waits).
std::vector<std::string> threadsTakingEndSignals(pid_t pid, int ignored) {
    uint64_t wanted = 1ull << (SIGHUP - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1);
    if (ignored != 0) wanted &= ~(1ull << (ignored - 1));
    std::vector<std::string> open;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream status(readText(task.path() / "status"));
        std::string line, name;
        uint64_t blocked = wanted;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(5);
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
        }
        if ((blocked & wanted) != wanted && name != "\tEndSignals") open.push_back(task.path().filename().string() + name);
    }
    return open;
}

}  // namespace

TEST(EndSignal, EachEndsTheProgramAsAClosedWindowWith128PlusItsNumber) {
    struct Case {
        std::vector<int> signals;  // sent together once the guest is ready
        const char* window;        // GVR_FINESTRA
        const char* blackBox;      // GVR_BLACKBOX
        int ignored;               // a signal the program is started with ignored, or 0
        int exitCode;
        const char* line;
    } cases[] = {
        {{SIGTERM}, nullptr, "1", 0, 143, "[gvr] ended by SIGTERM\n"},
        {{SIGINT}, "1", "1", 0, 130, "[gvr] ended by SIGINT\n"},
        {{SIGHUP}, nullptr, nullptr, 0, 129, "[gvr] ended by SIGHUP\n"},
        // A second signal while the first one's end runs changes nothing.
        {{SIGHUP, SIGTERM}, "1", "1", 0, 129, "[gvr] ended by SIGHUP\n"},
        // Started under nohup: the hang-up stays ignored, the SIGTERM after it ends the program.
        {{SIGHUP, SIGTERM}, nullptr, "1", SIGHUP, 143, "[gvr] ended by SIGTERM\n"},
    };
    for (const Case& c : cases) {
        const elf_test::TempDir dir;
        const std::string name = c.line;
        std::vector<std::string> unblocked;
        bool ready = false;
        // The child inherits the ignored signal across its exec, as under nohup.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        if (c.ignored != 0) sigaction(c.ignored, &ignore, &before);
        const testing_support::RunResult result = testing_support::runProgram(
            GVR_BB_GUEST_PATH, {dir.copy(GVR_BB_GUEST_ELF), "", "50"},
            {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_MUTO", "1"},
             {"GVR_FINESTRA", c.window}, {"GVR_BLACKBOX", c.blackBox}},
            dir.path, 60, [&](pid_t pid) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
                while (!(ready = readText(dir.path / "stdout.txt").find("bb_guest ready") != std::string::npos) &&
                       !testing_support::childHasEnded(pid) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!ready) return;
                unblocked = threadsTakingEndSignals(pid, c.ignored);
                for (int signal : c.signals) kill(pid, signal);
            });
        if (c.ignored != 0) sigaction(c.ignored, &before, nullptr);
        ASSERT_TRUE(ready) << name << result.out << result.err;
        EXPECT_TRUE(unblocked.empty()) << name << "threads that take the signals: " << testing::PrintToString(unblocked);
        EXPECT_EQ(result.exitCode, c.exitCode) << name << result.out << result.err;
        EXPECT_EQ(readText(dir.path / "mc0" / "OPEN.BIN"), "twenty-one bytes here") << name;
        EXPECT_NE(result.out.find("bb_guest ready\n"), std::string::npos) << name << result.out;
        const size_t line = result.out.find(c.line);
        EXPECT_NE(line, std::string::npos) << name << result.out;
        EXPECT_EQ(result.out.find("[gvr] ended by", line + 1), std::string::npos) << name << result.out;
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(dir.path / "blackbox") || fs::is_empty(dir.path / "blackbox", ec)) << name << result.out;
    }
}
