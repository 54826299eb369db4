// The lane loops' row solver (TriangleRows: per-triangle parts formed once, one division for the
// three edges) against TriangleRow, which the reference loops keep: the same span and the same
// row values, bit for bit, for ordinary, thin, degenerate and non-finite edge slopes.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "gs/raster/triangle.h"

#if defined(__SSE2__)
namespace {

using gs_raster::TriangleRows;
using gs_detail::TriangleRow;

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(RasterRowSpans, RowSolverGivesTriangleRowSpansForEverySlope) {
    std::mt19937 rng(3301);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Slopes that pick every edge kind: zero of both signs (an edge along the row), NaN, the
    // infinities, tiny and ordinary values.
    const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 1e-30f, -1e-30f, 1.0f / 48, -1.0f / 48, 0.5f, -2.0f};
    std::uniform_real_distribution<float> slope(-0.2f, 0.2f), place(-20.0f, 700.0f);
    auto pick = [&](int i, int salt) {
        const int n = static_cast<int>(std::size(specials));
        return (i + salt) % 3 == 0 ? specials[(i / 3 + salt) % n] : slope(rng);
    };
    int spans = 0;
    [[maybe_unused]] int eightRowTriangles = 0;
    for (int i = 0; i < 4000; ++i) {
        TriangleSetup t;
        t.x2 = place(rng);
        t.y2 = place(rng);
        t.dl0dx = pick(i, 0);
        t.dl0dy = pick(i, 1);
        t.dl1dx = pick(i, 2);
        t.dl1dy = pick(i, 4);
        // Bounds of clipped triangles, and now and then bounds below 0 or from 2^23 on (the
        // solver's step-by-step form).
        const int32_t bases[] = {0, -40, (1 << 23) - 30, 1 << 24};
        t.minX = (i % 7 == 0 ? bases[(i / 7) % 4] : 0) + static_cast<int32_t>(rng() % 600);
        t.maxX = t.minX + static_cast<int32_t>(rng() % 80);
        if (i % 7 == 0) t.x2 += static_cast<float>(t.minX);
        t.minY = static_cast<int32_t>(rng() % 400);
        t.maxY = t.minY + static_cast<int32_t>(rng() % 24);
        const TriangleRows rows(t);
        auto check = [&](const TriangleRow& got, int32_t y, const char* form) {
            const TriangleRow want(t, y);
            ASSERT_EQ(got.empty, want.empty) << form << " triangle " << i << " row " << y;
            ASSERT_EQ(bits(got.b0), bits(want.b0)) << form << " triangle " << i << " row " << y;
            ASSERT_EQ(bits(got.b1), bits(want.b1)) << form << " triangle " << i << " row " << y;
            if (want.empty) return;
            ASSERT_EQ(got.x0, want.x0) << form << " triangle " << i << " row " << y;
            ASSERT_EQ(got.x1, want.x1) << form << " triangle " << i << " row " << y;
            ++spans;
        };
        for (int32_t y = t.minY; y <= t.maxY; ++y) {
            check(rows(y), y, "one row");
            if (HasFatalFailure()) return;
        }
#if GVR_RASTER_LANES_AVX2
        // The eight-row form serves the short form alone, on processors with AVX2.
        if (rows.shortForm && __builtin_cpu_supports("avx2")) {
            TriangleRows::Spans eight;
            for (int32_t y = t.minY; y <= t.maxY; ++y) {
                if ((y - t.minY) % 8 == 0) rows.eightRows(y, eight);
                check(eight.row((y - t.minY) % 8), y, "eight rows");
                if (HasFatalFailure()) return;
            }
            ++eightRowTriangles;
        }
#endif
    }
    EXPECT_GT(spans, 3000);  // most rows are not empty: the spans themselves were compared
#if GVR_RASTER_LANES_AVX2
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(eightRowTriangles, 3000);
    }
#endif
}

}  // namespace
#endif
