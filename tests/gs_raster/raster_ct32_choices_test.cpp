// The AVX2 lane loops of the PSMCT32 source are compiled once per fast loop and per choice of
// PRIM.FST, PRIM.IIP and the texture function (MODULATE with TCC 0 or 1, or any other): every
// one of them against the reference loop, byte for byte, on random triangles whose state keeps
// them on lanes (texture pages apart from the frame and depth pages, resolved wraps, no page
// cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gs/cpu_backend.h"
#include "gs/raster/triangle.h"
#include "tests/support/raster_drawing.h"

namespace {

using Drawing = gvr_test::RasterDrawing;

constexpr uint32_t kTextureBlock = 0x1000;  // page 128, far from the frame (block 0) and depth (block 64)


// Every fast loop and choice on random triangles over a texture of 2^texLog2 texels a side
// (TBW from the width), UV coordinates below uvSixteenths / 16.
void expectEveryChoiceDrawsTheReferencePixels(uint32_t seed, uint8_t texLog2, uint32_t uvSixteenths) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    // TEX0.TFX and TCC: MODULATE with TCC 0 and 1, DECAL, HIGHLIGHT.
    const uint8_t functions[][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 0}};
    int drawn = 0;
    for (int k = 0; k < 8; ++k)
        for (int fst = 0; fst < 2; ++fst)
            for (int iip = 0; iip < 2; ++iip)
                for (const auto& function : functions)
                    for (int n = 0; n < 6; ++n) {
                        PrimitiveRecord r;
                        DrawState& s = r.state;
                        DrawContext& c = s.context;
                        s.prim.type = 3;
                        s.prim.tme = 1;
                        s.prim.fst = static_cast<uint8_t>(fst);
                        s.prim.iip = static_cast<uint8_t>(iip);
                        s.prim.abe = k & 1;
                        c.fbw = 1;
                        c.scax1 = 63;
                        c.scay1 = 63;
                        c.zbp = 64;
                        c.zpsm = 0x31;
                        c.zmsk = (k & 4) ? 0 : 1;
                        const uint64_t ztst = 1 + pick(3);
                        // ATE with GEQUAL 0x40 (fails keep the frame or the depth, by AFAIL).
                        c.test = ((k & 2) ? 1 | 5 << 1 | 0x40 << 4 | uint64_t{pick(4)} << 12 : 0) | ztst << 17;
                        c.alpha = n % 2 == 0 ? (0 | 1 << 2 | 0 << 4 | 1 << 6)  // (Cs - Cd) x As + Cd
                                             : (pick(3) | pick(3) << 2 | pick(3) << 4 | pick(3) << 6 | uint64_t{pick(256)} << 32);
                        c.tex0.tbp0 = kTextureBlock;
                        c.tex0.tbw = static_cast<uint8_t>(std::max(1, (1 << texLog2) / 64));
                        c.tex0.tpsm = 0x00;
                        c.tex0.tw = c.tex0.th = texLog2;
                        c.tex0.tfx = function[0];
                        c.tex0.tcc = function[1];
                        c.clamp = pick(2) | pick(2) << 2;  // REPEAT or CLAMP on each axis
                        c.tex1 = n % 3 == 0 ? 0 : uint64_t{1} << 5 | uint64_t{1} << 6;
                        s.texWidth = s.texHeight = 1u << texLog2;
                        s.linearFilter = gsLinearFilter(c.tex1);
                        r.vertexCount = 3;
                        for (GsVertex& v : r.vertices) {
                            v.x = static_cast<float>(pick(64 * 16)) / 16;
                            v.y = static_cast<float>(pick(64 * 16)) / 16;
                            v.z = static_cast<double>(pick(1u << 24));
                            v.rgba = static_cast<uint32_t>(rng());
                            v.u = static_cast<uint16_t>(pick(uvSixteenths));
                            v.v = static_cast<uint16_t>(pick(uvSixteenths));
                            v.s = static_cast<float>(pick(3000)) / 2000;
                            v.t = static_cast<float>(pick(3000)) / 2000;
                            v.q = 0.5f + static_cast<float>(pick(1000)) / 1000;
                        }
                        reference.draw(r, true);
                        lanes.draw(r, false);
                        ASSERT_TRUE(lanes.memory == reference.memory)
                            << "loop " << k << " fst " << fst << " iip " << iip << " tfx " << int(function[0])
                            << " tcc " << int(function[1]) << " triangle " << n;
                        drawn += lanes.setup->pixelCount > 0;
                    }
    EXPECT_GT(drawn, 8 * 16 * 6 / 2);  // most triangles cover pixels: the loops ran
}

