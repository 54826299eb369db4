// A thread that a library starts with a mask of its own (here: nothing blocked) still blocks the
// program's end signals once it is prepared, so that they reach only the thread that waits for
// them; a thread that is never prepared keeps its mask.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "runtime/thread_start.h"

namespace {

// Whether each of the signals is blocked in a fresh thread with an empty mask, after prepare.
struct Blocked {
    bool hup = false, term = false, usr1 = false;
};

Blocked blockedInAFreshThread(bool prepare) {
    Blocked out;
    std::thread([&] {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (prepare) prepareHostThread();
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        out = {sigismember(&now, SIGHUP) == 1, sigismember(&now, SIGTERM) == 1, sigismember(&now, SIGUSR1) == 1};
    }).join();
    return out;
}

}  // namespace

TEST(HostThreadStart, APreparedThreadBlocksTheRegisteredSignalsAndNoOthers) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    setHostThreadBlockedSignals(&set);
    const Blocked prepared = blockedInAFreshThread(true);
    const Blocked unprepared = blockedInAFreshThread(false);
    setHostThreadBlockedSignals(nullptr);
    const Blocked withdrawn = blockedInAFreshThread(true);

    EXPECT_TRUE(prepared.hup && prepared.term);
    EXPECT_FALSE(prepared.usr1);
    EXPECT_FALSE(unprepared.hup || unprepared.term);
    EXPECT_FALSE(withdrawn.hup || withdrawn.term);
}
