// The translator's benchmark. A CPU-bound C workload (integer loops, calls, recursion, memory)
// runs translated on the runtime against the same C compiled for the host, printed as the ratio
// translated/native, beside the same ratio for three of its routines alone; and the compilation of the generated units is timed per 1,000 guest
// instructions, against the compilation of a unit that only includes the generated-code header.
// The workload's ratios are those of its fastest passes, measured in turns (BM_WorkloadInTurns);
// the other run-time ratios use CPU time, which a loaded machine disturbs least.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/jump_clock.h"
#include "bench/ratio_reporter.h"
#include "bench/translated_workload.h"
#include "kernel/ee_scheduler.h"
#include "recomp/control_ops.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "tools/translator/bindings.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/program.h"

extern "C" uint32_t tr_c_main(uint32_t seed, uint32_t rounds);
extern "C" int32_t tr_c_fib(int32_t n);
extern "C" void tr_c_sort(uint32_t* a, uint32_t n);
extern "C" uint32_t tr_c_crc(const uint8_t* p, uint32_t n);

// Handlers of the test program's bound routines.
namespace tr_harness {
void boundFirst(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] * 2; }
void boundSecond(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] + 1000; }
uint32_t exitResult = 0;
// The workload run by the scheduler ends in exit(): its result is kept and the scheduler stops.
void exitHandler(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    exitResult = ctx->gpr[reg::v0].w[0];
    if (runtime->scheduler() != nullptr && runtime->scheduler()->isStarted()) runtime->scheduler()->requestStop();
    else runtime->requestStop();
}
}  // namespace tr_harness

namespace {

using translated_workload::kRounds;
const std::string kElf = translated_workload::elfPath();
const std::string kUnits = std::string(GVR_BENCH_BINARY_DIR) + "/translated/translator_tests_guest";

double unitSeconds = 0, headerSeconds = 0;
constexpr int kTicks = 256;
// Passes of one form in a row in the pass-by-pass measurement: the first finds the caches and
// the branch predictors full of the other forms, the others find them warm.
constexpr uint32_t kPassesInTurn = 8;
uint64_t unitInstructions = 0;

// The workload's image, its segments copied into the runtime's guest memory.
translator::ElfImage loadWorkload(PS2Runtime& runtime) {
    translator::ElfImage image;
    if (!translated_workload::loadImage(runtime, image)) std::exit(1);
    return image;
}

struct GuestSetup : translated_workload::Workload {
    GuestSetup() {
        if (!load()) std::exit(1);
    }
};

// The workload as the game runs: a guest thread of the EE scheduler, whose run loop enters the
// generated functions, takes their yields and resumes them; the workload returns into exit().
struct SchedulerSetup {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    uint32_t entry = 0, exitRoutine = 0;

    SchedulerSetup() {
        runtime->memory.initialize();
        runtime->setGuestStackArea(0x1E00000, 0x1F00000);
        runtime->initGuestHeap(0x1C00000, 0x1E00000);
        runtime->scheduler()->setClock(std::make_shared<JumpClock>());
        const translator::ElfImage image = loadWorkload(*runtime);
        entry = translated_workload::symbolAddress(image, "tr_c_main");
        exitRoutine = translated_workload::symbolAddress(image, "exit");
    }
    [[gnu::noinline]] uint32_t run(uint32_t seed) {
        R5900Context main = runtime->mainContext;
        main.pc = entry;
        setGpr32(main, reg::a0, seed);
        setGpr32(main, reg::a1, kRounds);
        setGpr32(main, reg::sp, 0x01F00000);
        setGpr32(main, reg::ra, exitRoutine);
        tr_harness::exitResult = ~0u;
        EeScheduler& s = *runtime->scheduler();
        s.start(runtime->memory.getRDRAM(), &main);
        s.run();
        return tr_harness::exitResult;
    }
};

template <typename Fn>
double timed(benchmark::State& state, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) fn();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / static_cast<double>(state.iterations());
}

GuestSetup& setup() {
    static GuestSetup s;
    return s;
}

