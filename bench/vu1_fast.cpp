// The 1,000-vertex transform with XGKICK (five programs of 200 vertices) on the exact VU1
// interpreter and on the fast engine in the same run: host nanoseconds per instruction pair of
// each, the fast/exact speed ratio, and programs per second against the console's rate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/ps2_memory.h"
#include "tests/vu1/transform_program.h"
#include "tools/vuasm/vu_assembler.h"
#include "vu/vu1_fast.h"
#include "vu/vu_unit.h"

namespace {

constexpr uint32_t kVerticesPerProgram = 200;
constexpr uint32_t kPrograms = 5;
// Pairs the transform issues: 10 set-up pairs, 11 per vertex, the kick, the end and its slot.
constexpr uint64_t kPairsPerProgram = 10 + 11 * kVerticesPerProgram + 3;
constexpr double kConsoleHz = 147.456e6;
uint64_t consoleCycles[2] = {0, 0};

void runTransform(benchmark::State& state, bool fast) {
    const vuasm::Program program = vuasm::assemble(kTransformSource);
    PS2Memory memory;
    if (!program.ok() || !memory.initialize()) {
        state.SkipWithError("set-up");
        return;
    }
    const auto image = program.image();
    std::memcpy(memory.vu1Micro, image.data(), image.size());
    memory.vu1MicroWriteCount.fetch_add(1);
    fillTransformData(memory.vu1Data, kVerticesPerProgram);
    VuUnit unit(1);
    unit.exactOnly = fast ? 0 : 1;
    setVu1FastEngine(fast ? &runVu1Fast : nullptr);
    std::vector<std::vector<uint8_t>> packets;
    unit.packetCapture = &packets;
    const uint64_t fastBefore = vuSlowProgramsTotal.load();
    for (auto _ : state) {
        packets.clear();
        const uint64_t before = unit.cycle;
        for (uint32_t p = 0; p < kPrograms; ++p)
            unit.execute(memory.vu1Micro, 16384, memory.vu1Data, 16384, nullptr, &memory, 0, 0, 0, kVu1CycleBudget);
        consoleCycles[fast] = unit.cycle - before;
        benchmark::DoNotOptimize(packets.data());
        if (packets.size() != kPrograms) state.SkipWithError("a program did not kick its packet");
    }
    if (fast && vuSlowProgramsTotal.load() != fastBefore) state.SkipWithError("the fast engine refused the transform");
    setVu1FastEngine(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPrograms));
}

void Vu1TransformExact(benchmark::State& state) { runTransform(state, false); }
void Vu1TransformFast(benchmark::State& state) { runTransform(state, true); }
BENCHMARK(Vu1TransformExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1TransformFast)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto exact = reporter.realTimes.find("Vu1TransformExact");
    const auto fast = reporter.realTimes.find("Vu1TransformFast");
    if (exact == reporter.realTimes.end() || fast == reporter.realTimes.end()) return 0;
    const double fastUs = fast->second, exactUs = exact->second;  // microseconds per five programs
    std::printf("\nVU1 1,000-vertex transform with XGKICK (5 programs of 200 vertices):\n");
    std::printf("  exact %.1f us, fast %.1f us per iteration\n", exactUs, fastUs);
    const double pairs = static_cast<double>(kPairsPerProgram * kPrograms);
    std::printf("  ns per instruction pair: exact %.2f, fast %.3f\n", exactUs * 1e3 / pairs, fastUs * 1e3 / pairs);
    std::printf("  ratio fast / exact speed:               %8.2f (goal: at least 10)\n", exactUs / fastUs);
    const double consoleUs = static_cast<double>(consoleCycles[0]) / kConsoleHz * 1e6;
    std::printf("  programs per second, fast:              %8.0f; the console: %.0f (%llu cycles per iteration)\n",
                kPrograms / (fastUs * 1e-6), kPrograms / (consoleUs * 1e-6),
                static_cast<unsigned long long>(consoleCycles[0]));
    std::printf("  ratio fast / console speed:             %8.2f\n", consoleUs / fastUs);
    return 0;
}
