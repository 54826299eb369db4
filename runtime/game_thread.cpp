// GameThread: the host thread on which all guest EE code runs under the EE scheduler.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "kernel/ee_scheduler.h"
#include "panel/black_box.h"
#include "panel/diagnostics.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "runtime/thread_start.h"

thread_local uint8_t insideScheduler = 0;

void setThreadDescription(std::string_view name) {
    // The system's limit is 15 characters and a terminator.
    char text[16] = {};
    name.copy(text, sizeof text - 1);
    (void)pthread_setname_np(pthread_self(), text);
}

void GameThread(PS2Runtime* runtime, std::atomic<bool>* finished) {
    setThreadDescription("GameThread");
    raiseThreadPriority();
    prepareHostThread();  // a guest stack overflow here is reported too
    insideScheduler = 1;
    runtime->memory.markGameThread();
    try {
        EeScheduler* scheduler = runtime->scheduler();
        scheduler->start(runtime->memory.getRDRAM(), &runtime->mainContext);
        // start() forgets a stop asked for before it; the runtime's flag still holds it, so the
        // stop is passed on again and run() returns at once.
        if (runtime->stopRequested.load()) scheduler->requestStop();
        scheduler->run();
        std::ostringstream line;
        line << "Game thread returned. PC=0x" << std::hex << runtime->lastGuestPc.load() << " RA=0x"
             << runtime->mainContext.gpr[reg::ra].w[0] << "\n";
        std::fputs(line.str().c_str(), stdout);
        std::fflush(stdout);
        engineLogAppend(line.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error during program execution: %s\n", e.what());
        std::fflush(stderr);
        runtime->gameThreadFailure = e.what();
        runtime->gameThreadFailed.store(true);
    } catch (...) {
        std::fprintf(stderr, "Error during program execution: unknown exception\n");
        std::fflush(stderr);
        runtime->gameThreadFailure = "unknown exception";
        runtime->gameThreadFailed.store(true);
    }
    finished->store(true, std::memory_order_release);
}
