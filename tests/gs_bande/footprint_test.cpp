// A footprint's box and the vertex bounds it hands the queue, against the rule written out with
// the library's floor and ceiling: bounds over the used vertices (std::min / std::max in vertex
// order, so a NaN first vertex stays and a later one is passed over), the offset subtracted,
// NaN taken as 0 and positions clamped to +-1e7 before rounding; the queue's rows from the raw
// Y bounds clamped alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gs/batch_hazards.h"

namespace {

struct Expected {
    float minX, minY, maxX, maxY;
    int32_t x0, y0, x1, y1, rowFloor, rowCeil;
    bool culled;
};

Expected reference(const DrawState& s, const GsVertex* v) {
    const uint8_t type = s.prim.type;
    const int used = type == 6 ? 2 : type == 0 ? 1 : 3;
    Expected e{};
    e.minX = e.maxX = v[0].x;
    e.minY = e.maxY = v[0].y;
    for (int i = 1; i < used; ++i) {
        e.minX = std::min(e.minX, v[i].x);
        e.maxX = std::max(e.maxX, v[i].x);
        e.minY = std::min(e.minY, v[i].y);
        e.maxY = std::max(e.maxY, v[i].y);
    }
    const float ox = static_cast<float>(s.context.ofx >> 4), oy = static_cast<float>(s.context.ofy >> 4);
    auto clamped = [](float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0e7f, 1.0e7f); };
    auto down = [](float value) { return static_cast<int32_t>(std::floor(value)); };
    auto up = [](float value) { return static_cast<int32_t>(std::ceil(value)); };
    const int32_t fx = down(clamped(e.minX - ox)), fy = down(clamped(e.minY - oy));
    const int32_t cx = up(clamped(e.maxX - ox)), cy = up(clamped(e.maxY - oy));
    const DrawContext& c = s.context;
    const int32_t grow = type == 6 ? 0 : 1;
    e.x0 = std::max<int32_t>(c.scax0, fx - grow);
    e.y0 = std::max<int32_t>(c.scay0, fy - grow);
    e.x1 = std::min<int32_t>(c.scax1, type == 6 ? std::max(cx - 1, fx) : cx + 1);
    e.y1 = std::min<int32_t>(c.scay1, type == 6 ? std::max(cy - 1, fy) : cy + 1);
    e.culled = e.x0 > e.x1 || e.y0 > e.y1;
    e.rowFloor = down(std::clamp(e.minY, -1.0e7f, 1.0e7f));
    e.rowCeil = up(std::clamp(e.maxY, -1.0e7f, 1.0e7f));
    return e;
}

bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

TEST(Footprint, BoxAndQueueBoundsFollowTheRoundingRuleAtEveryEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float below = std::nextafter(100.0f, 0.0f), above = std::nextafter(100.0f, 200.0f);
    struct Case {
        const char* name;
        uint8_t type;
        uint16_t ofx, ofy;
        float xy[3][2];
    };
    const Case cases[] = {
        {"whole-pixel sprite", 6, 0, 0, {{10, 20}, {42, 52}, {0, 0}}},
        {"fractional sprite", 6, 0, 0, {{10.25f, 20.75f}, {41.5f, 51.0625f}, {0, 0}}},
        {"sprite under two pixels", 6, 0, 0, {{10.5f, 20.5f}, {10.75f, 20.625f}, {0, 0}}},
        {"mirrored sprite", 6, 0, 0, {{42, 52}, {10, 20}, {0, 0}}},
        {"triangle", 3, 0, 0, {{5.5f, 7.25f}, {60.0f, 7.25f}, {5.5f, 70.75f}}},
        {"point", 0, 0, 0, {{33.5f, 44.5f}, {900, 900}, {-900, -900}}},
        // Just below and above a whole value, then 2048 subtracted: the offset difference
        // rounds to the integer while the raw value floors one lower.
        {"near whole values with an offset", 3, 2048 << 4, 2048 << 4,
         {{2048 + below, 2048 + below}, {2048 + above, 2048 + 100}, {below, above}}},
        {"raw rows just off whole values", 3, 0, 0, {{1, below}, {2, above}, {3, 50}}},
        {"negative positions", 4, 0, 0, {{-10.5f, -3.25f}, {20, -0.5f}, {-0.0f, 12}}},
        {"negative zero", 6, 0, 0, {{-0.0f, -0.0f}, {8, 8}, {0, 0}}},
        {"far outside the integer range", 3, 0, 0, {{-3e9f, 5}, {4e9f, 1e8f}, {0, -2e9f}}},
        {"infinities", 5, 0, 0, {{-inf, 5}, {inf, 6}, {10, inf}}},
        {"NaN first vertex", 3, 0, 0, {{nan, nan}, {10, 20}, {30, 40}}},
        {"NaN later vertex", 3, 0, 0, {{10, 20}, {nan, nan}, {30, 40}}},
        {"NaN in X only", 6, 0, 0, {{nan, 20}, {30, 40}, {0, 0}}},
        {"offset left of the scissor", 6, 1000 << 4, 0, {{100, 10}, {200, 20}, {0, 0}}},
    };
    for (const Case& c : cases) {
        DrawState s;
        s.prim.type = c.type;
        s.context.fbw = 10;
        s.context.scax0 = 0;
        s.context.scax1 = 639;
        s.context.scay0 = 0;
        s.context.scay1 = 447;
        s.context.ofx = c.ofx;
        s.context.ofy = c.ofy;
        s.context.zmsk = 1;
        GsVertex v[3];
        for (int i = 0; i < 3; ++i) v[i].x = c.xy[i][0], v[i].y = c.xy[i][1];
        FootprintSetup setup;
        prepareFootprint(s, setup);
        const PrimitiveFootprint f = computeFootprint(setup, v);
        const Expected e = reference(s, v);
        EXPECT_EQ(f.culled != 0, e.culled) << c.name;
        if (e.culled) continue;
        EXPECT_EQ(f.x0, e.x0) << c.name;
        EXPECT_EQ(f.y0, e.y0) << c.name;
        EXPECT_EQ(f.x1, e.x1) << c.name;
        EXPECT_EQ(f.y1, e.y1) << c.name;
        EXPECT_TRUE(sameFloat(f.minX, e.minX) && sameFloat(f.minY, e.minY) && sameFloat(f.maxX, e.maxX) &&
                    sameFloat(f.maxY, e.maxY))
            << c.name;
        if (std::isnan(e.minY) || std::isnan(e.maxY)) continue;  // the queue gives no rows then
        EXPECT_EQ(f.rowFloor, e.rowFloor) << c.name;
        EXPECT_EQ(f.rowCeil, e.rowCeil) << c.name;
    }
}

}  // namespace
