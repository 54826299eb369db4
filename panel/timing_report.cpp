// With GVR_TEMPI, a report of three lines about once a second: frame pacing, emulated work per
// second and per vblank and the processor share of each busy host thread ([tempi]), the GS band
// workers ([ban]), and the EE side's waits with the band queue's work by record kind ([bar]).
// Every figure is the difference of two readings of a counter kept elsewhere; nothing changes.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "gs/banded_backend.h"
#include "gs/cpu_backend.h"
#include "input/pad.h"
#include "kernel/ee_scheduler.h"
#include "kernel/game_clock.h"
#include "panel/diagnostics.h"
#include "panel/profiler_threads.h"
#include "panel/timing_report_internal.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/window_loop.h"
#include "vu/vif_dma.h"
#include "vu/vu_unit.h"

namespace timing_report_detail {

TimingCounters readTimingCounters(PS2Runtime& runtime) {
    TimingCounters c;
    EeScheduler* scheduler = runtime.scheduler();
    c.vblanks = scheduler->vblankCount();
    // The count the scheduler publishes at every vblank start: its snapshot copy is refreshed only
    // at every 256th publication, so it can stand still for seconds while the game runs.
    c.eeCycles = scheduler->eeCyclesAtLastVblank();
    c.padReads = padReadCount.load();
    c.presented = presentedFrameCount.load();
    c.vu1Cycles = vuCyclesTotal.load();
    c.vu1Runs = vuProgramsTotal.load();
    c.vu1SlowRuns = vuSlowProgramsTotal.load();
    c.mpgUploads = std::atomic_ref<uint64_t>(mpgUploadCount).load(std::memory_order_relaxed);
    const GsBandeStatistics& s = gsBandeStatistics;
    // The banded back end counts what it queues, the CPU back end what it draws itself.
    c.primitives = s.drawnPrimitiveCount.load() + gsPrimitivesDrawn.load();
    c.barriers = s.batchCloseCount.load();
    c.drains = s.drainCount.load();
    c.queueWaitMicros = s.producerWaitMicros.load();
    c.vsyncWaitMicros = s.vsyncWaitMicros.load();
    for (int b = 0; b < 4; ++b) {
        c.bandBarrierMicros[b] = s.workerBarrierMicros[b].load();
        c.bandIdleMicros[b] = s.workerIdleMicros[b].load();
        c.bandPixels[b] = s.workerPixels[b].load();
    }
    // The game thread's waits for the VIF worker and the scheduler's idle wait.
    c.stallMicros = gameThreadWaitMicroseconds.load();
    // The vblank deadline waits and the vblank hand-off to the VIF worker.
    c.pacingMicros = gameClockPacingWaitMicroseconds() + pacingWaitMicros.load();
    c.threadSwitches = eeThreadSwitchCount.load();
    for (int k = 0; k < 10; ++k) {
        c.recordCount[k] = s.commandCount[k].load();
        c.recordMicros[k] = s.commandMicros[k].load();
    }
    return c;
}

void printTimingReport(TimingReporter& reporter, const TimingCounters& now, double t, double elapsed,
                       const std::vector<std::pair<uint32_t, uint64_t>>& threadTimes) {
    const TimingCounters& p = reporter.previous;
    const auto delta = [](uint64_t current, uint64_t before) { return static_cast<double>(current - before); };
    const double v = now.vblanks != p.vblanks ? delta(now.vblanks, p.vblanks) : 1.0;
    // The scheduler's clock restarts at 0 when the EE is reset: after a reset inside the
    // interval, the cycles since it count, never a wrapped difference.
    const double eeCycles = now.eeCycles >= p.eeCycles ? delta(now.eeCycles, p.eeCycles) : delta(now.eeCycles, 0);
    std::printf(
        "[tempi] t=%.0f vblank/s=%.1f cicliEE(M)/s=%.0f pad/s=%.1f presentati/s=%.1f ogni-vblank: vu1cicli(k)=%.0f "
        "vu1run=%.0f lenti=%.0f mpg=%.0f prim(k)=%.1f barriere=%.0f svuota=%.1f attesaMs/s=%.0f vblankMs/s=%.0f cpu:",
        t, delta(now.vblanks, p.vblanks) / elapsed, eeCycles / elapsed / 1e6,
        delta(now.padReads, p.padReads) / elapsed, delta(now.presented, p.presented) / elapsed,
        delta(now.vu1Cycles, p.vu1Cycles) / v / 1000, delta(now.vu1Runs, p.vu1Runs) / v,
        delta(now.vu1SlowRuns, p.vu1SlowRuns) / v, delta(now.mpgUploads, p.mpgUploads) / v,
        delta(now.primitives, p.primitives) / v / 1000, delta(now.barriers, p.barriers) / v,
        delta(now.drains, p.drains) / v, delta(now.queueWaitMicros, p.queueWaitMicros) / elapsed / 1000,
        delta(now.vsyncWaitMicros, p.vsyncWaitMicros) / elapsed / 1000);
    for (const auto& [tid, total] : threadTimes) {
        auto [it, added] = reporter.cpuTimes.emplace(tid, 0);
        const uint64_t used = total >= it->second ? total - it->second : total;
        it->second = total;
        const double percent = static_cast<double>(used) / 1e7 / elapsed * 100.0;
        if (percent >= 3.0) std::printf(" %lu=%.0f%%", static_cast<unsigned long>(tid), percent);
    }
    std::printf("\n[ban]");
    for (int b = 0; b < 4; ++b)
        std::printf(" %d: barriera %.0f vuoto %.0f pixel(M) %.2f |", b,
                    delta(now.bandBarrierMicros[b], p.bandBarrierMicros[b]) / elapsed / 1000,
                    delta(now.bandIdleMicros[b], p.bandIdleMicros[b]) / elapsed / 1000,
                    delta(now.bandPixels[b], p.bandPixels[b]) / elapsed / 1e6);
    std::printf("\n[bar] fermoMs/s=%.0f ritmoMs/s=%.0f scambiThread/s=%.0f",
                delta(now.stallMicros, p.stallMicros) / elapsed / 1000,
                delta(now.pacingMicros, p.pacingMicros) / elapsed / 1000,
                delta(now.threadSwitches, p.threadSwitches) / elapsed);
    for (int k = 0; k < 10; ++k)
        std::printf(" %d:%.1f/%.1fms", k, delta(now.recordCount[k], p.recordCount[k]) / v,
                    delta(now.recordMicros[k], p.recordMicros[k]) / v / 1000);
    std::printf("\n");
    std::fflush(stdout);
    reporter.previous = now;
}

double nextReportDue(double due, double age) {
    const double next = due + 1.0;
    return next > age ? next : std::floor(age) + 1.0;
}

}  // namespace timing_report_detail

void timingReportThread(std::atomic<PS2Runtime*>* runtimeSlot) {
    using namespace timing_report_detail;
    using Clock = std::chrono::steady_clock;
    TimingReporter reporter;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    double due = 1.0;  // the next report's age in seconds
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PS2Runtime* runtime = runtimeSlot->load();
        if (runtime == nullptr) continue;
        const Clock::time_point now = Clock::now();
        const double age = std::chrono::duration<double>(now - start).count();
        if (age < due) continue;
        const double elapsed = std::chrono::duration<double>(now - last).count();
        due = nextReportDue(due, age);
        const TimingCounters counters = readTimingCounters(*runtime);
        std::vector<std::pair<uint32_t, uint64_t>> threadTimes;
        for (uint32_t tid : diag_threads::listProcessThreads()) {
            uint64_t total = 0;
            if (diag_threads::threadCpuTime(tid, &total)) {
                threadTimes.emplace_back(tid, total);
            } else {
                reporter.cpuTimes.erase(tid);  // ended: a later thread with its id starts afresh
            }
        }
        printTimingReport(reporter, counters, age, elapsed, threadTimes);
        last = now;
    }
}
