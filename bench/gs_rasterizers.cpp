// Rasteriser speed in Mpixel/s on one thread: textured CT32 sprites (nearest, bilinear,
// blended), the flat sprite of the set-up, untextured triangles and a bilinear blended CT32
// triangle (its texture about one texel a pixel, and minified), each drawn by the reference path (per-pixel path, reference loop), by the
// per-pixel path with the page cache and by the fast path (column table with inline tails,
// fast triangle loops), all in this run. Prints fast against reference as a ratio, and each against the console's fill rate
// (2.4 Gpixel/s untextured, 1.2 Gpixel/s textured).
#include <cstdio>
#include <cstring>
#include <iterator>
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
    bool textured;
    void (*setUp)(PrimitiveRecord&);
    double pixels;
    // Scenes of many primitives: primitive i of `count` set up by setUpEach (pixels for all).
    void (*setUpEach)(PrimitiveRecord&, int) = nullptr;
    int count = 1;
};

void baseState(PrimitiveRecord& r) {
    DrawContext& c = r.state.context;
    c.fbw = kSize / 64;
    c.scax1 = kSize - 1;
    c.scay1 = kSize - 1;
    c.test = uint64_t{1} << 17;
    c.zmsk = 1;
}

// A 256 x 256 CT32 texture, modulated.
void texture(DrawState& s) {
    s.context.tex0.tbp0 = 0x2000;
    s.context.tex0.tbw = kSize / 64;
    s.context.tex0.tw = 8;
    s.context.tex0.th = 8;
    s.context.tex0.tfx = 0;
    s.texWidth = kSize;
    s.texHeight = kSize;
}

void sprite(PrimitiveRecord& r, bool textured, bool bilinear, bool blended) {
    baseState(r);
    DrawState& s = r.state;
    s.prim.type = 6;
    s.prim.tme = textured;
    s.prim.abe = blended;
    s.prim.fst = 1;
    s.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    texture(s);
    s.linearFilter = bilinear;
    r.vertexCount = 2;
    r.vertices[1].x = kSize;
    r.vertices[1].y = kSize;
    r.vertices[0].u = 3 * 16;
    r.vertices[1].u = (kSize - 5) * 16;
    r.vertices[0].v = 2 * 16;
    r.vertices[1].v = (kSize - 7) * 16;
    r.vertices[1].rgba = 0x80808080u;
}

void triangle(PrimitiveRecord& r, bool gouraud, bool blended, bool depthWrite) {
    baseState(r);
    DrawState& s = r.state;
    s.prim.type = 3;
    s.prim.iip = gouraud;
    s.prim.abe = blended;
    s.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    if (depthWrite) {
        s.context.zmsk = 0;
        s.context.zpsm = 0x31;
        s.context.zbp = 0x80;
        s.context.test = uint64_t{2} << 17;
    }
    r.vertexCount = 3;
    const float xy[3][2] = {{0, 0}, {kSize, 0}, {0, kSize}};
    for (int i = 0; i < 3; ++i) {
        r.vertices[i].x = xy[i][0];
        r.vertices[i].y = xy[i][1];
        r.vertices[i].z = 1000.0 + 100.0 * i;
        r.vertices[i].rgba = 0x80402010u + static_cast<uint32_t>(i) * 0x10203040u;
    }
}

// A bilinear, blended, Gouraud-modulated CT32 triangle with UV coordinates over a 256 x 256
// texture, depth writes to a PSMZ24 buffer (fast loop 5).
void texturedTriangle(PrimitiveRecord& r) {
    triangle(r, true, true, true);
    DrawState& s = r.state;
    s.prim.tme = 1;
    s.prim.fst = 1;
    texture(s);
    s.linearFilter = 1;
    const uint16_t uv[3][2] = {{3 * 16 + 5, 2 * 16}, {(kSize - 5) * 16, 9 * 16 + 3}, {7 * 16, (kSize - 7) * 16 + 11}};
    for (int i = 0; i < 3; ++i) {
        r.vertices[i].u = uv[i][0];
        r.vertices[i].v = uv[i][1];
    }
}

// The same triangle with the texture minified and turned: about three texels a pixel along
// both axes, so no two pixels of a group share a texel row (the taps are read one by one).
void minifiedTriangle(PrimitiveRecord& r) {
    texturedTriangle(r);
    const uint16_t uv[3][2] = {{5 * 16 + 3, 700 * 16}, {760 * 16 + 9, 90 * 16 + 5}, {60 * 16, 2 * 16 + 7}};
    for (int i = 0; i < 3; ++i) {
        r.vertices[i].u = uv[i][0];
        r.vertices[i].v = uv[i][1];
    }
}

