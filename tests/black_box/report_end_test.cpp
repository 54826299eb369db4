// A report and the program's end: an end that comes while a report is written waits for it to be
// whole, and no report other than a fatal one starts after it; a report cut short by a kill
// leaves no folder under a report's name; the pruning keeps whole reports only and clears the
// partial ones.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "runtime/program_end.h"
#include "runtime/state_dump.h"
#include "tests/black_box/fixture.h"

using namespace bb_test;
namespace fs = std::filesystem;

namespace {

std::atomic<bool> reportHeld{false};

// On the report thread, once a report's sheets are written: holds the report until the
// program's end has begun (at most 5 s). An end that does not wait for it cuts it here.
void holdUntilTheEnd() {
    reportHeld.store(true);
    for (int i = 0; i < 500 && !black_box::state().programEnding.load(); ++i) usleep(10000);
}

// In a child of a kill test: tells the parent the report is being written, then waits for the kill.
int heldPipe = -1;
void signalAndHold() {
    const char byte = 1;
    (void)!write(heldPipe, &byte, 1);
    for (int i = 0; i < 3000; ++i) usleep(10000);
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ReportEndTest : public BlackBoxTest {
protected:
    // Runs `body` in a child whose black box runs whole (report thread and crash handlers, no log
    // capture) in the test's folder, on the test's clock, with 30 different pictures recorded
    // and the given report hook; gives the child's wait status.
    template <class Body>
    pid_t startChild(void (*hook)(), Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(90);
            black_box::resetForTest();
            black_box::startBlackBox(reporterOnlyConfig());
            blackBoxPrepareThread();
            black_box::state().blackBoxOn.store(1);
            for (int i = 0; i < 30; ++i) {
                setTime(0.1 * i);
                const std::vector<uint8_t> p = picture(64, 48, 0, static_cast<uint8_t>(40 + 6 * i), 220);
                black_box::recordFrame(p.data(), 64, 48);
            }
            black_box::setReportHookForTest(hook);
            while (black_box::state().reportThreadId.load() == 0) usleep(1000);
            body();
            _exit(0);
        }
        return pid;
    }
    template <class Body>
    int inChild(void (*hook)(), Body body) {
        int status = 0;
        waitpid(startChild(hook, body), &status, 0);
        return status;
    }
    // A whole report of the reason under its own name: its sheets, log, summary and info.
    void expectWholeReport(const std::string& reason) {
        std::vector<fs::path> found;
        for (const fs::path& p : reportFolders(folder))
            if (p.filename().string().ends_with("_" + reason)) found.push_back(p);
        ASSERT_EQ(found.size(), 1u) << reason;
        const fs::path dir = found[0];
        EXPECT_EQ(readFile(dir / "info.txt").rfind("reason: " + reason + "\n", 0), 0u) << dir;
        EXPECT_NE(readFile(dir / "log.txt").find("[blackbox] " + reason + ": "), std::string::npos) << dir;
        EXPECT_TRUE(fs::exists(dir / "summary.txt")) << dir;
        int sheets = 0;
        for (const std::string& name : entryNames(dir)) sheets += name.ends_with(".jpg");
        EXPECT_GE(sheets, 1) << dir;
    }
};

}  // namespace

