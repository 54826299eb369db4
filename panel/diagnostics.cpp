#include "panel/diagnostics.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "panel/remote_control.h"
#include "runtime/thread_start.h"

std::atomic<PS2Runtime*> debugRuntime{nullptr};

RamTrapArguments parseRamTrapArguments(const char* text) {
    RamTrapArguments args;
    unsigned long offset = 0;
    int delay = 0;
    // "%lx,%d": scanning stops at the first field that does not match; the rest keep the defaults.
    const int read = std::sscanf(text, "%lx,%d", &offset, &delay);
    if (read >= 1) args.offset = offset;
    if (read >= 2) args.delaySeconds = delay;
    return args;
}

void startDebugThreads(PS2Runtime* runtime) {
    debugRuntime.store(runtime);
    if (std::getenv("GVR_TEMPI") != nullptr) {
        std::thread([] {
            prepareHostThread();
            timingReportThread(&debugRuntime);
        }).detach();
    }
    if (const char* trap = std::getenv("GVR_TRAPPOLA")) {
        const RamTrapArguments args = parseRamTrapArguments(trap);
        std::thread([args] {
            prepareHostThread();
            ramTrapThread(args.offset, args.delaySeconds);
        }).detach();
    }
    if (const char* path = std::getenv("GVR_TELECOMANDO")) {
        // Counts as running from here on, before the thread first polls its file.
        raiseRemoteControlFlag();
        std::string copy(path);
        std::thread([copy = std::move(copy)]() mutable {
            prepareHostThread();
            remoteControlThread(std::move(copy));
        }).detach();
    }
}

int32_t raiseThreadPriority() {
    // A lower nice value for this thread only; refused without the privilege, silently.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    return setpriority(PRIO_PROCESS, tid, current - 1) == 0 ? 1 : 0;
}

uint32_t setThreadIdealProcessor(uint32_t) { return 0xFFFFFFFFu; }
