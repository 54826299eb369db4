// The lane forms of the fast triangle loops against the scalar forms the reference loops keep:
// the 16-bit blend for every A, B, C, D choice, the texture functions over every channel pair,
// the alpha test for every mode and reference, the PSMCT32 and PSMCT16 swizzles against their
// tables, the UV taps and the bilinear blend, four pixels a register and eight (AVX2).
// The AVX2 lane loops pass 256-bit registers only between functions inlined into them; GCC's
// note about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "gs/local_memory.h"
#include "gs/raster/lanes.h"
#include "gs/raster_core.h"
#include "tests/support/blend_choice.h"

#if defined(__SSE2__)
namespace {

using namespace gs_raster;

// Unaligned load and store, so plain uint32_t arrays will do. Element p of the array is lane p of
// the register, which lets the checks below index pixels by p.
__m128i four(const uint32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
void unpack(__m128i r, uint32_t* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r); }

TEST(RasterFourLanes, BlendOnSixteenBitLanesEqualsTheScalarBlendForEveryChoice) {
    // A fixed seed makes a failing input come back on each run.
    std::mt19937 rng(33);
    const uint32_t edges[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F00FF01u, 0x01FF00FEu, 0x00FF00FFu};
    for (int choice = 0; choice < 256; ++choice) {
        ShadeContext c = blendChoiceContext(choice);
        for (int i = 0; i < 300; ++i) {
            // The first 36 rounds are fixed edge cases and the rest are random. The constant must
            // be in the context before the Blender is built from it, so both blenders are rebuilt
            // every round.
            c.blendFix = static_cast<uint8_t>(i < 36 ? (i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128) : rng());
            const Blender scalar(c);
            const lanes::Blend blend(scalar);
            uint32_t cs[4], cd[4], out[4];
            for (int p = 0; p < 4; ++p) {
                // i picks the source edge and i / 6 the destination edge, so over the 36 rounds
                // each lane meets all 36 edge pairs. For i = 8, lane 0 takes source edge 2 and
                // destination edge 1, with a fixed value of 128. Adding p gives the four lanes
                // different pixels, which exposes lanes that get mixed up.
                cs[p] = i < 36 ? edges[(i + p) % 6] : static_cast<uint32_t>(rng());
                cd[p] = i < 36 ? edges[(i / 6 + p) % 6] : static_cast<uint32_t>(rng());
            }
            // At 16 bits a channel a 128-bit register holds only two pixels, so each input widens
            // into two registers. narrow packs the two results back into four 32-bit pixels in the
            // original order.
            __m128i s01, s23, d01, d23;
            lanes::widen(four(cs), s01, s23);
            lanes::widen(four(cd), d01, d23);
            unpack(lanes::narrow(blend(s01, d01), blend(s23, d23)), out);
            // Only the low 24 bits are compared, since the scalar blend returns colour without
            // alpha. It takes the source alpha as a separate argument, while the lane form finds
            // it in its own source register.
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ(out[p] & 0xFFFFFFu, scalar.scalar(cs[p], cd[p], cs[p] >> 24))
                    << choice << " " << std::hex << cs[p] << " " << cd[p] << " fix " << int(c.blendFix);
        }
    }
}

TEST(RasterFourLanes, TextureFunctionsOnLanesEqualTheScalarOnesForEveryChannelPair) {
    for (uint8_t tfx = 0; tfx < 5; ++tfx)
        for (uint8_t tcc = 0; tcc < 2; ++tcc) {
            const lanes::TextureFunction f(tfx, tcc);
            // All pairs of whole 32-bit colours would be far too many, so t and v run over every
            // pair of byte values and each channel gets its own reordering of them.
            for (uint32_t t = 0; t < 256; ++t)
                for (uint32_t v = 0; v < 256; v += 4) {
                    uint32_t cv[4], ct[4], out[4];
                    for (int p = 0; p < 4; ++p) {
                        const uint32_t w = v + p;
                        // Each channel is a one-to-one map of t or w onto 0 to 255: a complement,
                        // an exclusive or, or a product with an odd number modulo 256. So every
                        // channel still meets all 65536 pairs. For t = 1 the texel's bytes are 1,
                        // 254, 0x5B and 7, from the lowest up.
                        ct[p] = t | (255 - t) << 8 | (t ^ 0x5A) << 16 | ((t * 7) & 255) << 24;
                        cv[p] = w | (255 - w) << 8 | ((w * 3) & 255) << 16 | (w ^ t) << 24;
                    }
                    __m128i v01, v23, t01, t23;
                    lanes::widen(four(cv), v01, v23);
                    lanes::widen(four(ct), t01, t23);
                    unpack(lanes::narrow(f(v01, t01), f(v23, t23)), out);
                    for (int p = 0; p < 4; ++p)
                        ASSERT_EQ(out[p], textureFunction<false>(tfx, tcc, cv[p], ct[p]))
                            << int(tfx) << " " << int(tcc) << " " << std::hex << cv[p] << " " << ct[p];
                }
        }
}

TEST(RasterFourLanes, AlphaTestOnLanesEqualsTheScalarTestForEveryModeAndReference) {
    for (uint64_t mode = 0; mode < 8; ++mode)
        for (uint64_t ref = 0; ref < 256; ++ref) {
            // Bit 0 turns the test on, bits 1 to 3 hold the mode and bits 4 to 11 the reference.
            // Mode 5 with reference 0x80 gives 0x380B, bits 12 and 13 being set throughout.
            const uint64_t test = 1 | mode << 1 | ref << 4 | uint64_t{3} << 12;
            const lanes::AlphaTest lanesTest(test);
            for (uint32_t a = 0; a < 256; a += 4) {
                const uint32_t as[4] = {a, a + 1, a + 2, a + 3};
                // The lane test answers with a mask per pixel. movemask gathers the top bit of
                // each 32-bit lane, so bit p of passes belongs to alpha a + p.
                const int passes = _mm_movemask_ps(_mm_castsi128_ps(lanesTest(four(as))));
                for (int p = 0; p < 4; ++p)
                    ASSERT_EQ((passes >> p) & 1, gs_detail::alphaTestPasses(test, as[p]) ? 1 : 0)
                        << mode << " " << ref << " " << as[p];
            }
        }
}

// The split swizzles against their tables: every section, every texel of a page.
template <class Layout, uint32_t N>
void expectSwizzleSplits(const uint16_t (*table)[N]) {
    // The tables are row-major, with texel (x, y) at y * pw + x. The rule checked is that an entry
    // equals the section's first entry plus a part from x alone plus a part from y alone. The lane
    // loops can step through a page without the table only while that sum holds. Four columns go
    // at once, so pw must be a multiple of four.
    constexpr uint32_t pw = 1u << Layout::widthLog2, ph = 1u << Layout::heightLog2;
    using Swizzle = lanes::SwizzleLanes<Layout>;
    for (uint32_t section = 0; section < 32; ++section)
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; x += 4) {
                const uint32_t xs[4] = {x, x + 1, x + 2, x + 3}, ys[4] = {y, y, y, y};
                uint32_t column[4], row[4];
                unpack(Swizzle::column(four(xs)), column);
                unpack(Swizzle::row(four(ys)), row);
                for (int p = 0; p < 4; ++p)
                    ASSERT_EQ(column[p] + row[p] + table[section][0], table[section][y * pw + xs[p]])
                        << section << " " << xs[p] << "," << y;
            }
}
TEST(RasterFourLanes, Ct32AndCt16SwizzlesSplitIntoColumnAndRowParts) {
    // The tables must be filled before either comparison reads them.
    buildGsSwizzleTables();
    // A failed ASSERT inside the helper leaves only the helper, so the second layout is still
    // checked after a mismatch in the first.
    expectSwizzleSplits<Ct32Layout>(gsSwizzle32);
    expectSwizzleSplits<Ct16Layout>(gsSwizzle16);
}

