// Cost of the guest ABI's hot entry points: a guest call and return through the dispatcher on a
// chain of host functions standing for generated code, against the same chain called directly;
// and a loop tick that does not yield, against an empty out-of-line call. Each pair is printed
// as a ratio at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/ps2_runtime.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr int kChainLength = 16;
constexpr uint32_t kChainBase = 0x200000;
constexpr uint32_t kChainStride = 0x100;
constexpr uint32_t entryOf(int level) { return kChainBase + kChainStride * level; }
constexpr uint32_t returnOf(int level) { return entryOf(level) + 0x10; }

int nextLevel(const R5900Context* ctx) {
    return static_cast<int>((ctx->pc - kChainBase) / kChainStride) + 1;
}

// A guest function of the chain: JAL to the next level (ra saved as guest code does), then a
// return through ra.
void dispatchedLevel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t savedRa = ctx->gpr[reg::ra].w[0];
    const int next = nextLevel(ctx);
    if (next < kChainLength) {
        ctx->gpr[reg::ra].w[0] = returnOf(next - 1);
        if (!dispatchIndirectBranch(runtime, rdram, ctx, entryOf(next), returnOf(next - 1) - 8,
                                    returnOf(next - 1), branch_kind::DirectCall, "JAL")) {
            return;
        }
    }
    ctx->pc = savedRa;
}

// The same chain with the call made straight through a function pointer.
GuestFunction directTable[kChainLength];
void directLevel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t savedRa = ctx->gpr[reg::ra].w[0];
    const int next = nextLevel(ctx);
    if (next < kChainLength) {
        ctx->gpr[reg::ra].w[0] = returnOf(next - 1);
        ctx->pc = entryOf(next);
        GuestFunction fn = directTable[next];
        benchmark::DoNotOptimize(fn);
        fn(rdram, ctx, runtime);
    }
    ctx->pc = savedRa;
}

PS2Runtime& runtime() {
    static std::unique_ptr<PS2Runtime> rt = [] {
        auto r = std::make_unique<PS2Runtime>();
        r->memory.initialize();
        for (int i = 0; i < kChainLength; ++i) {
            replaceGuestFunction(r.get(), entryOf(i), dispatchedLevel);
            directTable[i] = directLevel;
        }
        return r;
    }();
    return *rt;
}

// Keeps the scheduler from asking for a yield between runs (a timer step may request one).
void keepRunning(PS2Runtime& rt) {
    if (rt.scheduler()->rescheduleRequested()) rt.scheduler()->clearRescheduleForTest();
}

void BM_DispatchedCallChain(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    R5900Context* ctx = &rt.mainContext;
    for (auto _ : state) {
        keepRunning(rt);
        ctx->gpr[reg::ra].w[0] = 0x100010;
        ctx->pc = entryOf(0);
        dispatchedLevel(rt.memory.getRDRAM(), ctx, &rt);
        benchmark::DoNotOptimize(ctx->pc);
    }
    state.SetItemsProcessed(state.iterations() * (kChainLength - 1));
}
BENCHMARK(BM_DispatchedCallChain);

void BM_DirectCallChain(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    R5900Context* ctx = &rt.mainContext;
    for (auto _ : state) {
        ctx->gpr[reg::ra].w[0] = 0x100010;
        ctx->pc = entryOf(0);
        directLevel(rt.memory.getRDRAM(), ctx, &rt);
        benchmark::DoNotOptimize(ctx->pc);
    }
    state.SetItemsProcessed(state.iterations() * (kChainLength - 1));
}
BENCHMARK(BM_DirectCallChain);

constexpr int kTicks = 256;

void BM_LoopTick(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    for (auto _ : state) {
        keepRunning(rt);
        for (int i = 0; i < kTicks; ++i) {
            benchmark::DoNotOptimize(guestLoopTick(&rt, kLoopTickCycles));
        }
    }
    state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(BM_LoopTick);

__attribute__((noinline)) bool emptyTick(PS2Runtime* rt, uint32_t cycles) {
    benchmark::DoNotOptimize(rt);
    benchmark::DoNotOptimize(cycles);
    return false;
}

void BM_EmptyCall(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    for (auto _ : state) {
        for (int i = 0; i < kTicks; ++i) {
            benchmark::DoNotOptimize(emptyTick(&rt, kLoopTickCycles));
        }
    }
    state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(BM_EmptyCall);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.cpuTimes;
    const auto perItem = [&](const char* name, double items) {
        const auto it = t.find(name);
        return it == t.end() ? 0.0 : it->second / items;
    };
    const double dispatched = perItem("BM_DispatchedCallChain", kChainLength - 1);
    const double direct = perItem("BM_DirectCallChain", kChainLength - 1);
    const double tick = perItem("BM_LoopTick", kTicks);
    const double empty = perItem("BM_EmptyCall", kTicks);
    std::printf("\nper dispatched call and return: %.2f ns (direct call %.2f ns, ratio %.2f)\n",
                dispatched, direct, direct > 0 ? dispatched / direct : 0.0);
    std::printf("per loop tick without a yield: %.2f ns (empty call %.2f ns, ratio %.2f)\n", tick,
                empty, empty > 0 ? tick / empty : 0.0);
    benchmark::Shutdown();
    return 0;
}
