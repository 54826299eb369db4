// The differential guard of the rasterisers: seeded random draw states, vertices and small
// textures in random local memory. Each textured sprite is drawn by the back end's reference
// walk, by the per-pixel path without and with the page cache and by the column-table path
// (whole and in 8-row bands); each untextured triangle by the reference walk, the reference
// loop and the chosen loop (whole and in bands). Local memory is compared byte for byte, and
// the pixel counts by each path's own rule. Each textured triangle is drawn by the reference
// walk, the reference loop, the general loop and the chosen loop with and without the page
// cache and in bands, and compared the same way. The palette formats are drawn after CLUT
// loads in both storage modes between primitives.
// The AVX2 lane loops pass 256-bit registers only between functions inlined into them; GCC's
// note about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "gs/cpu_backend.h"
#include "tests/support/random_primitive.h"
#include "gs/raster/flat_sprite.h"
#include "gs/raster/rasterizers.h"
#include "gs/raster/sprite.h"
#include "gs/raster/triangle.h"

namespace {

constexpr uint32_t kTextureBase = 0x1000;  // blocks (page 128): far from every frame and depth buffer

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    Memory() { gs->attachMemory(bytes.data(), kGsMemoryBytes); }
};

void fillRandom(std::vector<uint8_t>& m, std::mt19937& rng) {
    for (size_t i = 0; i < m.size(); i += 4) {
        const uint32_t v = static_cast<uint32_t>(rng());
        std::memcpy(m.data() + i, &v, 4);
    }
}

PrimitiveRecord randomState(std::mt19937& rng, bool sprite) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    PrimitiveRecord r;
    DrawState& s = r.state;
    DrawContext& c = s.context;
    s.prim.type = sprite ? 6 : static_cast<uint8_t>(3 + pick(3));
    s.prim.tme = sprite ? 1 : 0;
    s.prim.iip = pick(2);
    s.prim.fge = pick(4) == 0;
    s.prim.abe = pick(2);
    s.prim.fst = pick(2);
    static const uint8_t frames[] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x02, 0x0A, 0x32};
    c.fbp = pick(4);
    c.fbw = 1 + pick(2);
    c.fpsm = frames[pick(8)];
    static const uint32_t masks[] = {0, 0, 0, 0, 0xFFFFFFFFu, 0x80000000u, 0x00FF00FFu};
    c.fbmsk = pick(3) == 0 ? masks[pick(7)] : 0;
    c.scax0 = pick(8);
    c.scax1 = 40 + pick(30);
    c.scay0 = pick(8);
    c.scay1 = 40 + pick(30);
    static const uint8_t texes[] = {0x00, 0x01, 0x02, 0x13};
    c.tex0.tbp0 = kTextureBase + pick(64);
    c.tex0.tbw = pick(4);
    c.tex0.tpsm = texes[pick(4)];
    c.tex0.tw = 1 + pick(6);
    c.tex0.th = 1 + pick(6);
    c.tex0.tcc = pick(2);
    c.tex0.tfx = pick(5);
    c.tex0.cpsm = std::array<uint8_t, 4>{0x00, 0x01, 0x02, 0x0A}[pick(4)];
    c.tex0.csm = pick(2);
    c.tex0.csa = pick(32);
    c.ofx = static_cast<uint16_t>(pick(4) * 16);
    c.ofy = static_cast<uint16_t>(pick(4) * 16);
    c.zbp = 8 + pick(4);
    c.zpsm = std::array<uint8_t, 5>{0x30, 0x31, 0x31, 0x32, 0x3A}[pick(5)];
    c.zmsk = pick(2);
    c.clamp = pick(4) | pick(4) << 2 | uint64_t{pick(64)} << 4 | uint64_t{pick(64)} << 14 |
              uint64_t{pick(64)} << 24 | uint64_t{pick(64)} << 34;
    c.alpha = pick(4) | pick(4) << 2 | pick(4) << 4 | pick(4) << 6 | uint64_t{pick(256)} << 32;
    const uint32_t ztst = std::array<uint32_t, 6>{0, 1, 2, 2, 3, 3}[pick(6)];
    c.test = (pick(3) == 0 ? 1 : 0) | pick(8) << 1 | pick(256) << 4 | pick(4) << 12 | (pick(4) == 0 ? 1 : 0) << 14 |
             pick(2) << 15 | uint64_t{ztst} << 17;
    r.vertexCount = sprite ? 2 : 3;
    gvr_test::randomizeShadingAndVertices(rng, r, {90, 3000, -1.0f, 0x2000});
    for (GsVertex& v : r.vertices) {
        // The usual vertex alpha 0x80 and its neighbours, where PABE and the alpha test turn.
        if (pick(3) == 0) v.rgba = (v.rgba & 0xFFFFFFu) | uint32_t{std::array<uint8_t, 4>{0x80, 0x7F, 0x80, 0x81}[pick(4)]} << 24;
        // S, T and Q that are not ordinary: NaN, infinite, negative, negative zero.
        constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
        const std::array<float, 7> odd{kNaN, kInf, -kInf, -0.5f, -3.0f, -0.0f, 1e30f};
        if (pick(10) == 0) v.q = odd[pick(7)];
        if (pick(12) == 0) v.s = odd[pick(7)];
        if (pick(12) == 0) v.t = odd[pick(7)];
    }
    return r;
}