void BM_NativeWorkload(benchmark::State& state) {
    uint32_t seed = 1;
    for (auto _ : state) benchmark::DoNotOptimize(tr_c_main(seed++, kRounds));
}

void BM_TranslatedWorkload(benchmark::State& state) {
    GuestSetup& g = setup();
    uint32_t seed = 1;
    if (g.run(7) != tr_c_main(7, kRounds)) state.SkipWithError("translated result differs from the host's");
    for (auto _ : state) benchmark::DoNotOptimize(g.run(seed++));
}

// Standard output sent to /dev/null for the scope's life. Every scheduled run ends in exit(), whose
// stop line is printed and flushed once per run (once per game): to a terminal or a pipe that write
// costs more than a tenth of a run, which is the terminal's time, not the workload's.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

SchedulerSetup& schedulerSetup() {
    static SchedulerSetup s;
    return s;
}

void BM_TranslatedWorkloadScheduled(benchmark::State& state) {
    SchedulerSetup& s = schedulerSetup();
    uint32_t seed = 1;
    bool same = true;
    {
        const QuietStdout quiet;
        same = s.run(7) == tr_c_main(7, kRounds);
        if (same)
            for (auto _ : state) benchmark::DoNotOptimize(s.run(seed++));
    }
    if (!same) state.SkipWithError("translated result differs from the host's");
}

// The fastest pass of each form of the workload, measured in turns: each iteration runs the
// workload natively, translated and through the scheduler, kPassesInTurn passes each with the same
// seeds, and times every pass on its own. A shared machine changes speed over seconds and minutes
// (a neighbour on the core's other thread, the clock), and translated code, which runs more
// instructions, feels that more than the native build: measured apart, the two sides of a ratio
// can meet different machines. Turns a few milliseconds long meet the same one, so the ratio of
// the fastest passes compares the two on the quietest machine that both met.
struct FastestPasses {
    double native = 0, translated = 0, scheduled = 0;  // seconds; 0 until measured
};
FastestPasses fastest;

template <typename Fn>
void keepFastest(double& best, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best == 0 || seconds < best) best = seconds;
}

void BM_WorkloadInTurns(benchmark::State& state) {
    GuestSetup& g = setup();
    SchedulerSetup& s = schedulerSetup();
    const QuietStdout quiet;
    uint32_t seed = 1;
    bool same = true;
    uint32_t expected[kPassesInTurn] = {};
    // A turn of translated passes, each result checked against the native turn's.
    const auto translatedTurn = [&](double& best, auto& form) {
        for (uint32_t i = 0; i < kPassesInTurn; ++i) {
            uint32_t result = 0;
            keepFastest(best, [&] { result = form.run(seed + i); });
            same = same && result == expected[i];
        }
    };
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPassesInTurn; ++i)
            keepFastest(fastest.native, [&] { expected[i] = tr_c_main(seed + i, kRounds); });
        translatedTurn(fastest.translated, g);
        translatedTurn(fastest.scheduled, s);
        seed += kPassesInTurn;
    }
    if (!same) {
        fastest = {};
        state.SkipWithError("translated result differs from the host's");
    }
}

// Three of the workload's routines alone, translated and native, with arguments like those a
// round gives them: where the workload's ratio comes from. A run calls sort and crc once a round
// and fib once.
enum Routine : int { kFib, kSort, kCrc };
constexpr int kRoutines = 3;
const char* const kRoutineNames[kRoutines] = {"tr_c_fib", "tr_c_sort", "tr_c_crc"};
constexpr uint32_t kRoutineCallsPerRun[kRoutines] = {1, kRounds, kRounds};
constexpr uint32_t kSortCount = 64, kCrcBytes = 96, kFibArgument = 18;
constexpr uint32_t kRoutineData = 0x01000000;  // guest address of the sort's and the crc's input

// The workload's first round's inputs: its generator from seed 1.
struct RoutineInputs {
    uint32_t values[kSortCount];
    uint8_t bytes[kCrcBytes];
    RoutineInputs() {
        uint32_t state = 1;
        const auto next = [&] { return state = state * 1664525u + 1013904223u; };
        for (uint32_t& v : values) v = next() % 1000u;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(next() >> 13);
    }
};
const RoutineInputs routineInputs;

