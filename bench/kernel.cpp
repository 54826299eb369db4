// Cost of the EE scheduler's run loop: dispatch turns of one guest thread whose host function
// returns at once, against the same host function looked up and called directly; and thread
// switches between two guest threads of one priority that yield to each other with
// RotateThreadReadyQueue, against a dispatch turn; and the cycle accounting of 1,024-cycle steps
// (EE timers and the IOP advanced, as every step of a running game does) against charges that
// only count. Each pair is printed as a ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/ps2_syscalls.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "bench/jump_clock.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr uint32_t kMain = 0x200000;
constexpr uint32_t kPing = 0x201000;
constexpr uint32_t kPong = 0x202000;
constexpr uint32_t kParamPing = 0x300000;
constexpr uint32_t kParamPong = 0x300040;
constexpr int64_t kTurns = 100000;
constexpr int64_t kSwitches = 100000;
constexpr int64_t kSteps = 4096;

int64_t remaining = 0;

void bind(uint32_t pc, GuestFunction fn) {
    const int64_t slot = guestFunctionSlot(pc);
    if (slot >= 0) guestFunctionTable[slot] = fn;
}

void countingTurn(uint8_t*, R5900Context*, PS2Runtime* runtime) {
    if (--remaining == 0) runtime->scheduler()->requestStop();
}

void emptyTurn(uint8_t*, R5900Context* ctx, PS2Runtime*) { benchmark::DoNotOptimize(ctx->pc); }

void syscall(R5900Context* ctx, uint8_t* rdram, PS2Runtime* runtime, uint32_t number, uint32_t nextPc,
             uint32_t a0 = 0, uint32_t a1 = 0) {
    ctx->pc = nextPc;
    ctx->gpr[reg::v1].sd[0] = static_cast<int32_t>(number);
    ctx->gpr[reg::a0].sd[0] = static_cast<int32_t>(a0);
    ctx->gpr[reg::a1].sd[0] = static_cast<int32_t>(a1);
    dispatchNumericSyscall(number, rdram, ctx, runtime);
}

// Thread 1 creates and starts the two yielding threads, then sleeps.
void mainThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t step = ctx->pc - kMain;
    if (step == 0) {
        const uint32_t ping[9] = {0, kPing, 0, 0, 0, 10, 0, 0, 0};
        const uint32_t pong[9] = {0, kPong, 0, 0, 0, 10, 0, 0, 0};
        std::memcpy(rdram + kParamPing, ping, sizeof ping);
        std::memcpy(rdram + kParamPong, pong, sizeof pong);
        syscall(ctx, rdram, runtime, 0x20, kMain + 4, kParamPing);
    } else if (step == 4) {
        syscall(ctx, rdram, runtime, 0x20, kMain + 8, kParamPong);
    } else if (step == 8) {
        syscall(ctx, rdram, runtime, 0x22, kMain + 12, 2, 0);
    } else if (step == 12) {
        syscall(ctx, rdram, runtime, 0x22, kMain + 16, 3, 0);
    } else {
        syscall(ctx, rdram, runtime, 0x32, kMain + 16);
    }
}

void yieldingThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (--remaining == 0) {
        runtime->scheduler()->requestStop();
        return;
    }
    syscall(ctx, rdram, runtime, 0x2B, ctx->pc, 0);  // RotateThreadReadyQueue(0): switch
}

