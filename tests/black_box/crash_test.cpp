// The fatal paths in child processes with the whole black box running: each way of ending
// leaves exactly one report with its reason; a fault's report names the faulting function by
// its offset in the executable; a normal close leaves none.
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "panel/diagnostics.h"
#include "runtime/thread_start.h"
#include "tests/black_box/fixture.h"

using namespace bb_test;
namespace fs = std::filesystem;

namespace {

__attribute__((noinline)) void faultHere() {
    volatile uintptr_t address = 24;
    *reinterpret_cast<volatile int*>(address) = 7;
}

uint64_t imageBase() {
    uint64_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<uint64_t*>(out) = info->dlpi_addr;
            return 1;
        },
        &base);
    return base;
}

struct Ending {
    int status = 0;
    pid_t pid = 0;
    std::vector<fs::path> folders;
};

// How many frames the report's stack line lists.
int stackFrames(const std::string& text) {
    const size_t line = text.find("stack (image offsets, read them with the link map):");
    if (line == std::string::npos) return 0;
    const std::string frames = text.substr(line, text.find('\n', line) - line);
    int n = 0;
    for (size_t at = frames.find(" +0x"); at != std::string::npos; at = frames.find(" +0x", at + 1)) ++n;
    return n;
}

// Recursion on the calling thread's own stack until it overflows.
__attribute__((noinline)) int deepCall(int depth) {
    volatile char frame[2048];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return deepCall(depth + 1) + frame[0];
}

class CrashTest : public BlackBoxTest {
protected:
    // Runs `body` in a child whose black box runs whole (threads and crash handlers, no log
    // capture) in the test's folder.
    void SetUp() override {
#ifdef GVR_TSAN
        GTEST_SKIP() << "ThreadSanitizer takes the fatal signals and faults for itself";
#endif
        BlackBoxTest::SetUp();
    }
    template <class Body>
    Ending inChild(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(90);
            black_box::resetForTest();
            black_box::setClockForTest(nullptr);
            black_box::startBlackBox(bb_test::reporterOnlyConfig());
            blackBoxPrepareThread();
            black_box::state().blackBoxOn.store(1);
            while (black_box::state().reportThreadId.load() == 0) usleep(1000);
            body();
            _exit(0);
        }
        Ending e;
        e.pid = pid;
        waitpid(pid, &e.status, 0);
        e.folders = reportFolders(work / "blackbox");
        return e;
    }
};

std::string info(const Ending& e) { return e.folders.empty() ? "" : readFile(e.folders[0] / "info.txt"); }

}  // namespace

TEST_F(CrashTest, EachUnaskedEndLeavesOneReportWithItsReason) {
    struct Case {
        const char* command;
        const char* reason;
        int signal;      // the child's end: by this signal, or
        int exitCode;    // with this exit code
        const char* fatalText;
    } cases[] = {
        {"bbtest terminate", "terminate", SIGABRT, -1, "std::terminate was called"},
        {"bbtest abort", "abort", SIGABRT, -1, "signal 6"},
        {"bbtest exit", "exit", 0, 7, "exit() was called while the program was running"},
        {"bbtest overflow", "crash", SIGSEGV, -1, "exception 0x0000000b, thread "},
    };
    for (const Case& c : cases) {
        fs::remove_all(work / "blackbox");
        const Ending e = inChild([&] { blackBoxRemoteCommand(c.command); });
        if (c.signal != 0) {
            ASSERT_TRUE(WIFSIGNALED(e.status)) << c.command;
            EXPECT_EQ(WTERMSIG(e.status), c.signal) << c.command;
        } else {
            ASSERT_TRUE(WIFEXITED(e.status)) << c.command;
            EXPECT_EQ(WEXITSTATUS(e.status), c.exitCode) << c.command;
        }
        ASSERT_EQ(e.folders.size(), 1u) << c.command;
        EXPECT_TRUE(e.folders[0].filename().string().ends_with(std::string("_") + c.reason)) << e.folders[0];
        const std::string text = info(e);
        EXPECT_EQ(text.rfind(std::string("reason: ") + c.reason + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.fatalText), std::string::npos) << text;
        // A stack overflow's stack is read from above the guard page: its frames are there.
        if (c.signal == SIGSEGV) {
            EXPECT_GE(stackFrames(text), 4) << text;
        }
    }
}

