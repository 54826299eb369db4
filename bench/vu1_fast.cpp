// The exact VU1 interpreter and the fast engine on the same programs in the same run: host
// nanoseconds per instruction pair of each, the fast/exact speed ratio, and programs per second
// against the console's rate. Three shapes: the 1,000-vertex transform with XGKICK (five programs
// of 200 vertices), the same transform with its loop in the form a loop that writes one of its
// matrix rows takes (the rows read and clamped again every vertex), and a lighting-like program
// (matrix chains with partial masks, MAX, MUL of vectors, a branch, two stores a vertex).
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

constexpr uint32_t kPrograms = 5;
constexpr double kConsoleHz = 147.456e6;

constexpr uint32_t kTransformVertices = 200;
// Pairs the transform issues: 10 set-up pairs, 11 per vertex, the kick, the end and its slot.
constexpr uint64_t kTransformPairs = 10 + 11 * kTransformVertices + 3;

// Per vertex (position, normal, colour in from quadword 16): the position through a matrix and
// divided by its w, the normal through three light directions, the intensities clamped at zero
// and through the light colours onto the ambient, times the vertex colour; every other vertex a
// branch halves the colour. Out behind a PACKED tag (RGBAQ, XYZ2) at quadword 512.
constexpr const char* kLightingSource = R"(
        nop                          | lq.xyzw vf10, 0(vi0)
        nop                          | lq.xyzw vf11, 1(vi0)
        nop                          | lq.xyzw vf12, 2(vi0)
        nop                          | lq.xyzw vf13, 3(vi0)
        nop                          | lq.xyzw vf14, 5(vi0)
        nop                          | lq.xyzw vf15, 6(vi0)
        nop                          | lq.xyzw vf16, 7(vi0)
        nop                          | lq.xyzw vf17, 8(vi0)
        nop                          | lq.xyzw vf18, 9(vi0)
        nop                          | lq.xyzw vf19, 10(vi0)
        nop                          | lq.xyzw vf20, 11(vi0)
        nop                          | ilw.x vi1, 4(vi0)
        nop                          | iaddiu vi2, vi0, 16
        nop                          | iaddiu vi3, vi0, 512
        nop                          | iaddiu vi6, vi0, 1
        nop                          | lq.xyzw vf21, 12(vi0)
        nop                          | iadd vi4, vi3, vi0
        nop                          | sqi.xyzw vf21, (vi3++)
loop:   nop                          | lqi.xyzw vf1, (vi2++)
        mulax.xyzw acc, vf10, vf1x   | lqi.xyzw vf5, (vi2++)
        madday.xyzw acc, vf11, vf1y  | lqi.xyzw vf6, (vi2++)
        maddaz.xyzw acc, vf12, vf1z  | nop
        maddw.xyzw vf2, vf13, vf1w   | nop
        mulax.xyz acc, vf14, vf5x    | div q, vf0w, vf2w
        madday.xyz acc, vf15, vf5y   | nop
        maddz.xyz vf7, vf16, vf5z    | nop
        maxx.xyz vf7, vf7, vf0x      | nop
        mulax.xyz acc, vf17, vf7x    | nop
        madday.xyz acc, vf18, vf7y   | nop
        maddaz.xyz acc, vf19, vf7z   | nop
        maddw.xyz vf8, vf20, vf0w    | iand vi5, vi1, vi6
        mul.xyz vf8, vf8, vf6        | ibeq vi5, vi0, even
        add.w vf8, vf0, vf6          | nop
        mulx.xyz vf8, vf8, vf21x     | nop
even:   mulq.xyz vf3, vf2, q         | nop
        ftoi0.xyzw vf8, vf8          | nop
        ftoi4.xyzw vf4, vf3          | sqi.xyzw vf8, (vi3++)
        nop                          | iaddi vi1, vi1, -1
        nop                          | sqi.xyzw vf4, (vi3++)
        nop                          | ibne vi1, vi0, loop
        nop                          | nop
        nop                          | xgkick vi4
        nop[e]                       | nop
        nop                          | nop
)";
constexpr uint32_t kLightingVertices = 150;
// 18 set-up pairs; 23 a vertex, 22 on the half whose branch skips a pair; the kick, the end, its slot.
constexpr uint64_t kLightingPairs = 18 + 23 * kLightingVertices - kLightingVertices / 2 + 3;

void fillLightingData(uint8_t* data, uint32_t count) {
    auto quad = [&](uint32_t q, float x, float y, float z, float w) { putQuad(data, q, x, y, z, w); };
    fillTransformMatrix(data, count);
    quad(5, 0.6f, 0.0f, -0.8f, 0);
    quad(6, 0.0f, 1.0f, 0.0f, 0);
    quad(7, -0.8f, 0.0f, 0.6f, 0);
    quad(8, 0.9f, 0.8f, 0.7f, 0);
    quad(9, 0.2f, 0.3f, 0.4f, 0);
    quad(10, 0.1f, 0.1f, 0.5f, 0);
    quad(11, 0.1f, 0.1f, 0.1f, 0);
    // PACKED, EOP, two registers a loop: RGBAQ then XYZ2; its x lane also scales odd colours.
    const uint64_t tag[2] = {count | (1ull << 15) | (2ull << 60), 0x51};
    std::memcpy(data + 12 * 16, tag, 16);
    for (uint32_t n = 0; n < count; ++n) {
        const float f = static_cast<float>(n);
        quad(16 + 3 * n, f, -f, 1, 1);
        quad(17 + 3 * n, (n % 3) * 0.5f - 0.5f, (n % 5) * 0.4f - 0.8f, (n % 7) * 0.3f - 0.9f, 0);
        quad(18 + 3 * n, 200.0f, 100.0f + (n % 50), 50.0f, 128.0f);
    }
}

