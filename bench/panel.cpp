// The engine panel's frame with its heaviest tabs full: 256 guest threads and the 256-event RPC
// ring (both history filters off, tracer unfiltered), drawn through the raylib back end into a
// headless window. Printed as a share of the 16.7 ms frame, and against an empty panel frame
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/panel_frame.h"
#include "bench/ratio_reporter.h"
#include "panel/panel_tabs.h"
#include "runtime/function_table.h"

// The benchmark has no generated code: a one-slot table of its own.
GuestFunction guestFunctionTable[1] = {};
extern const uint32_t guestFunctionTableBase = 0x100000;
extern const uint32_t guestFunctionTableEnd = 0x100004;
extern const uint32_t guestFunctionTableSlots = 1;

namespace {

EeSchedulerSnapshot fullThreads() {
    EeSchedulerSnapshot s;
    for (int32_t i = 0; i < 256; ++i) {
        EeThreadRow row;
        row.id = i;
        row.pc = 0x00100000u + static_cast<uint32_t>(i) * 4;
        row.state = static_cast<uint8_t>(i % 6);
        row.waitKind = static_cast<uint8_t>(i % 7);
        s.threads.push_back(row);
    }
    return s;
}

std::vector<sif_rpc::RpcHistoryEntry> fullRing() {
    std::vector<sif_rpc::RpcHistoryEntry> events;
    for (uint64_t i = 256; i >= 1; --i) {
        sif_rpc::RpcHistoryEntry e;
        e.sequence = i;
        e.operation = i % 4 ? "CallRpc" : "BindRpc";
        e.sid = 0x80000400 + static_cast<uint32_t>(i % 3) * 0x80;
        e.flags = static_cast<uint32_t>(i);
        e.sendCaptured = e.receiveCaptured = 16;
        events.push_back(e);
    }
    return events;
}

void BM_EmptyPanelFrame(benchmark::State& state) {
    for (auto _ : state) panelFrame([] {});
}
BENCHMARK(BM_EmptyPanelFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_FullTabsFrame(benchmark::State& state) {
    const EeSchedulerSnapshot threads = fullThreads();
    const std::vector<sif_rpc::RpcHistoryEntry> events = fullRing();
    const std::vector<IopServiceStatus> services = {IopServiceStatus{"MCSERV", {0x80000400, 0x80000480}, true, {}}};
    rpcHistoryView().onlyUnhandled = false;
    for (auto _ : state) panelFrame([&] {
            drawThreadsTabFrom(threads);
            drawRpcHistoryTabFrom(events, 256, services);
        });
}
BENCHMARK(BM_FullTabsFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    if (!openPanelWindow()) return 1;
    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double full = reporter.realTimes["BM_FullTabsFrame"];
    const double empty = reporter.realTimes["BM_EmptyPanelFrame"];
    if (full > 0.0 && empty > 0.0) {
        std::printf("panel frame with full thread and RPC tabs: %.3f ms = %.3f of the 16.7 ms frame, %.2f x an empty panel frame\n",
                    full / 1000.0, full / 16700.0, full / empty);
    }
    closePanelWindow();
    return 0;
}
