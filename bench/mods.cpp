// The cost of the game modifications on their hot paths: a traced call with every function of
// the game's 966,043-slot table in the trace map, against the same call untraced; and the
// cheats' per-frame writes with every value cheat on, against the bare frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/function_table.h"
#include "runtime/r5900_context.h"

namespace {

[[gnu::noinline]] void leaf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[reg::v0].d[0] += 1;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

std::vector<GuestFunction> untraced;  // the table as it was before the trace
std::vector<uint32_t> callPcs;        // a spread of PCs, called in turn
std::vector<uint8_t> ram(0x2000000);

void setUp() {
    std::fill(guestFunctionTable, guestFunctionTable + guestFunctionTableSlots, leaf);
    untraced.assign(guestFunctionTable, guestFunctionTable + guestFunctionTableSlots);
    char path[] = "/tmp/gvr-bench-map-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    if (FILE* f = std::fopen(path, "w")) {
        std::fputs("name,address\n", f);
        for (uint32_t i = 0; i < guestFunctionTableSlots; ++i) std::fprintf(f, "f%u,%x\n", i, 0x100008 + 4 * i);
        std::fclose(f);
    }
    setenv("GVR_TRACCIA", path, 1);
    std::fflush(stdout);
    mods_detail::installCallTrace(nullptr);
    std::remove(path);
    // 4096 PCs spread over the table by a multiplicative step.
    for (uint32_t k = 0; k < 4096; ++k)
        callPcs.push_back(0x100008 + 4 * static_cast<uint32_t>((k * 2654435761ull) % guestFunctionTableSlots));

    guestFunctionTable[(mods_detail::kFramePc - 0x100008) / 4] = leaf;
    setenv("GVR_CHEATS", "invincible,weapons,onehit,salvo,gold,unlock,allsalvos", 1);
    installCheats(nullptr);
}

// Spread: 4096 PCs over the whole table, as a game's many functions; hot: 64 of them, as its
// inner loops, where the trace's tables stay in the cache.
template <bool Traced, size_t Spread>
void TraceCall(benchmark::State& state) {
    R5900Context ctx{};
    ctx.gpr[reg::ra].d[0] = 0x100004;
    size_t k = 0;
    for (auto _ : state) {
        const uint32_t pc = callPcs[k++ & (Spread - 1)];
        const size_t slot = (pc - 0x100008) / 4;
        ctx.pc = pc;
        (Traced ? guestFunctionTable[slot] : untraced[slot])(ram.data(), &ctx, nullptr);
    }
    benchmark::DoNotOptimize(ctx.gpr[reg::v0].d[0]);
}
BENCHMARK(TraceCall<false, 4096>)->Name("UntracedCall")->Repetitions(5);
BENCHMARK(TraceCall<true, 4096>)->Name("TracedCall")->Repetitions(5);
BENCHMARK(TraceCall<false, 64>)->Name("UntracedHotCall")->Repetitions(5);
BENCHMARK(TraceCall<true, 64>)->Name("TracedHotCall")->Repetitions(5);

template <bool Cheats>
void Frame(benchmark::State& state) {
    R5900Context ctx{};
    ctx.gpr[reg::ra].d[0] = 0x100004;
    const GuestFunction frame = Cheats ? mods_detail::applyCheatWrites : leaf;
    for (auto _ : state) {
        ctx.pc = mods_detail::kFramePc;
        frame(ram.data(), &ctx, nullptr);
        // The game clears a cheat bit each frame, so one write really happens.
        ram[0x4BE565] &= 0xF7;
    }
    benchmark::DoNotOptimize(ctx.gpr[reg::v0].d[0]);
}
BENCHMARK(Frame<false>)->Name("BareFrame")->Repetitions(5);
BENCHMARK(Frame<true>)->Name("CheatFrame")->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    auto ratio = [&](const char* slow, const char* fast, const char* what) {
        if (t.count(slow) && t.count(fast) && t[fast] > 0)
            std::printf("%s: %.2f ns vs %.2f ns, ratio %.2fx\n", what, t[slow], t[fast], t[slow] / t[fast]);
    };
    ratio("TracedCall", "UntracedCall", "traced call / untraced call (966,043 functions traced, 4096 called)");
    ratio("TracedHotCall", "UntracedHotCall", "traced call / untraced call (966,043 functions traced, 64 called)");
    ratio("CheatFrame", "BareFrame", "frame with the cheats' writes (151 words) / bare frame");
    benchmark::Shutdown();
    return 0;
}
