// GameThread and a whole run of the window loop: how the game thread ends (stop, early stop,
// guest failure) and a headless run that starts, turns and shuts down in order.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <SDL.h>

#include "capture_fd.h"
#include "elf_builder.h"
#include "panel/black_box.h"
#include "runtime/engine_log.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/host_folder.h"

namespace {

constexpr uint32_t kEntry = 0x100008;

// Runs GameThread on its own thread and waits at most a few seconds for it to finish. A thread
// that does not finish keeps its runtime, which is then never destroyed.
bool runGameThread(PS2Runtime* runtime) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread([runtime, finished] { GameThread(runtime, finished.get()); }).detach();
    for (int i = 0; i < 500 && !finished->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finished->load();
}

TEST(GameThread, AStopRequestedBeforeTheSchedulerStartsIsNotLost) {
    auto* runtime = new PS2Runtime();
    ASSERT_TRUE(runtime->memory.initialize());
    runtime->mainContext.pc = kEntry;
    runtime->lastGuestPc = kEntry;
    runtime->stopRequested = true;
    bool finished = false;
    const std::string out = captureFd(1, [&] { finished = runGameThread(runtime); });
    ASSERT_TRUE(finished) << "the game thread ran on after an early stop";
    EXPECT_NE(out.find("Game thread returned. PC=0x100008 RA=0x0\n"), std::string::npos) << out;
    EXPECT_FALSE(runtime->gameThreadFailed.load());
    delete runtime;
}

void throwingGuest(uint8_t*, R5900Context*, PS2Runtime*) { throw std::runtime_error("guest fault x"); }
struct Opaque {};
void throwingOpaque(uint8_t*, R5900Context*, PS2Runtime*) { throw Opaque{}; }

TEST(GameThread, AGuestFailureIsRecordedAsAFailure) {
    struct Case {
        GuestFunction fn;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {throwingGuest, "guest fault x", "Error during program execution: guest fault x\n"},
        {throwingOpaque, "unknown exception", "Error during program execution: unknown exception\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto* runtime = new PS2Runtime();
        ASSERT_TRUE(runtime->memory.initialize());
        runtime->mainContext.pc = kEntry;
        ASSERT_TRUE(replaceGuestFunction(runtime, kEntry, c.fn));
        bool finished = false;
        std::string out;
        const std::string err = captureFd(2, [&] { out = captureFd(1, [&] { finished = runGameThread(runtime); }); });
        replaceGuestFunction(runtime, kEntry, nullptr);
        ASSERT_TRUE(finished);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(out.find("Game thread returned"), std::string::npos) << out;
        EXPECT_TRUE(runtime->gameThreadFailed.load());
        EXPECT_EQ(runtime->gameThreadFailure, c.message);
        delete runtime;
    }
}

// A whole run on the dummy video driver: initialise, load the guest program, run the window
// loop for a moment, stop from another thread.
std::string headlessRun() {
    std::string out;
    bool ok = false;
    out = captureFd(1, [&] {
        // The run keeps its memory cards in its base folder and then beside the ELF: its own.
        const gvr_test::ScopedHostFolder folder;
        const elf_test::TempDir dir;
        PS2Runtime* runtime = new PS2Runtime();
        if (!runtime->initialize("Valdoria") || !runtime->loadELF(dir.copy(GVR_HELLO_ELF))) return;
        std::thread stopper([runtime] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            runtime->requestStop();
        });
        runtime->run();
        stopper.join();
        ok = true;
    });
    return (ok ? "ran\n" : "failed\n") + out;
}

// The same run ended by a close request of the window.
std::string headlessRunClosedByTheUser() {
    std::string out;
    bool ok = false;
    out = captureFd(1, [&] {
        // The run keeps its memory cards in its base folder and then beside the ELF: its own.
        const gvr_test::ScopedHostFolder folder;
        const elf_test::TempDir dir;
        PS2Runtime* runtime = new PS2Runtime();
        if (!runtime->initialize("Valdoria") || !runtime->loadELF(dir.copy(GVR_HELLO_ELF))) return;
        std::thread closer([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
        runtime->run();
        closer.join();
        ok = true;
    });
    return (ok ? "ran\n" : "failed\n") + std::string(wasBlackBoxWindowClosed() ? "closed\n" : "open\n") + out;
}

TEST(WindowLoop, ACloseRequestEndsTheLoopAndIsRecorded) {
    const auto r = testing_support::runInChild(
        {{"SDL_VIDEODRIVER", "dummy"}, {"GVR_MUTO", "1"}}, headlessRunClosedByTheUser);
    ASSERT_EQ(r.exitCode, 0);
    const std::string& out = r.output;
    ASSERT_EQ(out.rfind("ran\nclosed\n", 0), 0u) << out;
    const size_t closing = out.find("[run] window close requested, breaking out of loop");
    const size_t stop = out.find("[gvr] PS2Runtime::requestStop pc=0x");
    const size_t exiting = out.find("[run] exiting loop");
    ASSERT_NE(closing, std::string::npos) << out;
    ASSERT_NE(stop, std::string::npos) << out;
    ASSERT_NE(exiting, std::string::npos) << out;
    EXPECT_LT(closing, stop);
    EXPECT_LT(stop, exiting);
}

TEST(WindowLoop, AHeadlessRunStartsTurnsAndShutsDownInOrder) {
    const auto r = testing_support::runInChild(
        {{"SDL_VIDEODRIVER", "dummy"}, {"GVR_MUTO", "1"}}, headlessRun);
    ASSERT_EQ(r.exitCode, 0);
    const std::string& out = r.output;
    ASSERT_EQ(out.rfind("ran\n", 0), 0u) << out;
    EXPECT_EQ(out.find("window close requested"), std::string::npos) << out;
    const size_t start = out.find("Starting execution at address 0x100");
    const size_t stop = out.find("[gvr] PS2Runtime::requestStop pc=0x");
    const size_t schedulerExit = out.find("[gvr] EeScheduler::run esce: stop=1");
    const size_t returned = out.find("Game thread returned. PC=0x");
    const size_t exiting = out.find("[run] exiting loop");
    ASSERT_NE(start, std::string::npos) << out;
    ASSERT_NE(stop, std::string::npos) << out;
    ASSERT_NE(schedulerExit, std::string::npos) << out;
    ASSERT_NE(returned, std::string::npos) << out;
    ASSERT_NE(exiting, std::string::npos) << out;
    EXPECT_LT(start, stop);
    EXPECT_LT(stop, schedulerExit);
    EXPECT_LT(schedulerExit, returned);
    EXPECT_LT(returned, exiting);
    // The stop message is printed once.
    EXPECT_EQ(out.find("[gvr] PS2Runtime::requestStop", stop + 1), std::string::npos) << out;
}

}  // namespace
