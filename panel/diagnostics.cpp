#include "panel/diagnostics.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "panel/remote_control.h"

namespace {
std::atomic<PS2Runtime*> diagnosticsRuntime{nullptr};
}

// The profiler, the timing reporter, the RAM trap and the remote control are not built yet:
// nothing is started and nothing is written.
void startProfiler() {}

void writeProfileReport() {}

void startDebugThreads(PS2Runtime* runtime) {
    diagnosticsRuntime.exchange(runtime);
    // The remote control counts as running from here on, before it first polls its commands.
    if (std::getenv("GVR_TELECOMANDO") != nullptr) raiseRemoteControlFlag();
}

void raiseThreadPriority() {
    // A lower nice value for this thread only; refused without the privilege, silently.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    (void)setpriority(PRIO_PROCESS, tid, current - 1);
}
