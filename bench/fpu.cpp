// Throughput of the FPU and VU0 arithmetic as generated code runs it, against plain host float
// operations on the same data, and the cost of the exact fallback. Each pair is printed as a
// ratio at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "recomp/fpu_exact.h"
#include "recomp/fpu_instructions.h"
#include "recomp/vu0_vector.h"
#include "bench/ratio_reporter.h"

namespace {

// Must stay a multiple of 4, because vectorLoop takes four elements at a time without a remainder
// loop.
constexpr int kCount = 1024;

// The alignment applies to all three arrays. The aligned SSE loads and stores in vectorLoop need
// it and would fault on an address that is not a multiple of 16.
struct Data {
    alignas(16) float a[kCount], b[kCount], out[kCount];
};

// Ordinary operands: exponents well inside 1..254 for every result.
Data& ordinary() {
    static Data d = [] {
        Data x{};
        for (int i = 0; i < kCount; ++i) {
            // a runs from 1.0 to about 2.02 and b from 0.5 to 1.46, so no division meets a zero
            // and no square root a negative number.
            x.a[i] = 1.0f + static_cast<float>(i) * 0.001f;
            x.b[i] = 0.5f + static_cast<float>(i % 97) * 0.01f;
        }
        return x;
    }();
    return d;
}

// Operands whose sums have exponent 255 on the host: every operation takes the exact path.
Data& large() {
    static Data d = [] {
        Data x{};
        for (int i = 0; i < kCount; ++i) {
            // 0x7F000000 is 2^127 and 0x7F400000 is 1.5 * 2^127, both with exponent 254, the
            // highest of a finite host float. Their sum, 2.5 * 2^127, is beyond the float range
            // and becomes infinity on the host. Adding i, at most 1023, changes only low mantissa
            // bits.
            x.a[i] = fpuFromBits(0x7F000000u + static_cast<uint32_t>(i));
            x.b[i] = fpuFromBits(0x7F400000u + static_cast<uint32_t>(i));
        }
        return x;
    }();
    return d;
}

// One operation per element as generated code issues them; the per-element barrier keeps the
// compiler from turning the baseline loop into host vector code that generated code never is.
template <typename Op>
void scalarLoop(benchmark::State& state, Data& d, Op op) {
    // Subject and baseline share this loop and its barriers, so the loop's own cost is in both
    // times and pulls the printed ratio somewhat towards 1.
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            d.out[i] = op(d.a[i], d.b[i]);
            benchmark::DoNotOptimize(d.out[i]);
        }
        benchmark::DoNotOptimize(d.out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The vector counterpart of scalarLoop: it views four neighbouring floats as one Vec4f and makes
// 256 calls of op per pass. The barrier follows each group of four instead of each element.
template <typename Op>
void vectorLoop(benchmark::State& state, Data& d, Op op) {
    for (auto _ : state) {
        for (int i = 0; i < kCount; i += 4) {
            Vec4f r = op(*reinterpret_cast<const Vec4f*>(&d.a[i]), *reinterpret_cast<const Vec4f*>(&d.b[i]));
            // The result is copied as one 16-byte load and store, so r must be 16-byte aligned
            // with its four floats contiguous from x.
            _mm_store_ps(&d.out[i], _mm_load_ps(&r.x));
            benchmark::DoNotOptimize(d.out[i]);
        }
        benchmark::DoNotOptimize(d.out);
        benchmark::ClobberMemory();
    }
    // Items are single floats, not vector operations, so the rates can be compared with those of
    // scalarLoop.
    state.SetItemsProcessed(state.iterations() * kCount);
}

// It has the same parameter and return form as vuVectorAdd, so both sides pay alike for passing
// operands through memory and the ratio shows the arithmetic.
Vec4f hostVectorAdd(const Vec4f& a, const Vec4f& b) {
    Vec4f r;
    _mm_store_ps(&r.x, _mm_add_ps(_mm_load_ps(&a.x), _mm_load_ps(&b.x)));
    return r;
}
Vec4f hostVectorMul(const Vec4f& a, const Vec4f& b) {
    Vec4f r;
    _mm_store_ps(&r.x, _mm_mul_ps(_mm_load_ps(&a.x), _mm_load_ps(&b.x)));
    return r;
}

void HostAdd(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return a + b; }); }
void FpuAddS(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return fpu::add(a, b); }); }
void HostMul(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return a * b; }); }
void FpuMulS(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return fpu::mul(a, b); }); }
void HostDiv(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return a / b; }); }
void FpuDivS(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float b) { return fpuDivFast(a, b); }); }
// Square root is unary, so the second operand is ignored; it exists only to fit scalarLoop.
void HostSqrt(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float) { return std::sqrt(a); }); }
void FpuSqrtS(benchmark::State& s) { scalarLoop(s, ordinary(), [](float a, float) { return fpu::sqrt(a); }); }
// The baseline for the exact path uses the same large operands, so the two sides of that ratio
// differ in the operation and not in the data.
void HostAddLarge(benchmark::State& s) { scalarLoop(s, large(), [](float a, float b) { return a + b; }); }
void FpuAddSExact(benchmark::State& s) { scalarLoop(s, large(), [](float a, float b) { return fpu::add(a, b); }); }
void HostVecAdd(benchmark::State& s) { vectorLoop(s, ordinary(), hostVectorAdd); }
void VuVectorAdd(benchmark::State& s) { vectorLoop(s, ordinary(), vuVectorAdd); }
void HostVecMul(benchmark::State& s) { vectorLoop(s, ordinary(), hostVectorMul); }
void VuVectorMul(benchmark::State& s) { vectorLoop(s, ordinary(), vuVectorMul); }
void HostVecAddLarge(benchmark::State& s) { vectorLoop(s, large(), hostVectorAdd); }
void VuVectorAddExact(benchmark::State& s) { vectorLoop(s, large(), vuVectorAdd); }

