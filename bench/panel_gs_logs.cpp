// The engine panel's GS tab with its 512-entry history full (every row shown) and the Logs tab
// with its 4,096-line ring full, each drawn through the raylib back end into a headless window.
// Printed as a share of the 16.7 ms frame, and against an empty panel frame measured in the same
// run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/panel_frame.h"
#include "bench/ratio_reporter.h"
#include "panel/panel_tabs_later.h"
#include "runtime/engine_log.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"

// The benchmark has no generated code: a one-slot table of its own.
GuestFunction guestFunctionTable[1] = {};
extern const uint32_t guestFunctionTableBase = 0x100000;
extern const uint32_t guestFunctionTableEnd = 0x100004;
extern const uint32_t guestFunctionTableSlots = 1;

namespace {

PS2Runtime* benchRuntime = nullptr;

void BM_EmptyPanelFrame(benchmark::State& state) {
    for (auto _ : state) panelFrame([] {});
}
BENCHMARK(BM_EmptyPanelFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_GsTabFullHistory(benchmark::State& state) {
    for (auto _ : state) panelFrame([] { drawGsPanel(benchRuntime); });
}
BENCHMARK(BM_GsTabFullHistory)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_LogsTabFullRing(benchmark::State& state) {
    for (auto _ : state) panelFrame([] { drawLogsTab(benchRuntime); });
}
BENCHMARK(BM_LogsTabFullRing)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    if (!openPanelWindow()) return 1;

    static PS2Runtime runtime;
    benchRuntime = &runtime;
    runtime.gs.setHistoryPaused(0);
    for (uint32_t i = 0; i < 600; ++i) runtime.gs.writeRegister(i % 2 ? 0x3B : 0x4C, i);  // TEXA, FRAME_1
    runtime.gs.setHistoryPaused(1);
    for (int i = 0; i < 4096; ++i) engineLogAppend("[bench] log line " + std::to_string(i) + " with some text\n");
    engineLogSetPaused(true);

    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double empty = reporter.realTimes["BM_EmptyPanelFrame"];
    const double gs = reporter.realTimes["BM_GsTabFullHistory"];
    const double logs = reporter.realTimes["BM_LogsTabFullRing"];
    if (empty > 0.0 && gs > 0.0 && logs > 0.0) {
        std::printf("panel frame with the GS tab, 512 history rows: %.3f ms = %.3f of the 16.7 ms frame, %.2f x an empty panel frame\n",
                    gs / 1000.0, gs / 16700.0, gs / empty);
        std::printf("panel frame with the Logs tab, 4096 lines: %.3f ms = %.3f of the 16.7 ms frame, %.2f x an empty panel frame\n",
                    logs / 1000.0, logs / 16700.0, logs / empty);
    }
    closePanelWindow();
    return 0;
}
