// The banded back end: frame time of a recorded stream of 10,000 textured triangles with 1, 2,
// 4 and 8 workers, printed as the speed-up over 1 worker, and the producer's time per primitive
// (queuing only, measured before the drain).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/banded_backend.h"
#include "gs/local_memory.h"

namespace {

constexpr int kTriangles = 10000;

// A frame of a game scene: textured, Gouraud-shaded, depth-tested triangles of 20 to 60 pixels
// a side over a 640 x 448 frame, with a 256 x 256 PSMCT32 texture.
std::vector<PrimitiveRecord> recordedFrame() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0, 600), y(0, 420), d(-30, 30), uv(0, 1);
    std::vector<PrimitiveRecord> frame(kTriangles);
    for (PrimitiveRecord& r : frame) {
        r.vertexCount = 3;
        DrawState& s = r.state;
        s.prim.type = 3;
        s.prim.iip = 1;
        s.prim.tme = 1;
        DrawContext& c = s.context;
        c.fbp = 0;
        c.fbw = 10;
        c.scax1 = 639;
        c.scay1 = 447;
        c.zbp = 150;
        c.zpsm = 0x31;
        c.test = uint64_t{1} << 16 | uint64_t{2} << 17;  // Z GEQUAL
        c.tex0.tbp0 = 300 * 32;
        c.tex0.tbw = 4;
        c.tex0.tw = c.tex0.th = 8;
        c.tex0.tfx = 0;
        s.texWidth = s.texHeight = 256;
        const float cx = x(rng), cy = y(rng);
        for (GsVertex& v : r.vertices) {
            v.x = cx + d(rng);
            v.y = cy + d(rng);
            v.z = static_cast<double>(rng() & 0xFFFFFF);
            v.rgba = static_cast<uint32_t>(rng()) | 0x80000000u;
            v.q = 1.0f;
            v.s = uv(rng);
            v.t = uv(rng);
        }
    }
    return frame;
}

const std::vector<PrimitiveRecord>& frame() {
    static const std::vector<PrimitiveRecord> f = recordedFrame();
    return f;
}

void BandedFrame(benchmark::State& state) {
    std::vector<uint8_t> memory(kGsMemoryBytes, 0x40);
    GSBande bande(static_cast<uint32_t>(state.range(0)));
    bande.attachMemory(memory.data(), kGsMemoryBytes);
    std::vector<uint8_t> copy;
    double producerNs = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const PrimitiveRecord& r : frame()) bande.drawPrimitive(&r);
        bande.onVSync();
        producerNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        bande.readPixel(0x00, 0, 10, 0, 0);  // waits until the frame is drawn
        ++frames;
    }
    state.counters["producer_ns_per_primitive"] = producerNs / (static_cast<double>(frames) * kTriangles);
}
BENCHMARK(BandedFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    const double one = t["BandedFrame/1/real_time"];
    for (int workers : {1, 2, 4, 8}) {
        const std::string name = "BandedFrame/" + std::to_string(workers) + "/real_time";
        if (t.count(name) && one > 0)
            std::printf("%d worker(s): %.2f ms per frame of %d textured triangles, %.2fx the speed of 1 worker\n",
                        workers, t[name], kTriangles, one / t[name]);
    }
    benchmark::Shutdown();
    return 0;
}
