// Worked cases of the textured triangle: shared edges drawn (and blended) by both triangles,
// the coverage margin, both windings, the S/T/Q divide with Q at and below 1e-8, one texel
// read by bilinear sampling at whole-texel centres, and U held to its low 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "gs/cpu_backend.h"

namespace {

constexpr uint32_t kTextureBlock = 0x1000;  // page 128, far from the frame at block 0

// A 64 x 64 PSMCT32 frame at block 0, no depth test or write, a 256 x 256 texture decaled
// with its alpha; the scene's state is edited by each case before drawing.
struct Scene {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup;
    PrimitiveRecord r;

    explicit Scene(uint8_t tpsm = 0x00) {
        gs->attachMemory(memory.data(), kGsMemoryBytes);
        setup = gs->createDrawSetup();
        DrawState& s = r.state;
        DrawContext& c = s.context;
        s.prim.type = 3;
        s.prim.tme = 1;
        s.prim.fst = 1;
        c.fbw = 1;
        c.scax1 = 63;
        c.scay1 = 63;
        c.zmsk = 1;
        c.test = uint64_t{1} << 17;  // ZTST ALWAYS
        c.tex0.tbp0 = kTextureBlock;
        c.tex0.tbw = 4;
        c.tex0.tpsm = tpsm;
        c.tex0.tw = 8;
        c.tex0.th = 8;
        c.tex0.tfx = 1;
        c.tex0.tcc = 1;
        s.texWidth = 256;
        s.texHeight = 256;
        r.vertexCount = 3;
    }
    void texel(uint32_t x, uint32_t y, uint32_t value) { gs->writePixel(0x00, kTextureBlock, 4, x, y, value); }
    uint32_t pixel(uint32_t x, uint32_t y) { return gs->readPixel(0x00, 0, 1, x, y); }
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
        const float xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
        for (int i = 0; i < 3; ++i) {
            r.vertices[i].x = xy[i][0];
            r.vertices[i].y = xy[i][1];
        }
    }
    void draw(uint64_t fillKey = 0) {
        gs->rasterizePrimitive(&r.state, r.vertices, fillKey, setup.get(), 0, 0x100000, gs->clut(),
                               gs->currentClutVersion(), nullptr);
    }
};

// Two triangles sharing the diagonal x + y = 16 blend the pixels whose centres lie on it twice:
// with Cs x FIX 64 >> 7 + Cd every such pixel holds twice the colour of its neighbours.
TEST(RasterTexturedTriangles, SharedEdgeIsDrawnAndBlendedByBoth) {
    struct Case {
        uint8_t tpsm;
        uint32_t once, twice;  // R of a pixel drawn once and of one on the shared edge
    } cases[] = {{0x00, 0x10, 0x20}, {0x09, 0x7F, 0xFE}};  // a texel of R 0x20; magenta (R 255)
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tpsm " << int(c.tpsm));
        Scene s(c.tpsm);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) s.texel(x, y, 0xFF000020u);
        s.r.state.prim.abe = 1;
        s.r.state.context.alpha = 0 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t{64} << 32;  // (Cs - 0) x FIX + Cd
        s.triangle(0, 0, 16, 0, 0, 16);
        s.draw();
        s.triangle(16, 0, 16, 16, 0, 16);
        s.draw();
        int doubled = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t r = s.pixel(x, y) & 0xFF;
                if (x + y == 15) {
                    EXPECT_EQ(r, c.twice) << x << "," << y;
                    doubled += r == c.twice;
                } else {
                    EXPECT_EQ(r, c.once) << x << "," << y;
                }
            }
        EXPECT_EQ(doubled, 16);
    }
}

// A vertical edge at x = X with w0 = (X - px) / 40: the centre of column 5 lies outside it by
// a weight of 0.00005 (drawn) or 0.0002 (not drawn).
TEST(RasterTexturedTriangles, CoverageMarginIsOneTenThousandth) {
    struct Case {
        float edge;
        bool drawn;
    } cases[] = {{5.5f - 0.00005f * 40, true}, {5.5f - 0.0002f * 40, false}};
    for (const Case& c : cases) {
        Scene s;
        s.texel(0, 0, 0xFF0000AAu);
        s.triangle(c.edge - 40, 32, c.edge, 64, c.edge, 0);
        s.draw();
        EXPECT_EQ(s.pixel(4, 32), 0xFF0000AAu) << c.edge;
        EXPECT_EQ(s.pixel(5, 32), c.drawn ? 0xFF0000AAu : 0u) << c.edge;
    }
}

// The same triangle given clockwise and anticlockwise (vertices 0 and 1 swapped with their
// attributes) draws the same pixels: bilinear, perspective S/T/Q, Gouraud, blended.
TEST(RasterTexturedTriangles, BothWindingsDrawTheSamePixels) {
    std::vector<uint8_t> frames[2];
    for (int winding = 0; winding < 2; ++winding) {
        Scene s;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) s.texel(x, y, (x * 0x0301u + y * 0x050700u) | 0x80000000u);
        DrawState& st = s.r.state;
        st.prim.fst = 0;
        st.prim.iip = 1;
        st.prim.abe = 1;
        st.linearFilter = 1;
        st.context.tex0.tfx = 0;
        st.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
        GsVertex a, b, c;
        a.x = 3, a.y = 2, a.q = 1.0f, a.s = 0.0f, a.t = 0.0f, a.rgba = 0x80FF4020u;
        b.x = 60, b.y = 9, b.q = 0.5f, b.s = 0.1f, b.t = 0.02f, b.rgba = 0x40208040u;
        c.x = 20, c.y = 61, c.q = 2.0f, c.s = 0.05f, c.t = 0.4f, c.rgba = 0xFF808080u;
        s.r.vertices[0] = winding ? b : a;
        s.r.vertices[1] = winding ? a : b;
        s.r.vertices[2] = c;
        s.draw();
        frames[winding].assign(s.memory.begin(), s.memory.begin() + 0x4000);
    }
    EXPECT_TRUE(frames[0] == frames[1]);
    int drawn = 0;
    for (size_t i = 0; i < frames[0].size(); i += 4) drawn += frames[0][i + 3] != 0;
    EXPECT_GT(drawn, 1000);
}