// Moves a triangle's state into the fast loops' domain: PSMCT32, no FBMSK, DATE or fog, ZMSK
// or Z24. The guards do this to half their states.
void intoFastLoopDomain(PrimitiveRecord& r) {
    r.state.context.fpsm = 0x00;
    r.state.context.fbmsk = 0;
    r.state.context.test &= ~(uint64_t{1} << 14);
    r.state.prim.fge = 0;
    if (!r.state.context.zmsk) r.state.context.zpsm = 0x31;
}

// One way of drawing a primitive into its own copy of local memory.
struct Way {
    Memory m;
    std::unique_ptr<DrawSetup> setup = m.gs->createDrawSetup();
    TexturePageCache cache;
    uint64_t pixels = 0;

    void draw(const PrimitiveRecord& r, bool reference, bool withCache, int32_t band) {
        setup->referencePath = reference ? 1 : 0;
        setup->pixelCount = 0;
        if (band == 0) {
            cache.invalidate();
            setup->pageCache = withCache ? &cache : nullptr;
            m.gs->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, m.gs->clut(),
                                     m.gs->currentClutVersion(), nullptr);
        } else {
            setup->pageCache = nullptr;
            for (int32_t first = 0; first < 256; first += band)
                m.gs->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), first, first + band - 1, m.gs->clut(),
                                         m.gs->currentClutVersion(), nullptr);
        }
        pixels = setup->pixelCount;
    }
};

void loadSameClut(std::mt19937& rng, const PrimitiveRecord& r, std::initializer_list<GSCpuBackend*> backends) {
    Tex0Fields t = r.state.context.tex0;
    t.cld = 1;
    t.cbp = 0x3000 + static_cast<uint32_t>(rng() % 64);
    const TexclutFields tc{static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng() % 4),
                           static_cast<uint16_t>(rng() % 8)};
    for (GSCpuBackend* b : backends) b->loadClut(&t, &tc);
}

std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t at = 0;
    while (at < a.size() && a[at] == b[at]) ++at;
    char text[64];
    std::snprintf(text, sizeof text, "first difference at byte 0x%zx", at);
    return text;
}