TEST(RasterFourLanes, UvTapsEqualTheScalarTapsForEveryUvCoordinate) {
    for (uint32_t q = 0; q < 65536; q += 4) {
        alignas(16) float c[4];
        // q counts sixteenths of a texel, so the coordinates run from 0 to 4095.9375. A float
        // holds each of them exactly, because q fits in 16 bits and the factor is a power of two.
        // None is negative, as tapsNonNegative requires by its name; signed coordinates go through
        // lanes::taps in the eight-pixel test.
        for (int p = 0; p < 4; ++p) c[p] = static_cast<float>(q + p) * 0.0625f;
        __m128i lower, weight;
        lanes::tapsNonNegative(_mm_load_ps(c), lower, weight);
        uint32_t l[4], w[4];
        unpack(lower, l);
        unpack(weight, w);
        for (int p = 0; p < 4; ++p) {
            const gs_detail::Tap t = gs_detail::bilinearTap(c[p]);
            ASSERT_EQ(static_cast<int32_t>(l[p]), t.lower) << c[p];
            ASSERT_EQ(static_cast<int32_t>(w[p]), t.weight) << c[p];
        }
    }
}

TEST(RasterFourLanes, FourPixelBilinearBlendEqualsTheScalarBlend) {
    std::mt19937 rng(34);
    // Ordinary weights run from 0 to 256 inclusive, hence the modulo 257 below. INT_MIN is what
    // the x86 float-to-integer conversion yields for NaN or a value out of range, and the lane
    // blend must treat it as the scalar one does.
    const int32_t weights[] = {0, 1, 128, 255, 256, INT_MIN};
    for (int n = 0; n < 20000; ++n) {
        // The first index is the tap and the second the pixel, so t[k] loads directly as one
        // register of tap k for all four pixels.
        uint32_t t[4][4], wu[4], wv[4], out[4];
        for (auto& tap : t)
            for (uint32_t& texel : tap) texel = n < 100 ? (rng() & 1 ? 0xFFFFFFFFu : 0) : static_cast<uint32_t>(rng());
        for (int p = 0; p < 4; ++p) {
            wu[p] = static_cast<uint32_t>(n % 3 == 0 ? weights[rng() % 6] : static_cast<int32_t>(rng() % 257));
            wv[p] = static_cast<uint32_t>(n % 5 == 0 ? weights[rng() % 6] : static_cast<int32_t>(rng() % 257));
        }
        unpack(lanes::bilinear(four(t[0]), four(t[1]), four(t[2]), four(t[3]), four(wu), four(wv)), out);
        for (int p = 0; p < 4; ++p)
            ASSERT_EQ(out[p], gs_detail::bilinearBlend(t[0][p], t[1][p], t[2][p], t[3][p], static_cast<int32_t>(wu[p]),
                                                       static_cast<int32_t>(wv[p])))
                << n << " " << p;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // register types as template arguments
#pragma GCC diagnostic ignored "-Wpsabi"
// The target attribute allows AVX2 intrinsics in a build whose baseline lacks them. Callers need
// the same target, and must run only after the processor has been checked.
[[gnu::target("avx2")]] __m256i eight(const uint32_t* v) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)); }
[[gnu::target("avx2")]] void out8(__m256i r, uint32_t* o) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), r); }

