// The banded back end's feedback copy: a full-screen post-processing pass that samples the frame
// it draws into (a 640 x 448 PSMCT32 sprite reading its own frame two rows down, bilinear and
// blended), drawn with 8 workers and printed as a ratio to 1 worker measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/banded_backend.h"
#include "gs/local_memory.h"

namespace {

PrimitiveRecord fullScreenPass() {
    PrimitiveRecord r;
    r.vertexCount = 2;
    DrawState& s = r.state;
    s.prim.type = 6;
    s.prim.tme = s.prim.fst = 1;
    s.prim.abe = 1;
    DrawContext& c = s.context;
    c.fbw = 10;
    c.scax1 = 639;
    c.scay1 = 447;
    c.zmsk = 1;
    c.test = uint64_t{1} << 17;
    c.alpha = 0x44 | uint64_t{0x40} << 32;  // (Cs - Cd) x FIX + Cd, FIX 0.5
    c.tex0.tbw = 10;
    c.tex0.tw = 10;
    c.tex0.th = 9;
    c.tex0.tcc = 1;
    c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;  // bilinear
    s.texWidth = 1024;
    s.texHeight = 512;
    s.linearFilter = 1;
    r.vertices[0].x = 0;
    r.vertices[0].y = 0;
    r.vertices[0].u = 8;
    r.vertices[0].v = 2 * 16 + 8;
    r.vertices[1].x = 640;
    r.vertices[1].y = 448;
    r.vertices[1].u = 640 * 16 + 8;
    r.vertices[1].v = 450 * 16 + 8;
    r.vertices[1].rgba = 0x80808080u;
    return r;
}

void FeedbackPass(benchmark::State& state) {
    std::vector<uint8_t> memory(kGsMemoryBytes);
    std::mt19937 rng(1);
    for (uint8_t& b : memory) b = static_cast<uint8_t>(rng());
    GSBande bande(static_cast<uint32_t>(state.range(0)));
    bande.attachMemory(memory.data(), kGsMemoryBytes);
    const PrimitiveRecord pass = fullScreenPass();
    for (auto _ : state) {
        bande.texFlush();
        bande.drawPrimitive(&pass);
        benchmark::DoNotOptimize(bande.readPixel(0x00, 0, 10, 0, 0));  // waits for the pass
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 640 * 448);
}
BENCHMARK(FeedbackPass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    const std::string one = "FeedbackPass/1/real_time", eight = "FeedbackPass/8/real_time";
    if (t.count(one) && t.count(eight) && t[eight] > 0)
        std::printf("full-screen self-sampling pass: 8 workers %.2f ms, 1 worker %.2f ms: %.2fx the speed of 1 worker\n",
                    t[eight], t[one], t[one] / t[eight]);
    benchmark::Shutdown();
    return 0;
}
