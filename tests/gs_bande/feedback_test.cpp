// A primitive that samples the frame it draws. One CPU back end reads its texels through a
// one-page texture cache (the GS's texture page buffer), which reloads a page from memory, the
// primitive's own new pixels included, each time the sampling comes back to it. Pages copied
// before the primitive, as a band-parallel draw would need them, give other pixels: the banded
// back end draws such a primitive whole and in order, and must give the CPU back end's.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "bande_fixtures.h"
#include "gs/banded_backend.h"
#include "gs/cpu_backend.h"

namespace {

TEST(BandedFeedback, ASelfSamplingTriangleDrawsLikeOneCpuBackEndNotLikeAPageCopy) {
    std::mt19937 rng(3);
    std::vector<uint8_t> start(kGsMemoryBytes);
    for (uint8_t& b : start) b = static_cast<uint8_t>(rng());
    Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(8));
    for (Target* t : {&reference, &banded}) std::copy(start.begin(), start.end(), t->memory.begin());

    // Across four 64-pixel pages of a 256-pixel frame, each pixel sampling the one three texels
    // up and to the left, which this triangle drew a few rows before.
    PrimitiveRecord r;
    r.vertexCount = 3;
    DrawState& s = r.state;
    s.prim.type = 3;
    s.prim.tme = s.prim.fst = 1;
    DrawContext& c = s.context;
    c.fbw = 4;
    c.scax1 = c.scay1 = 255;
    c.zmsk = 1;
    c.test = uint64_t{1} << 17;
    c.tex0.tbw = 4;
    c.tex0.tw = c.tex0.th = 8;
    c.tex0.tcc = 1;
    c.tex0.tfx = 1;  // DECAL: the texel as it is
    s.texWidth = s.texHeight = 256;
    const float corners[3][2] = {{10, 10}, {230, 10}, {10, 140}};
    for (int i = 0; i < 3; ++i) {
        GsVertex& v = r.vertices[i];
        v.x = corners[i][0];
        v.y = corners[i][1];
        v.u = static_cast<uint16_t>((corners[i][0] - 3) * 16);
        v.v = static_cast<uint16_t>((corners[i][1] - 3) * 16);
    }
    for (Target* t : {&reference, &banded}) {
        t->backend->texFlush();
        t->backend->drawPrimitive(&r);
    }
    const std::vector<uint8_t> drawn = reference.contents();
    EXPECT_NE(drawn, start);
    EXPECT_EQ(banded.contents(), drawn);

    // The same triangle sampling a copy of its pages taken before it (pages 0 to 19 copied to
    // 200 to 219 keep every texel's address within its page).
    constexpr size_t kPage = 8192, kFramePages = 20;
    Target fromCopy(std::make_unique<GSCpuBackend>());
    std::copy(start.begin(), start.end(), fromCopy.memory.begin());
    std::copy(start.begin(), start.begin() + kFramePages * kPage, fromCopy.memory.begin() + 200 * kPage);
    PrimitiveRecord copied = r;
    copied.state.context.tex0.tbp0 = 200 * 32;
    fromCopy.backend->texFlush();
    fromCopy.backend->drawPrimitive(&copied);
    const std::vector<uint8_t> frozen = fromCopy.contents();
    EXPECT_FALSE(std::equal(frozen.begin(), frozen.begin() + kFramePages * kPage, start.begin()));
    EXPECT_FALSE(std::equal(frozen.begin(), frozen.begin() + kFramePages * kPage, drawn.begin()));
}

}  // namespace