TEST_F(CrashTest, ASignalSentFromOutsideNamesItsSenderAndNoAddress) {
    const Ending e = inChild([] {
        kill(getpid(), SIGSEGV);
        pause();
    });
    ASSERT_TRUE(WIFSIGNALED(e.status));
    EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
    ASSERT_EQ(e.folders.size(), 1u);
    const std::string text = info(e);
    EXPECT_NE(text.find("signal 11, thread "), std::string::npos) << text;
    EXPECT_NE(text.find(", sent by process " + std::to_string(e.pid) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("access kind"), std::string::npos) << text;
    EXPECT_EQ(text.find("exception 0x"), std::string::npos) << text;
    EXPECT_NE(readFile(e.folders[0] / "log.txt").find("[blackbox] signal 11 sent by process "), std::string::npos);
}

TEST_F(CrashTest, AStackOverflowOnAThreadThatTheProgramStartsIsReported) {
    // The remote-control thread, as the program starts it, runs the overflow command on its own
    // stack; a plain thread that prepares itself through the one start helper does the same.
    const fs::path commands = work / "commands.txt";
    {
        std::ofstream(commands) << "bbtest overflow\n";
        fs::permissions(commands, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    }
    setenv("GVR_TELECOMANDO", commands.c_str(), 1);
    Ending e = inChild([] {
        startDebugThreads(nullptr);
        pause();
    });
    unsetenv("GVR_TELECOMANDO");
    fs::remove(commands);
    ASSERT_TRUE(WIFSIGNALED(e.status));
    EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
    ASSERT_EQ(e.folders.size(), 1u);
    EXPECT_TRUE(e.folders[0].filename().string().ends_with("_crash")) << e.folders[0];
    EXPECT_GE(stackFrames(info(e)), 4) << info(e);

    fs::remove_all(work / "blackbox");
    e = inChild([] {
        std::thread worker([] {
            prepareHostThread();
            (void)deepCall(0);
        });
        worker.join();
    });
    ASSERT_TRUE(WIFSIGNALED(e.status));
    ASSERT_EQ(e.folders.size(), 1u);
    EXPECT_GE(stackFrames(info(e)), 4) << info(e);
}

// The report thread's clock: once armed, its first reading on the report thread (the report
// being written) lets a fatal request arrive from another thread and waits until it is posted
// over the pending one, as a fault during a long report would.
std::atomic<bool> fatalArmed{false};
std::atomic<bool> fatalPosted{false};
uint64_t clockThatLetsAFatalRequestIn() {
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (static_cast<int32_t>(syscall(SYS_gettid)) == black_box::state().reportThreadId.load() &&
        fatalArmed.exchange(false)) {
        std::thread([] { blackBoxFatal("fatal", nullptr); }).detach();
        for (int i = 0; i < 1000 && !black_box::state().request.fatal; ++i) usleep(10000);
        fatalPosted.store(black_box::state().request.fatal != 0);
    }
    return now;
}

TEST_F(CrashTest, AFatalRequestWhileAReportIsWrittenStillGetsItsReport) {
    const Ending e = inChild([] {
        black_box::setClockForTest(clockThatLetsAFatalRequestIn);
        fatalArmed.store(true);
        requestBlackBoxReport("remote", 5);
        for (int i = 0; i < 3000 && !black_box::state().fatalWritten.load(); ++i) usleep(10000);
        _exit(fatalPosted.load() ? 0 : 20);
    });
    ASSERT_TRUE(WIFEXITED(e.status));
    ASSERT_EQ(WEXITSTATUS(e.status), 0) << "the fatal request did not come in while the report was written";
    ASSERT_EQ(e.folders.size(), 2u);
    int remote = 0, fatal = 0;
    for (const fs::path& folder : e.folders) {
        remote += folder.filename().string().ends_with("_remote");
        fatal += folder.filename().string().ends_with("_fatal");
    }
    EXPECT_EQ(remote, 1);
    EXPECT_EQ(fatal, 1);
}

// How far into faultHere its store lies (AddressSanitizer's checks come before it).
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kFaultWithin = 160;
#else
constexpr uint64_t kFaultWithin = 64;
#endif

TEST_F(CrashTest, AFaultIsReportedWithItsOffsetInTheExecutable) {
    const Ending e = inChild([] { faultHere(); });
    ASSERT_TRUE(WIFSIGNALED(e.status));
    EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
    ASSERT_EQ(e.folders.size(), 1u);
    const std::string text = info(e);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(at image\+0x([0-9a-f]+), access kind \d+ to 0x18\n)"))) << text;
    const uint64_t function = reinterpret_cast<uint64_t>(&faultHere) - imageBase();
    const uint64_t at = std::stoull(m[1], nullptr, 16);
    EXPECT_GE(at, function);
    EXPECT_LT(at, function + kFaultWithin);
    // The same offset is among the stack's frames.
    EXPECT_NE(text.find(" +0x" + std::string(m[1])), std::string::npos) << text;
    EXPECT_NE(readFile(e.folders[0] / "log.txt").find("[blackbox] exception 0x0000000b at image+0x"), std::string::npos);
}

TEST_F(CrashTest, TwoThreadsFaultingAtOnceLeaveOneReport) {
    const Ending e = inChild([] {
        std::atomic<int> ready{0};
        auto fault = [&] {
            blackBoxPrepareThread();
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            faultHere();
        };
        std::thread a(fault), b(fault);
        a.join();
        b.join();
    });
    ASSERT_TRUE(WIFSIGNALED(e.status));
    ASSERT_EQ(e.folders.size(), 1u);
    // One report: its closing line is the only one in the log (a second would add its own).
    const std::string log = readFile(e.folders[0] / "log.txt");
    size_t closings = 0;
    for (size_t at = log.find("[blackbox] crash: "); at != std::string::npos; at = log.find("[blackbox] crash: ", at + 1))
        ++closings;
    EXPECT_EQ(closings, 1u) << log;
}

TEST_F(CrashTest, TheMainRoutinesFailureIsTheOnlyReportAndAClosedWindowLeavesNone) {
    Ending e = inChild([] {
        blackBoxFatal("fatal", "the game file did not load");
        std::exit(1);
    });
    ASSERT_EQ(e.folders.size(), 1u);
    EXPECT_TRUE(e.folders[0].filename().string().ends_with("_fatal"));
    EXPECT_NE(info(e).find("the game file did not load"), std::string::npos);

    fs::remove_all(work / "blackbox");
    e = inChild([] {
        blackBoxWindowClosed();
        std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(e.status));
    EXPECT_TRUE(e.folders.empty());
}
