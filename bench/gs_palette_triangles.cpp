// Palette-texture triangles on one thread: bilinear, blended, Gouraud-modulated PSMT8 and PSMT4
// triangles with PSMZ24 depth writes (fast loop 5), magnified (a 256 x 256 texture over a
// 256 x 256 triangle) and minified (a 1,024 x 1,024 texture over the same triangle), each drawn
// by the reference loop, by the fast loop with the page cache and by the fast loop reading
// memory directly, all in this run. Prints Mpixel/s and fast against reference as a ratio, and
// the page cache's refills per 1,000 pixels (one page held: a bilinear pixel on a page seam can
// copy up to four pages).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/cpu_backend.h"

namespace {

constexpr int kSize = 256;
enum Mode { kReference, kCached, kFast };
const char* const kModeNames[] = {"reference", "cached", "fast"};

struct Scene {
    const char* name;
    uint8_t tpsm;
    uint32_t texLog2;
};
const Scene kScenes[] = {
    {"TriangleT8Bilinear", 0x13, 8},
    {"TriangleT4Bilinear", 0x14, 8},
    {"TriangleT8Minified", 0x13, 10},
    {"TriangleT4Minified", 0x14, 10},
};

void setUp(PrimitiveRecord& r, const Scene& scene) {
    DrawState& s = r.state;
    DrawContext& c = s.context;
    c.fbw = kSize / 64;
    c.scax1 = kSize - 1;
    c.scay1 = kSize - 1;
    c.zmsk = 0;
    c.zpsm = 0x31;
    c.zbp = 0x80;
    c.test = uint64_t{2} << 17;
    c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    s.prim.type = 3;
    s.prim.iip = 1;
    s.prim.abe = 1;
    s.prim.tme = 1;
    s.prim.fst = 1;
    const uint32_t texels = 1u << scene.texLog2;
    c.tex0.tbp0 = 0x2000;
    c.tex0.tbw = texels / 64;
    c.tex0.tpsm = scene.tpsm;
    c.tex0.tw = static_cast<uint8_t>(scene.texLog2);
    c.tex0.th = static_cast<uint8_t>(scene.texLog2);
    c.tex0.tfx = 0;
    c.tex0.cpsm = 0x00;
    s.texWidth = texels;
    s.texHeight = texels;
    s.linearFilter = 1;
    r.vertexCount = 3;
    const float xy[3][2] = {{0, 0}, {kSize, 0}, {0, kSize}};
    const uint16_t top = static_cast<uint16_t>((texels - 1) * 16);
    const uint16_t uv[3][2] = {{5, 3}, {top, 9 * 16 + 3}, {7 * 16, static_cast<uint16_t>(top - 5)}};
    for (int i = 0; i < 3; ++i) {
        r.vertices[i].x = xy[i][0];
        r.vertices[i].y = xy[i][1];
        r.vertices[i].z = 1000.0 + 100.0 * i;
        r.vertices[i].rgba = 0x80402010u + static_cast<uint32_t>(i) * 0x10203040u;
        r.vertices[i].u = uv[i][0];
        r.vertices[i].v = uv[i][1];
    }
}

struct Bench {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup = gs->createDrawSetup();
    std::unique_ptr<TexturePageCache> cache = std::make_unique<TexturePageCache>();
    PrimitiveRecord r;

    Bench(const Scene& scene, Mode mode) {
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        // Depth 0 everywhere: every pixel passes GEQUAL and is textured, in every mode.
        std::memset(memory.data() + 0x80 * kGsPageBytes, 0, kSize * kSize * 4);
        gs->attachMemory(memory.data(), kGsMemoryBytes);
        setUp(r, scene);
        Tex0Fields clut = r.state.context.tex0;
        clut.cld = 1;
        clut.cbp = 0x3F00;
        const TexclutFields texclut{};
        gs->loadClut(&clut, &texclut);
        setup->referencePath = mode == kReference;
        setup->pageCache = mode == kCached ? cache.get() : nullptr;
    }
    void draw() {
        gs->rasterizePrimitive(&r.state, r.vertices, 1, setup.get(), 0, 0x100000, gs->clut(),
                               gs->currentClutVersion(), nullptr);
    }
};

void Draw(benchmark::State& state) {
    const Scene& scene = kScenes[state.range(0)];
    const Mode mode = static_cast<Mode>(state.range(1));
    Bench b(scene, mode);
    for (auto _ : state) {
        b.draw();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(b.setup->pixelCount));
    state.SetLabel(std::string(scene.name) + "/" + kModeNames[mode]);
}

constexpr int kSceneCount = sizeof kScenes / sizeof kScenes[0];
BENCHMARK(Draw)->ArgsProduct({benchmark::CreateDenseRange(0, kSceneCount - 1, 1), {kReference, kCached, kFast}});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;  // ns per iteration
    for (int i = 0; i < kSceneCount; ++i) {
        const Scene& s = kScenes[i];
        // One draw with the page cache, from empty: the pixels the loop visits and the refills.
        Bench once(s, kCached);
        once.draw();
        const double pixels = static_cast<double>(once.setup->pixelCount);
        const double refills = static_cast<double>(once.cache->refills);
        auto key = [&](int mode) { return "Draw/" + std::to_string(i) + "/" + std::to_string(mode); };
        if (!t.count(key(kReference)) || !t.count(key(kFast))) continue;
        auto mpixels = [&](int mode) { return t.count(key(mode)) ? pixels / (t[key(mode)] * 1e-9) / 1e6 : 0.0; };
        std::printf("%-20s reference %7.1f Mpixel/s, cached %7.1f, fast %7.1f: fast/reference %.2fx, "
                    "cached/reference %.2fx; page-cache refills %.1f per 1,000 pixels\n",
                    s.name, mpixels(kReference), mpixels(kCached), mpixels(kFast), t[key(kReference)] / t[key(kFast)],
                    t.count(key(kCached)) ? t[key(kReference)] / t[key(kCached)] : 0.0, 1000.0 * refills / pixels);
    }
    benchmark::Shutdown();
    return 0;
}