// The sprite guard: `count` seeded sprites, each after a CLUT load, through every sprite path.
// With `formats` given, the texture format is drawn from it and the CLUT load alternates
// between the two storage modes (CSM1, CSM2); without, both come from the random state.
void guardSprites(uint32_t seed, int count, const std::vector<uint8_t>& formats) {
    std::mt19937 rng(seed);
    Memory old;
    Way direct, cached, columns, banded;
    fillRandom(old.bytes, rng);
    for (Way* w : {&direct, &cached, &columns, &banded}) w->m.bytes = old.bytes;
    const std::vector<uint8_t> initial = old.bytes;
    std::set<int> tails;
    std::set<uint8_t> drawn;
    for (int n = 0; n < count; ++n) {
        PrimitiveRecord r = randomState(rng, true);
        if (!formats.empty()) {
            r.state.context.tex0.tpsm = formats[rng() % formats.size()];
            r.state.context.tex0.csm = n & 1;
        }
        loadSameClut(rng, r, {old.gs.get(), direct.m.gs.get(), cached.m.gs.get(), columns.m.gs.get(), banded.m.gs.get()});
        old.gs->texFlush();
        old.gs->drawPrimitive(&r);
        direct.draw(r, true, false, 0);
        cached.draw(r, false, true, 0);
        columns.draw(r, false, false, 0);
        banded.draw(r, false, false, 8);
        tails.insert(gs_raster::chooseSpriteTail(columns.setup.get()));
        drawn.insert(r.state.context.tex0.tpsm);
        const std::string what = "sprite " + std::to_string(n) + " tpsm " + std::to_string(r.state.context.tex0.tpsm) +
                                 " fpsm " + std::to_string(r.state.context.fpsm);
        ASSERT_TRUE(direct.m.bytes == old.bytes) << what << ": per-pixel path, " << firstDifference(old.bytes, direct.m.bytes);
        ASSERT_TRUE(cached.m.bytes == old.bytes) << what << ": cached path, " << firstDifference(old.bytes, cached.m.bytes);
        ASSERT_TRUE(columns.m.bytes == old.bytes) << what << ": column path, " << firstDifference(old.bytes, columns.m.bytes);
        ASSERT_TRUE(banded.m.bytes == old.bytes) << what << ": banded column path, "
                                                 << firstDifference(old.bytes, banded.m.bytes);
        // The per-pixel path counts nothing; the column-table path the whole clipped rectangle,
        // the same in bands as whole.
        EXPECT_EQ(direct.pixels, 0u) << what;
        EXPECT_EQ(cached.pixels, 0u) << what;
        EXPECT_EQ(banded.pixels, columns.pixels) << what;
    }
    EXPECT_EQ(tails.size(), 5u) << "every specialisation drawn";
    for (uint8_t f : formats) EXPECT_TRUE(drawn.count(f)) << "format " << int(f);
    size_t changed = 0;
    for (size_t i = 0; i < kGsMemoryBytes; ++i) changed += old.bytes[i] != initial[i];
    EXPECT_GT(changed, 50000u);
}

TEST(RasterGuard, EverySpritePathDrawsTheReferencePixels) { guardSprites(31101, 1200, {}); }

// The palette formats (PSMT8 again, now with both CLUT storage modes), the formats read through
// the setup's texel reader, and an unsupported code (magenta).
TEST(RasterGuard, EveryPaletteAndOtherSpritePathDrawsTheReferencePixels) {
    guardSprites(32201, 1500, {0x13, 0x14, 0x14, 0x1B, 0x24, 0x2C, 0x0A, 0x30, 0x31, 0x32, 0x3A, 0x09});
}

// Untextured sprites: the back end's walk, the per-pixel pipeline (reference path) and the fast
// form, whole and in 8-row bands. Half the states are moved into the fast form's domain (PSMCT32,
// depth test ALWAYS, no destination alpha test, the alpha test off), a third of those with the
// depth buffer far from the frame so that its block fill is taken, a third on the frame's pages.
TEST(RasterGuard, EveryFlatSpriteFormDrawsTheReferencePixels) {
    std::mt19937 rng(31201);
    Memory old;
    Way reference, chosen, banded;
    fillRandom(old.bytes, rng);
    for (Way* w : {&reference, &chosen, &banded}) w->m.bytes = old.bytes;
    int plainFills = 0, blends = 0, masked = 0, depthFills = 0;
    for (int n = 0; n < 1000; ++n) {
        PrimitiveRecord r = randomState(rng, true);
        r.state.prim.tme = 0;
        if (n % 2 == 0) {
            DrawContext& c = r.state.context;
            c.fpsm = 0x00;
            c.test = (c.test & ~(uint64_t{3} << 17) & ~(uint64_t{1} << 14) & ~uint64_t{1}) | uint64_t{1} << 17;
            if (n % 6 == 0) {
                c.zbp = 200 + static_cast<uint32_t>(rng() % 4);
                c.zpsm = rng() % 2 ? 0x30 : 0x31;
            } else if (n % 6 == 2) {  // the depth buffer on the frame's pages
                c.zbp = c.fbp;
                c.zpsm = 0x31;
                c.zmsk = 0;
            }
        }
        old.gs->drawPrimitive(&r);
        reference.draw(r, true, false, 0);
        chosen.draw(r, false, false, 0);
        banded.draw(r, false, false, 8);
        gs_raster::FlatSpriteFill f;
        const DrawSetup* d = chosen.setup.get();
        if (gs_raster::flatSpriteFill(d, r.vertices, 0, 0, 63, 63, f)) {
            plainFills += !f.blend && d->frameMask == 0;
            blends += f.blend;
            masked += d->frameMask != 0;
            depthFills += f.depth;
        }
        const std::string what = "flat sprite " + std::to_string(n);
        ASSERT_TRUE(reference.m.bytes == old.bytes) << what << ": per-pixel pipeline, "
                                                    << firstDifference(old.bytes, reference.m.bytes);
        ASSERT_TRUE(chosen.m.bytes == old.bytes) << what << ": fast form, " << firstDifference(old.bytes, chosen.m.bytes);
        ASSERT_TRUE(banded.m.bytes == old.bytes) << what << ": in bands, " << firstDifference(old.bytes, banded.m.bytes);
        EXPECT_EQ(chosen.pixels, reference.pixels) << what;
        EXPECT_EQ(banded.pixels, reference.pixels) << what;
    }
    EXPECT_GT(plainFills, 50);
    EXPECT_GT(blends, 50);
    EXPECT_GT(masked, 30);
    EXPECT_GT(depthFills, 30);
}