// The 256-bit forms (eight pixels, the AVX2 lane loops) against the scalar forms: the PSMCT32
// swizzle parts (by byte shuffles) against the 128-bit ones over every 15-bit coordinate; blend,
// texture functions, alpha test, taps and the bilinear blend (also with byte-pair UV weights) over
// random inputs with their edges.
[[gnu::target("avx2")]] void expectEightPixelFormsEqualTheScalarForms() {
    using Swizzle = lanes::SwizzleLanes<Ct32Layout>;
    for (uint32_t x = 0; x < 0x8000; x += 8) {
        uint32_t xs[8], column[8], row[8], column4[4], row4[4];
        for (int p = 0; p < 8; ++p) xs[p] = x + static_cast<uint32_t>(p);
        out8(Swizzle::column(eight(xs)), column);
        out8(Swizzle::row(eight(xs)), row);
        // The same call on a 128-bit register picks the narrow form. Each half covers four of the
        // eight coordinates: for x = 8, half 1 compares lanes 4 to 7 with the narrow result for 12
        // to 15.
        for (int half = 0; half < 2; ++half) {
            unpack(Swizzle::column(four(xs + 4 * half)), column4);
            unpack(Swizzle::row(four(xs + 4 * half)), row4);
            for (int p = 0; p < 4; ++p) {
                ASSERT_EQ(column[4 * half + p], column4[p]) << xs[4 * half + p];
                ASSERT_EQ(row[4 * half + p], row4[p]) << xs[4 * half + p];
            }
        }
    }
    std::mt19937 rng(35);
    const uint32_t edges[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F00FF01u};
    const int32_t weights[] = {0, 1, 128, 255, 256, INT_MIN};
    for (int n = 0; n < 20000; ++n) {
        uint32_t a[8], b[8], t[4][8], wu[8], wv[8], as[8], out[8];
        // _mm256_load_ps below faults on an address that is not 32-byte aligned.
        alignas(32) float c[8];
        for (int p = 0; p < 8; ++p) {
            // The 16 edge pairs pass through each lane in 16 rounds, so 64 rounds repeat them four
            // times, each time under a newly drawn blend choice.
            a[p] = n < 64 ? edges[(n + p) % 4] : static_cast<uint32_t>(rng());
            b[p] = n < 64 ? edges[(n / 4 + p) % 4] : static_cast<uint32_t>(rng());
            for (auto& tap : t) tap[p] = static_cast<uint32_t>(rng());
            wu[p] = static_cast<uint32_t>(n % 3 == 0 ? weights[rng() % 6] : static_cast<int32_t>(rng() % 257));
            wv[p] = static_cast<uint32_t>(n % 5 == 0 ? weights[rng() % 6] : static_cast<int32_t>(rng() % 257));
            as[p] = rng() & 0xFF;
            // Odd rounds give coordinates from zero up and even rounds the negated ones, so taps
            // is checked on both sides of zero.
            c[p] = static_cast<float>(rng() % 65536) * 0.0625f * (n % 2 ? 1.0f : -1.0f);
        }
        ShadeContext sc;
        // Each selector is drawn from 0 to 3. With 256 combinations over 20000 rounds, each comes
        // up about 78 times on average.
        sc.blendA = rng() % 4;
        sc.blendB = rng() % 4;
        sc.blendC = rng() % 4;
        sc.blendD = rng() % 4;
        sc.blendFix = static_cast<uint8_t>(rng());
        const Blender scalar(sc);
        const lanes::Blend<__m256i> blend(scalar);
        __m256i s01, s23, d01, d23;
        lanes::widen(eight(a), s01, s23);
        lanes::widen(eight(b), d01, d23);
        out8(lanes::narrow(blend(s01, d01), blend(s23, d23)), out);
        for (int p = 0; p < 8; ++p) ASSERT_EQ(out[p] & 0xFFFFFFu, scalar.scalar(a[p], b[p], a[p] >> 24)) << n << " " << p;
        // All ten pairs of function and tcc come round every ten rounds; n = 7 gives tfx 2 and tcc
        // 1. The widened registers from the blend are used again, with a now as the vertex colour
        // and b as the texel.
        const uint8_t tfx = static_cast<uint8_t>(n % 5), tcc = static_cast<uint8_t>((n / 5) % 2);
        const lanes::TextureFunction f(tfx, tcc);
        out8(lanes::narrow(f(s01, d01), f(s23, d23)), out);
        for (int p = 0; p < 8; ++p) ASSERT_EQ(out[p], textureFunction<false>(tfx, tcc, a[p], b[p])) << n << " " << p;
        out8(lanes::bilinear(eight(t[0]), eight(t[1]), eight(t[2]), eight(t[3]), eight(wu), eight(wv)), out);
        for (int p = 0; p < 8; ++p)
            ASSERT_EQ(out[p], gs_detail::bilinearBlend(t[0][p], t[1][p], t[2][p], t[3][p], static_cast<int32_t>(wu[p]),
                                                       static_cast<int32_t>(wv[p])))
                << n << " " << p;
        // UV sixteenths (every fraction, and both ends) through the byte-pair weights.
        uint32_t su[8], sv[8];
        for (int p = 0; p < 8; ++p) {
            // In the first 16 rounds U starts at 0 or at 65535, by the parity of n. V starts at 8
            // + n, so rounds 0 and 8 together cover 8 to 23, which is every fraction of a
            // sixteenth.
            su[p] = n < 16 ? (n & 1 ? 65535u : 0u) + static_cast<uint32_t>(p) : rng() % 65536;
            sv[p] = n < 16 ? static_cast<uint32_t>(8 + n + p) : rng() % 65536;
        }
        // uvTapPairs packs its weights as byte pairs that have no scalar counterpart, so they are
        // checked through the blend they produce. uvTaps works on the same coordinates and
        // supplies the plain 32-bit weights the scalar blend needs.
        __m256i lu, pu, lv, pv, lo, hi, lu4, wu4, lv4, wv4;
        lanes::uvTapPairs(eight(su), lu, pu);
        lanes::uvTapPairs(eight(sv), lv, pv);
        lanes::bilinearByteWeights(eight(t[0]), eight(t[1]), eight(t[2]), eight(t[3]), pu, pv, lo, hi);
        out8(lanes::narrow(lo, hi), out);
        lanes::uvTaps(eight(su), lu4, wu4);
        lanes::uvTaps(eight(sv), lv4, wv4);
        uint32_t lowerU[8], lowerU4[8], weightU[8], weightV[8];
        out8(lu, lowerU);
        out8(lu4, lowerU4);
        out8(wu4, weightU);
        out8(wv4, weightV);
        for (int p = 0; p < 8; ++p) {
            ASSERT_EQ(lowerU[p], lowerU4[p]) << su[p];
            ASSERT_EQ(out[p], gs_detail::bilinearBlend(t[0][p], t[1][p], t[2][p], t[3][p], static_cast<int32_t>(weightU[p]),
                                                       static_cast<int32_t>(weightV[p])))
                << n << " " << su[p] << " " << sv[p];
        }
        // The blend across alone where every V weight is 0, down alone where every U weight is 0.
        lanes::acrossByteWeights(eight(t[0]), eight(t[1]), pu, lo, hi);
        // lo and hi are overwritten by each blend, so every result is stored before the next call.
        // The across form never receives t[2] or t[3], so it can match only if the scalar blend
        // ignores them at a V weight of 0.
        out8(lanes::narrow(lo, hi), out);
        for (int p = 0; p < 8; ++p)
            ASSERT_EQ(out[p], gs_detail::bilinearBlend(t[0][p], t[1][p], t[2][p], t[3][p], static_cast<int32_t>(weightU[p]), 0))
                << n << " " << su[p];
        // The same check along the other axis: t[0] and t[2] are the vertical pair, and t[1] and
        // t[3] must drop out at a U weight of 0.
        lanes::downByteWeights(eight(t[0]), eight(t[2]), pv, lo, hi);
        out8(lanes::narrow(lo, hi), out);
        for (int p = 0; p < 8; ++p)
            ASSERT_EQ(out[p], gs_detail::bilinearBlend(t[0][p], t[1][p], t[2][p], t[3][p], 0, static_cast<int32_t>(weightV[p])))
                << n << " " << sv[p];
        const uint64_t test = 1 | uint64_t{rng() % 8} << 1 | uint64_t{rng() % 256} << 4;
        const int passes = _mm256_movemask_ps(_mm256_castsi256_ps(lanes::AlphaTest<__m256i>(test)(eight(as))));
        for (int p = 0; p < 8; ++p) ASSERT_EQ((passes >> p) & 1, gs_detail::alphaTestPasses(test, as[p]) ? 1 : 0) << n;
        __m256i lower, weight;
        lanes::taps(_mm256_load_ps(c), lower, weight);
        uint32_t l[8], w[8];
        out8(lower, l);
        out8(weight, w);
        for (int p = 0; p < 8; ++p) {
            const gs_detail::Tap tap = gs_detail::bilinearTap(c[p]);
            ASSERT_EQ(static_cast<int32_t>(l[p]), tap.lower) << c[p];
            ASSERT_EQ(static_cast<int32_t>(w[p]), tap.weight) << c[p];
        }
    }
}
#pragma GCC diagnostic pop
TEST(RasterFourLanes, EightPixelFormsEqualTheScalarForms) {
    // The check has to come before the call, as an AVX2 instruction on a processor without it
    // would end the whole test program. The 256-bit code sits in its own function so that this
    // body is compiled for the baseline.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    expectEightPixelFormsEqualTheScalarForms();
}

}  // namespace
#endif