TEST(RasterCt32Choices, EveryLaneLoopChoiceDrawsTheReferencePixels) {
    expectEveryChoiceDrawsTheReferencePixels(3303, 6, 96 * 16);
}

// A texture of several pages a row and column: repeated U crosses page columns and wraps, the
// taps' column parts reach the page bits.
TEST(RasterCt32Choices, WideTexturesAcrossPagesDrawTheReferencePixels) {
    expectEveryChoiceDrawsTheReferencePixels(3304, 9, 65536);
}

// Triangles whose texels along a row lie close together, as a group of eight pixels can read
// them from two groups of eight texels of each of two rows: scale texels a pixel along x (in
// sixteenths), V changing by vPerX sixteenths a pixel along x (0: one texel row a group), over
// textures 2^texLog2 wide, U repeated or clamped, UV or STQ with constant or varying Q, small
// and large triangles (spans shorter than a group and rows over several groups). Aligned: whole
// pixel corners (half of them at a multiple of 8) and texel centres on pixel centres, so both
// weights are 0 (scale 16) or stay 0 over the first eight pixels of a row and then not (scale
// 16.125, V by 0.125 a pixel):
// groups reading one texel beside groups that blend. Each against the reference loop, byte for
// byte.
TEST(RasterCt32Choices, TexelsCloseAlongARowDrawTheReferencePixels) {
    struct Case {
        uint8_t texLog2;
        float scale, vPerX;
        bool clampU, aligned = false;
    } cases[] = {
        {8, 16, 0, false, true},  {8, 16.125f, 0, false, true}, {8, 16.125f, 0.125f, false, true},
        {8, 16, 16, false, true},
        {8, 16, 0, false},  {8, 8, 0, false},  {8, 30, 0, false}, {8, 32, 0, false}, {8, 40, 0, false},
        {8, 16, 1, false},  {8, 16, 5, false}, {8, 16, 0, true},  {3, 16, 0, false}, {4, 16, 0, false},
        {2, 16, 0, false},  {9, 16, 0, false}, {5, 12, 0, false}, {8, -16, 0, false},
    };
    std::mt19937 rng(3305);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    int drawn = 0;
    for (const Case& k : cases)
        for (int n = 0; n < 48; ++n) {
            PrimitiveRecord r;
            DrawState& s = r.state;
            DrawContext& c = s.context;
            const int stq = n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0;  // 0 UV, 1 constant Q, 2 varying Q
            s.prim.type = 3;
            s.prim.tme = 1;
            s.prim.fst = stq == 0 ? 1 : 0;
            s.prim.iip = n & 1;
            s.prim.abe = (n >> 1) & 1;
            c.fbw = 1;
            c.scax1 = 63;
            c.scay1 = 63;
            c.zmsk = 1;
            c.test = uint64_t{1} << 17;
            c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
            c.tex0.tbp0 = kTextureBlock;
            c.tex0.tbw = static_cast<uint8_t>(std::max(1, (1 << k.texLog2) / 64));
            c.tex0.tw = c.tex0.th = k.texLog2;
            c.tex0.tfx = n % 3 == 0 ? 1 : 0;
            c.tex0.tcc = (n >> 2) & 1;
            c.clamp = k.clampU ? 1 : 0;
            c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;
            const uint32_t size = 1u << k.texLog2;
            s.texWidth = s.texHeight = size;
            s.linearFilter = gsLinearFilter(c.tex1);
            r.vertexCount = 3;
            // A right triangle of legs 2 to 49 pixels (half of them under 8) at a random place.
            const float leg = static_cast<float>(n % 2 == 0 ? 2 + pick(6) : 8 + pick(42));
            float x0 = static_cast<float>(pick(64 * 16)) / 16 - 8, y0 = static_cast<float>(pick(64 * 16)) / 16 - 8;
            if (k.aligned) {
                x0 = static_cast<float>(n % 4 < 2 ? 8 * pick(7) : pick(56));
                y0 = static_cast<float>(pick(56));
            }
            const float corners[3][2] = {{x0, y0}, {x0 + leg, y0}, {x0, y0 + leg}};
            int u0 = static_cast<int>(pick(size * 16)) + 64 * 16, v0 = static_cast<int>(pick(size * 16)) + 64 * 16;
            if (k.aligned) {
                u0 &= ~15;
                v0 &= ~15;
            }
            for (int i = 0; i < 3; ++i) {
                GsVertex& v = r.vertices[i];
                const float dx = corners[i][0] - x0, dy = corners[i][1] - y0;
                v.x = corners[i][0];
                v.y = corners[i][1];
                v.rgba = static_cast<uint32_t>(rng());
                const float u = static_cast<float>(u0) + dx * k.scale;
                const float w = static_cast<float>(v0) + dy * 16 + dx * k.vPerX;
                v.u = static_cast<uint16_t>(u);
                v.v = static_cast<uint16_t>(w);
                // S / Q and T / Q times the size give the same texels; Q the same at every
                // vertex, or varying.
                v.q = stq == 2 ? 0.75f + static_cast<float>(i) * 0.25f : 1.0f;
                v.s = u / 16 / static_cast<float>(size) * v.q;
                v.t = w / 16 / static_cast<float>(size) * v.q;
            }
            reference.draw(r, true);
            lanes.draw(r, false);
            ASSERT_TRUE(lanes.memory == reference.memory) << "scale " << k.scale << " vPerX " << k.vPerX << " texture "
                                                          << size << " clamp " << k.clampU << " triangle " << n;
            drawn += lanes.setup->pixelCount > 0;
        }
    EXPECT_GT(drawn, static_cast<int>(std::size(cases)) * 48 * 3 / 4);
}