struct Shape {
    const char* source;
    void (*fill)(uint8_t*, uint32_t);
    uint32_t vertices;
    uint64_t pairs;  // per program
    bool vertexLoop;
};
const Shape kShapes[] = {
    {kTransformSource, &fillTransformData, kTransformVertices, kTransformPairs, true},
    {kTransformSource, &fillTransformData, kTransformVertices, kTransformPairs, false},
    {kLightingSource, &fillLightingData, kLightingVertices, kLightingPairs, true},
};
uint64_t consoleCycles[3] = {0, 0, 0};

void runShape(benchmark::State& state, const Shape& shape, bool fast, uint64_t* cycles) {
    const vuasm::Program program = vuasm::assemble(shape.source);
    PS2Memory memory;
    if (!program.ok() || !memory.initialize()) {
        state.SkipWithError("set-up");
        return;
    }
    resetVu1FastForTest();
    setVu1FastVertexLoopForTest(shape.vertexLoop);
    const auto image = program.image();
    std::memcpy(memory.vu1Micro, image.data(), image.size());
    memory.vu1MicroWriteCount.fetch_add(1);
    shape.fill(memory.vu1Data, shape.vertices);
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
        if (cycles != nullptr) *cycles = unit.cycle - before;
        benchmark::DoNotOptimize(packets.data());
        if (packets.size() != kPrograms) state.SkipWithError("a program did not kick its packet");
    }
    if (fast && vuSlowProgramsTotal.load() != fastBefore) state.SkipWithError("the fast engine refused the program");
    setVu1FastEngine(nullptr);
    setVu1FastVertexLoopForTest(true);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPrograms));
}

void Vu1TransformExact(benchmark::State& state) { runShape(state, kShapes[0], false, &consoleCycles[0]); }
void Vu1TransformFast(benchmark::State& state) { runShape(state, kShapes[0], true, nullptr); }
void Vu1TransformFastNoVertexLoop(benchmark::State& state) { runShape(state, kShapes[1], true, nullptr); }
void Vu1LightingExact(benchmark::State& state) { runShape(state, kShapes[2], false, &consoleCycles[2]); }
void Vu1LightingFast(benchmark::State& state) { runShape(state, kShapes[2], true, nullptr); }
BENCHMARK(Vu1TransformExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1TransformFast)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1TransformFastNoVertexLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1LightingExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vu1LightingFast)->Unit(benchmark::kMicrosecond);

void report(const RatioReporter& reporter, const char* title, const char* exactName, const char* fastName,
            const Shape& shape, uint64_t cycles) {
    const auto exact = reporter.realTimes.find(exactName);
    const auto fast = reporter.realTimes.find(fastName);
    if (exact == reporter.realTimes.end() || fast == reporter.realTimes.end()) return;
    const double fastUs = fast->second, exactUs = exact->second;  // microseconds per five programs
    std::printf("\n%s:\n", title);
    std::printf("  exact %.1f us, fast %.1f us per iteration\n", exactUs, fastUs);
    const double pairs = static_cast<double>(shape.pairs * kPrograms);
    std::printf("  ns per instruction pair: exact %.2f, fast %.3f\n", exactUs * 1e3 / pairs, fastUs * 1e3 / pairs);
    std::printf("  ratio fast / exact speed:               %8.2f (goal: at least 10)\n", exactUs / fastUs);
    const double consoleUs = static_cast<double>(cycles) / kConsoleHz * 1e6;
    std::printf("  programs per second, fast:              %8.0f; the console: %.0f (%llu cycles per iteration)\n",
                kPrograms / (fastUs * 1e-6), kPrograms / (consoleUs * 1e-6), static_cast<unsigned long long>(cycles));
    std::printf("  ratio fast / console speed:             %8.2f\n", consoleUs / fastUs);
}

}  // namespace

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report(reporter, "VU1 1,000-vertex transform with XGKICK (5 programs of 200 vertices)", "Vu1TransformExact",
           "Vu1TransformFast", kShapes[0], consoleCycles[0]);
    report(reporter, "The same transform, its rows read again every vertex", "Vu1TransformExact",
           "Vu1TransformFastNoVertexLoop", kShapes[1], consoleCycles[0]);
    report(reporter, "VU1 lighting-like program with XGKICK (5 programs of 150 vertices)", "Vu1LightingExact",
           "Vu1LightingFast", kShapes[2], consoleCycles[2]);
    return 0;
}