// The untextured-triangle guard; one state in four has its depth buffer on the frame's pages
// (the lane loops leave such draws to the one-pixel form).
void guardTriangles(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    Memory old;
    Way reference, chosen, banded;
    fillRandom(old.bytes, rng);
    for (Way* w : {&reference, &chosen, &banded}) w->m.bytes = old.bytes;
    const std::vector<uint8_t> initial = old.bytes;
    std::set<int> loops;
    for (int n = 0; n < count; ++n) {
        PrimitiveRecord r = randomState(rng, false);
        if (n % 2 == 0) intoFastLoopDomain(r);
        if (rng() % 4 == 0) r.state.context.zbp = r.state.context.fbp + rng() % 2;
        old.gs->drawPrimitive(&r);
        reference.draw(r, true, false, 0);
        chosen.draw(r, false, false, 0);
        banded.draw(r, false, false, 8);
        loops.insert(gs_raster::fastTriangleLoop(chosen.setup.get()));
        const std::string what = "triangle " + std::to_string(n);
        ASSERT_TRUE(reference.m.bytes == old.bytes) << what << ": reference loop, "
                                                    << firstDifference(old.bytes, reference.m.bytes);
        ASSERT_TRUE(chosen.m.bytes == old.bytes) << what << ": chosen loop "
                                                 << gs_raster::fastTriangleLoop(chosen.setup.get()) << ", "
                                                 << firstDifference(old.bytes, chosen.m.bytes);
        ASSERT_TRUE(banded.m.bytes == old.bytes) << what << ": in bands, " << firstDifference(old.bytes, banded.m.bytes);
        EXPECT_EQ(chosen.pixels, reference.pixels) << what;
        EXPECT_EQ(banded.pixels, reference.pixels) << what;
    }
    EXPECT_EQ(loops.size(), 9u) << "the general loop and the eight fast loops";
    size_t changed = 0;
    for (size_t i = 0; i < kGsMemoryBytes; ++i) changed += old.bytes[i] != initial[i];
    EXPECT_GT(changed, 50000u);
}

// In each form the fast loops can take: AVX-512 and AVX2 lanes (where the processor has them),
// SSE2 lanes and one pixel at a time.
TEST(RasterGuard, EveryTriangleLoopDrawsTheReferencePixels) {
    const bool avx2 = gs_raster::gsRasterLanesAvx2, avx512 = gs_raster::gsRasterLanesAvx512;
    struct Form {
        const char* name;
        bool lanes, avx2, avx512;
    } forms[] = {{"AVX-512 lanes", true, true, true},
                 {"AVX2 lanes", true, true, false},
                 {"SSE2 lanes", true, false, false},
                 {"one pixel", false, false, false}};
    for (const Form& f : forms) {
        if ((f.avx2 && !avx2) || (f.avx512 && !avx512)) continue;
        SCOPED_TRACE(f.name);
        gs_raster::gsRasterLanes = f.lanes;
        gs_raster::gsRasterLanesAvx2 = f.avx2;
        gs_raster::gsRasterLanesAvx512 = f.avx512;
        guardTriangles(31108, 800);
    }
    gs_raster::gsRasterLanes = true;
    gs_raster::gsRasterLanesAvx2 = avx2;
    gs_raster::gsRasterLanesAvx512 = avx512;
}

