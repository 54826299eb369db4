#include "runtime/end_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "panel/black_box.h"
#include "runtime/program_end.h"
#include "runtime/ps2_runtime.h"
#include "runtime/thread_start.h"

namespace {

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The three, but for those the program was started with ignored (nohup ignores SIGHUP, a shell
// ignores SIGINT for a command it starts in the background): those stay ignored.
sigset_t endSignalSet(bool& any) {
    sigset_t set;
    sigemptyset(&set);
    any = false;
    for (int signal : kEndSignals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signal);
        any = true;
    }
    return set;
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        default: return "SIGTERM";
    }
}

// The work is done here, on an ordinary thread, not in a signal handler: the end path takes
// locks, writes files and waits.
void waitForEndSignal(sigset_t set) {
    prepareHostThread();
    setThreadDescription("EndSignals");
    int signal = -1;
    do {
        signal = sigwaitinfo(&set, nullptr);
    } while (signal < 0 && errno == EINTR);
    if (signal < 0) return;
    // A second signal while the program ends is dropped: the end already under way finishes
    // (each of its waits is bounded) instead of being cut short with the card half written.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int s : kEndSignals) sigaction(s, &ignore, nullptr);
    // As a closed window: the black box counts the end as asked for, so no "stopped" report.
    blackBoxWindowClosed();
    std::printf("[gvr] ended by %s\n", signalName(signal));
    endProgramNow(128 + signal);
}

}  // namespace

void startEndSignalWatch() {
    bool any = false;
    const sigset_t set = endSignalSet(any);
    if (!any) return;
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    setHostThreadBlockedSignals(&set);
    try {
        std::thread(waitForEndSignal, set).detach();
    } catch (const std::system_error&) {
        // No thread to take them: the signals keep their default action.
        setHostThreadBlockedSignals(nullptr);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}
