#include "runtime/program_end.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gs/gpu_bridge.h"
#include "panel/black_box.h"
#include "storage/memcard.h"

namespace {

// 0 not begun, 1 running, 2 done.
std::atomic<int> commitState{0};

}  // namespace

void commitBeforeProgramEnd() {
    int expected = 0;
    if (commitState.compare_exchange_strong(expected, 1)) {
        commitMemoryCardFiles();
        commitState.store(2);
        return;
    }
    // Another end is committing: the process goes once it is done (or has had its time).
    for (int i = 0; i < 300 && commitState.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void endProgramNow(int code) {
    commitBeforeProgramEnd();
    blackBoxFinishReports();
    // _Exit runs no atexit handler: the external renderer is closed here.
    gpuBridgeClose();
    std::fflush(stdout);
    std::fflush(stderr);
    blackBoxFlushOutput();
    std::_Exit(code);
}
