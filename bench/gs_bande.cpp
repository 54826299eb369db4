// The banded back end: frame time of a recorded stream of 10,000 textured triangles with 1, 2,
// 4 and 8 workers, printed as the speed-up over 1 worker, and the producer's time per primitive
// (queuing only, measured before the drain). Then its fill rate with 8 workers for sprites
// (flat, blended, textured PSMCT32 nearest and bilinear) and triangles (untextured; bilinear
// textured blended PSMCT32), against 1 worker in the same run and against the console's fill rate
// (2.4 Gpixel/s untextured, 1.2 Gpixel/s textured). Beside them, what 8 threads of work that shares
// nothing gain over one on this machine: the most any case's scaling can reach here.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/banded_backend.h"
#include "gs/batch_hazards.h"
#include "gs/local_memory.h"
#include "gs/raster/triangle.h"

namespace {

constexpr int kTriangles = 10000;

// The scenes' frame: 640 x 448 PSMCT32 at page 0, its Z buffer at page 150.
void frame640(DrawContext& c) {
    c.fbp = 0;
    c.fbw = 10;
    c.scax1 = 639;
    c.scay1 = 447;
    c.zbp = 150;
}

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
        frame640(c);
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

// The calling thread's processor time in nanoseconds.
double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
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

// Fill-rate scenes: 2,000 primitives over a 640 x 448 PSMCT32 frame, no depth, a 256 x 256
// PSMCT32 texture of noise. Sprites are 32 x 32 pixels at whole-pixel corners; triangles are
// right triangles of 48-pixel legs. Pixels per frame are the covered areas.
enum FillKind : int { kFlatSprite, kBlendedSprite, kNearestSprite, kBilinearSprite, kFlatTriangle, kBilinearTriangle };
constexpr int kFillKinds = 6;
constexpr int kFillPrimitives = 2000;
const char* const kFillNames[kFillKinds] = {"flat sprites", "blended sprites", "textured CT32 nearest sprites",
                                            "textured CT32 bilinear sprites", "untextured triangles",
                                            "bilinear textured blended CT32 triangles"};
bool fillTextured(int kind) { return kind == kNearestSprite || kind == kBilinearSprite || kind == kBilinearTriangle; }

struct FillScene {
    std::vector<PrimitiveRecord> primitives;
    double pixels = 0;
};

FillScene fillScene(int kind) {
    std::mt19937 rng(11 + kind);
    std::uniform_int_distribution<int> x(0, 640 - 48), y(0, 448 - 48);
    const bool sprite = kind <= kBilinearSprite;
    FillScene scene;
    scene.primitives.resize(kFillPrimitives);
    for (PrimitiveRecord& r : scene.primitives) {
        DrawState& s = r.state;
        s.prim.type = sprite ? 6 : 3;
        r.vertexCount = sprite ? 2 : 3;
        s.prim.iip = 1;
        s.prim.tme = fillTextured(kind) ? 1 : 0;
        s.prim.fst = 1;
        s.prim.abe = kind == kBlendedSprite || kind == kBilinearTriangle ? 1 : 0;
        DrawContext& c = s.context;
        frame640(c);
        c.zmsk = 1;
        c.test = uint64_t{1} << 17;                 // Z always
        c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;     // (Cs - Cd) * As + Cd
        c.tex0.tbp0 = 300 * 32;
        c.tex0.tbw = 4;
        c.tex0.tw = c.tex0.th = 8;
        c.tex1 = kind == kBilinearSprite || kind == kBilinearTriangle ? uint64_t{1} << 5 | uint64_t{1} << 6 : 0;
        s.texWidth = s.texHeight = 256;
        s.linearFilter = gsLinearFilter(c.tex1);
        const float x0 = static_cast<float>(x(rng)), y0 = static_cast<float>(y(rng));
        const float size = sprite ? 32 : 48;
        const float corners[3][2] = {{x0, y0}, {x0 + size, sprite ? y0 + size : y0}, {x0, y0 + size}};
        const uint16_t u0 = static_cast<uint16_t>(rng() % 200), v0 = static_cast<uint16_t>(rng() % 200);
        for (int i = 0; i < 3; ++i) {
            GsVertex& v = r.vertices[i];
            v.x = corners[i][0];
            v.y = corners[i][1];
            v.rgba = static_cast<uint32_t>(rng()) | 0x40000000u;
            v.u = static_cast<uint16_t>((u0 + corners[i][0] - x0) * 16);
            v.v = static_cast<uint16_t>((v0 + corners[i][1] - y0) * 16);
        }
        scene.pixels += sprite ? size * size : size * size / 2;
    }
    return scene;
}

const FillScene& fillSceneOf(int kind) {
    static const std::vector<FillScene> scenes = [] {
        std::vector<FillScene> all;
        for (int k = 0; k < kFillKinds; ++k) all.push_back(fillScene(k));
        return all;
    }();
    return scenes[kind];
}

void BandedFill(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::vector<uint8_t> memory(kGsMemoryBytes, 0x40);
    std::mt19937 rng(5);
    for (uint32_t i = 300 * 8192; i < 308 * 8192; ++i) memory[i] = static_cast<uint8_t>(rng());  // the texture
    GSBande bande(static_cast<uint32_t>(state.range(1)));
    bande.attachMemory(memory.data(), kGsMemoryBytes);
    const FillScene& scene = fillSceneOf(kind);
    const uint32_t workers = static_cast<uint32_t>(state.range(1));
    auto workerMicros = [&](std::atomic<uint64_t>* counters) {
        uint64_t sum = 0;
        for (uint32_t w = 0; w < workers; ++w) sum += counters[w].load();
        return sum;
    };
    const uint64_t idleBefore = workerMicros(gsBandeStatistics.workerIdleMicros),
                   barrierBefore = workerMicros(gsBandeStatistics.workerBarrierMicros),
                   vsyncBefore = gsBandeStatistics.commandMicros[8].load();
    const uint64_t earlyBefore = bande.earlyBandDraws();
    double producerNs = 0, frameNs = 0, producerCpuNs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuNs();
        for (const PrimitiveRecord& r : scene.primitives) bande.drawPrimitive(&r);
        bande.onVSync();
        producerCpuNs += threadCpuNs() - cpuStart;
        const auto queued = std::chrono::steady_clock::now();
        bande.readPixel(0x00, 0, 10, 0, 0);
        producerNs += std::chrono::duration<double, std::nano>(queued - start).count();
        frameNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(scene.pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // The producer's share of the frame: queuing the primitives, before the drain.
    state.counters["producer_share"] = frameNs > 0 ? producerNs / frameNs : 0;
    state.counters["producer_ns_per_primitive"] =
        producerNs / (static_cast<double>(state.iterations()) * static_cast<double>(scene.primitives.size()));
    // The same on the producer thread's own clock: on a loaded machine the wall time also holds
    // the time the thread waited for a processor.
    state.counters["producer_cpu_ns_per_primitive"] =
        producerCpuNs / (static_cast<double>(state.iterations()) * static_cast<double>(scene.primitives.size()));
    // The workers' share of the frame spent idle or at a batch barrier (which includes the
    // closing commands), the barrier's part of it, and the vblank snapshot's time per frame.
    const double frames = static_cast<double>(state.iterations());
    const double idle = static_cast<double>(workerMicros(gsBandeStatistics.workerIdleMicros) - idleBefore);
    const double barrier = static_cast<double>(workerMicros(gsBandeStatistics.workerBarrierMicros) - barrierBefore);
    state.counters["worker_wait_share"] = frameNs > 0 ? (idle + barrier) * 1e3 / (frameNs * workers) : 0;
    state.counters["worker_barrier_share"] = frameNs > 0 ? barrier * 1e3 / (frameNs * workers) : 0;
    // Bands taken for early drawing (each a claim) per primitive queued.
    state.counters["early_claims_per_primitive"] =
        static_cast<double>(bande.earlyBandDraws() - earlyBefore) / (frames * static_cast<double>(scene.primitives.size()));
    state.counters["vsync_us"] = static_cast<double>(gsBandeStatistics.commandMicros[8].load() - vsyncBefore) / frames;
}
// The fill rates are each scene's best of three repetitions, run interleaved with the other
// scenes' (see main): on a shared machine the others measure the neighbours' load as well.
BENCHMARK(BandedFill)
    ->ArgsProduct({{kFlatSprite, kBlendedSprite, kNearestSprite, kBilinearSprite, kFlatTriangle, kBilinearTriangle}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// The machine's own scaling: each of 1 or 8 threads runs the same fixed work that shares nothing
// with the others, a compute chain (arg 0) or 16-byte stores over its own 128 KiB buffer (arg 1,
// a flat fill's stores in its own core's caches). On a virtual machine whose cores slow down
// when their neighbours work, 8 threads gain less than 8x, and no fill case can gain more.
enum MachineWork : int { kComputeChain, kPrivateStores };
constexpr uint32_t kMachineWorkSteps = 1u << 22;
constexpr size_t kMachineBufferBytes = 128 * 1024;

[[gnu::noinline]] void machineWork(int kind, uint32_t seed, uint8_t* buffer, uint64_t* out) {
    uint64_t x = seed | 1;
    if (kind == kComputeChain) {
        for (uint32_t i = 0; i < kMachineWorkSteps; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    } else {
        constexpr size_t kVectors = kMachineBufferBytes / 16;
        for (uint32_t pass = 0; pass < kMachineWorkSteps / kVectors; ++pass) {
            const __m128i v = _mm_set1_epi64x(static_cast<long long>(x += pass));
            for (size_t i = 0; i < kVectors; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + 16 * i), v);
            benchmark::ClobberMemory();
        }
        x += buffer[seed % kMachineBufferBytes];
    }
    *out = x;
}

void MachineScaling(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const uint32_t threads = static_cast<uint32_t>(state.range(1));
    std::vector<uint64_t> results(threads * 8);  // a line apart
    // Threads that live through the run and spin between passes, as the band workers do: threads
    // made for each pass start on their parent's core and are spread out only later. Each
    // buffer is made once and touched by its own thread, in its own core's caches.
    std::atomic<uint32_t> pass{0}, finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::vector<uint8_t> buffer(kMachineBufferBytes);
            uint32_t seen = 0;
            for (;;) {
                uint32_t now = pass.load(std::memory_order_acquire);
                while (now == seen && !stop.load(std::memory_order_acquire)) {
                    _mm_pause();
                    now = pass.load(std::memory_order_acquire);
                }
                if (now == seen) return;
                seen = now;
                machineWork(kind, t, buffer.data(), &results[t * 8]);
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    uint32_t passes = 0;
    for (auto _ : state) {
        pass.store(++passes, std::memory_order_release);
        while (finished.load(std::memory_order_acquire) != passes * threads) _mm_pause();
        benchmark::DoNotOptimize(results.data());
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& t : pool) t.join();
}
BENCHMARK(MachineScaling)
    ->ArgsProduct({{kComputeChain, kPrivateStores}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// The producer's page footprint of one primitive (the fill scene's textured triangles), alone,
// with the draw state's part prepared once (the scene has one draw state), as the producer does.
void BandedFootprint(benchmark::State& state) {
    const std::vector<PrimitiveRecord>& primitives = fillSceneOf(kBilinearTriangle).primitives;
    FootprintSetup setup;
    for (auto _ : state) {
        prepareFootprint(primitives[0].state, setup);
        for (const PrimitiveRecord& r : primitives) {
            const PrimitiveFootprint f = computeFootprint(setup, r.vertices);
            benchmark::DoNotOptimize(&f);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * primitives.size()));
}
BENCHMARK(BandedFootprint);

}  // namespace

int main(int argc, char** argv) {
    // --sse2: the lane loops in their baseline form (four pixels a group) on an AVX2 machine.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sse2") != 0) continue;
        gs_raster::gsRasterLanesAvx2 = false;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    initializeInterleaved(argc, argv);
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
    for (int kind = 0; kind < kFillKinds; ++kind) {
        const std::string base = "BandedFill/" + std::to_string(kind) + "/";
        const std::string oneName = base + "1/real_time", eightName = base + "8/real_time";
        if (!t.count(oneName) || !t.count(eightName)) continue;
        const double pixels = fillSceneOf(kind).pixels;
        const double rateOne = pixels / (t[oneName] * 1e3), rateEight = pixels / (t[eightName] * 1e3);  // Mpixel/s
        const double console = fillTextured(kind) ? 1200.0 : 2400.0;
        std::printf("fill, %s: 8 workers %.0f Mpixel/s = %.2fx 1 worker (%.0f Mpixel/s) = %.3f of the console's %.1f "
                    "Gpixel/s\n",
                    kFillNames[kind], rateEight, rateEight / rateOne, rateOne, rateEight / console, console / 1000);
    }
    const char* const machineNames[2] = {"a compute chain", "16-byte stores over a private 128 KiB buffer"};
    for (int kind : {kComputeChain, kPrivateStores}) {
        const std::string base = "MachineScaling/" + std::to_string(kind) + "/";
        const std::string oneName = base + "1/real_time", eightName = base + "8/real_time";
        if (t.count(oneName) && t.count(eightName) && t[eightName] > 0)
            std::printf("machine, %s: 8 threads sharing nothing = %.2fx 1 thread\n", machineNames[kind],
                        8 * t[oneName] / t[eightName]);
    }
    benchmark::Shutdown();
    return 0;
}
