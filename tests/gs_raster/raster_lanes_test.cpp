// The lane and shortcut forms of the fast loops against the exact scalar forms they replace:
// the blend for every A, B, C, D choice, MODULATE over every channel pair, the resolved wrap
// against the general one, and the library-free floor, ceil and truncation bit for bit. The reference
// loops keep the scalar forms, so the differential guard alone could not see a fault here that
// both sides share (the floor and the truncation).
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gs/raster/fragment_ops.h"
#include "gs/raster_core.h"
#include "gs/raster/texture.h"
#include "tests/support/blend_choice.h"

namespace {

using namespace gs_raster;

// Each of the 256 choices, four selections for each of A, B, C and D, gets 400 trials: 25 that
// cross the five edge words as source and destination, then 375 random ones. The seed is fixed, so
// a failing trial comes back on the next run.
TEST(RasterLanes, BlendLanesEqualTheScalarBlendForEveryChoice) {
    std::mt19937 rng(3);
    const uint32_t edges[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F00FF01u, 0x01FF00FEu};
    for (int choice = 0; choice < 256; ++choice) {
        ShadeContext c = blendChoiceContext(choice);
        for (int i = 0; i < 400; ++i) {
            // For i = 7 the trial has FIX 255, source edges[2] = 0x80808080, destination edges[1]
            // = 0xFFFFFFFF and alpha 0xFF. FIX has to be set before the Blender is built from the
            // context, which is why one is built per trial.
            c.blendFix = static_cast<uint8_t>(i < 25 ? (i % 5 == 0 ? 0 : 255) : rng());
            const Blender b(c);
            const uint32_t cs = i < 25 ? edges[i % 5] : static_cast<uint32_t>(rng());
            const uint32_t cd = i < 25 ? edges[i / 5] : static_cast<uint32_t>(rng());
            const uint32_t as = i < 25 ? (i % 2 ? 0xFF : 0x80) : rng() & 0xFF;
            ASSERT_EQ(b(cs, cd, as), b.scalar(cs, cd, as)) << choice << " " << std::hex << cs << " " << cd << " " << as;
        }
    }
}

TEST(RasterLanes, ModulateLanesEqualTheScalarFormForEveryChannelPair) {
    for (uint32_t t = 0; t < 256; ++t)
        for (uint32_t v = 0; v < 256; ++v) {
            // The pair in every channel, its neighbours differing.
            const uint32_t ct = t | (255 - t) << 8 | t << 16 | (t ^ 0x5A) << 24;
            // With t = 0x10 and v = 0x80 the words are ct = 0x4A10EF10 and cv = 0x807F8080.
            // Complement and XOR only reorder the 256 values, so each channel still meets all
            // 65,536 pairs, while differing neighbours expose a carry or a swapped lane.
            const uint32_t cv = v | v << 8 | (255 - v) << 16 | v << 24;
            ASSERT_EQ(modulateLanes(cv, ct), modulateScalar(cv, ct)) << t << " " << v;
            ASSERT_EQ(modulateLanes(ct, cv), modulateScalar(ct, cv)) << t << " " << v;
        }
}

TEST(RasterLanes, ResolvedWrapEqualsTheGeneralWrap) {
    // The last three sizes exceed INT32_MAX, and of those only 0x80000000 is a power of two, so a
    // signed size or a mask used for every size would show.
    const uint32_t sizes[] = {0, 1, 16, 64, 1024, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
    // The bounds include a minimum above its maximum (40, 20) and a pair wider than 16 bits:
    // 0x1FFFF and -1 both narrow to 0xFFFF. The general wrap gets them already narrowed and
    // WrapAxis does not, yet the results must agree.
    const int32_t bounds[][2] = {{0, 0}, {10, 30}, {40, 20}, {15, 64}, {0xFFFF, 0}, {0x1FFFF, -1}};
    const int32_t coordinates[] = {INT_MIN, -65537, -1, 0, 1, 9, 10, 11, 19, 20, 21, 29, 30, 31,
                                   63, 64, 1023, 1024, 65535, 65536, INT_MAX};
    for (uint8_t mode = 0; mode < 8; ++mode)
        for (uint32_t size : sizes)
            for (const auto& b : bounds) {
                // One axis serves every coordinate, so what it resolves up front may depend on
                // mode, size and bounds only.
                const WrapAxis axis(mode, size, b[0], b[1]);
                for (int32_t k : coordinates)
                    ASSERT_EQ(axis(k), gs_detail::wrapCoordinate(mode, k, size, static_cast<uint16_t>(b[0]),
                                                                 static_cast<uint16_t>(b[1])))
                        << int(mode) << " " << size << " " << b[0] << "," << b[1] << " " << k;
            }
}

TEST(RasterLanes, FloorAndTruncationEqualTheLibraryBitForBit) {
    // The large values sit on representation edges: 8388607.5 is the last float with a fraction,
    // 2147483520 the last below 2^31, and -2147483904 the first below INT_MIN.
    std::vector<float> inputs = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.9999999f, -0.9999999f, 1e-45f, -1e-45f,
                                 8388607.5f, -8388607.5f, 8388608.0f, -8388608.0f, 16777217.0f, 2147483520.0f,
                                 2147483648.0f, -2147483648.0f, -2147483904.0f, 3e38f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(9);
    for (int i = 0; i < 200000; ++i) inputs.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    // Random bit patterns land between 1 and 5000 in magnitude only about one time in twenty, so
    // this batch supplies ordinary values with fractions.
    for (int i = 0; i < 200000; ++i) inputs.push_back(std::uniform_real_distribution<float>(-5000.0f, 5000.0f)(rng));
    for (float x : inputs) {
        const float a = gs_detail::floorExact(x), b = std::floor(x);
        if (std::isnan(b)) {
            ASSERT_TRUE(std::isnan(a)) << x;
        } else {
            // Comparing bits keeps -0.0 apart from 0.0, which a float comparison would treat as
            // equal.
            ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << x;
        }
        // A plain cast is undefined for NaN, infinities and values outside int32, so the two
        // helpers are held to each other there.
        ASSERT_EQ(gs_detail::truncToInt(x), gsTruncToInt(x)) << x;
        // The span bounds' floor and ceil to i32.
        ASSERT_EQ(gsFloorToInt(x), gsTruncToInt(std::floor(x))) << x;
        // For -0.5 the floor gives -1 and the ceil gives 0; truncation alone would give 0 for
        // both.
        ASSERT_EQ(gsCeilToInt(x), gsTruncToInt(std::ceil(x))) << x;
    }
}

// Float inputs that reach every branch: signed zeros, halves, the 2^23 edge, the i32 edge,
// infinities, NaN, random bit patterns and random texel-range values.
std::vector<float> awkwardFloats(uint32_t seed) {
    std::vector<float> f = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, 0.9999999f, 1e-45f, -1e-45f, 1e-8f,
                            -1e-8f, 8388608.5f, -8388607.5f, 8388608.0f, 2147483648.0f, -2147483904.0f, 3e38f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) f.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    for (int i = 0; i < 2000; ++i) f.push_back(std::uniform_real_distribution<float>(-70000.0f, 70000.0f)(rng));
    return f;
}

TEST(RasterLanes, TapsOnLanesEqualTheScalarTaps) {
    const std::vector<float> f = awkwardFloats(4);
    for (size_t i = 0; i < f.size(); ++i) {
        // The stride pairs each u with a distant v: i = 0 gives 0.0 with -0.5. The list has 4,021
        // entries, not a multiple of 7, so v also visits every input once; a length divisible by 7
        // would leave most of them out.
        const float u = f[i], v = f[(i * 7 + 3) % f.size()];
        gs_detail::Tap tu, tv;
        gs_detail::bilinearTaps(u, v, tu, tv);
        const gs_detail::Tap su = gs_detail::bilinearTap(u), sv = gs_detail::bilinearTap(v);
        ASSERT_EQ(tu.lower, su.lower) << u;
        ASSERT_EQ(tu.upper, su.upper) << u;
        ASSERT_EQ(tu.weight, su.weight) << u;
        ASSERT_EQ(tv.lower, sv.lower) << v;
        ASSERT_EQ(tv.upper, sv.upper) << v;
        ASSERT_EQ(tv.weight, sv.weight) << v;
    }
}

TEST(RasterLanes, TextureCoordinatesOnLanesEqualTheScalarOnes) {
    const std::vector<float> f = awkwardFloats(5);
    std::mt19937 rng(6);
    for (int n = 0; n < 4000; ++n) {
        GsVertex v[3];
        for (GsVertex& x : v) {
            x.s = f[rng() % f.size()];
            x.t = f[rng() % f.size()];
            // The periods 3, 5 and 7 for awkward q, w0 and w1, with the flag alternating every 2,
            // share no factor, so every mix of awkward and ordinary inputs comes up within 210
            // rounds.
            x.q = n % 3 == 0 ? f[rng() % f.size()] : std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
            x.u = static_cast<uint16_t>(rng());
            x.v = static_cast<uint16_t>(rng());
        }
        const gs_detail::TriangleTexCoords c(v, n & 1, 1u << (rng() % 11), 1u << (rng() % 11));
        const float w0 = n % 5 == 0 ? f[rng() % f.size()] : std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
        const float w1 = n % 7 == 0 ? f[rng() % f.size()] : std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
        float u0, v0, u1, v1;
        c(w0, w1, u0, v0);
        c.lanes(w0, w1, u1, v1);
        // Bit for bit, NaN payloads aside.
        ASSERT_TRUE(std::bit_cast<uint32_t>(u0) == std::bit_cast<uint32_t>(u1) || (std::isnan(u0) && std::isnan(u1)))
            << n << " " << u0 << " " << u1;
        ASSERT_TRUE(std::bit_cast<uint32_t>(v0) == std::bit_cast<uint32_t>(v1) || (std::isnan(v0) && std::isnan(v1)))
            << n << " " << v0 << " " << v1;
    }
}

}  // namespace