// Rows of many groups in the common state (UV, bilinear, MODULATE, blended, no alpha test or
// depth write), whose frame stage runs after the colours of a run of groups: rows of up to 250
// pixels hold more groups than one run, so runs end inside rows, at every offset of the row's
// first column within a block. A frame of 256 by 32 pixels (four pages), texels one to a pixel or
// not, against the reference loop, byte for byte.
TEST(RasterCt32Choices, RowsLongerThanARunOfGroupsDrawTheReferencePixels) {
    std::mt19937 rng(3306);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    const float scales[] = {16, 16.125f, 12, 20};
    int drawn = 0;
    for (const float scale : scales)
        for (int n = 0; n < 16; ++n) {
            PrimitiveRecord r;
            DrawState& s = r.state;
            DrawContext& c = s.context;
            s.prim.type = 3;
            s.prim.tme = 1;
            s.prim.fst = 1;
            s.prim.iip = n & 1;
            s.prim.abe = 1;
            c.fbw = 4;
            c.scax1 = 255;
            c.scay1 = 31;
            c.zbp = 0x800;  // page 64, apart from the frame's pages 0 to 3
            c.zmsk = 1;
            c.test = uint64_t{1} << 17;
            c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
            c.tex0.tbp0 = kTextureBlock;
            c.tex0.tbw = 4;
            c.tex0.tw = c.tex0.th = 8;
            c.tex0.tcc = (n >> 1) & 1;
            c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;
            s.texWidth = s.texHeight = 256;
            s.linearFilter = gsLinearFilter(c.tex1);
            r.vertexCount = 3;
            const float x0 = static_cast<float>(n % 8), y0 = static_cast<float>(pick(8));
            const float width = static_cast<float>(130 + pick(120)), height = static_cast<float>(8 + pick(24));
            const float corners[3][2] = {{x0, y0}, {x0 + width, y0}, {x0, y0 + height}};
            const float u0 = static_cast<float>(pick(64 * 16)), v0 = static_cast<float>(pick(64 * 16));
            for (int i = 0; i < 3; ++i) {
                GsVertex& v = r.vertices[i];
                v.x = corners[i][0];
                v.y = corners[i][1];
                v.rgba = static_cast<uint32_t>(rng()) | 0x40000000u;
                v.u = static_cast<uint16_t>(u0 + (corners[i][0] - x0) * scale);
                v.v = static_cast<uint16_t>(v0 + (corners[i][1] - y0) * 16);
            }
            reference.draw(r, true);
            lanes.draw(r, false);
            ASSERT_TRUE(lanes.memory == reference.memory) << "scale " << scale << " triangle " << n;
            drawn += lanes.setup->pixelCount > 0;
        }
    EXPECT_EQ(drawn, static_cast<int>(std::size(scales)) * 16);
}

