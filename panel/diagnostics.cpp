#include "panel/diagnostics.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<PS2Runtime*> diagnosticsRuntime{nullptr};
}

// The profiler, the timing reporter, the RAM trap and the remote control are not built yet:
// nothing is started and nothing is written.
void startProfiler() {}

void writeProfileReport() {}

void startDebugThreads(PS2Runtime* runtime) { diagnosticsRuntime.exchange(runtime); }

void raiseThreadPriority() {
    // A lower nice value for this thread only; refused without the privilege, silently.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    (void)setpriority(PRIO_PROCESS, tid, current - 1);
}
