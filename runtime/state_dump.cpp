/*
 * Prints the state of the running program and ends the process when its time limit is reached. One
 * atomic pointer gives the dump its runtime, and one mutex is held for the whole dump and taken by
 * the withdrawal. The dump goes from the scheduler's snapshot to the graphics counters and GS
 * registers, then to the IOP. The time-limit thread repeats it every ten seconds and once more at
 * the end, followed by the profile and trace reports.
 */
#include "runtime/state_dump.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gs/gs_state.h"
#include "kernel/ee_scheduler.h"
#include "mods/game_mods.h"
#include "panel/black_box.h"
#include "panel/diagnostics.h"
#include "runtime/program_end.h"
#include "runtime/ps2_runtime.h"
#include "runtime/thread_start.h"

std::atomic<PS2Runtime*> runtimeInstance{nullptr};

namespace {

// Held by a dump for as long as it reads the runtime, and by the withdrawal, so a runtime
// destroyed after a failed start is never read by a dump in progress.
std::mutex& dumpMutex() {
    // A function-local static is built on first use, and C++ makes that safe when several threads
    // arrive together.
    static std::mutex m;
    return m;
}

// Indexed by the state number in a thread's snapshot row, so the order must follow the scheduler's
// numbering.
constexpr const char* kThreadStateNames[] = {"in corsa", "pronto", "in attesa", "in attesa+sospeso",
                                             "sospeso", "dormiente"};
// Indexed by the wait kind in the same way.
constexpr const char* kWaitKindNames[] = {"-", "sleep", "semaforo", "eventflag", "vsync", "esterno", "mpeg"};

// Should a dump hang (a lock held by a stuck thread), the limit still ends the process.
constexpr int kFinalReportGraceSeconds = 5;

}  // namespace

// There are six names, so 5 gives the last one and 6 or more gives "?".
const char* dumpThreadStateName(uint8_t state) {
    return state < std::size(kThreadStateNames) ? kThreadStateNames[state] : "?";
}

const char* dumpWaitKindName(uint8_t kind) {
    return kind < std::size(kWaitKindNames) ? kWaitKindNames[kind] : "?";
}

// Takes no lock: a dump already under way goes on with the pointer it loaded.
void publishRuntimeInstance(PS2Runtime* runtime) { runtimeInstance.exchange(runtime); }

void withdrawRuntimeInstance() {
    std::lock_guard<std::mutex> lock(dumpMutex());
    runtimeInstance.store(nullptr);
}

void dumpRuntimeState(int32_t seconds) {
    // Also keeps the lines of two dumps from mixing.
    std::lock_guard<std::mutex> lock(dumpMutex());
    PS2Runtime* runtime = runtimeInstance.load();
    if (runtime == nullptr) return;

    EeSchedulerSnapshot snapshot;
    // Without a scheduler the default-constructed snapshot is printed.
    if (const EeScheduler* scheduler = runtime->scheduler()) snapshot = scheduler->snapshot();
    std::printf("\n[gvr] === stato a %d s: ciclo EE %llu, thread in corsa %d ===\n", seconds,
                static_cast<unsigned long long>(snapshot.eeCycles), snapshot.currentThreadId);
    for (const EeThreadRow& t : snapshot.threads) {
        std::printf("[gvr] thread %d: %s, attesa %s %d, pc=0x%x ra=0x%x entry=0x%x prio=%d\n", t.id,
                    dumpThreadStateName(t.state), dumpWaitKindName(t.waitKind),
                    static_cast<int32_t>(t.waitId), t.pc, t.ra, t.entry, t.priority);
    }
    for (const EeSemaRow& s : snapshot.semaphores) {
        std::printf("[gvr] semaforo %d: conto %d\n", s.id, s.count);
    }
    const PS2Memory& memory = runtime->memory;
    // Each counter is loaded separately, so the figures need not belong to one instant while other
    // threads count.
    std::printf("[gvr] grafica: DMA avviati %llu, copie GIF %llu, scritture GS %llu, scritture VIF %llu\n",
                static_cast<unsigned long long>(memory.dmaStartCount.load()),
                static_cast<unsigned long long>(memory.gifCopyCount.load()),
                static_cast<unsigned long long>(memory.gsWriteCount.load()),
                static_cast<unsigned long long>(memory.vifWriteCount.load()));
    const GsPrivilegedBlock& gs = memory.gsRegs;
    std::printf("[gvr] GS registri: pmode=0x%llx smode2=0x%llx dispfb1=0x%llx display1=0x%llx dispfb2=0x%llx display2=0x%llx bgcolor=0x%llx\n",
                static_cast<unsigned long long>(loadGsRegister(gs.pmode)), static_cast<unsigned long long>(loadGsRegister(gs.smode2)),
                static_cast<unsigned long long>(loadGsRegister(gs.dispfb1)), static_cast<unsigned long long>(loadGsRegister(gs.display1)),
                static_cast<unsigned long long>(loadGsRegister(gs.dispfb2)), static_cast<unsigned long long>(loadGsRegister(gs.display2)),
                static_cast<unsigned long long>(loadGsRegister(gs.bgcolor)));
    reportGsDrawStats();
    if (runtime->iop && runtime->iopHost) {
        // Under the host adapter's lock, which module loads, stops and RPC calls hold, so the
        // copy does not meet a list being changed.
        IopStatusSnapshot iop;
        {
            // The guard's block closes before the printing, so output does not hold up module
            // loads or RPC calls.
            IopHostEeGuard guard(*runtime->iopHost, nullptr, nullptr);
            iop = runtime->iopStatusSnapshot();
        }
        std::printf("[gvr] IOP: cicli %llu, istruzioni %llu, moduli caricati %u, thread %u, server RPC %u\n",
                    static_cast<unsigned long long>(iop.cycles),
                    static_cast<unsigned long long>(iop.instructions), iop.modules, iop.threads,
                    iop.rpcServers);
        for (const std::string& line : iop.diagnostics) {
            std::printf("[gvr] IOP diagnostica: %s\n", line.c_str());
        }
    }
    // _Exit does not flush stdio buffers, so the text is pushed out here.
    std::fflush(stdout);
}

// With a limit of 25 the dumps come at 10, 20 and 25 s; with 20, at 10 and 20; with 10 or less,
// only at the end.
void runTimeLimitThread(int32_t limit) {
    prepareHostThread();
    int32_t slept = 0;
    if (limit >= 11) {
        // The strict comparison leaves the dump at the limit itself to the final one below.
        for (int32_t t = 10; t < limit; t += 10) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            slept = t;
            dumpRuntimeState(t);
        }
    }
    // Only the sleeps are counted, so time spent dumping comes on top of the limit.
    std::this_thread::sleep_for(std::chrono::seconds(limit - slept));
    // Started before the final dump, because that dump may block on its mutex. If the reports
    // finish within the grace time, the call at the end of this function ends the process first.
    std::thread([] {
        prepareHostThread();
        std::this_thread::sleep_for(std::chrono::seconds(kFinalReportGraceSeconds));
        endProgramNow(3);
    }).detach();
    dumpRuntimeState(limit);
    writeProfileReport();
    printTraceReport();
    std::printf("\n[gvr] tempo massimo di %d s raggiunto: chiudo\n", limit);
    endProgramNow(3);
}