void BM_RoutineNative(benchmark::State& state) {
    uint32_t values[kSortCount];
    uint8_t bytes[kCrcBytes];
    std::memcpy(bytes, routineInputs.bytes, sizeof bytes);
    int32_t n = kFibArgument;
    for (auto _ : state) {
        switch (state.range(0)) {
        case kFib: benchmark::DoNotOptimize(n); benchmark::DoNotOptimize(tr_c_fib(n)); break;
        case kSort:
            std::memcpy(values, routineInputs.values, sizeof values);  // sorted again each time
            benchmark::DoNotOptimize(values);
            tr_c_sort(values, kSortCount);
            benchmark::ClobberMemory();
            break;
        default: benchmark::DoNotOptimize(bytes); benchmark::DoNotOptimize(tr_c_crc(bytes, kCrcBytes)); break;
        }
    }
}

void BM_RoutineTranslated(benchmark::State& state) {
    GuestSetup& g = setup();
    uint8_t* rdram = g.runtime.memory.getRDRAM();
    std::memcpy(rdram + kRoutineData, routineInputs.bytes, sizeof routineInputs.bytes);
    uint32_t expected = 0, got = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
        case kFib: got = g.call(g.fib, kFibArgument, 0); break;
        case kSort:
            std::memcpy(rdram + kRoutineData, routineInputs.values, sizeof routineInputs.values);
            g.call(g.sort, kRoutineData, kSortCount);
            break;
        default: got = g.call(g.crc, kRoutineData, kCrcBytes); break;
        }
        benchmark::DoNotOptimize(got);
    }
    // The last call's result against the host's.
    if (state.range(0) == kSort) {
        uint32_t values[kSortCount];
        std::memcpy(values, routineInputs.values, sizeof values);
        tr_c_sort(values, kSortCount);
        got = std::memcmp(values, rdram + kRoutineData, sizeof values) == 0;
        expected = 1;
    } else {
        expected = state.range(0) == kFib ? static_cast<uint32_t>(tr_c_fib(kFibArgument))
                                          : tr_c_crc(routineInputs.bytes, kCrcBytes);
    }
    if (got != expected) state.SkipWithError("translated result differs from the host's");
}

// The loop tick of a taken back-edge as generated code does it (the budget in a local, the
// refill out of line), against a loop of as many iterations that does nothing.
void BM_GeneratedLoopTick(benchmark::State& state) {
    GuestSetup& g = setup();
    for (auto _ : state) {
        int32_t budget = g.ctx.cycleBudget;
        for (int i = 0; i < kTicks; ++i) {
            if (recomp::budgetSpent(budget, kLoopTickCycles)) [[unlikely]] {
                g.ctx.cycleBudget = budget;
                g.ctx.pc = 0x100008;
                guestCycleRefill(&g.runtime, &g.ctx, kLoopTickCycles);
                budget = g.ctx.cycleBudget;
            }
            benchmark::DoNotOptimize(budget);
        }
        g.ctx.cycleBudget = budget;
        recomp::commitCycles(&g.runtime, &g.ctx);
    }
}
void BM_EmptyTickLoop(benchmark::State& state) {
    GuestSetup& g = setup();
    for (auto _ : state)
        for (int i = 0; i < kTicks; ++i) benchmark::DoNotOptimize(g.ctx.cycleBudget);
}

