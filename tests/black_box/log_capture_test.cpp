// The log capture in a child: stdout passes through the pipe to its first target byte for byte,
// and its lines become notes (CRLF, split lines, long lines, quiet prefixes, an overlong line
// without a line feed), also after signals interrupt the reader.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/black_box/fixture.h"
#include "tests/support/child_process.h"

using namespace bb_test;

namespace {

void ignoreSignal(int) {}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST_F(BlackBoxTest, TheTeeForwardsEveryByteAndNotesTheLinesThatAreNotQuiet) {
    const std::string target = (work / "first.txt").string();
    const std::string longLine(300, 'L');
    const std::string endless(70000, 'z');
    const std::string written = "plain line\r\n" "split line\n" + longLine + "\n[tempi] quiet\n [tempi] kept\n\n" +
                                "[blackbox] own line\n" + endless + "tail\n" + "after signals\n";
    const auto result = testing_support::runInChild({}, [&]() -> std::string {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
        start(smallConfig());
        if (!black_box::teeOutputStream(stdout, 1)) return "no tee";
        // The reader alone takes SIGUSR1, and without SA_RESTART its read ends with EINTR.
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigaction(SIGUSR1, &action, nullptr);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        std::printf("plain line\r\n");
        std::printf("split ");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("line\n%s\n[tempi] quiet\n [tempi] kept\n\n[blackbox] own line\n", longLine.c_str());
        std::fwrite(endless.data(), 1, endless.size(), stdout);
        std::printf("tail\n");
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(getpid(), SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("after signals\n");
        waitFor([&] { return countNotes("after signals") == 1; });
        struct stat st {};
        waitFor([&] { return stat(target.c_str(), &st) == 0 && size_t(st.st_size) == written.size(); });
        std::string out;
        for (const std::string& note : noteTexts()) out += note + "\n";
        return out;
    });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(target), written);
    const std::string& notes = result.output;
    EXPECT_EQ(notes.rfind("plain line\nsplit line\n" + longLine.substr(0, 159) + "\n [tempi] kept\n", 0), 0u) << notes;
    EXPECT_EQ(notes.find("[tempi] quiet"), std::string::npos);
    EXPECT_EQ(notes.find("own line"), std::string::npos);
    EXPECT_NE(notes.find("after signals\n"), std::string::npos) << notes;
    // The line without a line feed was dropped past 64 KiB: what is stored is shorter.
    const size_t tail = notes.find("after signals\n");
    EXPECT_LT(notes.size(), 2000u);
    EXPECT_GT(tail, 0u);
}
