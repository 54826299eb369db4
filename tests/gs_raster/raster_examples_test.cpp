// Worked examples of the rasteriser core as tables: texel addresses against the pixel
// accessors, TEXA decoding, Q near 1e-8, bilinear taps and weights (256 and NaN included),
// wraps, UV quantisation, blend and texture function, depth conversion; then the sprite path
// rules that only a draw shows: path choice at 2,048 columns, counting, the page cache's final
// contents, and no drawing without local memory.
// The AVX2 lane loops pass 256-bit registers only between functions inlined into them; GCC's
// note about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "gs/cpu_backend.h"
#include "gs/raster/rasterizers.h"
#include "gs/raster/sprite.h"
#include "gs/raster/texture.h"
#include "gs/raster/triangle.h"

namespace {

using namespace gs_raster;

TextureSampler sampler(const uint16_t* table, const uint8_t* memory, uint32_t tbp0, uint32_t stride) {
    TextureSampler s;
    s.rowTable = table;
    s.memory = memory;
    s.texturePage = tbp0 >> 5;
    s.texturePageStride = stride;
    return s;
}

TEST(RasterExamples, TexelAddressesMatchThePixelAccessors) {
    buildGsSwizzleTables();
    struct Case {
        uint8_t psm;
        uint32_t tbp0, tbw, u, v;
    } cases[] = {
        {0x00, 0x000, 1, 0, 0},      {0x00, 0x005, 2, 63, 31},   {0x00, 0x01F, 2, 70, 40},  // blocks past the page
        {0x00, 0x3FE0, 4, 130, 70},  // beyond 4 MiB: wraps to the start
        {0x00, 0x100, 0, 10, 45},    // TBW 0: every page row on the first
        {0x02, 0x007, 3, 100, 65},   {0x02, 0x3FF0, 2, 64, 64},  {0x13, 0x011, 4, 200, 70},
        {0x13, 0x3FE5, 3, 255, 127}, {0x13, 0x020, 1, 5, 100},  // TBW 1 for PSMT8: 0 pages per row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " tbp0 " << c.tbp0 << " u " << c.u << " v " << c.v);
        uint32_t expected = 0;
        bool high = false;
        ASSERT_TRUE(gsPixelByteAddress(c.psm, c.tbp0, c.tbw, c.u, c.v, expected, high));
        uint32_t full = 0, split = 0;
        if (c.psm == 0x00) {
            const TextureSampler s = sampler(gsSwizzle32[c.tbp0 & 31], nullptr, c.tbp0, c.tbw);
            full = texelAddress<Ct32Layout>(&s, c.u, c.v) & Ct32Layout::mask;
            split = texelAddress<Ct32Layout>(texelRow<Ct32Layout>(&s, c.v), c.u) & Ct32Layout::mask;
        } else if (c.psm == 0x02) {
            const TextureSampler s = sampler(gsSwizzle16[c.tbp0 & 31], nullptr, c.tbp0, c.tbw);
            full = texelAddress<Ct16Layout>(&s, c.u, c.v) & Ct16Layout::mask;
            split = texelAddress<Ct16Layout>(texelRow<Ct16Layout>(&s, c.v), c.u) & Ct16Layout::mask;
        } else {
            const TextureSampler s = sampler(gsSwizzle8[c.tbp0 & 31], nullptr, c.tbp0, c.tbw >> 1);
            full = texelAddress<T8Layout>(&s, c.u, c.v) & T8Layout::mask;
            split = texelAddress<T8Layout>(texelRow<T8Layout>(&s, c.v), c.u) & T8Layout::mask;
        }
        EXPECT_EQ(full, expected);
        EXPECT_EQ(split, expected);
    }
}

TEST(RasterExamples, TexaDecoding) {
    TextureSampler s;
    s.ta0 = 0x40;
    s.ta1 = 0xC0;
    struct Case {
        bool sixteen;
        uint8_t aem;
        uint32_t raw, texel;
    } cases[] = {
        {false, 1, 0x00000000, 0x00000000}, {false, 0, 0x00000000, 0x40000000}, {false, 1, 0xAB000000, 0x00000000},
        {false, 1, 0x12000001, 0x40000001}, {true, 1, 0x0000, 0x00000000},      {true, 0, 0x0000, 0x40000000},
        {true, 1, 0x8000, 0xC0000000},      {true, 0, 0x8000, 0xC0000000},      {true, 1, 0x0001, 0x40000008},
        {true, 0, 0x7FFF, 0x40F8F8F8},      {true, 1, 0xFFFF, 0xC0F8F8F8},      {true, 0, 0x001F, 0x400000F8},
        {true, 0, 0x03E0, 0x4000F800},      {true, 0, 0x7C00, 0x40F80000},
    };
    for (const Case& c : cases) {
        s.aem = c.aem;
        EXPECT_EQ(c.sixteen ? Ct16Source::decode(c.raw, &s) : Ct24Source::decode(c.raw, &s), c.texel)
            << std::hex << c.raw << " aem " << int(c.aem);
    }
    EXPECT_EQ(Ct32Source::decode(0xFF123456, &s), 0xFF123456u);
}

TEST(RasterExamples, QNearTheLimitAndTaps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct QCase {
        float q, used;
    } qs[] = {{std::bit_cast<float>(0x322BCC77u), 1.0f},  // 1e-8 as f32: not greater than the limit
              {std::bit_cast<float>(0x322BCC78u), std::bit_cast<float>(0x322BCC78u)},
              {-std::bit_cast<float>(0x322BCC77u), 1.0f},
              {0.0f, 1.0f},
              {nan, 1.0f},
              {-2.0f, -2.0f}};
    for (const QCase& c : qs) EXPECT_EQ(gs_detail::spriteQ(c.q), c.used) << c.q;

    struct TapCase {
        float c;
        int32_t lower, upper, weight;
    } taps[] = {{0.25f, -1, 0, 192}, {0.5f, 0, 1, 0}, {1.0f, 0, 1, 128}, {-0.5f, -1, 0, 0}, {nan, INT_MIN, INT_MIN + 1, INT_MIN}};
    for (const TapCase& c : taps) {
        const Tap t = bilinearTap(c.c);
        EXPECT_EQ(t.lower, c.lower) << c.c;
        EXPECT_EQ(t.upper, c.upper) << c.c;
        EXPECT_EQ(t.weight, c.weight) << c.c;
    }
    EXPECT_EQ(gsTruncToInt(-0.5f), 0);  // point sampling: -0.5 is column 0

    struct BlendCase {
        uint32_t t00, t10, t01, t11;
        int32_t wu, wv;
        uint32_t out;
    } blends[] = {
        {0x00000000, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 128, 0, 0x80808080},
        {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0, 0, 0x11223344},
        {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 256, 0, 0x55667788},  // complement 0, never a byte
        {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, INT_MIN, 0, 0x11223344},  // NaN weight: low 16 bits
        {0xFF000000, 0xFF0000FF, 0xFF000000, 0xFF0000FF, 128, 0, 0xFF000080},  // two palette colours halfway
        {0x000000FF, 0x000000FF, 0x00000000, 0x00000000, 0, 64, 0x000000BF},
    };
    for (const BlendCase& b : blends)
        EXPECT_EQ(bilinearBlend(b.t00, b.t10, b.t01, b.t11, b.wu, b.wv), b.out) << b.wu << " " << b.wv;
}

TEST(RasterExamples, WrapsAndQuantisation) {
    struct WrapCase {
        uint8_t mode;
        uint32_t size;
        int32_t min, max, k, out;
    } wraps[] = {
        {0, 16, 0, 0, -1, 15},    {0, 16, 0, 0, 17, 1},     {1, 16, 0, 0, -2, 0},    {1, 16, 0, 0, 16, 15},
        {2, 64, 40, 20, 5, 20},   {2, 64, 40, 20, 50, 20},  {2, 64, 10, 30, 10, 10}, {2, 64, 10, 30, 30, 30},
        {3, 64, 15, 64, 37, 69},  {3, 64, 15, 64, -1, 79},
    };
    for (const WrapCase& w : wraps) EXPECT_EQ((WrapAxis{w.mode, w.size, w.min, w.max}(w.k)), w.out) << int(w.mode) << " " << w.k;

    struct QuantCase {
        float in, out;
    } quants[] = {{0.03125f, 0.0625f}, {0.03f, 0.0f}, {-3.0f, 0.0f}, {5000.0f, 4095.9375f},
                  {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {12.34f, 12.3125f}};
    for (const QuantCase& q : quants) EXPECT_EQ(quantiseUv(q.in), q.out) << q.in;
}

TEST(RasterExamples, BlendTextureFunctionAndDepth) {
    ShadeContext c;
    struct BlendCase {
        uint8_t a, b, cSel, d, fix;
        uint32_t cs, cd, as, out;
    } blends[] = {
        {0, 1, 0, 1, 0, 100, 200, 65, 149},     // 200 - 51: the product floors
        {0, 2, 2, 1, 0x80, 100, 200, 0, 255},   // FIX 0x80 adds
        {0, 2, 0, 2, 0, 255, 0, 0xFF, 255},     // 508 clamped
        {0, 2, 0, 2, 0, 100, 0, 0xFF, 199},
        {2, 0, 2, 1, 1, 1, 0, 0, 0},            // -1 >> 7 is -1: Cd - 1, clamped at 0
        {2, 0, 2, 1, 1, 1, 7, 0, 6},
        {0, 1, 1, 1, 0, 10, 0x00000050, 0, 0x00000050},  // Ad of 0 makes C zero
    };
    for (const BlendCase& b : blends) {
        c.blendA = b.a;
        c.blendB = b.b;
        c.blendC = b.cSel;
        c.blendD = b.d;
        c.blendFix = b.fix;
        EXPECT_EQ(blendRgb(&c, b.cs, b.cd, b.as) & 0xFF, b.out) << b.cs << " " << b.cd;
    }
    struct TfxCase {
        uint8_t tfx, tcc;
        uint32_t cv, ct, out;
    } tfx[] = {
        {0, 1, 0x80808080, 0x12345678, 0x12345678},  // 128 leaves the texel
        {0, 1, 0xFFFFFFFF, 0xC8C864C8, 0xFFFFC7FF},  // 100 -> 199, 200 -> 255
        {0, 0, 0x40404040, 0xFFFFFFFF, 0x407F7F7F},  // 255 x 64 -> 127; TCC 0 keeps Av
        {1, 0, 0x11000000, 0xFF345678, 0x11345678},  {2, 1, 0xC0000000, 0x80000000, 0xFFC0C0C0},
        {3, 1, 0x10808080, 0x20102030, 0x20203040},
    };
    for (const TfxCase& t : tfx) EXPECT_EQ(textureFunction(t.tfx, t.tcc, t.cv, t.ct), t.out) << int(t.tfx);

    struct DepthCase {
        double z;
        uint32_t out;
    } depths[] = {{1000.4999, 1000}, {1000.5 + 0.5, 1001}, {4294967296.0 + 5.0, 5}, {-3.5, 0xFFFFFFFDu},
                  {std::numeric_limits<double>::quiet_NaN(), 0}, {1e30, 0}};
    for (const DepthCase& d : depths) EXPECT_EQ(gsDepthLow32(d.z), d.out) << d.z;
}

// A CT32 texture at page 128 and a 32-bit frame, drawn straight through the sprite entry.
struct SpriteBench {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup = gs->createDrawSetup();
    DrawState state;
    GsVertex v[2];
    TexturePageCache cache;
    SpriteBench() {
        gs->attachMemory(memory.data(), kGsMemoryBytes);
        for (uint32_t i = 0; i < kGsMemoryBytes / 4; ++i) std::memcpy(memory.data() + 4 * i, &i, 4);
        DrawContext& c = state.context;
        c.fbw = 40;
        c.scax1 = 2047;
        c.scay1 = 7;
        c.test = uint64_t{1} << 17;
        c.zmsk = 1;
        c.tex0.tbp0 = 0x1000;
        c.tex0.tbw = 1;
        c.tex0.tw = 6;
        c.tex0.th = 6;
        c.tex0.tfx = 1;
        c.tex0.tcc = 1;
        state.prim.type = 6;
        state.prim.tme = 1;
        state.prim.fst = 1;
        state.texWidth = 64;
        state.texHeight = 64;
        v[1].u = 64 * 16;
        v[1].v = 64 * 16;
    }
    void draw(int32_t xEnd, int32_t yEnd, bool withCache) {
        gs->prepareDrawSetup(setup.get(), &state, gs->clut(), 0);
        setup->memoryInUse = memory.data();
        setup->pageCache = withCache ? &cache : nullptr;
        setup->pixelCount = 0;
        TextureSampler s;
        s.rowTable = gsSwizzle32[state.context.tex0.tbp0 & 31];
        s.memory = setup->memoryInUse;
        s.pageCache = setup->pageCache;
        s.texturePage = state.context.tex0.tbp0 >> 5;
        s.texturePageStride = state.context.tex0.tbw;
        gsDrawSpriteCT32(setup.get(), &s, v, 0, 0, xEnd, yEnd, 0, 0, xEnd + 1, yEnd + 1);
    }
};

TEST(RasterSprites, PathChoiceCountingAndThePageCache) {
    SpriteBench b;
    b.draw(2047, 0, false);  // 2,048 columns: the column table, which counts the rectangle
    EXPECT_EQ(b.setup->pixelCount, 2048u);
    b.draw(2048, 0, false);  // 2,049: the per-pixel path, which counts nothing
    EXPECT_EQ(b.setup->pixelCount, 0u);
    // A one-row sprite samples halfway from V0 to V1: frame (0, 0) holds texel (0, 32), the
    // first word of page 129.
    EXPECT_EQ(gsLoad32(b.memory.data(), 0), 129u * 8192 / 4);
    b.setup->referencePath = 1;
    b.state.context.test = 0;  // ZTST NEVER
    b.draw(15, 7, false);
    EXPECT_EQ(b.setup->pixelCount, 0u);
    b.setup->referencePath = 0;
    const std::vector<uint8_t> before = b.memory;
    b.draw(15, 7, false);
    EXPECT_EQ(b.setup->pixelCount, 128u) << "the column table counts pixels that NEVER rejects";
    EXPECT_TRUE(b.memory == before);
    // The per-pixel path reads the texels before the depth test: with NEVER the cache still
    // holds the page of the last texel read (row 7 samples texture row 60: page 128 + 1).
    b.cache.invalidate();
    b.draw(15, 7, true);
    EXPECT_EQ(b.cache.tag, 129u * 8192);
    EXPECT_TRUE(b.memory == before);
    // Bilinear at texel (63.5, 31.5) of a texture two pages wide: T00 in page 128, T10 in 129,
    // T01 in 130 and T11 in 131, read in that order, so page 131 stays in the cache.
    b.state.context.tex0.tbw = 2;
    b.state.texWidth = 128;
    b.state.context.tex0.tw = 7;
    b.state.linearFilter = 1;
    b.v[0].u = 63 * 16;
    b.v[1].u = 65 * 16;
    b.v[0].v = 31 * 16;
    b.v[1].v = 33 * 16;
    b.cache.invalidate();
    b.draw(0, 0, true);
    EXPECT_EQ(b.cache.tag, 131u * 8192);
}

TEST(RasterSprites, NothingDrawsWithoutLocalMemory) {
    GSCpuBackend gs;
    auto setup = gs.createDrawSetup();
    PrimitiveRecord r;
    r.state.prim.type = 6;
    r.state.prim.tme = 1;
    r.state.context.scax1 = 63;
    r.state.context.scay1 = 63;
    r.vertices[1].x = 32;
    r.vertices[1].y = 32;
    gs.rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, gs.clut(), 0, nullptr);
    r.state.prim.type = 3;
    r.state.prim.tme = 0;
    r.vertices[2].y = 40;
    gs.rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, gs.clut(), 0, nullptr);
    EXPECT_EQ(setup->pixelCount, 0u);
    TriangleSetup t;
    t.maxX = t.maxY = 10;
    t.dl0dx = 1.0f;
    t.vertices = r.vertices;
    setup->memoryInUse = nullptr;
    gsDrawTriangleGeneric(setup.get(), &t, 0);
    EXPECT_EQ(setup->pixelCount, 0u);
}

}  // namespace

