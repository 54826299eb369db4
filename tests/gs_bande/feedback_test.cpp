// Primitives that sample the buffer they draw into read the feedback copy: the pages they sample,
// copied once per feedback run after everything queued before the run, so that their bands can be
// drawn in parallel. A pass that samples pixels it has not drawn yet (a post-processing pass that
// reads ahead) gives one CPU back end's pixels; one that samples pixels it drew itself sees them
// as they were before its run, on any number of workers.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "bande_fixtures.h"
#include "gs/banded_backend.h"
#include "gs/cpu_backend.h"

namespace {

constexpr size_t kPage = 8192;

std::vector<uint8_t> randomMemory(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(kGsMemoryBytes);
    for (uint8_t& b : m) b = static_cast<uint8_t>(rng());
    return m;
}

// A primitive over a 256-pixel PSMCT32 frame at page 0 that samples that frame (256 x 256, DECAL),
// each vertex at its position moved by (du, dv) texels, rows scaled by scaleV first.
PrimitiveRecord selfSampling(uint8_t type, const float (*corners)[2], float du, float dv, bool bilinear = false,
                             float scaleV = 1.0f) {
    PrimitiveRecord r;
    r.vertexCount = type == 6 ? 2 : 3;
    DrawState& s = r.state;
    s.prim.type = type;
    s.prim.tme = s.prim.fst = 1;
    DrawContext& c = s.context;
    c.fbw = 4;
    c.scax1 = c.scay1 = 255;
    c.zmsk = 1;
    c.test = uint64_t{1} << 17;
    c.tex0.tbw = 4;
    c.tex0.tw = c.tex0.th = 8;
    c.tex0.tcc = 1;
    c.tex0.tfx = 1;
    if (bilinear) c.tex1 = uint64_t{1} << 5 | uint64_t{1} << 6;
    s.texWidth = s.texHeight = 256;
    s.linearFilter = gsLinearFilter(c.tex1);
    for (uint32_t i = 0; i < r.vertexCount; ++i) {
        GsVertex& v = r.vertices[i];
        v.x = corners[i][0];
        v.y = corners[i][1];
        v.u = static_cast<uint16_t>((corners[i][0] + du) * 16);
        v.v = static_cast<uint16_t>((corners[i][1] * scaleV + dv) * 16);
    }
    return r;
}

uint64_t refreshCommands() { return gsBandeStatistics.commandCount[2].load(); }

TEST(BandedFeedback, PassesThatSampleAheadMatchOneCpuBackEndOnOneTwoAndEightWorkers) {
    const float sprite[2][2] = {{0, 0}, {256, 230}};
    const float triangle[3][2] = {{5, 2}, {250, 20}, {30, 200}};
    struct Case {
        const char* name;
        PrimitiveRecord r;
    } cases[] = {
        {"sprite, point sampling", selfSampling(6, sprite, 3, 5)},
        {"sprite, bilinear", selfSampling(6, sprite, 2.5f, 9.5f, true)},
        {"triangle", selfSampling(3, triangle, 7, 4)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> start = randomMemory(11);
        Target reference(std::make_unique<GSCpuBackend>());
        Target one(std::make_unique<GSBande>(1)), two(std::make_unique<GSBande>(2)), eight(std::make_unique<GSBande>(8));
        for (Target* t : {&reference, &one, &two, &eight}) {
            std::copy(start.begin(), start.end(), t->memory.begin());
            t->backend->texFlush();
            t->backend->drawPrimitive(&k.r);
        }
        const std::vector<uint8_t> drawn = reference.contents();
        EXPECT_NE(drawn, start);
        EXPECT_EQ(one.contents(), drawn);
        EXPECT_EQ(two.contents(), drawn);
        EXPECT_EQ(eight.contents(), drawn);
    }
}

// Each pixel samples the one three texels up and to the left, which this triangle drew a few
// rows before: from the feedback copy it is the pixel as it was before the triangle.
TEST(BandedFeedback, APassSamplingWhatItDrewSeesThePagesAsTheyWereBeforeIt) {
    const std::vector<uint8_t> start = randomMemory(3);
    const float corners[3][2] = {{10, 10}, {230, 10}, {10, 140}};
    const PrimitiveRecord r = selfSampling(3, corners, -3, -3);

    // The same triangle sampling a copy of its pages (pages 0 to 19 copied to 200 to 219 keep
    // every texel's address within its page).
    constexpr size_t kFramePages = 20;
    Target fromCopy(std::make_unique<GSCpuBackend>());
    std::copy(start.begin(), start.end(), fromCopy.memory.begin());
    std::copy(start.begin(), start.begin() + kFramePages * kPage, fromCopy.memory.begin() + 200 * kPage);
    PrimitiveRecord copied = r;
    copied.state.context.tex0.tbp0 = 200 * 32;
    fromCopy.backend->texFlush();
    fromCopy.backend->drawPrimitive(&copied);
    const std::vector<uint8_t> frozen = fromCopy.contents();

    for (uint32_t workers : {1u, 2u, 8u}) {
        Target banded(std::make_unique<GSBande>(workers));
        std::copy(start.begin(), start.end(), banded.memory.begin());
        banded.backend->texFlush();
        banded.backend->drawPrimitive(&r);
        const std::vector<uint8_t> got = banded.contents();
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + kFramePages * kPage, frozen.begin())) << workers;
    }
}