// A guest call and its return as generated code makes a JAL to a generated function (inline
// through the table slot, charged against the budget; a spent budget refilled as the caller's
// next back-edge would), through dispatchIndirectBranch (JALR, replaced slots), and as a direct
// host call of the same generated function.
void BM_InlineCallReturn(benchmark::State& state) {
    GuestSetup& g = setup();
    uint8_t* rdram = g.runtime.memory.getRDRAM();
    const uint32_t slot = static_cast<uint32_t>(guestFunctionSlot(g.leaf));
    const recomp::CallSite site{guestFunctionTable[slot], slot, 0x100008, 0x100010, branch_kind::DirectCall, "JAL", 0};
    for (auto _ : state) {
        setGpr32(g.ctx, reg::ra, 0x100010);
        benchmark::DoNotOptimize(recomp::callGuest(&g.runtime, rdram, &g.ctx, site, g.leaf, g.ctx.cycleBudget));
        if (g.ctx.cycleBudget < static_cast<int32_t>(kDispatchCycles)) [[unlikely]]
            guestCycleRefill(&g.runtime, &g.ctx, 0);
    }
    recomp::commitCycles(&g.runtime, &g.ctx);
}
void BM_DispatchedCallReturn(benchmark::State& state) {
    GuestSetup& g = setup();
    uint8_t* rdram = g.runtime.memory.getRDRAM();
    for (auto _ : state) {
        setGpr32(g.ctx, reg::ra, 0x100010);
        g.ctx.pc = g.leaf;
        benchmark::DoNotOptimize(
            dispatchIndirectBranch(&g.runtime, rdram, &g.ctx, g.leaf, 0x100008, 0x100010, branch_kind::DirectCall, "JAL"));
    }
}
void BM_DirectCallReturn(benchmark::State& state) {
    GuestSetup& g = setup();
    uint8_t* rdram = g.runtime.memory.getRDRAM();
    const GuestFunction fn = guestFunctionTable[guestFunctionSlot(g.leaf)];
    for (auto _ : state) {
        setGpr32(g.ctx, reg::ra, 0x100010);
        g.ctx.pc = g.leaf;
        fn(rdram, &g.ctx, &g.runtime);
        benchmark::DoNotOptimize(g.ctx.pc);
    }
}

bool compile(const std::string& source) {
    const std::string cmd = std::string(GVR_BENCH_CXX) + " " + GVR_BENCH_CXX_FLAGS + " -I" + GVR_BENCH_SOURCE_DIR +
                            " -I" + kUnits + " -c " + source + " -o /dev/null";
    return std::system(cmd.c_str()) == 0;
}

void BM_CompileHeaderOnly(benchmark::State& state) {
    const std::string source = std::string(GVR_BENCH_BINARY_DIR) + "/bench/translator_header_only.cpp";
    std::ofstream(source) << "#include \"recomp/generated_code.h\"\n";
    headerSeconds = timed(state, [&] {
        if (!compile(source)) state.SkipWithError("compile failed");
    });
}