// The triangle depth is the interpolated value rounded half up: at pixel (x, 0) of a triangle
// whose depth grows by 1 every 16 pixels from its left corner, z + x / 16 + 0.5 truncated.
TEST(RasterGuard, TriangleDepthRoundsHalvesUp) {
    struct Case {
        double z;
        uint32_t x, expected;
    } cases[] = {
        {99, 8, 100},     // 99.5 -> 100
        {1000, 7, 1000},  // 1000.4375 -> 1000
        {1000, 9, 1001},  // 1000.5625 -> 1001
    };
    for (const Case& c : cases) {
        PrimitiveRecord r;
        r.vertexCount = 3;
        DrawState& s = r.state;
        s.prim.type = 3;
        DrawContext& ctx = s.context;
        ctx.fbw = 1;
        ctx.scax1 = ctx.scay1 = 63;
        ctx.zbp = 8;
        ctx.zpsm = 0x30;
        ctx.test = uint64_t{1} << 17;  // ZTST always, Z written
        const float corners[3][2] = {{0.5f, 16.0f}, {16.5f, 0.0f}, {0.5f, 0.0f}};
        for (int i = 0; i < 3; ++i) {
            r.vertices[i].x = corners[i][0];
            r.vertices[i].y = corners[i][1];
            r.vertices[i].z = i == 1 ? c.z + 1 : c.z;
        }
        for (bool reference : {true, false}) {
            SCOPED_TRACE(reference ? "reference walk" : "fast loop");
            Way w;
            if (reference) w.m.gs->drawPrimitive(&r);
            else w.draw(r, false, false, 0);
            EXPECT_EQ(w.m.gs->readPixel(0x30, 8 * 32, 1, c.x, 0), c.expected) << c.z << " at x " << c.x;
        }
    }
}

// The loops of one textured triangle format, by texture class.
const gs_raster::TriangleLoops& texturedLoops(uint8_t tpsm) {
    using namespace gs_raster;
    switch (gsTextureClass(tpsm)) {
    case kTexCT32: return kTriangleLoops<Ct32Source>;
    case kTexCT24: return kTriangleLoops<Ct24Source>;
    case kTexCT16: return kTriangleLoops<Ct16Source>;
    case kTexT8: return kTriangleLoops<T8Source>;
    case kTexT4: return kTriangleLoops<T4Source>;
    case kTexT8H: return kTriangleLoops<T8HSource>;
    case kTexT4HL: return kTriangleLoops<T4HLSource>;
    case kTexT4HH: return kTriangleLoops<T4HHSource>;
    default: return kTriangleLoops<ReaderSource>;
    }
}

// The general loop of a textured triangle, called directly (no draw state chooses it for the
// fast loops' domain).
void drawGeneral(Way& w, const PrimitiveRecord& r) {
    DrawSetup* d = w.setup.get();
    w.m.gs->prepareDrawSetup(d, &r.state, w.m.gs->clut(), w.m.gs->currentClutVersion());
    d->fillKey = 0;
    d->memoryInUse = w.m.bytes.data();
    d->texelMemory = w.m.bytes.data();
    d->pageCache = nullptr;
    d->pixelCount = 0;
    TriangleSetup t;
    if (!gs_detail::triangleGradients(r.vertices, d->offsetX, d->offsetY, t) ||
        !gs_detail::clipTriangleBounds(t, r.state.context, 0, 0x100000)) {
        w.pixels = 0;
        return;
    }
    const TextureSampler smp = w.m.gs->textureSampler(d);
    texturedLoops(r.state.context.tex0.tpsm).general(d, &smp, &t, r.state.prim.iip, r.state.prim.fst);
    w.pixels = d->pixelCount;
}

