// The whole program with the black box on, ended from the remote-control file once its guest
// shows a picture and holds a card file open: a fault on the game thread leaves one report with
// a contact sheet of the frames shown; exit(7) ends with 7 and one report; "esci" ends with 0
// and its own message. The ends that the program takes commit the open card file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elf_builder.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

using testing_support::readText;

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

struct ProgramEnd {
    testing_support::RunResult result;
    std::vector<fs::path> reports;
    std::string card;  // mc0/OPEN.BIN afterwards
};

// Runs the guest program; once it printed that it is ready and a second of frames went by, the
// command goes into the remote-control file.
ProgramEnd runAndSend(const elf_test::TempDir& dir, const std::string& command) {
    const fs::path commands = dir.path / "comandi.txt";
    std::ofstream(commands).close();
    chmod(commands.c_str(), 0644);
    std::thread sender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (readText(dir.path / "stdout.txt").find("bb_guest ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::ofstream(commands, std::ios::app) << command << "\n";
    });
    std::map<std::string, const char*> env{{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                                           {"GVR_MUTO", "1"}, {"GVR_BLACKBOX", "1"},
                                           {"GVR_TELECOMANDO", commands.c_str()}};
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own handlers would take the fault that the black box passes on and exit
    // with 1: the fatal signals stay the program's, as in a normal build.
    const char* const before = std::getenv("ASAN_OPTIONS");
    const std::string asan = (before != nullptr && *before ? std::string(before) + ":" : std::string()) +
                             "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    env["ASAN_OPTIONS"] = asan.c_str();
#endif
    ProgramEnd run;
    run.result = testing_support::runProgram(GVR_BB_GUEST_PATH, {dir.copy(GVR_BB_GUEST_ELF), "", "50"}, env,
                                             dir.path, 60);
    sender.join();
    run.reports = entries(dir.path / "blackbox");
    run.card = readText(dir.path / "mc0" / "OPEN.BIN");
    return run;
}

}  // namespace

TEST(BlackBoxProgram, AFaultOnTheGameThreadLeavesOneReportWithTheFramesShown) {
#ifdef GVR_TSAN
    GTEST_SKIP() << "ThreadSanitizer takes the fatal signals and faults for itself";
#endif
    const elf_test::TempDir dir;
    // The page of guest RAM that the guest's loop stores into after every vblank.
    const ProgramEnd run = runAndSend(dir, "bbtest noaccess 300000");
    EXPECT_EQ(run.result.exitCode, -1) << run.result.out << run.result.err;
    ASSERT_EQ(run.reports.size(), 1u) << run.result.out;
    EXPECT_TRUE(run.reports[0].string().ends_with("_crash")) << run.reports[0];
    EXPECT_EQ(readText(run.reports[0] / "info.txt").rfind("reason: crash\n", 0), 0u);
    EXPECT_NE(readText(run.reports[0] / "info.txt").find("exception 0x0000000b"), std::string::npos);
    int sheets = 0;
    for (const fs::path& file : entries(run.reports[0])) {
        const std::string name = file.filename().string();
        if (name.rfind("frames_", 0) == 0 && name.ends_with(".jpg")) {
            ++sheets;
            EXPECT_GT(fs::file_size(file), 1000u) << name;
        }
    }
    EXPECT_GE(sheets, 1) << run.result.out;
}

TEST(BlackBoxProgram, ExitAndEsciEndWithTheirCodeAndCommitTheOpenCardFile) {
    struct Case {
        const char* command;
        int exitCode;
        const char* report;  // the one report's reason, or null for none
        const char* message;
    } cases[] = {
        {"bbtest exit", 7, "_exit", nullptr},
        {"esci", 0, nullptr, "[gvr] telecomando: esci\n"},
    };
    for (const Case& c : cases) {
        const elf_test::TempDir dir;
        const ProgramEnd run = runAndSend(dir, c.command);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.command << "\n" << run.result.out << run.result.err;
        if (c.report != nullptr) {
            ASSERT_EQ(run.reports.size(), 1u) << c.command;
            EXPECT_TRUE(run.reports[0].string().ends_with(c.report)) << run.reports[0];
        } else {
            EXPECT_TRUE(run.reports.empty()) << c.command;
        }
        if (c.message != nullptr) {
            EXPECT_NE(run.result.out.find(c.message), std::string::npos) << run.result.out;
        }
        EXPECT_EQ(run.card, "twenty-one bytes here") << c.command;
    }
}