// Small triangles as a game draws them and bench_gs_bande's textured fill: right triangles of
// 48-pixel legs at whole-pixel corners (their groups split across blocks or not), one texel a
// pixel (texel centres on pixel centres), Gouraud colours modulating a 256 x 256 CT32 texture,
// bilinear, blended, no depth (fast loop 1).
constexpr int kSmallTriangles = 64;
void smallTriangle(PrimitiveRecord& r, int i) {
    texturedTriangle(r);
    DrawState& s = r.state;
    s.context.zmsk = 1;
    s.context.test = uint64_t{1} << 17;
    uint32_t seed = 2654435761u * static_cast<uint32_t>(i + 1);
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float x0 = static_cast<float>(next(kSize - 48)), y0 = static_cast<float>(next(kSize - 48));
    const int u0 = static_cast<int>(next(200)), v0 = static_cast<int>(next(200));
    const float corners[3][2] = {{x0, y0}, {x0 + 48, y0}, {x0, y0 + 48}};
    for (int k = 0; k < 3; ++k) {
        GsVertex& v = r.vertices[k];
        v.x = corners[k][0];
        v.y = corners[k][1];
        v.rgba = (next(1u << 24) * 0x100u + next(256)) | 0x40000000u;
        v.u = static_cast<uint16_t>((static_cast<float>(u0) + corners[k][0] - x0) * 16);
        v.v = static_cast<uint16_t>((static_cast<float>(v0) + corners[k][1] - y0) * 16);
    }
}

// The same triangles writing a PSMZ24 depth buffer that they pass (GEQUAL over depth 0: fast
// loop 5).
void smallDepthTriangle(PrimitiveRecord& r, int i) {
    smallTriangle(r, i);
    r.state.context.zmsk = 0;
    r.state.context.test = uint64_t{2} << 17;
}

const Scene kScenes[] = {
    {"FlatSprite", false, [](PrimitiveRecord& r) { sprite(r, false, false, false); }, kSize * kSize},
    {"SpriteCT32Nearest", true, [](PrimitiveRecord& r) { sprite(r, true, false, false); }, kSize * kSize},
    {"SpriteCT32Bilinear", true, [](PrimitiveRecord& r) { sprite(r, true, true, false); }, kSize * kSize},
    {"SpriteCT32Blended", true, [](PrimitiveRecord& r) { sprite(r, true, false, true); }, kSize * kSize},
    {"TriangleFlat", false, [](PrimitiveRecord& r) { triangle(r, false, false, false); }, kSize * kSize / 2.0},
    {"TriangleGouraudBlended", false, [](PrimitiveRecord& r) { triangle(r, true, true, false); }, kSize * kSize / 2.0},
    {"TriangleGouraudZ24", false, [](PrimitiveRecord& r) { triangle(r, true, false, true); }, kSize * kSize / 2.0},
    {"TriangleCT32BilinearBlended", true, texturedTriangle, kSize * kSize / 2.0},
    {"TriangleCT32BilinearMinified", true, minifiedTriangle, kSize * kSize / 2.0},
    {"TrianglesCT32OneTexelSmall", true, nullptr, kSmallTriangles * 48 * 48 / 2.0, smallTriangle, kSmallTriangles},
    {"TrianglesCT32OneTexelSmallZ24", true, nullptr, kSmallTriangles * 48 * 48 / 2.0, smallDepthTriangle,
     kSmallTriangles},
};

void Draw(benchmark::State& state) {
    const Scene& scene = kScenes[state.range(0)];
    const Mode mode = static_cast<Mode>(state.range(1));
    std::vector<uint8_t> memory(kGsMemoryBytes);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    // Depth 0 under the depth-writing scenes (GEQUAL): their pixels pass and are drawn whole.
    std::memset(memory.data() + 0x80 * kGsPageBytes, 0, kSize * kSize * 4);
    auto gs = std::make_unique<GSCpuBackend>();
    gs->attachMemory(memory.data(), kGsMemoryBytes);
    auto setup = gs->createDrawSetup();
    auto cache = std::make_unique<TexturePageCache>();
    std::vector<PrimitiveRecord> records(static_cast<size_t>(scene.count));
    for (int i = 0; i < scene.count; ++i) {
        if (scene.setUpEach != nullptr) scene.setUpEach(records[static_cast<size_t>(i)], i);
        else scene.setUp(records[static_cast<size_t>(i)]);
    }
    setup->referencePath = mode == kReference;
    setup->pageCache = mode == kCached ? cache.get() : nullptr;
    for (auto _ : state) {
        for (PrimitiveRecord& r : records)
            gs->rasterizePrimitive(&r.state, r.vertices, 1, setup.get(), 0, 0x100000, gs->clut(), 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * scene.pixels));
    state.SetLabel(std::string(scene.name) + "/" + kModeNames[mode]);
}

BENCHMARK(Draw)->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kScenes)) - 1, 1), {kReference, kCached, kFast}});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;  // ns per iteration
    for (int i = 0; i < static_cast<int>(std::size(kScenes)); ++i) {
        const Scene& s = kScenes[i];
        auto key = [&](int mode) { return "Draw/" + std::to_string(i) + "/" + std::to_string(mode); };
        if (!t.count(key(kReference)) || !t.count(key(kFast))) continue;
        const double console = s.textured ? 1200.0 : 2400.0;
        auto mpixels = [&](int mode) { return s.pixels / (t[key(mode)] * 1e-9) / 1e6; };
        std::printf("%-24s reference %8.1f Mpixel/s, cached %8.1f, fast %8.1f: fast/reference %.2fx; "
                    "fast/console fill rate %.3f\n",
                    s.name, mpixels(kReference), t.count(key(kCached)) ? mpixels(kCached) : 0.0, mpixels(kFast),
                    t[key(kReference)] / t[key(kFast)], mpixels(kFast) / console);
    }
    benchmark::Shutdown();
    return 0;
}