// The textured-triangle guard: `count` seeded triangles with textures of `formats`, each through
// the reference walk, the reference loop, the general loop and the chosen loop (without and with
// the page cache, and in bands). With `clutModes`, a CLUT load precedes every triangle,
// alternating between the two storage modes.
void guardTexturedTriangles(uint32_t seed, int count, const std::vector<uint8_t>& formats, bool clutModes) {
    std::mt19937 rng(seed);
    Memory old;
    Way reference, general, chosen, cached, banded;
    fillRandom(old.bytes, rng);
    const std::vector<uint8_t> initial = old.bytes;
    for (Way* w : {&reference, &general, &chosen, &cached, &banded}) w->m.bytes = initial;
    std::set<std::pair<int, int>> seen;  // (texture class, loop)
    for (int n = 0; n < count; ++n) {
        PrimitiveRecord r = randomState(rng, false);
        r.state.prim.tme = 1;
        r.state.context.tex0.tpsm = formats[rng() % formats.size()];
        if (n % 2 == 0) intoFastLoopDomain(r);
        if (clutModes) {
            r.state.context.tex0.csm = n & 1;
            loadSameClut(rng, r, {old.gs.get(), reference.m.gs.get(), general.m.gs.get(), chosen.m.gs.get(),
                                  cached.m.gs.get(), banded.m.gs.get()});
        }
        old.gs->texFlush();
        old.gs->drawPrimitive(&r);
        reference.draw(r, true, false, 0);
        drawGeneral(general, r);
        chosen.draw(r, false, false, 0);
        cached.draw(r, false, true, 0);
        banded.draw(r, false, false, 8);
        const int loop = gs_raster::fastTriangleLoop(chosen.setup.get());
        seen.insert({gsTextureClass(r.state.context.tex0.tpsm), loop});
        const std::string what = "triangle " + std::to_string(n) + " tpsm " + std::to_string(r.state.context.tex0.tpsm) +
                                 " loop " + std::to_string(loop);
        const std::vector<uint8_t>& want = reference.m.bytes;
        ASSERT_TRUE(old.bytes == want) << what << ": reference loop against the back end's walk, "
                                       << firstDifference(old.bytes, want);
        ASSERT_TRUE(general.m.bytes == want) << what << ": general loop, " << firstDifference(want, general.m.bytes);
        ASSERT_TRUE(chosen.m.bytes == want) << what << ": chosen loop, " << firstDifference(want, chosen.m.bytes);
        ASSERT_TRUE(cached.m.bytes == want) << what << ": with the page cache, " << firstDifference(want, cached.m.bytes);
        ASSERT_TRUE(banded.m.bytes == want) << what << ": in bands, " << firstDifference(want, banded.m.bytes);
        for (const Way* w : {&general, &chosen, &cached, &banded}) EXPECT_EQ(w->pixels, reference.pixels) << what;
    }
    for (uint8_t f : formats)
        for (int loop = -1; loop < 8; ++loop)
            EXPECT_TRUE(seen.count({gsTextureClass(f), loop})) << "format " << int(f) << " loop " << loop;
    size_t changed = 0;
    for (size_t i = 0; i < kGsMemoryBytes; ++i) changed += reference.m.bytes[i] != initial[i];
    EXPECT_GT(changed, 50000u);
}

TEST(RasterGuard, EveryTexturedTriangleLoopDrawsTheReferencePixels) {
    guardTexturedTriangles(33301, 1500, {0x00, 0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A, 0x09}, false);
}

TEST(RasterGuard, EveryPaletteTriangleLoopDrawsTheReferencePixels) {
    guardTexturedTriangles(34401, 2000, {0x13, 0x14, 0x1B, 0x24, 0x2C}, true);
}

#if defined(__SSE2__)
// The lane loops in their baseline (SSE2) form where the processor would run the AVX2 one.
TEST(RasterGuard, BaselineLaneLoopsDrawTheReferencePixels) {
    const bool avx2 = gs_raster::gsRasterLanesAvx2;
    gs_raster::gsRasterLanesAvx2 = false;
    guardTexturedTriangles(33302, 1000, {0x00, 0x00, 0x01, 0x02, 0x13, 0x1B}, false);
    gs_raster::gsRasterLanesAvx2 = avx2;
}
#endif

}  // namespace
