// The IOP interpreter's speed on a loop-heavy IRX module (guest/iop/fixloop.c): IOP
// instructions per second, and that rate against the console IOP's 36.864 MHz clock (one
// instruction per cycle at best), with the loop run on the host as the same run's baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/ratio_reporter.h"
#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "runtime/function_table.h"
#include "tests/support/refusing_iop_host.h"

namespace {

constexpr double kConsoleIopHz = 36864000.0;
// Both benchmarks pass this count to their loop, so one interpreted pass and one native pass are
// compared at equal rounds.
constexpr int kRounds = 64;

// Serves one in-memory file. Path and handle are ignored, so every open gives handle 1 and every
// read returns bytes of image, which must be filled before the module is loaded.
class BenchHost final : public gvr_test::RefusingIopHost {
public:
    std::vector<uint8_t> image;
    std::string guestToHostPath(std::string_view path) override { return std::string(path); }
    uint64_t openHostFile(const std::string&) override { return 1; }
    bool hostFileSize(uint64_t, uint64_t& size) override {
        size = image.size();
        return true;
    }
    bool readHostFile(uint64_t, int64_t, void* buffer, uint64_t count, uint64_t& got) override {
        // The offset is not used: each read starts at the first byte, and a count larger than the
        // image is cut to its size.
        got = std::min<uint64_t>(count, image.size());
        std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(got), static_cast<uint8_t*>(buffer));
        return true;
    }
};

// Stays 0 when a filter leaves IopLoopModule out, and main then prints a rate of 0.0.
double instructionsPerSecond = 0;
uint64_t instructionsPerPass = 0;
uint64_t instructionsInRun = 0;  // since the emulator was made, the module's start included

void IopLoopModule(benchmark::State& state) {
    BenchHost host;
    std::ifstream in(GVR_BINARY_DIR "/guest/iop/fixloop.irx", std::ios::binary);
    // Stream buffer iterators copy the raw bytes without skipping whitespace. A file that cannot
    // be opened leaves the image empty.
    host.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    vexa::iop::detail::IopEmulator emulator(host);
    auto& iop = emulator.impl();
    const IopLoadOutcome out = emulator.loadModule("host0:fixloop.irx", nullptr, 0);
    if (out.moduleId < 1) {
        state.SkipWithError("fixloop.irx did not load");
        return;
    }
    const auto& module = iop.modules.at(out.moduleId);
    // One pass outside the timed loop gives the instruction count of a single pass as a difference
    // of the running counter.
    const uint64_t before = iop.instructions;
    iop.callGuest(module.entry, kRounds, 0, 0, 0, module.gp, ~0ull);
    instructionsPerPass = iop.instructions - before;
    // Taken after the load and the counting pass, so neither enters the rate.
    const uint64_t measured = iop.instructions;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iop.callGuest(module.entry, kRounds, 0, 0, 0, module.gp, ~0ull));
    }
    instructionsInRun = iop.instructions;
    const double executed = static_cast<double>(iop.instructions - measured);
    // kIsRate makes the library divide the count by the measured time, so the reporter finds
    // instructions per second here, not a count.
    state.counters["ips"] = benchmark::Counter(executed, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(executed));
}

// The same loop compiled for the host: how far the interpreter is from native code.
uint32_t nativeLoop(int rounds) {
    // Static storage keeps its contents between calls, so the fill below restores the same start
    // values for each pass. The product wraps modulo 2^32: index 2 gives 1013904226.
    static uint32_t data[256];
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint32_t>(i) * 2654435761u;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 256; ++i) {
            // Each step needs the sum left by the one before, which chains all 64 * 256 = 16384
            // steps of a pass.
            uint32_t v = data[i] ^ (sum >> 3);
            sum += v * 3 + (v << 5);
            if (v & 1) sum ^= 0x5A5A;
            data[i] = v + static_cast<uint32_t>(r);
        }
    }
    return sum;
}

void NativeLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nativeLoop(kRounds));
}

class IpsReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregate rows such as a mean or deviation are passed over. With repetitions, the last
        // one's rate remains.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.benchmark_name() == "IopLoopModule") {
                const auto it = r.counters.find("ips");
                if (it != r.counters.end()) instructionsPerSecond = it->second.value;
            }
        // main reads realTimes from the base class, so the runs are still handed on to it.
        RatioReporter::ReportRuns(runs);
    }
};

}  // namespace

// Both benchmarks use the same unit, because main divides their times directly.
BENCHMARK(IopLoopModule)->Unit(benchmark::kMicrosecond);
BENCHMARK(NativeLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    IpsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.realTimes;
    // For example, 368.64 M instructions/s prints as 10.00x.
    std::printf("\nIOP interpreter: %.1f M instructions/s = %.2fx the console IOP's %.3f MHz (goal >= 10x)\n",
                instructionsPerSecond / 1e6, instructionsPerSecond / kConsoleIopHz, kConsoleIopHz / 1e6);
    // Per pass, for turning a profiler's host instruction count into a cost per IOP instruction.
    std::printf("IOP instructions per pass of %d rounds: %llu; in the last run: %llu\n", kRounds,
                static_cast<unsigned long long>(instructionsPerPass),
                static_cast<unsigned long long>(instructionsInRun));
    // Skipped when a filter left out either benchmark, which also avoids a division by zero.
    if (t.count("IopLoopModule") && t.count("NativeLoop") && t.at("NativeLoop") > 0)
        std::printf("interpreted loop / native loop: %.1fx slower\n", t.at("IopLoopModule") / t.at("NativeLoop"));
    benchmark::Shutdown();
    return 0;
}