// A bilinear PSMCT32 triangle's state without depth (its vertices set by the test): the frame
// fbw * 64 wide with the scissor over its first 64 rows, the texture 64 x 32 texels at block tbp0.
void bilinearTriangleState(PrimitiveRecord& r, uint32_t fbw, uint32_t tbp0, uint32_t tbw, uint8_t iip) {
    DrawState& s = r.state;
    DrawContext& c = s.context;
    s.prim.type = 3;
    s.prim.tme = 1;
    s.prim.fst = 1;
    s.prim.iip = iip;
    c.fbw = fbw;
    c.scax1 = static_cast<uint16_t>(fbw * 64 - 1);
    c.scay1 = 63;
    c.zmsk = 1;
    c.test = uint64_t{1} << 17;
    c.tex0.tbp0 = tbp0;
    c.tex0.tbw = tbw;
    c.tex0.tw = 6;
    c.tex0.th = 5;
    c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;
    s.texWidth = 64;
    s.texHeight = 32;
    s.linearFilter = gsLinearFilter(c.tex1);
    r.vertexCount = 3;
}

// Triangles with a vertex at the ends of the float range: the edge differences overflow, the
// area is infinite, and the weights of every pixel come out NaN (one or both) or infinite. The
// lanes drop such pixels as the reference loop does (a pixel is covered where each of its three
// weights passes on its own). Blended and not, flat and Gouraud, against the reference loop,
// byte for byte.
TEST(RasterCt32Choices, WeightsOverflowingToNaNOrInfinityDrawTheReferencePixels) {
    constexpr float kBig = 3e38f;
    const float triangles[][3][2] = {
        {{10, -kBig}, {5, kBig}, {0, -kBig}},    // l0 NaN, l1 0
        {{10, kBig}, {5, -kBig}, {0, -kBig}},    // l1 NaN, l0 0
        {{kBig, 3}, {-kBig, 40}, {-kBig, 20}},   // both NaN
        {{10, kBig}, {5, -kBig}, {kBig, -kBig}}, // infinite weights of both signs
        {{2, 1}, {kBig, 5}, {9, 58}},
    };
    std::mt19937 rng(3312);
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    for (const auto& corners : triangles)
        for (int n = 0; n < 4; ++n) {
            PrimitiveRecord r;
            bilinearTriangleState(r, 1, kTextureBlock, 1, static_cast<uint8_t>(n & 1));
            r.state.prim.abe = (n >> 1) & 1;
            r.state.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
            for (int i = 0; i < 3; ++i) {
                GsVertex& v = r.vertices[i];
                v.x = corners[i][0];
                v.y = corners[i][1];
                v.rgba = static_cast<uint32_t>(rng());
                v.u = static_cast<uint16_t>(i * 300);
                v.v = static_cast<uint16_t>(i * 200);
            }
            reference.draw(r, true);
            lanes.draw(r, false);
            ASSERT_TRUE(lanes.memory == reference.memory)
                << "triangle " << (&corners - triangles) << " iip " << (n & 1) << " abe " << (n >> 1);
        }
}

// A keyed state's calls band by band over the first 64 rows, as the banded back end makes them.
void drawKeyedBands(Drawing& lanes, const PrimitiveRecord& r) {
    lanes.setup->referencePath = 0;
    for (int32_t first = 0; first < 64; first += 8)
        lanes.gs->rasterizePrimitive(&r.state, r.vertices, 1, lanes.setup.get(), first, first + 7, lanes.gs->clut(),
                                     lanes.gs->currentClutVersion(), nullptr);
}