// A sprite that samples the page it draws into: with the page cache it keeps reading the copy
// made at the fill; without one it reads what it has just written.
TEST(RasterSprites, RenderToTextureReadsTheCachedCopy) {
    SpriteBench b;
    b.state.context.fbw = 1;
    b.state.context.tex0.tbp0 = 0;
    b.state.prim.fst = 0;
    b.v[0].s = -1.0f / 64;  // pixel x samples texel x - 1 (x = 0 samples texel 0)
    b.v[1].s = 7.0f / 64;
    b.v[0].t = 0.0f;
    b.v[1].t = 1.0f / 64;
    const std::vector<uint8_t> initial = b.memory;
    auto texel = [&](const std::vector<uint8_t>& m, uint32_t x) { return gsLoad32(m.data(), 4u * gsSwizzle32[0][x]); };
    b.setup->referencePath = 1;
    b.draw(7, 0, false);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(texel(b.memory, x), texel(initial, 0)) << "direct reads smear " << x;
    b.memory = initial;
    b.cache.invalidate();
    b.draw(7, 0, true);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(texel(b.memory, x), texel(initial, x ? x - 1 : 0)) << "cached " << x;
}

// A flat triangle over a PSMZ24 buffer, by the reference loop and by the fast loop 4: depth
// beyond 24 bits compared whole and stored as its low 24 bits under the old top byte, the
// colour of vertex 2, and NEVER drawing nothing while the spans are still counted.
TEST(RasterTriangles, DepthBeyond24BitsFlatColourAndCounting) {
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "reference loop" : "fast loop");
        std::vector<uint8_t> memory(kGsMemoryBytes);
        GSCpuBackend gs;
        gs.attachMemory(memory.data(), kGsMemoryBytes);
        auto setup = gs.createDrawSetup();
        setup->referencePath = reference;
        PrimitiveRecord r;
        DrawContext& c = r.state.context;
        c.fbw = 1;
        c.scax1 = 63;
        c.scay1 = 63;
        c.zbp = 8;
        c.zpsm = 0x31;
        c.test = uint64_t{3} << 17;  // GREATER
        r.state.prim.type = 3;
        const float xy[3][2] = {{0, 0}, {16, 0}, {0, 16}};
        for (int i = 0; i < 3; ++i) {
            r.vertices[i].x = xy[i][0];
            r.vertices[i].y = xy[i][1];
            r.vertices[i].z = 16777216.0 + 5.0;
            r.vertices[i].rgba = 0x11111111u * static_cast<uint32_t>(i + 1);
        }
        const uint32_t depthAt = gsRowWordByte(gsSwizzleZ32[0], 8, 0);  // pixel (0, 0) of the depth page
        gsStore32(memory.data(), depthAt, 0xABFFFFFFu);
        gs.rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, gs.clut(), 0, nullptr);
        if (!reference) {
            EXPECT_EQ(gs_raster::fastTriangleLoop(setup.get()), 4);
        }
        EXPECT_EQ(gsLoad32(memory.data(), depthAt), 0xAB000005u);
        EXPECT_EQ(gsLoad32(memory.data(), 0), 0x33333333u);
        const uint64_t counted = setup->pixelCount;
        EXPECT_GT(counted, 136u);  // the covered pixels and a few candidates beyond each edge
        const std::vector<uint8_t> before = memory;
        c.test = 0;  // NEVER
        gs.rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, gs.clut(), 0, nullptr);
        EXPECT_TRUE(memory == before);
        EXPECT_EQ(setup->pixelCount, 2 * counted);
    }
}

