// The exact VU1 interpreter on a 1,000-vertex transform with XGKICK (five programs of 200
// vertices, each ending in one PATH1 packet): host nanoseconds per instruction pair, as a
// ratio to the console's rate of one pair per cycle at 147.456 MHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "tests/vu1/transform_program.h"
#include "runtime/ps2_memory.h"
#include "tools/vuasm/vu_assembler.h"
#include "vu/vu_unit.h"

namespace {

constexpr uint32_t kVerticesPerProgram = 200;
constexpr uint32_t kPrograms = 5;
// Pairs the transform issues: 10 set-up pairs, 12 per vertex (the branch's delay slot among
// them), the kick, the end and its slot.
constexpr uint64_t kPairsPerProgram = 10 + 12 * kVerticesPerProgram + 3;
constexpr double kConsoleNsPerPair = 1e9 / 147.456e6;

uint64_t consoleCycles = 0;

void runTransform(benchmark::State& state, bool reference) {
    const vuasm::Program program = vuasm::assemble(kTransformSource);
    if (!program.ok()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    // Guest memory's own VU1 memories, so that the decoded-pair cache serves the run as in
    // the game.
    PS2Memory memory;
    if (!memory.initialize()) {
        state.SkipWithError("guest memory");
        return;
    }
    uint8_t* micro = memory.vu1Micro;
    uint8_t* data = memory.vu1Data;
    const auto image = program.image();
    std::memcpy(micro, image.data(), image.size());
    memory.vu1MicroWriteCount.fetch_add(1);
    fillTransformData(data, kVerticesPerProgram);
    VuUnit unit(1);
    unit.referenceInterpreter = reference ? 1 : 0;
    std::vector<std::vector<uint8_t>> packets;
    unit.packetCapture = &packets;
    for (auto _ : state) {
        packets.clear();
        const uint64_t before = unit.cycle;
        for (uint32_t p = 0; p < kPrograms; ++p)
            unit.execute(micro, 16384, data, 16384, nullptr, &memory, 0, 0, 0, kVu1CycleBudget);
        if (!reference) consoleCycles = unit.cycle - before;
        benchmark::DoNotOptimize(packets.data());
        if (packets.size() != kPrograms) state.SkipWithError("a program did not kick its packet");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPairsPerProgram * kPrograms));
}
// The interpreter as it runs; and its reference form (the earlier loop: one analysed pair per
// fetch, every cycle stepped), which gives the same results.
void Vu1TransformWithXgkick(benchmark::State& state) { runTransform(state, false); }
void Vu1TransformReferenceForm(benchmark::State& state) { runTransform(state, true); }
BENCHMARK(Vu1TransformWithXgkick)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1TransformReferenceForm)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto it = reporter.realTimes.find("Vu1TransformWithXgkick");
    if (it == reporter.realTimes.end()) return 0;
    const double hostNs = it->second * 1000.0;  // microseconds per iteration
    const double pairs = static_cast<double>(kPairsPerProgram * kPrograms);
    const double nsPerPair = hostNs / pairs;
    std::printf("\nexact VU1 interpreter, 1,000-vertex transform with XGKICK:\n");
    std::printf("  %.2f ns per instruction pair; the console takes %.2f ns (147.456 MHz)\n", nsPerPair,
                kConsoleNsPerPair);
    std::printf("  ratio host / console per pair:          %8.2f\n", nsPerPair / kConsoleNsPerPair);
    std::printf("  ratio host / console for the programs:  %8.2f (%llu console cycles with stalls)\n",
                hostNs / (static_cast<double>(consoleCycles) * kConsoleNsPerPair),
                static_cast<unsigned long long>(consoleCycles));
    const auto ref = reporter.realTimes.find("Vu1TransformReferenceForm");
    if (ref != reporter.realTimes.end())
        std::printf("  ratio reference form / decoded form:    %8.2f (same results)\n", ref->second / it->second);
    return 0;
}