// Calls of one keyed draw state (as the banded back end makes them, band by band) enter the lane
// loop that the state's first call chose, with their own page checks: a triangle drawn over the
// texture's own page (each pixel reads the texel its left neighbour has just written, which only
// the one-pixel order shows) after one drawn apart from it, and the first one again. Against the
// reference loop, byte for byte.
TEST(RasterCt32Choices, KeyedCallsOverTheTexturesOwnPagesKeepTheOnePixelOrder) {
    if (!gs_raster::gsRasterLanesAvx2) GTEST_SKIP() << "no AVX2 lanes";
    std::mt19937 rng(3307);
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    PrimitiveRecord r;
    // 256 x 64: pages 0 to 7; the texture is the frame's page 3 (columns 192 to 255 of rows 0 to 31).
    bilinearTriangleState(r, 4, 3 * 32, 4, 0);
    DrawContext& c = r.state.context;
    c.tex0.tfx = 0;  // MODULATE by 0x80: the texel unchanged
    c.tex0.tcc = 1;
    // A right triangle at column x0 whose pixel (x, y) samples texel (x - 193, y) at its centre:
    // at x0 = 192, the frame's pixel (x - 1, y).
    auto place = [&](float x0) {
        const float corners[3][2] = {{x0, 0}, {x0 + 60, 0}, {x0, 30}};
        for (int i = 0; i < 3; ++i) {
            GsVertex& v = r.vertices[i];
            v.x = corners[i][0];
            v.y = corners[i][1];
            v.rgba = 0x80808080u;
            v.u = static_cast<uint16_t>((corners[i][0] - 193 + 64) * 16);
            v.v = static_cast<uint16_t>(corners[i][1] * 16);
        }
    };
    int drawn = 0;
    for (const float x0 : {0.0f, 192.0f, 0.0f, 192.0f}) {
        place(x0);
        reference.draw(r, true);
        lanes.setup->pixelCount = 0;
        drawKeyedBands(lanes, r);
        ASSERT_TRUE(lanes.memory == reference.memory) << "triangle at column " << x0;
        drawn += lanes.setup->pixelCount > 0;
    }
    EXPECT_EQ(drawn, 4);
    // The same setup then drawing another state without a key (DECAL: another lane loop).
    c.tex0.tfx = 1;
    place(0);
    for (GsVertex& v : r.vertices) v.rgba = 0x40C02080u;
    reference.draw(r, true);
    lanes.draw(r, false);
    ASSERT_TRUE(lanes.memory == reference.memory) << "unkeyed state after the keyed ones";
}

// A call of a keyed state through a page cache, after a call without one chose the lane loop,
// reads its texels through the cache as the one-pixel loop does: here a cache holding an older
// copy of the texture's page (an upload without TEXFLUSH), whose texels differ from memory's.
TEST(RasterCt32Choices, KeyedCallsThroughAPageCacheReadTheCachedTexels) {
    if (!gs_raster::gsRasterLanesAvx2) GTEST_SKIP() << "no AVX2 lanes";
    std::mt19937 rng(3311);
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    PrimitiveRecord r;
    bilinearTriangleState(r, 1, kTextureBlock, 1, 1);  // the texture one page
    const float corners[3][2] = {{2, 1}, {60, 5}, {9, 58}};
    for (int i = 0; i < 3; ++i) {
        GsVertex& v = r.vertices[i];
        v.x = corners[i][0];
        v.y = corners[i][1];
        v.rgba = static_cast<uint32_t>(rng());
        v.u = static_cast<uint16_t>(corners[i][0] * 13);
        v.v = static_cast<uint16_t>(corners[i][1] * 7);
    }
    reference.draw(r, true);
    drawKeyedBands(lanes, r);
    ASSERT_TRUE(lanes.memory == reference.memory) << "without a page cache";
    std::vector<uint8_t> older(kGsPageBytes);
    for (uint8_t& b : older) b = static_cast<uint8_t>(rng());
    auto staleCache = [&] {
        auto cache = std::make_unique<TexturePageCache>();
        std::memcpy(cache->data, older.data(), kGsPageBytes);
        cache->tag = kTextureBlock / 32 * kGsPageBytes;
        return cache;
    };
    const auto referenceCache = staleCache(), lanesCache = staleCache();
    reference.setup->pageCache = referenceCache.get();
    lanes.setup->pageCache = lanesCache.get();
    reference.draw(r, true);
    drawKeyedBands(lanes, r);
    ASSERT_TRUE(lanes.memory == reference.memory) << "through the page cache";
    EXPECT_EQ(lanesCache->refills, 0u);
}

}  // namespace