void BM_CompileGeneratedUnits(benchmark::State& state) {
    translator::ElfImage image;
    translator::Program program;
    translator::BindingSet bindings;
    std::string error;
    bindings.loadFile(std::string(GVR_BENCH_SOURCE_DIR) + "/guest/tests/bindings.txt", error);
    if (!translator::loadElf(kElf, image, error) || !translator::analyzeProgram(image, bindings, {}, program, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    unitInstructions = 0;
    for (const auto& f : program.functions)
        if (f.form != translator::FunctionForm::Binding) unitInstructions += (f.end - f.start) / 4;
    unitSeconds = timed(state, [&] {
        for (int i = 0; std::filesystem::exists(kUnits + "/guest_code_" + std::to_string(i) + ".cpp"); ++i)
            if (!compile(kUnits + "/guest_code_" + std::to_string(i) + ".cpp")) state.SkipWithError("compile failed");
    });
    state.counters["guest_instructions"] = static_cast<double>(unitInstructions);
}

// The timed figures are ratios of each benchmark's best of five repetitions, which run interleaved
// with the other benchmarks' (see main), so that both sides of a ratio meet the same machine.
constexpr int kRepetitions = 5;
BENCHMARK(BM_NativeWorkload)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_TranslatedWorkload)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_TranslatedWorkloadScheduled)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_WorkloadInTurns)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RoutineNative)->DenseRange(0, kRoutines - 1)->Repetitions(kRepetitions);
BENCHMARK(BM_RoutineTranslated)->DenseRange(0, kRoutines - 1)->Repetitions(kRepetitions);
BENCHMARK(BM_GeneratedLoopTick)->Repetitions(kRepetitions);
BENCHMARK(BM_EmptyTickLoop)->Repetitions(kRepetitions);
BENCHMARK(BM_InlineCallReturn)->Repetitions(kRepetitions);
BENCHMARK(BM_DispatchedCallReturn)->Repetitions(kRepetitions);
BENCHMARK(BM_DirectCallReturn)->Repetitions(kRepetitions);
BENCHMARK(BM_CompileHeaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompileGeneratedUnits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // CPU time per iteration in each benchmark's unit (milliseconds for the workloads, else ns).
    const auto cpu = [&](const char* name) {
        const auto it = reporter.cpuTimes.find(name);
        return it == reporter.cpuTimes.end() ? 0.0 : it->second;
    };
    if (fastest.native > 0 && fastest.translated > 0)
        std::printf("translated/native: %.2f (fastest passes, measured in turns: %.1f us translated, %.1f us native)\n",
                    fastest.translated / fastest.native, fastest.translated * 1e6, fastest.native * 1e6);
    if (fastest.native > 0 && fastest.scheduled > 0)
        std::printf("translated through the scheduler/native: %.2f (fastest passes, measured in turns)\n",
                    fastest.scheduled / fastest.native);
    const double native = cpu("BM_NativeWorkload"), translated = cpu("BM_TranslatedWorkload");
    const double scheduled = cpu("BM_TranslatedWorkloadScheduled");
    if (native > 0 && translated > 0 && scheduled > 0)
        std::printf("best repetitions, measured apart: translated/native %.2f, through the scheduler %.2f\n",
                    translated / native, scheduled / native);
    for (int r = 0; r < kRoutines; ++r) {
        const std::string arg = "/" + std::to_string(r);
        const double n = cpu(("BM_RoutineNative" + arg).c_str()), t = cpu(("BM_RoutineTranslated" + arg).c_str());
        if (n > 0 && t > 0)
            std::printf("routine %s: translated/native %.2f (%.2f us translated, %.2f us native; a run's %u call%s "
                        "%.1f us translated, %.1f us native)\n",
                        kRoutineNames[r], t / n, t / 1e3, n / 1e3, kRoutineCallsPerRun[r],
                        kRoutineCallsPerRun[r] == 1 ? "" : "s", t * kRoutineCallsPerRun[r] / 1e3,
                        n * kRoutineCallsPerRun[r] / 1e3);
    }
    const double tick = cpu("BM_GeneratedLoopTick") / kTicks, emptyTick = cpu("BM_EmptyTickLoop") / kTicks;
    if (tick > 0 && emptyTick > 0)
        std::printf("non-yielding loop tick: %.2f ns (%.2f x an empty loop iteration)\n", tick, tick / emptyTick);
    const double inlined = cpu("BM_InlineCallReturn"), dispatched = cpu("BM_DispatchedCallReturn");
    const double direct = cpu("BM_DirectCallReturn");
    if (inlined > 0 && direct > 0)
        std::printf("dispatched call and return: %.1f ns (%.2f x a direct call of the same function)\n", inlined,
                    inlined / direct);
    if (dispatched > 0 && direct > 0)
        std::printf("call and return through dispatchIndirectBranch: %.1f ns (%.2f x a direct call)\n", dispatched,
                    dispatched / direct);
    if (unitInstructions > 0 && unitSeconds > 0) {
        // The units' own cost: their compile time less the generated-code header's, per unit.
        int units = 0;
        while (std::filesystem::exists(kUnits + "/guest_code_" + std::to_string(units) + ".cpp")) ++units;
        const double own = std::max(0.0, unitSeconds - headerSeconds * units);
        const double perThousand = own / static_cast<double>(unitInstructions) * 1000.0;
        std::printf("generated code compile time: %.1f ms per 1,000 guest instructions (%llu instructions)\n",
                    perThousand * 1000.0, static_cast<unsigned long long>(unitInstructions));
        if (headerSeconds > 0)
            std::printf("generated units/header-only unit compile time: %.2f\n", unitSeconds / headerSeconds);
    }
    return 0;
}