// The registered name is the function's name, and main finds the results by these strings.
// Renaming a function without its entry in main's table silently drops that line from the output.
BENCHMARK(HostAdd);
BENCHMARK(FpuAddS);
BENCHMARK(HostMul);
BENCHMARK(FpuMulS);
BENCHMARK(HostDiv);
BENCHMARK(FpuDivS);
BENCHMARK(HostSqrt);
BENCHMARK(FpuSqrtS);
BENCHMARK(HostAddLarge);
BENCHMARK(FpuAddSExact);
BENCHMARK(HostVecAdd);
BENCHMARK(VuVectorAdd);
BENCHMARK(HostVecMul);
BENCHMARK(VuVectorMul);
BENCHMARK(HostVecAddLarge);
BENCHMARK(VuVectorAddExact);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An unknown option ends the run before anything is measured, so a mistyped filter flag does
    // not start the full set.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each entry names the emulated operation first and its host baseline second; the order
    // decides which way the ratio reads.
    const std::pair<const char*, const char*> pairs[] = {
        {"FpuAddS", "HostAdd"},           {"FpuMulS", "HostMul"},
        {"FpuDivS", "HostDiv"},           {"FpuSqrtS", "HostSqrt"},
        {"VuVectorAdd", "HostVecAdd"},    {"VuVectorMul", "HostVecMul"},
        {"FpuAddSExact", "HostAddLarge"}, {"VuVectorAddExact", "HostVecAddLarge"},
    };
    std::printf("\nratio against the plain host operation (1.00 = same speed):\n");
    for (auto [subject, baseline] : pairs) {
        // find, not operator[], because a filter can leave a benchmark out; such pairs are
        // skipped, as is a baseline time of zero that would divide by zero. A subject at 1500 ns
        // against a baseline at 1000 ns prints 1.50, so larger means slower.
        auto s = reporter.cpuTimes.find(subject), b = reporter.cpuTimes.find(baseline);
        if (s != reporter.cpuTimes.end() && b != reporter.cpuTimes.end() && b->second > 0)
            std::printf("  %-18s / %-16s %8.2f\n", subject, baseline, s->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