// Gouraud colour, four channels at once, against the one-channel rule: truncation toward zero,
// NaN and out-of-range values as INT_MIN, then the clamp to 0..255.
TEST(RasterTriangles, GouraudColourMatchesTheScalarRule) {
    GsVertex v[3];
    v[0].rgba = 0x00FF6400;
    v[1].rgba = 0xFF00C8FF;
    v[2].rgba = 0x807F0001;
    const gs_detail::TriangleInterpolants in(v, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float weights[][2] = {{0.3f, 0.3f},   {0.9999f, 0.0f}, {-0.003f, 0.0f}, {1.00002f, 0.0f}, {nan, 0.0f},
                                {inf, 0.0f},    {-inf, 0.5f},    {3e9f, -3e9f},   {0.0f, 1.0f},     {-1.0f, 2.0f}};
    for (const auto& w : weights) {
        uint32_t expected = 0;
        for (int i = 0; i < 4; ++i)
            expected |= uint32_t{gsClamp8(gsTruncToInt((w[0] * in.dc0[i] + w[1] * in.dc1[i]) + in.c2[i]))} << (8 * i);
        EXPECT_EQ(in.colour(w[0], w[1]), expected) << w[0] << " " << w[1];
    }
    EXPECT_EQ(in.colour(0.0f, 0.0f), 0x807F0001u);
    const gs_detail::TriangleInterpolants flat(v, 0);
    EXPECT_EQ(flat.colour(0.5f, 0.5f), 0x807F0001u);
}
