// The lane form of the textured sprite (a PSMCT32 texture into a PSMCT32 frame, eight frame
// columns a group) against the reference path, byte for byte: a table of sprite shapes (block
// and page crossings, odd widths, one texel to a pixel with and without bilinear weights,
// minified, magnified, mirrored), wrap modes, blend modes with PABE and FBA, depth tests, S/T/Q
// coordinates, whole and in bands of rows. The pixel count is the column-table path's (the lane
// form switched off). Sprites whose texture or tested depth buffer lies on the frame's own pages
// keep the one-pixel order and draw the same pixels.
// The lane loops pass 256-bit registers only between functions inlined into them; GCC's note
// about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "gs/cpu_backend.h"
#include "gs/raster/triangle.h"
#include "tests/support/raster_drawing.h"

namespace {

using Drawing = gvr_test::RasterDrawing;



// How texels map to pixels along x: scale sixteenths of a texel a pixel, the start offset in
// sixteenths past a texel corner.
struct Shape {
    const char* name;
    int scale, offset;
};
const Shape kShapes[] = {
    {"one to one, weights 0", 16, 0},  {"one to one, half texel", 16, 8}, {"one to one, 1/16", 16, 1},
    {"minified x3", 48, 5},            {"magnified x4", 4, 3},            {"mirrored", -16, 8},
    {"nearly one to one", 15, 7},
};

struct Wrap {
    const char* name;
    uint64_t clamp;
};
// CLAMP: wms / wmt 0 REPEAT, 1 CLAMP, 2 REGION_CLAMP (MINU/MAXU bounds), 3 REGION_REPEAT (masks).
const Wrap kWraps[] = {
    {"repeat", 0},
    {"clamp", 1 | 1 << 2},
    {"region clamp", 2 | 2 << 2 | uint64_t{5} << 4 | uint64_t{40} << 14 | uint64_t{3} << 24 | uint64_t{30} << 34},
    {"region repeat", 3 | 3 << 2 | uint64_t{15} << 4 | uint64_t{32} << 14 | uint64_t{7} << 24 | uint64_t{8} << 34},
    {"repeat U, clamp V", 0 | 1 << 2},
};

// A random sprite of the shape and wrap: PSMCT32 texture (16 to 512 texels a side) at page
// 128, PSMCT32 frame (1 to 4 pages wide), Z always or a depth test against a PSMZ24 buffer apart
// from the frame, blend or none with random factors, PABE and FBA.
PrimitiveRecord randomSprite(std::mt19937& rng, const Shape& shape, const Wrap& wrap, bool bilinear) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    PrimitiveRecord r;
    DrawState& s = r.state;
    DrawContext& c = s.context;
    s.prim.type = 6;
    s.prim.tme = 1;
    s.prim.abe = pick(2);
    s.prim.fst = pick(4) != 0;
    c.fbp = pick(3);
    c.fbw = 1 + pick(4);
    c.scax1 = 64 * c.fbw - 1;
    c.scay1 = 100;
    c.zmsk = 1;
    c.zbp = 100;
    c.zpsm = 0x31;
    const uint64_t ztst = pick(3) == 0 ? pick(4) : 1;
    c.test = ztst << 17;
    c.alpha = pick(2) ? (0 | 1 << 2 | 0 << 4 | 1 << 6) : (pick(3) | pick(3) << 2 | pick(3) << 4 | pick(3) << 6 | uint64_t{pick(256)} << 32);
    s.pabe = pick(3) == 0;
    c.fba = pick(3) == 0;
    c.tex0.tbp0 = 0x1000 + pick(32);
    const uint8_t texLog2 = static_cast<uint8_t>(4 + pick(6));
    c.tex0.tbw = static_cast<uint8_t>(std::max(1, (1 << texLog2) / 64));
    c.tex0.tw = c.tex0.th = texLog2;
    c.tex0.tfx = static_cast<uint8_t>(pick(4));
    c.tex0.tcc = pick(2);
    c.clamp = wrap.clamp;
    c.tex1 = bilinear ? uint64_t{1} << 5 | uint64_t{1} << 6 : 0;
    s.texWidth = s.texHeight = 1u << texLog2;
    s.linearFilter = gsLinearFilter(c.tex1);
    // Widths 1 to 9 (odd ones among them) or up to 150 (across blocks and pages), at any x.
    const int width = pick(2) ? 1 + static_cast<int>(pick(9)) : 10 + static_cast<int>(pick(140));
    const int height = 1 + static_cast<int>(pick(20));
    const int x0 = static_cast<int>(pick(64 * c.fbw)) - 4, y0 = static_cast<int>(pick(90));
    const int u0 = static_cast<int>(pick(16u << texLog2)) & ~15, v0 = static_cast<int>(pick(16u << texLog2)) & ~15;
    r.vertexCount = 2;
    for (int i = 0; i < 2; ++i) {
        GsVertex& v = r.vertices[i];
        v.x = static_cast<float>(x0 + i * width);
        v.y = static_cast<float>(y0 + i * height);
        v.z = static_cast<double>(rng() & 0xFFFFFF);
        v.rgba = static_cast<uint32_t>(rng());
        const int u = u0 + shape.offset + i * width * shape.scale, w = v0 + shape.offset + i * height * 16;
        v.u = static_cast<uint16_t>(std::max(0, u));
        v.v = static_cast<uint16_t>(w);
        v.q = 0.5f + static_cast<float>(pick(100)) / 100;
        v.s = static_cast<float>(v.u) / 16 / static_cast<float>(s.texWidth) * v.q;
        v.t = static_cast<float>(v.v) / 16 / static_cast<float>(s.texHeight) * v.q;
    }
    return r;
}