// One copy per run: the second pass of a run samples pages the first pass drew as they were
// before the run; a TEXFLUSH starts a new run, which copies them again, now as drawn.
TEST(BandedFeedback, ARunCopiesItsPagesOnceAndATexflushStartsANewRun) {
    const std::vector<uint8_t> start = randomMemory(5);
    // The first pass draws row y of rows 0-99 from row 2y + 1 (its run copies rows 0 to 223);
    // the second draws rows 100-199 from rows 0-99.
    const float top[2][2] = {{0, 0}, {256, 100}}, bottom[2][2] = {{0, 100}, {256, 200}};
    const PrimitiveRecord first = selfSampling(6, top, 0, 0, false, 2.0f), second = selfSampling(6, bottom, 0, -100);

    auto draw = [&](bool flushBetween, uint64_t& refreshes) {
        Target banded(std::make_unique<GSBande>(4));
        std::copy(start.begin(), start.end(), banded.memory.begin());
        const uint64_t before = refreshCommands();
        banded.backend->texFlush();
        banded.backend->drawPrimitive(&first);
        if (flushBetween) banded.backend->texFlush();
        banded.backend->drawPrimitive(&second);
        std::vector<uint8_t> out = banded.contents();
        refreshes = refreshCommands() - before;
        return out;
    };
    uint64_t inOneRun = 0, inTwoRuns = 0;
    const std::vector<uint8_t> oneRun = draw(false, inOneRun), twoRuns = draw(true, inTwoRuns);
    EXPECT_EQ(inOneRun, 1u);
    EXPECT_EQ(inTwoRuns, 2u);

    Target reference(std::make_unique<GSCpuBackend>());
    std::copy(start.begin(), start.end(), reference.memory.begin());
    for (const PrimitiveRecord* p : {&first, &second}) {
        reference.backend->texFlush();
        reference.backend->drawPrimitive(p);
    }
    EXPECT_EQ(twoRuns, reference.contents());
    auto pixel = [](const std::vector<uint8_t>& m, uint32_t x, uint32_t y) {
        return gsReadPixel(0x00)(m.data(), 0, 4, x, y);
    };
    for (uint32_t y : {0u, 37u, 99u})
        for (uint32_t x : {0u, 100u, 255u}) {
            EXPECT_EQ(pixel(oneRun, x, y), pixel(start, x, 2 * y + 1)) << x << "," << y;
            EXPECT_EQ(pixel(oneRun, x, y + 100), pixel(start, x, y)) << x << "," << y;
            EXPECT_EQ(pixel(twoRuns, x, y + 100), pixel(start, x, 2 * y + 1)) << x << "," << y;
        }
}

}  // namespace