TEST_F(ReportEndTest, AnEndDuringAReportWaitsUntilTheReportIsWhole) {
#ifdef GVR_TSAN
    GTEST_SKIP() << "ThreadSanitizer does not follow a child forked to end by _Exit with threads running";
#endif
    enum class Ask { key, stopped, keyThenStopped };
    struct Case {
        const char* name;
        Ask ask;
        int limit;  // >0: the end is the time limit with this many seconds, else endProgramNow(0)
        int exitCode;
        std::vector<std::string> reasons;
    } cases[] = {
        // The "stopped" report of the program's normal end, and the time limit running out.
        {"time limit", Ask::stopped, 1, 3, {"stopped"}},
        // F9's report and the window closed.
        {"window closed", Ask::key, 0, 0, {"key"}},
        // A fatal report asked while another is written is waited for too.
        {"fatal asked", Ask::keyThenStopped, 0, 0, {"key", "stopped"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        const int status = inChild(holdUntilTheEnd, [&] {
            std::thread([&] {
                for (int i = 0; i < 500 && !reportHeld.load(); ++i) usleep(10000);
                if (c.ask == Ask::keyThenStopped)
                    for (int i = 0; i < 1000 && !black_box::state().request.fatal; ++i) usleep(10000);
                if (c.limit > 0) runTimeLimitThread(c.limit);
                endProgramNow(0);
            }).detach();
            if (c.ask == Ask::stopped) {
                blackBoxFatal("stopped", "the game stopped by itself, the window was not closed");
            } else {
                requestBlackBoxReport("key", 0);
                if (c.ask == Ask::keyThenStopped) {
                    for (int i = 0; i < 500 && !reportHeld.load(); ++i) usleep(10000);
                    blackBoxFatal("stopped", "the game stopped by itself, the window was not closed");
                }
            }
            for (;;) pause();  // the end decides the exit code
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.name;
        EXPECT_EQ(reportFolders(folder).size(), c.reasons.size()) << c.name;
        for (const std::string& reason : c.reasons) expectWholeReport(reason);
    }
}

TEST_F(ReportEndTest, OnceTheEndHasBegunNoFurtherReportStarts) {
    start(smallConfig());
    frameAt(0.0, picture(64, 48, 0, 200, 0), 64, 48);
    blackBoxFinishReports();  // nothing in progress: returns at once
    requestBlackBoxReport("key", 0);
    EXPECT_FALSE(black_box::serviceReportRequest());
    EXPECT_TRUE(entryNames(folder).empty());
    EXPECT_EQ(s().requestPending.load(), 1) << "the request is left, not served";
}

TEST_F(ReportEndTest, AReportCutByAKillLeavesOnlyAPartialFolderThatTheNextReportClears) {
#ifdef GVR_TSAN
    GTEST_SKIP() << "ThreadSanitizer does not follow a child forked to be killed with threads running";
#endif
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    heldPipe = fds[1];
    const pid_t pid = startChild(signalAndHold, [] {
        requestBlackBoxReport("key", 0);
        for (;;) pause();
    });
    close(fds[1]);
    char byte = 0;
    const bool held = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(held) << "the child ended before its report was written";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Nothing under a report's name; the cut report is there under its partial name.
    const std::vector<std::string> names = entryNames(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(std::string("_key") + black_box::kPartialSuffix)) << names[0];
    EXPECT_FALSE(entryNames(fs::path(folder) / names[0]).empty()) << "its sheets were written before the kill";

    // The next report (here, in this process) is whole and its pruning clears the cut one.
    black_box::BlackBoxConfig c = smallConfig();
    start(c);
    frameAt(0.0, picture(64, 48, 0, 200, 0), 64, 48);
    black_box::ReportRequest r;
    std::snprintf(r.reason, sizeof r.reason, "remote");
    r.images = 25;
    black_box::writeBlackBoxReport(r);
    const std::vector<std::string> after = entryNames(folder);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].ends_with("_remote")) << after[0];
    expectWholeReport("remote");
}

TEST_F(ReportEndTest, TheKeepRuleCountsWholeReportsAndClearsPartialOnes) {
    const std::string partial = black_box::kPartialSuffix;
    struct Case {
        int32_t keep;
        std::vector<std::string> folders;
        std::vector<std::string> left;
    } cases[] = {
        // Five whole reports are five, however many partial ones lie around them.
        {5,
         {"2025-01-01_10-00-00_freeze", "2025-01-01_10-00-01_key" + partial, "2025-01-01_10-00-02_key",
          "2025-01-01_10-00-03_key", "2025-01-01_10-00-04_key", "2025-01-01_10-00-05_key",
          "2025-01-01_10-00-06_stopped" + partial},
         {"2025-01-01_10-00-00_freeze", "2025-01-01_10-00-02_key", "2025-01-01_10-00-03_key",
          "2025-01-01_10-00-04_key", "2025-01-01_10-00-05_key"}},
        // Three whole reports with a keep of 3: the slow one, which would go first, stays.
        {3,
         {"2025-01-01_10-00-00_key" + partial, "2025-01-01_10-00-01_slow", "2025-01-01_10-00-02_key",
          "2025-01-01_10-00-03_key"},
         {"2025-01-01_10-00-01_slow", "2025-01-01_10-00-02_key", "2025-01-01_10-00-03_key"}},
    };
    // Not of a report's shape, or not a folder: left alone.
    const std::vector<std::string> others = {"unknown_key" + partial, "notes" + partial};
    const std::string partialFile = "2025-01-01_09-00-00_key" + partial;
    for (const Case& c : cases) {
        black_box::resetForTest();
        black_box::BlackBoxConfig config = smallConfig();
        config.keepReports = c.keep;
        start(config);
        fs::remove_all(folder);
        for (const std::string& name : c.folders) fs::create_directories(fs::path(folder) / name / "inner");
        for (const std::string& name : others) fs::create_directories(fs::path(folder) / name);
        std::ofstream(fs::path(folder) / partialFile) << "a file, not a folder";
        black_box::pruneReportFolders();
        std::vector<std::string> expected = c.left;
        expected.insert(expected.end(), others.begin(), others.end());
        expected.push_back(partialFile);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entryNames(folder), expected) << "keep " << c.keep;
    }
}