void expectSame(const PrimitiveRecord& r, Drawing& reference, Drawing& lanes, Drawing& columns, Drawing& banded,
                const std::string& what) {
    reference.draw(r, true);
    lanes.draw(r, false);
    banded.draw(r, false, 8);
    gs_raster::gsRasterLanes = false;
    columns.draw(r, false);
    gs_raster::gsRasterLanes = true;
    ASSERT_TRUE(lanes.memory == reference.memory) << what;
    ASSERT_TRUE(banded.memory == reference.memory) << what << " in bands";
    ASSERT_TRUE(columns.memory == reference.memory) << what << " on the column path";
    EXPECT_EQ(lanes.setup->pixelCount, columns.setup->pixelCount) << what;
    EXPECT_EQ(banded.setup->pixelCount, columns.setup->pixelCount) << what;
}

TEST(SpriteLanes, EveryShapeWrapAndStateDrawsTheReferencePixels) {
    if (!gs_raster::gsRasterLanesAvx2) GTEST_SKIP() << "no AVX2 lanes";
    std::mt19937 rng(5901);
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial), columns(initial), banded(initial);
    for (const Shape& shape : kShapes)
        for (const Wrap& wrap : kWraps)
            for (int bilinear = 0; bilinear < 2; ++bilinear)
                for (int n = 0; n < 12; ++n) {
                    const PrimitiveRecord r = randomSprite(rng, shape, wrap, bilinear != 0);
                    expectSame(r, reference, lanes, columns, banded,
                               std::string(shape.name) + ", " + wrap.name + (bilinear ? ", bilinear" : ", nearest") +
                                   ", sprite " + std::to_string(n));
                }
}

// The texture on the frame's own pages (a sprite that copies the frame onto itself a few
// columns over, so that each pixel reads what a pixel before it in its row wrote), or the tested
// 16-bit depth buffer there: texels and depths must be read pixel by pixel between the writes,
// as the one-pixel path does.
TEST(SpriteLanes, SpritesReadingTheirOwnFramePagesDrawTheReferencePixels) {
    if (!gs_raster::gsRasterLanesAvx2) GTEST_SKIP() << "no AVX2 lanes";
    std::mt19937 rng(5902);
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial), columns(initial), banded(initial);
    const int shifts[] = {-1, -3, -7, 2};  // texels this many columns over (after: never read back)
    for (int n = 0; n < 96; ++n) {
        PrimitiveRecord r = randomSprite(rng, kShapes[0], kWraps[0], n % 4 == 1);
        DrawContext& c = r.state.context;
        if (n % 3 == 2) {  // a 16-bit depth buffer on the frame, tested GEQUAL or GREATER
            c.zbp = c.fbp;
            c.zpsm = n % 2 ? 0x32 : 0x3A;
            c.test = uint64_t(2 + (n & 1)) << 17;
        } else {  // the frame as the texture: DECAL, the texel is the pixel
            c.tex0.tbp0 = c.fbp * 32;
            c.tex0.tbw = c.fbw;
            c.tex0.tw = 8;
            c.tex0.th = 7;
            c.tex0.tfx = 1;
            c.clamp = 0;
            r.state.texWidth = 256;
            r.state.texHeight = 128;
            r.state.prim.fst = 1;
            const int shift = shifts[n % 4];
            for (GsVertex& v : r.vertices) {
                v.u = static_cast<uint16_t>(std::max(0.0f, v.x + static_cast<float>(shift)) * 16);
                v.v = static_cast<uint16_t>(v.y * 16);
            }
        }
        expectSame(r, reference, lanes, columns, banded, "sprite " + std::to_string(n));
    }
}

}  // namespace
