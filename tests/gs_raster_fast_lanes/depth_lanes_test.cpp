// The fast triangle loops that write PSMZ24 depth (fast loops 4 to 7) test and write it on lanes:
// each triangle drawn twice in the same place, so that the second pass meets depths equal to its
// own (GEQUAL passes them, GREATER does not), against the reference loop byte for byte; depths
// up to 2^32 (beyond 2^31 a group takes the one-pixel depth), untextured and bilinear PSMCT32
// textured, with and without blend and alpha test.
// The lane loops pass 256-bit registers only between functions inlined into them; GCC's note
// about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs/cpu_backend.h"
#include "tests/support/raster_drawing.h"

namespace {

using Drawing = gvr_test::RasterDrawing;


TEST(DepthLanes, TrianglesDrawnTwiceOverTheirOwnDepthDrawTheReferencePixels) {
    std::mt19937 rng(5903);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::vector<uint8_t> initial = gvr_test::randomGsMemory(rng);
    Drawing reference(initial), lanes(initial);
    for (int k = 4; k < 8; ++k)
        for (int ztst = 2; ztst < 4; ++ztst)
            for (int n = 0; n < 16; ++n) {
                PrimitiveRecord r;
                DrawState& s = r.state;
                DrawContext& c = s.context;
                s.prim.type = 3;
                s.prim.tme = n % 2;
                s.prim.iip = 1;
                s.prim.fst = 1;
                s.prim.abe = k & 1;
                c.fbw = 2;
                c.scax1 = 127;
                c.scay1 = 63;
                c.zbp = 64;
                c.zpsm = 0x31;
                c.zmsk = 0;
                c.test = ((k & 2) ? 1 | 5 << 1 | 0x40 << 4 | uint64_t{pick(4)} << 12 : 0) | uint64_t(ztst) << 17;
                c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
                c.tex0.tbp0 = 0x1000;
                c.tex0.tbw = 1;
                c.tex0.tw = c.tex0.th = 6;
                c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;
                s.texWidth = s.texHeight = 64;
                s.linearFilter = gsLinearFilter(c.tex1);
                r.vertexCount = 3;
                // Depths of 24 bits, or up to 2^32 (a quarter of the triangles).
                const double depthRange = n % 4 == 3 ? 4294967295.0 : 16777215.0;
                for (GsVertex& v : r.vertices) {
                    v.x = static_cast<float>(pick(128 * 16)) / 16;
                    v.y = static_cast<float>(pick(64 * 16)) / 16;
                    v.z = static_cast<double>(rng()) / 4294967295.0 * depthRange;
                    v.rgba = static_cast<uint32_t>(rng());
                    v.u = static_cast<uint16_t>(pick(64 * 16));
                    v.v = static_cast<uint16_t>(pick(64 * 16));
                }
                for (int pass = 0; pass < 2; ++pass) {
                    reference.draw(r, true);
                    lanes.draw(r, false);
                    ASSERT_TRUE(lanes.memory == reference.memory) << "loop " << k << " ztst " << ztst << " triangle " << n
                                                                  << " pass " << pass;
                }
            }
}

}  // namespace