// S and T are divided by Q at every pixel unless |Q| is at most 1e-8 or Q is NaN; then they
// are scaled by the texture size undivided. Texel (64, 128) is the only one not black.
TEST(RasterTexturedTriangles, PerspectiveDivideByQ) {
    struct Case {
        float s, t, q;
    } cases[] = {
        {0.25f, 0.5f, 0.0f},  {0.25f, 0.5f, 1e-8f},   {0.25f, 0.5f, -1e-8f},
        {0.25f, 0.5f, std::numeric_limits<float>::quiet_NaN()}, {0.125f, 0.25f, 0.5f}, {-0.25f, -0.5f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "q " << c.q);
        Scene s;
        s.texel(64, 128, 0xFF112233u);
        s.r.state.prim.fst = 0;
        for (GsVertex& v : s.r.vertices) {
            v.s = c.s;
            v.t = c.t;
            v.q = c.q;
        }
        s.triangle(0, 0, 20, 0, 0, 20);
        s.draw();
        EXPECT_EQ(s.pixel(2, 2), 0xFF112233u);
        EXPECT_EQ(s.pixel(10, 5), 0xFF112233u);
    }
}

// Counts the texel reader's calls for formats read through it.
FetchTexelFn gOriginalFetch = nullptr;
int gFetches = 0;
uint32_t countingFetch(const DrawSetup* d, int32_t u, int32_t v) {
    ++gFetches;
    return gOriginalFetch(d, u, v);
}

// Bilinear at a texel centre (U = 10.5 x 16, V = 3.5 x 16) reads one texel per pixel, as
// nearest does; a quarter texel off reads four.
TEST(RasterTexturedTriangles, BilinearAtTexelCentresReadsOneTexel) {
    struct Case {
        uint8_t linear;
        uint16_t u;
        int perPixel;
    } cases[] = {{0, 168, 1}, {1, 168, 1}, {1, 164, 4}};
    int nearest = 0;
    for (const Case& c : cases) {
        Scene s(0x0A);
        s.r.state.linearFilter = c.linear;
        for (GsVertex& v : s.r.vertices) {
            v.u = c.u;
            v.v = 56;
        }
        s.triangle(0, 0, 20, 0, 0, 20);
        s.draw(7);  // prepares the setup for key 7
        gOriginalFetch = s.setup->fetchTexel;
        s.setup->fetchTexel = countingFetch;
        gFetches = 0;
        s.draw(7);  // the same key: the counting reader stays
        if (nearest == 0) nearest = gFetches;
        EXPECT_GT(nearest, 100);
        EXPECT_EQ(gFetches, nearest * c.perPixel) << "linear " << int(c.linear) << " u " << c.u;
    }
}

// U = 0x1008 is texel 256.5: column 256, which REPEAT on a 256-texel texture maps to 0 and
// CLAMP to 255.
TEST(RasterTexturedTriangles, UvCoordinatesAreNotScaledByTheTextureSize) {
    struct Case {
        uint8_t wms;
        uint32_t expected;
    } cases[] = {{0, 0xFF0000AAu}, {1, 0xFF00BB00u}};
    for (const Case& c : cases) {
        Scene s;
        s.texel(0, 0, 0xFF0000AAu);
        s.texel(255, 0, 0xFF00BB00u);
        s.r.state.context.clamp = c.wms;
        for (GsVertex& v : s.r.vertices) {
            v.u = 0x1008;
            v.v = 8;
        }
        s.triangle(0, 0, 20, 0, 0, 20);
        s.draw();
        EXPECT_EQ(s.pixel(3, 3), c.expected) << "wms " << int(c.wms);
    }
}

// A setup drawing one key after another makes each key's choices of loop anew: after a key whose
// state took the repeat-only loop (bilinear, U repeated) or the MODULATE loop, the next key's
// clamped U (texel 256.5 is column 255, not 0) or DECAL shows in its pixels.
TEST(RasterTexturedTriangles, EachKeyChoosesItsOwnLoop) {
    struct Case {
        const char* name;
        uint8_t firstWms, firstTfx;
        uint32_t firstPixel;
    } cases[] = {{"after repeat", 0, 1, 0xFF0000AAu}, {"after MODULATE", 1, 0, 0x00000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.texel(0, 0, 0xFF0000AAu);
        s.texel(255, 0, 0xFF00BB00u);
        s.r.state.linearFilter = 1;
        for (GsVertex& v : s.r.vertices) {
            v.u = 0x1008;  // 256.5 and 0.5: bilinear at a texel centre reads one texel
            v.v = 8;
        }
        s.triangle(0, 0, 20, 0, 0, 20);
        s.r.state.context.clamp = c.firstWms;
        s.r.state.context.tex0.tfx = c.firstTfx;
        s.draw(1);
        EXPECT_EQ(s.pixel(3, 3), c.firstPixel);
        s.r.state.context.clamp = 1;  // CLAMP
        s.r.state.context.tex0.tfx = 1;  // DECAL
        s.draw(2);
        EXPECT_EQ(s.pixel(3, 3), 0xFF00BB00u);
    }
}

}  // namespace