struct Setup {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    Setup() {
        runtime->memory.initialize();
        runtime->setGuestStackArea(0x80000, 0x100000);
        runtime->initGuestHeap(0x10000, 0x80000);
        runtime->scheduler()->setClock(std::make_shared<JumpClock>());
    }
    void run(uint32_t entry) {
        R5900Context main = runtime->mainContext;
        main.pc = entry;
        main.gpr[reg::sp].sd[0] = 0x1F80000;
        EeScheduler& s = *runtime->scheduler();
        s.start(runtime->memory.getRDRAM(), &main);
        s.run();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_SchedulerDispatchTurn(benchmark::State& state) {
    Setup& s = setup();
    bind(kMain, countingTurn);
    for (auto _ : state) {
        remaining = kTurns;
        s.run(kMain);
    }
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_SchedulerDispatchTurn)->Unit(benchmark::kMillisecond);

void BM_DirectLookupAndCall(benchmark::State& state) {
    Setup& s = setup();
    bind(kMain, emptyTurn);
    R5900Context ctx = s.runtime->mainContext;
    ctx.pc = kMain;
    PS2Runtime* rt = s.runtime.get();
    uint8_t* ram = rt->memory.getRDRAM();
    for (auto _ : state) {
        for (int64_t i = 0; i < kTurns; ++i) {
            if (isGuestFunction(rt, ctx.pc)) guestFunctionTable[guestFunctionSlot(ctx.pc)](ram, &ctx, rt);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_DirectLookupAndCall)->Unit(benchmark::kMillisecond);

void BM_ThreadSwitch(benchmark::State& state) {
    Setup& s = setup();
    bind(kMain, mainThread);
    bind(kMain + 4, mainThread);
    bind(kMain + 8, mainThread);
    bind(kMain + 12, mainThread);
    bind(kMain + 16, mainThread);
    bind(kPing, yieldingThread);
    bind(kPong, yieldingThread);
    for (auto _ : state) {
        remaining = kSwitches;
        s.run(kMain);
    }
    state.SetItemsProcessed(state.iterations() * kSwitches);
}
BENCHMARK(BM_ThreadSwitch)->Unit(benchmark::kMillisecond);

// The scheduler as the game thread leaves it between turns: started, thread 1 current, the EE
// timers and the IOP reset; no timed event is taken, since no run loop drains them here.
EeScheduler& startedScheduler() {
    Setup& s = setup();
    EeScheduler& scheduler = *s.runtime->scheduler();
    R5900Context main = s.runtime->mainContext;
    scheduler.start(s.runtime->memory.getRDRAM(), &main);
    scheduler.syncCallingContext(&main, s.runtime->memory.getRDRAM());
    scheduler.setNextTimedCycleForTest(0);
    return scheduler;
}

void BM_AccountingStep(benchmark::State& state) {
    EeScheduler& scheduler = startedScheduler();
    for (auto _ : state) {
        for (int64_t i = 0; i < kSteps; ++i) scheduler.addCycles(EeScheduler::kAccountingStep);
        benchmark::DoNotOptimize(scheduler.eeCycles());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_AccountingStep)->Unit(benchmark::kMicrosecond);

void BM_CountingCharge(benchmark::State& state) {
    EeScheduler& scheduler = startedScheduler();
    for (auto _ : state) {
        // Charges that only count: one in 1,024 completes a step.
        for (int64_t i = 0; i < kSteps; ++i) benchmark::DoNotOptimize(scheduler.chargeCycles(1));
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_CountingCharge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.cpuTimes;
    // Times are reported in milliseconds per iteration; per item in nanoseconds.
    const auto perItem = [&](const char* name, double items) {
        const auto it = t.find(name);
        return it == t.end() ? 0.0 : it->second * 1e6 / items;
    };
    const double turn = perItem("BM_SchedulerDispatchTurn", kTurns);
    const double direct = perItem("BM_DirectLookupAndCall", kTurns);
    const double change = perItem("BM_ThreadSwitch", kSwitches);
    std::printf("\nper dispatch turn: %.2f ns, %.1f M turns/s (direct lookup and call %.2f ns, ratio %.2f)\n",
                turn, turn > 0 ? 1e3 / turn : 0.0, direct, direct > 0 ? turn / direct : 0.0);
    std::printf("per thread switch: %.2f ns, %.2f M switches/s (dispatch turn %.2f ns, ratio %.2f)\n", change,
                change > 0 ? 1e3 / change : 0.0, turn, turn > 0 ? change / turn : 0.0);
    const double step = t.count("BM_AccountingStep") ? t.at("BM_AccountingStep") * 1e3 / kSteps : 0.0;
    const double charge = t.count("BM_CountingCharge") ? t.at("BM_CountingCharge") * 1e3 / kSteps : 0.0;
    std::printf("per accounting step: %.2f ns (a charge that only counts %.2f ns, ratio %.2f)\n",
                step, charge, charge > 0 ? step / charge : 0.0);
    benchmark::Shutdown();
    return 0;
}
