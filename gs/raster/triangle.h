// The triangle template: the row walk (per-row span solved from the three edges, the span
// counted first, coverage tested per pixel at its centre), the interpolants (depth in f64,
// flat or Gouraud colour, fog, the texture lanes) and the loops: the reference loop
// (gsShadePixel), the general loop (depth test inline, then gsShadePixelNoDepthTest) and the
// eight fast PSMCT32 loops, numbered k = 2·ATE + ABE + 4·(1 − ZMSK). Instantiated over a texel
// source: none for the untextured triangle, a layout-and-decoder source for the direct-colour
// formats, the draw setup's texel reader for the other formats.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/raster/fragment_ops.h"
#include "gs/raster/lanes.h"
#include "gs/raster/texture.h"

namespace gs_raster {

using gs_detail::TriangleInterpolants;
using gs_detail::TriangleRow;

// Loop kinds: the reference loop, the general loop and the fast loops 0 to 7.
inline constexpr int kTriangleReference = -2, kTriangleGeneral = -1;

// The texel at wrapped (u, v): through the page cache when the sampler has one.
template <class Src>
[[gnu::always_inline]] inline uint32_t triangleTexel(const TextureSampler* s, int32_t u, int32_t v) {
    const uint32_t cu = static_cast<uint32_t>(u), cv = static_cast<uint32_t>(v);
    return s->pageCache != nullptr ? fetchTexel<Src, true>(s, cu, cv) : fetchTexel<Src, false>(s, cu, cv);
}

// The per-pixel stages below are forced inline: the compiler's own limits left the sampling, the
// texture function and the blend as calls inside the span loops.
//
// The texture of a triangle: the coordinates of the pixel (gs_detail::TriangleTexCoords),
// sampled nearest or bilinear through the source and put through the texture function.
template <class Src>
struct TriangleTexture {
    gs_detail::TriangleTexCoords coordinates;
    WrapAxis wrapU, wrapV;
    const TextureSampler* sampler;
    uint8_t bilinear, tfx, tcc;

    // The wraps u and w of the setup's CLAMP fields for U and V (as the triangle's plan keeps them).
    TriangleTexture(const DrawSetup* d, const TextureSampler* s, const GsVertex* v, uint8_t uv, const WrapAxis& u,
                    const WrapAxis& w)
        : coordinates(v, uv, d->texWidth, d->texHeight), wrapU(u), wrapV(w), sampler(s),
          bilinear(d->linearFilter & 1), tfx(d->tfx), tcc(d->tcc),
          wrapOnLanes(wrapU.kind != WrapAxis::kGeneral && wrapV.kind != WrapAxis::kGeneral) {}
    // The wraps of both axes as lanes [U, V, U, V]: AND, OR, lower and upper bound, and all
    // ones where the axis repeats; usable unless an axis keeps the general form. Filled by
    // prepareWrapLanes for the one-pixel loops only (the lane loops wrap on their own lanes).
    alignas(16) int32_t wrapLanes[5][4];
    bool wrapOnLanes;

    void prepareWrapLanes() {
        const WrapAxis* axes[2] = {&wrapU, &wrapV};
        for (int l = 0; l < 4; ++l) {
            const WrapAxis& a = *axes[l & 1];
            wrapLanes[0][l] = static_cast<int32_t>(a.andMask);
            wrapLanes[1][l] = static_cast<int32_t>(a.orMask);
            wrapLanes[2][l] = a.lower;
            wrapLanes[3][l] = a.upper;
            wrapLanes[4][l] = a.kind == WrapAxis::kMask ? -1 : 0;
        }
    }

    // The wrapped footprint of (u, v): left, top, right, bottom and the two weights.
    template <bool Lanes>
    [[gnu::always_inline]] void footprint(float u, float v, int32_t& left, int32_t& top, int32_t& right,
                                          int32_t& bottom, int32_t& wu, int32_t& wv) const {
#if defined(__SSE2__)
        if (Lanes && wrapOnLanes) {
            __m128i lower, weight;
            gs_detail::tapLanes(u, v, lower, weight);
            const __m128i k = _mm_unpacklo_epi64(lower, _mm_add_epi32(lower, _mm_set1_epi32(1)));
            auto at = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(wrapLanes[i])); };
            const __m128i repeated = _mm_or_si128(_mm_and_si128(k, at(0)), at(1));
            const __m128i above = _mm_cmpgt_epi32(k, at(2));  // k <= lower gives lower
            __m128i bounded = _mm_or_si128(_mm_and_si128(above, k), _mm_andnot_si128(above, at(2)));
            const __m128i below = _mm_cmplt_epi32(bounded, at(3));  // at or above upper gives upper
            bounded = _mm_or_si128(_mm_and_si128(below, bounded), _mm_andnot_si128(below, at(3)));
            const __m128i mask = at(4);
            alignas(16) int32_t c[4], w[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(c),
                            _mm_or_si128(_mm_and_si128(mask, repeated), _mm_andnot_si128(mask, bounded)));
            _mm_store_si128(reinterpret_cast<__m128i*>(w), weight);
            left = c[0];
            top = c[1];
            right = c[2];
            bottom = c[3];
            wu = w[0];
            wv = w[1];
            return;
        }
#endif
        Tap tu, tv;
        if constexpr (Lanes) {
            gs_detail::bilinearTaps(u, v, tu, tv);
        } else {
            tu = bilinearTap(u);
            tv = bilinearTap(v);
        }
        left = wrapU(tu.lower);
        top = wrapV(tv.lower);
        right = wrapU(tu.upper);
        bottom = wrapV(tv.upper);
        wu = tu.weight;
        wv = tv.weight;
    }

    template <bool Lanes>
    [[gnu::always_inline]] uint32_t sample(float u, float v) const {
        if (!bilinear) return triangleTexel<Src>(sampler, wrapU(gs_detail::truncToInt(u)), wrapV(gs_detail::truncToInt(v)));
        int32_t left, top, right, bottom, wu, wv;
        footprint<Lanes>(u, v, left, top, right, bottom, wu, wv);
        if constexpr (std::is_same_v<Src, ReaderSource>) {
            const uint32_t t00 = triangleTexel<Src>(sampler, left, top);
            if (wu == 0 && wv == 0) return t00;
            const uint32_t t10 = triangleTexel<Src>(sampler, right, top);
            const uint32_t t01 = triangleTexel<Src>(sampler, left, bottom);
            const uint32_t t11 = triangleTexel<Src>(sampler, right, bottom);
            return bilinearBlend(t00, t10, t01, t11, wu, wv);
        } else {
            const TexelRow rowTop = texelRow<Src>(sampler, static_cast<uint32_t>(top));
            const uint32_t a00 = texelAddress<Src>(rowTop, static_cast<uint32_t>(left));
            if (wu == 0 && wv == 0)
                return sampler->pageCache != nullptr ? readTexel<Src, true>(sampler, a00)
                                                     : readTexel<Src, false>(sampler, a00);
            const TexelRow rowBottom = texelRow<Src>(sampler, static_cast<uint32_t>(bottom));
            const uint32_t a10 = texelAddress<Src>(rowTop, static_cast<uint32_t>(right));
            const uint32_t a01 = texelAddress<Src>(rowBottom, static_cast<uint32_t>(left));
            const uint32_t a11 = texelAddress<Src>(rowBottom, static_cast<uint32_t>(right));
            uint32_t t00, t10, t01, t11;
            if (sampler->pageCache != nullptr) {
                readTexels4<Src>(sampler, a00, a10, a01, a11, t00, t10, t01, t11);
            } else {
                t00 = readTexel<Src, false>(sampler, a00);
                t10 = readTexel<Src, false>(sampler, a10);
                t01 = readTexel<Src, false>(sampler, a01);
                t11 = readTexel<Src, false>(sampler, a11);
            }
            return bilinearBlend(t00, t10, t01, t11, wu, wv);
        }
    }
    // The colour after the texture function for vertex colour cv.
    template <bool Lanes>
    [[gnu::always_inline]] uint32_t shade(float w0, float w1, uint32_t cv) const {
        float u, v;
        if constexpr (Lanes) coordinates.lanes(w0, w1, u, v);
        else coordinates(w0, w1, u, v);
        return textureFunction<Lanes>(tfx, tcc, cv, sample<Lanes>(u, v));
    }
};
template <>
struct TriangleTexture<NoTexture> {
    TriangleTexture(const DrawSetup*, const TextureSampler*, const GsVertex*, uint8_t, const WrapAxis&,
                    const WrapAxis&) {}
    template <bool Lanes>
    uint32_t shade(float, float, uint32_t cv) const {
        return cv;
    }
};

// Everything after the depth test of a fast loop: alpha test (failures go to the pipeline for
// AFAIL), blend, the frame word in place, the PSMZ24 depth in place.
template <int K>
[[gnu::always_inline]] inline void fastTrianglePixel(const ShadeContext& c, const Blender& blender, const RowBases& row,
                                                     uint32_t x, uint32_t z, uint32_t zat, uint32_t cs) {
    constexpr bool alphaTest = (K & 2) != 0, blend = (K & 1) != 0, depthWrite = (K & 4) != 0;
    const uint32_t as = cs >> 24;
    if constexpr (alphaTest) {
        if (!gs_detail::alphaTestPasses(c.test, as)) {
            gsShadePixelNoDepthTest(&c, &row, x, z, cs, 0);
            return;
        }
    }
    const uint32_t at = gsRowWordByte(row.colourRow, row.framePageRow, x);
    uint32_t rgb = cs & 0xFFFFFFu;
    if constexpr (blend) {
        if (!c.pabe || as >= 0x80) rgb = blender(rgb, gsLoad32(c.memory, at), as);
    }
    gsStore32(c.memory, at, rgb | (as | (c.fba ? 0x80u : 0u)) << 24);
    if constexpr (depthWrite) {
        gsStore32(c.memory, zat, (gsLoad32(c.memory, zat) & 0xFF000000u) | (z & 0xFFFFFFu));
    }
}

#if defined(__SSE2__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // register types as template arguments (lanes.h)
#pragma GCC diagnostic ignored "-Wpsabi"
// ---- four pixels at once ----
//
// The fast loops draw a row in groups of four columns (aligned to four): coverage, colour,
// coordinates, taps, wraps, the bilinear blend, the texture function, the alpha test and the
// blend on lanes; depth tests, texel reads and the stores per covered lane. Within a group every
// texel and depth is read before any pixel of the group is written, which the one-pixel order
// would only show where the loop writes a page that it also reads (a texture or depth buffer in
// the frame's pages, or the frame in the depth buffer's): such calls, and calls through a page
// cache (whose refills follow the order of the reads), keep the one-pixel loop.

// Whether the lane loops run their AVX2 form: set at start-up where the processor has it; tests
// switch it off to hold the baseline form to the same pixels.
extern bool gsRasterLanesAvx2;
// Whether the AVX2 lane loops of the PSMCT32 source run in their AVX-512 form (the same eight-pixel
// groups, with AVX-512 F, VL, BW and DQ: 32 vector registers and the EVEX forms of the same
// operations): set at start-up where the processor has them; tests switch it off to hold the AVX2
// form to the same pixels.
extern bool gsRasterLanesAvx512;
// Whether the fast loops may run on lanes at all (tests switch it off to hold the one-pixel form
// of every fast loop to the same pixels).
extern bool gsRasterLanes;
// Clang checks the vector ABI of the shared lane body on its own, before inlining it into the
// AVX2 form, and refuses 256-bit values there; so only GCC builds the AVX2 form.
#if defined(__GNUC__) && !defined(__clang__)
#define GVR_RASTER_LANES_AVX2 1
#else
#define GVR_RASTER_LANES_AVX2 0
#endif

// A cyclic run of pages of local memory (512 pages).
struct PageRun {
    uint32_t first, count;
};
inline bool pagesMeet(PageRun a, PageRun b) {
    if (a.count >= 512 || b.count >= 512) return true;
    return ((b.first - a.first) & 511u) < a.count || ((a.first - b.first) & 511u) < b.count;
}
// TriangleRow for every row of one triangle, with what does not depend on the row formed once:
// the x products of b0 and b1 and the kind of each edge (its solution bounds the span on the
// left, on the right, empties it when the edge runs along the row outside the triangle, or is
// NaN and ignored). The three solutions share one division; the operations and their order are
// TriangleRow's, so the spans are the same.
//
// Where the bounds lie in [0, 2^23) (every clipped triangle) a row takes the short form: the
// left bound is the largest of minX and the left solutions, the right one the smallest of maxX
// and the right solutions (a NaN solution never replaces a bound, in any order, and the sign of
// a zero bound changes neither the comparison nor the rounding), an edge along the row outside
// the triangle empties it (its right bound -1 lies below every left bound), and the bounds are
// rounded without range checks. Other bounds keep TriangleRow's sequence step by step.
struct TriangleRows {
    enum Edge : uint8_t { kIgnored, kLeft, kRight, kAlong };
    const TriangleSetup& t;
    float p0, p1;
    __m128 a;
    __m128 leftLanes, rightLanes;        // all ones on the edges of that kind
    __m128 leftFill, rightFill;          // -inf / +inf on the other lanes, minX / maxX in lane 3
    int alongEdges;                      // bit e: edge e runs along the row
    int leftEdges, rightEdges;           // bit e: edge e bounds the span on that side
    bool shortForm;
    Edge edges[3];  // the long form's

    explicit TriangleRows(const TriangleSetup& s) : t(s) {
        const float tx = 0.5f - s.x2;
        p0 = s.dl0dx * tx;
        p1 = s.dl1dx * tx;
        a = _mm_setr_ps(s.dl0dx, s.dl1dx, -(s.dl0dx + s.dl1dx), 1.0f);
        shortForm = s.minX >= 0 && s.maxX < (1 << 23);
        // The kinds on lanes (lane 3 none): a > 0 left, a < 0 right, a == 0 along, else NaN.
        const __m128 edgeLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), zero = _mm_setzero_ps();
        leftLanes = _mm_and_ps(_mm_cmpgt_ps(a, zero), edgeLanes);
        rightLanes = _mm_and_ps(_mm_cmplt_ps(a, zero), edgeLanes);
        alongEdges = _mm_movemask_ps(_mm_cmpeq_ps(a, zero)) & 7;
        const __m128 lane3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
        leftFill = _mm_or_ps(_mm_andnot_ps(_mm_or_ps(leftLanes, lane3), _mm_set1_ps(-INFINITY)),
                             _mm_and_ps(lane3, _mm_set1_ps(static_cast<float>(s.minX))));
        rightFill = _mm_or_ps(_mm_andnot_ps(_mm_or_ps(rightLanes, lane3), _mm_set1_ps(INFINITY)),
                              _mm_and_ps(lane3, _mm_set1_ps(static_cast<float>(s.maxX))));
        leftEdges = _mm_movemask_ps(leftLanes);
        rightEdges = _mm_movemask_ps(rightLanes);
        if (shortForm) return;
        for (int e = 0; e < 3; ++e)
            edges[e] = (leftEdges >> e) & 1   ? kLeft
                       : (rightEdges >> e) & 1 ? kRight
                       : (alongEdges >> e) & 1 ? kAlong
                                               : kIgnored;
    }
#if GVR_RASTER_LANES_AVX2
    // The short form for the eight rows from y at once, one row to a lane: the same operations
    // on each row as operator(), the bounds of each side folded in edge by edge (max and min are
    // x > y ? x : y, so a NaN solution leaves the bound; the largest of the rest does not depend
    // on their order).
    struct Spans {
        alignas(32) float b0[8], b1[8];
        alignas(32) int32_t x0[8], x1[8];
        int empty = 0;  // bit i: row y + i is empty
        [[gnu::always_inline]] TriangleRow row(int i) const {
            TriangleRow r;
            r.b0 = b0[i];
            r.b1 = b1[i];
            r.x0 = x0[i];
            r.x1 = x1[i];
            r.empty = (empty >> i) & 1;
            return r;
        }
    };
    [[gnu::target("avx2")]] void eightRows(int32_t y, Spans& out) const {
        const __m256 ys = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        const __m256 dy = _mm256_sub_ps(_mm256_add_ps(ys, _mm256_set1_ps(0.5f)), _mm256_set1_ps(t.y2));
        const __m256 b0 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.dl0dy), dy), _mm256_set1_ps(p0));
        const __m256 b1 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.dl1dy), dy), _mm256_set1_ps(p1));
        const __m256 one = _mm256_set1_ps(1.0f), eps = _mm256_set1_ps(gs_detail::kCoverageEpsilon);
        const __m256 b[3] = {b0, b1, _mm256_sub_ps(_mm256_sub_ps(one, b0), b1)};
        alignas(16) float as[4];
        _mm_store_ps(as, a);
        __m256 lo = _mm256_set1_ps(static_cast<float>(t.minX)), hi = _mm256_set1_ps(static_cast<float>(t.maxX));
        __m256 empty = _mm256_setzero_ps();
        for (int e = 0; e < 3; ++e) {
            if ((alongEdges >> e) & 1) empty = _mm256_or_ps(empty, _mm256_cmp_ps(b[e], eps, _CMP_LT_OQ));
            if (((leftEdges | rightEdges) >> e) & 1) {
                const __m256 c = _mm256_div_ps(_mm256_sub_ps(eps, b[e]), _mm256_set1_ps(as[e]));
                if ((leftEdges >> e) & 1) lo = _mm256_max_ps(_mm256_sub_ps(c, one), lo);
                else hi = _mm256_min_ps(_mm256_add_ps(c, one), hi);
            }
        }
        empty = _mm256_or_ps(empty, _mm256_cmp_ps(lo, hi, _CMP_GT_OQ));
        // Rows that are not empty have both bounds in [minX, maxX], within [0, 2^23).
        const __m256i l = _mm256_cvttps_epi32(lo), h = _mm256_cvttps_epi32(hi);
        const __m256i x0 = _mm256_add_epi32(l, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(l), lo, _CMP_GT_OQ)));
        const __m256i x1 = _mm256_min_epi32(
            _mm256_sub_epi32(h, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(h), hi, _CMP_LT_OQ))),
            _mm256_set1_epi32(t.maxX));
        empty = _mm256_or_ps(empty, _mm256_castsi256_ps(_mm256_cmpgt_epi32(x0, x1)));
        _mm256_store_ps(out.b0, b0);
        _mm256_store_ps(out.b1, b1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out.x0), x0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out.x1), x1);
        out.empty = _mm256_movemask_ps(empty);
    }
#endif
    [[gnu::always_inline]] TriangleRow operator()(int32_t y) const {
        TriangleRow r;
        const float dy = (static_cast<float>(y) + 0.5f) - t.y2;
        r.b0 = t.dl0dy * dy + p0;
        r.b1 = t.dl1dy * dy + p1;
        const float b2 = (1.0f - r.b0) - r.b1;
        const __m128 b = _mm_setr_ps(r.b0, r.b1, b2, 0.0f);
        const __m128 eps = _mm_set1_ps(gs_detail::kCoverageEpsilon);
        const __m128 c = _mm_div_ps(_mm_sub_ps(eps, b), a);
        if (shortForm) [[likely]] {
            if (_mm_movemask_ps(_mm_cmplt_ps(b, eps)) & alongEdges) return r;
            // Per lane: the solution of an edge of the kind, else the fill; then across lanes.
            // max(x, y) is x > y ? x : y (min likewise), so a NaN solution leaves the fill.
            const __m128 lows = _mm_or_ps(_mm_and_ps(leftLanes, _mm_sub_ps(c, _mm_set1_ps(1.0f))), leftFill);
            const __m128 highs = _mm_or_ps(_mm_and_ps(rightLanes, _mm_add_ps(c, _mm_set1_ps(1.0f))), rightFill);
            __m128 lo = _mm_max_ps(lows, _mm_shuffle_ps(leftFill, leftFill, 0xFF));
            __m128 hi = _mm_min_ps(highs, _mm_shuffle_ps(rightFill, rightFill, 0xFF));
            lo = _mm_max_ps(lo, _mm_movehl_ps(lo, lo));
            hi = _mm_min_ps(hi, _mm_movehl_ps(hi, hi));
            const float left = _mm_cvtss_f32(_mm_max_ss(lo, _mm_shuffle_ps(lo, lo, 1)));
            const float right = _mm_cvtss_f32(_mm_min_ss(hi, _mm_shuffle_ps(hi, hi, 1)));
            if (left > right) return r;
            // Both lie in [minX, maxX], within [0, 2^23): gsFloorToInt and gsCeilToInt without
            // their range checks.
            const int32_t l = static_cast<int32_t>(left), h = static_cast<int32_t>(right);
            r.x0 = l - (static_cast<float>(l) > left ? 1 : 0);
            r.x1 = h + (static_cast<float>(h) < right ? 1 : 0);
            if (r.x1 > t.maxX) r.x1 = t.maxX;
            r.empty = r.x1 < r.x0;
            return r;
        }
        alignas(16) float lows[4], highs[4], bs[4];
        _mm_store_ps(lows, _mm_sub_ps(c, _mm_set1_ps(1.0f)));
        _mm_store_ps(highs, _mm_add_ps(c, _mm_set1_ps(1.0f)));
        _mm_store_ps(bs, b);
        float left = static_cast<float>(t.minX), right = static_cast<float>(t.maxX);
        for (int e = 0; e < 3; ++e) {
            switch (edges[e]) {
            case kLeft:
                if (lows[e] > left) left = lows[e];
                break;
            case kRight:
                if (highs[e] < right) right = highs[e];
                break;
            case kAlong:
                if (bs[e] < gs_detail::kCoverageEpsilon) right = -1.0f;
                break;
            case kIgnored: break;
            }
        }
        if (left > right) return r;
        r.x0 = gsFloorToInt(left);
        r.x1 = gsCeilToInt(right);
        if (r.x0 < t.minX) r.x0 = t.minX;
        if (r.x1 > t.maxX) r.x1 = t.maxX;
        r.empty = r.x1 < r.x0;
        return r;
    }
};

// The pages a triangle's rows can touch in a PSMCT32/PSMZ24 buffer (or a 16-bit depth buffer,
// whose pages are twice as tall) at page `base` of width `width` pages.
inline PageRun bufferPages(uint32_t base, uint32_t width, const TriangleSetup* t) {
    const uint32_t first = base + (static_cast<uint32_t>(t->minY) >> 6) * width + (static_cast<uint32_t>(t->minX) >> 6);
    const uint32_t last = base + (static_cast<uint32_t>(t->maxY) >> 5) * width + (static_cast<uint32_t>(t->maxX) >> 6);
    return {first, last - first + 1};
}
// The largest coordinate a resolved wrap gives.
inline uint32_t wrapMaximum(const WrapAxis& a) {
    return a.kind == WrapAxis::kMask ? (a.andMask | a.orMask) : static_cast<uint32_t>(a.upper);
}

// The texture of a triangle on lanes: coordinates of a group of pixels (as TriangleTexCoords),
// nearest or bilinear taps wrapped per axis, texel addresses of the layout (the swizzle on lanes
// where it splits into column and row parts, else its table), reads of the covered lanes. I is
// the register (four or eight pixels); Gather: whole groups of PSMCT32 texels are read by one
// AVX2 gather.
// Choices of a lane loop fixed at compile time, or left to the draw (-1): PRIM.FST (1 UV, 0 S, T,
// Q coordinates), PRIM.IIP (1 Gouraud, 0 flat colour) and MODULATE with TEX0.TCC (0 or 1).
// Fixed, the loop keeps only one form of its coordinates, colour and texture function live. The
// AVX2 loops of the PSMCT32 source are instantiated over them (gsCt32LanesAvx2).
// Common: the rows are drawn for the common state (laneStateIsCommon): bilinear filtering, V
// repeated with no OR bits, U repeated over a power of two with no OR bits, the blend (if any) (Cs - Cd) x As +
// Cd without PABE, the depth tested exactly by the loops that write it, the texture's pages
// below the end of local memory.
template <int Fst = -1, int Gouraud = -1, int ModulateTcc = -1, bool Common = false>
struct LaneChoices {
    static constexpr int fst = Fst, gouraud = Gouraud, modulateTcc = ModulateTcc;
    static constexpr bool common = Common;
    using WithCommon = LaneChoices<Fst, Gouraud, ModulateTcc, true>;
};

template <class Src, class I = __m128i, bool Gather = false, class Choices = LaneChoices<>>
struct TextureLanes {
    using W = lanes::LaneWidth<I>;
    using F = typename W::Float;
    static constexpr int N = W::pixels, whole = (1 << N) - 1;
    using Swizzle = lanes::SwizzleOf<Src>;
    static constexpr bool gathers = Gather && Swizzle::split && std::is_same_v<Src, Ct32Source>;
    static constexpr int pageShift = __builtin_ctz(Src::pageUnits);
    // Gathered addresses count words (the gather scales them by 4), the others bytes.
    static constexpr int unitShift = gathers ? 0 : Src::unitShift;
    static constexpr int partPageShift = pageShift - (Src::unitShift - unitShift);
    F da0[3], da1[3], a2[3];
    F width, height;
    bool fst, bilinear;
    const TextureSampler* sampler;
    const uint8_t* memory;
    const uint16_t* rowTable;
    lanes::Wrap<I> wrapU, wrapV;
    I page, stride, rowBase;
    lanes::TextureFunction function;
    // The PSMCT32 column part places the bits of x in increasing order (0, 2, 3, 6, 8, 10, then
    // the page bits), so where U repeats over a power of two with no OR bits, the right tap's
    // part is the left one's plus one within the positions of the mask: set every other bit,
    // add one, keep the mask's positions (`columns`; `notColumns` the rest).
    static constexpr bool increasingColumns = std::is_same_v<Swizzle, lanes::SwizzleLanes<Ct32Layout>>;
    bool columnsIncrement = false;
    I columns, notColumns;
    // Whether groups may read their texels from a window of two texel rows (windowTexels): U
    // repeats over a power of two of 8 to 1,024 with no OR bits, and the texels are gathered.
    bool windowed = false;
    // Where windowed, the column parts of the columns 8k wrapped (the window's lines start at
    // them), for k up to `windowColumnMask` (the wrap's mask over 8): one read per line where
    // forming it on lanes took a dozen operations in each group.
    static constexpr int kWindowColumns = 128;
    int32_t windowColumnMask = 0;
    alignas(32) uint32_t windowColumns[gathers ? kWindowColumns : 1];

    [[gnu::always_inline]] explicit TextureLanes(const TriangleTexture<Src>& t)
        : width(W::allFloat(t.coordinates.width)), height(W::allFloat(t.coordinates.height)),
          fst(t.coordinates.fst), bilinear(t.bilinear != 0), sampler(t.sampler), memory(t.sampler->memory),
          rowTable(t.sampler->rowTable), wrapU(t.wrapU), wrapV(t.wrapV),
          page(W::all32(static_cast<int32_t>(t.sampler->texturePage))),
          stride(W::all32(static_cast<int32_t>(t.sampler->texturePageStride))),
          rowBase(W::all32(static_cast<int32_t>((t.sampler->texturePage << partPageShift) +
                                                (uint32_t{t.sampler->rowTable[0]} << unitShift)))),
          function(t.tfx, t.tcc) {
        if constexpr (increasingColumns) {
            columnsIncrement = incrementsColumns(t.wrapU);
            columns = columnPart(W::all32(static_cast<int32_t>(t.wrapU.andMask)));
            notColumns = lanes::bitAndNot(columns, W::all32(-1));
            windowed = gathers && columnsIncrement && t.wrapU.andMask >= 7 &&
                       t.wrapU.andMask < 8 * kWindowColumns;
            if (windowed) {
                windowColumnMask = static_cast<int32_t>(t.wrapU.andMask >> 3);
                const I eights = lanes::shiftLeft32<3>(lanes::truncate(W::steps()));
                for (int k = 0; k <= windowColumnMask; k += N)
                    W::store(windowColumns + k, columnPart(lanes::add32(W::all32(8 * k), eights)));
            }
        }
        for (int l = 0; l < 3; ++l) {
            da0[l] = W::allFloat(t.coordinates.da0[l]);
            da1[l] = W::allFloat(t.coordinates.da1[l]);
            a2[l] = W::allFloat(t.coordinates.a2[l]);
        }
    }

    // Whether every address of the texture lies below the end of local memory unreduced: the
    // pages up to the last one `usable` counts (the wrapped maxima's pages, and one for the
    // block offset of TBP0).
    static bool withinMemory(const TriangleTexture<Src>& t) {
        const TextureSampler* s = t.sampler;
        const uint32_t maxU = wrapMaximum(t.wrapU), maxV = wrapMaximum(t.wrapV);
        if (maxU > 0x7FFF || maxV > 0x7FFF || s->texturePageStride > 0x7FFF) return false;
        return s->texturePage + (maxU >> Src::widthLog2) + (maxV >> Src::heightLog2) * s->texturePageStride + 2 <=
               kGsMemoryBytes / kGsPageBytes;
    }
    static bool incrementsColumns(const WrapAxis& u) {
        return increasingColumns && u.kind == WrapAxis::kMask && u.orMask == 0 && (u.andMask & (u.andMask + 1)) == 0;
    }
    // The draw state's part of whether the lanes can serve: resolved wraps and coordinates
    // within 15 bits; then `run` holds the pages the lanes can read (lanesUsable keeps them
    // apart from the pages the loop writes, and the page cache out).
    static bool texturePages(const TriangleTexture<Src>& t, PageRun& run) {
        const TextureSampler* s = t.sampler;
        if (!t.wrapOnLanes || s->texturePageStride > 0x7FFF) return false;
        const uint32_t maxU = wrapMaximum(t.wrapU), maxV = wrapMaximum(t.wrapV);
        if (maxU > 0x7FFF || maxV > 0x7FFF) return false;
        run = {s->texturePage, (maxU >> Src::widthLog2) + (maxV >> Src::heightLog2) * s->texturePageStride + 2};
        return true;
    }

    // TriangleTexCoords on lanes: (w1·dA1 + w0·dA0) + A2, then U and V in sixteenths of a texel
    // (their low 16 bits), or S and T times 1/Q (|Q| up to 1e-8, or NaN, counts as 1) times the
    // size.
    [[gnu::always_inline]] I sixteenths(int l, F w0, F w1) const {
        using namespace lanes;
        return bitAnd(truncate(lane(l, w0, w1)), constant<I>(kLow16));
    }
    [[gnu::always_inline]] void perspective(F w0, F w1, F& u, F& v) const {
        using namespace lanes;
        const F q = lane(2, w0, w1), one = W::allFloat(1.0f);
        const F divides = greater(bitAndNot(W::allFloat(-0.0f), q), W::allFloat(1e-8f));
        const F r = bitOr(bitAnd(divides, div(one, q)), bitAndNot(divides, one));
        u = mul(mul(lane(0, w0, w1), r), width);
        v = mul(mul(lane(1, w0, w1), r), height);
    }
    [[gnu::always_inline]] F lane(int l, F w0, F w1) const {
        using namespace lanes;
        return add(add(mul(w1, da1[l]), mul(w0, da0[l])), a2[l]);
    }

    // The column and row parts of texel addresses where the swizzle splits: address = column
    // part + row part, reduced to local memory.
    [[gnu::always_inline]] I columnPart(I x) const {
        using namespace lanes;
        return add32(shiftLeft32<partPageShift>(shiftRight32<Src::widthLog2>(x)),
                     shiftLeft32<unitShift>(Swizzle::column(x)));
    }
    [[gnu::always_inline]] I rowPart(I y) const {
        using namespace lanes;
        const I pages = multiplyAdd16(shiftRight32<Src::heightLog2>(y), stride);
        return add32(add32(shiftLeft32<partPageShift>(pages), rowBase), shiftLeft32<unitShift>(Swizzle::row(y)));
    }
    [[gnu::always_inline]] static I reduced(I a) {
        static_assert(!Swizzle::split || Src::mask == 0x3FFFFC || Src::mask == 0x3FFFFE);
        using namespace lanes;
        return bitAnd(a, constant<I>(gathers ? kAddressWords : Src::mask == 0x3FFFFC ? kAddress32 : kAddress16));
    }
    // The common state keeps every texture page within local memory (laneStateIsCommon).
    [[gnu::always_inline]] static I inMemory(I a) {
        if constexpr (Choices::common) return a;
        else return reduced(a);
    }
    // Addresses through the swizzle table, for the lanes of `mask`.
    [[gnu::always_inline]] void tableAddresses(I x, I y, int mask, uint32_t* out) const {
        using namespace lanes;
        constexpr int32_t pw = 1 << Src::widthLog2, ph = 1 << Src::heightLog2;
        const I pages = add32(add32(page, shiftRight32<Src::widthLog2>(x)),
                              multiplyAdd16(shiftRight32<Src::heightLog2>(y), stride));
        alignas(32) uint32_t base[N], index[N];
        W::store(base, shiftLeft32<pageShift>(pages));
        W::store(index, add32(shiftLeft32<Src::widthLog2>(bitAnd(y, W::all32(ph - 1))), bitAnd(x, W::all32(pw - 1))));
        for (int m = mask; m != 0; m &= m - 1) {
            const int i = __builtin_ctz(m);
            out[i] = base[i] + (uint32_t{rowTable[index[i]]} << Src::unitShift);
        }
    }
    [[gnu::always_inline]] uint32_t texel(uint32_t address) const {
        if constexpr (Swizzle::split) return Src::decode(loadRaw<Src::readBytes>(memory + address), sampler);
        else return readTexel<Src, false>(sampler, address);
    }
    // The texels at the addresses, the lanes of `mask` read.
    [[gnu::always_inline]] I read(const uint32_t* at, int mask) const {
        alignas(32) uint32_t t[N] = {};
        for (int m = mask; m != 0; m &= m - 1) {
            const int i = __builtin_ctz(m);
            t[i] = texel(at[i]);
        }
        return W::load(t);
    }
    // Addresses on lanes lie in local memory in every lane (masked after the wraps), and no
    // page cache is in use: the lanes outside the mask are read too, their texels unused.
    [[gnu::always_inline]] I read(I at) const {
        if constexpr (gathers) {
            return W::gather(memory, at);
        } else {
            alignas(32) uint32_t a[N], t[N];
            W::store(a, at);
            for (int i = 0; i < N; ++i) t[i] = texel(a[i]);
            return W::load(t);
        }
    }

    // The wrapped texel rows of lower V taps lv: lv and lv + 1.
    [[gnu::always_inline]] void rowTaps(I lv, I& top, I& bottom) const {
        using namespace lanes;
        if (Choices::common) {  // no OR bits
            top = bitAnd(lv, wrapV.andMask);
            bottom = bitAnd(add32(lv, constant<I>(kOne)), wrapV.andMask);
        } else {
            wrapV.taps(lv, top, bottom);
        }
    }
    // The four taps of a group from a window of texels (windowed only), for lower taps lu and lv:
    // where the covered lanes share their lower V tap and their lower U taps lie 0 to 14
    // columns past the multiple of 8 at or below lane 0's (base), every tap lies in columns base
    // to base + 15 of the two texel rows. Lane 0 (covered or not: its taps are formed as the
    // others') rather than the first covered lane, so that the window does not wait for the
    // coverage; where the two differ, the lanes past lane 0 still lie in the window unless the
    // texture is drawn more than one texel to a pixel. Wrapped, those are two whole groups of
    // eight columns starting at a multiple of 8 (the width is a power of two of at least 8):
    // each the pairs of one line of a block, read as W::loadPairs reads the frame, and the taps
    // are picked out of them. False (nothing read) where the lanes spread wider. Gathers are
    // slow where the processor's microcode serialises them; these are four plain reads.
    //
    // Groups along a row mostly share the window's rows: the window keeps the row parts of the
    // last V tap (`Window`), as word addresses (the row part is the same in every lane). The
    // texels are read again for each group: four plain reads cost less than the bookkeeping that
    // would keep the previous group's.
    struct Window {
        int32_t v = 0;
        bool rows = false;
        uint32_t topRow = 0, bottomRow = 0;  // the row parts of rows v and v + 1, wrapped
    };
    mutable Window window;
    // The address of the line of a block at word address a, reduced to local memory unless the
    // state keeps the texture within it.
    [[gnu::always_inline]] const uint8_t* windowLine(uint32_t a) const {
        if constexpr (!Choices::common) a &= 0xFFFFFu;
        return memory + 4 * static_cast<size_t>(a);
    }
    // The window's four lines (top row from base, from base + 8, bottom row likewise) and the
    // lanes' columns in it.
    struct WindowLines {
        const uint8_t* line[4];
        I at;
    };
    // `covered`, where given, holds all ones in the lanes of `mask` (eight lanes only): the
    // covered lanes are then tested by one vector test.
    template <bool CoveredLanes = false>
    [[gnu::always_inline]] bool windowLines(I lu, I lv, int mask, WindowLines& out, [[maybe_unused]] I covered = I()) const {
        using namespace lanes;
        const I firstU = W::lane0(lu), firstV = W::lane0(lv);
        const I base = bitAndNot(constant<I>(kBits0To2), firstU);
        out.at = sub32(lu, base);
        // 0 <= at <= 14 as one unsigned comparison.
        const I fourteen = constant<I>(kFourteen);
        const I inside = bitAnd(equal32(maxUnsigned32(out.at, fourteen), fourteen), equal32(lv, firstV));
        if constexpr (CoveredLanes) {
            if (!W::allBits(inside, covered)) return false;
        } else {
            if (mask & ~signs(asFloat(inside))) return false;
        }
        Window& w = window;
        const int32_t v = static_cast<int32_t>(W::template word<0>(firstV));
        if (!w.rows || v != w.v) {
            I top, bottom;
            rowTaps(firstV, top, bottom);
            w.topRow = W::template word<0>(rowPart(top));
            w.bottomRow = W::template word<0>(rowPart(bottom));
            w.v = v;
            w.rows = true;
        }
        // The column parts of base and base + 8, wrapped.
        const int32_t k = static_cast<int32_t>(W::template word<0>(lu)) >> 3;
        const uint32_t c0 = windowColumns[k & windowColumnMask], c1 = windowColumns[(k + 1) & windowColumnMask];
        out.line[0] = windowLine(c0 + w.topRow);
        out.line[1] = windowLine(c1 + w.topRow);
        out.line[2] = windowLine(c0 + w.bottomRow);
        out.line[3] = windowLine(c1 + w.bottomRow);
        return true;
    }
    // Texel 00 always; 10 (and 11) only `across`, 01 (and 11) only `down`.
    [[gnu::always_inline]] static void windowReads(const WindowLines& l, bool across, bool down, I& t00, I& t10,
                                                   I& t01, I& t11) {
        using namespace lanes;
        // The lines unpermuted (pixels 0 1 4 5 2 3 6 7), the columns' indices in that order.
        const I top0 = W::loadBlockPairs(l.line[0]), top1 = W::loadBlockPairs(l.line[1]);
        const I at = shuffleBytes(constant<I>(kWindowOrder), l.at);
        t00 = W::pick(top0, top1, at);
        const I next = shuffleBytes(constant<I>(kWindowOrderNext), l.at);
        if (across) t10 = W::pick(top0, top1, next);
        if (!down) return;
        const I bottom0 = W::loadBlockPairs(l.line[2]), bottom1 = W::loadBlockPairs(l.line[3]);
        t01 = W::pick(bottom0, bottom1, at);
        if (across) t11 = W::pick(bottom0, bottom1, next);
    }
    [[gnu::always_inline]] bool windowTexels(I lu, I lv, int mask, bool across, bool down, I& t00, I& t10, I& t01,
                                             I& t11) const {
        WindowLines l;
        if (!windowLines(lu, lv, mask, l)) return false;
        windowReads(l, across, down, t00, t10, t01, t11);
        return true;
    }
    // The blend of a window's texels, as sample returns it.
    [[gnu::always_inline]] static bool blendWindow(I t00, I t10, I t01, I t11, bool pairs, I wu, I wv, int weighted,
                                                   int across, int down, I& lo, I& hi) {
        using namespace lanes;
        if (weighted == 0) {
            lo = t00;
            return false;
        }
        if (!pairs) lanes::bilinearWide(t00, t10, t01, t11, wu, wv, lo, hi);
        else if (down == 0) lanes::acrossByteWeights(t00, t10, tapPair(wu), lo, hi);
        else if (across == 0) lanes::downByteWeights(t00, t01, tapPair(wv), lo, hi);
        else lanes::bilinearByteWeights(t00, t10, t01, t11, tapPair(wu), tapPair(wv), lo, hi);
        return true;
    }
    // sample in two steps where a group of UV coordinates reads its texels from the window: the
    // taps and the window's lines first (windowTaps; false where the group samples otherwise),
    // the reads and the blend later (windowSample), so that a run of groups can take each step
    // in turn and the reads of one group overlap the taps of the next. The blend a group takes
    // (bit 0: some covered lane blends across, bit 1: down; 0: texel 00 alone) is chosen by one
    // jump: the kinds of successive groups vary with the coordinates' rounding, and one
    // unpredictable jump costs less than the tests of each kind.
    struct WindowTaps {
        WindowLines lines;
        I fu, fv;
        int kind;
    };
    // `covered`: all ones in the lanes of `mask`, zero in the others.
    [[gnu::always_inline]] bool windowTaps(F w0, F w1, int mask, F covered, WindowTaps& out) const {
        using namespace lanes;
        if constexpr (!(gathers && N == 8)) {
            return false;
        } else {
            const bool uv = Choices::fst < 0 ? fst : Choices::fst == 1;
            if (!uv || !windowed || (!Choices::common && !bilinear)) return false;
            I lu, lv;
            uvTapFractions(sixteenths(0, w0, w1), lu, out.fu);
            uvTapFractions(sixteenths(1, w0, w1), lv, out.fv);
            // Some covered lane has a fraction other than 0 (a vector test of the fractions
            // against the covered lanes).
            const I coveredLanes = asInt(covered);
            out.kind = (W::zeroBits(out.fu, coveredLanes) ? 0 : 1) | (W::zeroBits(out.fv, coveredLanes) ? 0 : 2);
            return windowLines<true>(lu, lv, mask, out.lines, coveredLanes);
        }
    }
    [[gnu::always_inline]] static void windowSample(const WindowTaps& w, I& lo, I& hi) {
        using namespace lanes;
        I t00{}, t10{}, t01{}, t11{};
        switch (w.kind) {
        case 0:
            windowReads(w.lines, false, false, t00, t10, t01, t11);
            lanes::widen(t00, lo, hi);
            break;
        case 1:
            windowReads(w.lines, true, false, t00, t10, t01, t11);
            lanes::acrossByteWeights(t00, t10, tapPair(w.fu), lo, hi);
            break;
        case 2:
            windowReads(w.lines, false, true, t00, t10, t01, t11);
            lanes::downByteWeights(t00, t01, tapPair(w.fv), lo, hi);
            break;
        default:
            windowReads(w.lines, true, true, t00, t10, t01, t11);
            lanes::bilinearByteWeights(t00, t10, t01, t11, tapPair(w.fu), tapPair(w.fv), lo, hi);
            break;
        }
    }

    // The texel at unwrapped (u, v), packed.
    [[gnu::always_inline]] I nearest(I u, I v, int mask) const {
        using namespace lanes;
        const I x = wrapU(u), y = wrapV(v);
        if constexpr (Swizzle::split) {
            return read(reduced(add32(columnPart(x), rowPart(y))));
        } else {
            alignas(32) uint32_t a[N];
            tableAddresses(x, y, mask, a);
            return read(a, mask);
        }
    }
    // The sampled texels of the pixels of weights (w0, w1) as 16-bit channels in the order of
    // widen.
    [[gnu::always_inline]] void sampleWide(F w0, F w1, int mask, I& lo, I& hi) const {
        if (!sample(w0, w1, mask, lo, hi)) lanes::widen(lo, lo, hi);
    }
    // Packed texels in lo (false), or 16-bit channels in lo and hi (true).
    [[gnu::always_inline]] bool sample(F w0, F w1, int mask, I& lo, I& hi) const {
        using namespace lanes;
        const bool uv = Choices::fst < 0 ? fst : Choices::fst == 1;
        // With AVX2 and a split swizzle, UV weights go to the blend as byte pairs.
        constexpr bool bytePairs = N == 8 && Swizzle::split;
        bool pairs = false;
        I lu, wu, lv, wv;
        if (uv) {
            // U / 16 and V / 16: the nearest texel is the sixteenths shifted down by 4.
            const I su = sixteenths(0, w0, w1), sv = sixteenths(1, w0, w1);
            if (!Choices::common && !bilinear) {
                lo = nearest(shiftRight32<4>(su), shiftRight32<4>(sv), mask);
                return false;
            }
            if constexpr (bytePairs) {
                // wu and wv hold the fractions f; their pairs are formed where a group blends.
                uvTapFractions(su, lu, wu);
                uvTapFractions(sv, lv, wv);
                pairs = true;
            } else {
                uvTaps(su, lu, wu);
                uvTaps(sv, lv, wv);
            }
        } else {
            F u, v;
            perspective(w0, w1, u, v);
            if (!Choices::common && !bilinear) {
                lo = nearest(truncate(u), truncate(v), mask);
                return false;
            }
            taps(u, lu, wu);
            taps(v, lv, wv);
        }
        I left, right, top, bottom;
        // Where both weights of every covered lane are 0 (each texel centre on a pixel centre,
        // as in a texture drawn one texel to a pixel), the blend gives texel 00 unchanged: the
        // group reads and returns texel 00 alone. A weight (or fraction) of 0 is the weight 0.
        const int weighted = mask & ~signs(asFloat(equal32(bitOr(wu, wv), W::zero())));
        if constexpr (gathers) {
            I t00{}, t10{}, t01{}, t11{};
            // Where the U (or V) weight of every covered lane is 0, the blend across (or down) gives
            // its first texel unchanged: the texels it would blend in are neither picked nor blended.
            const int across = pairs ? mask & ~signs(asFloat(equal32(wu, W::zero()))) : weighted;
            const int down = pairs ? mask & ~signs(asFloat(equal32(wv, W::zero()))) : weighted;
            if (windowed && windowTexels(lu, lv, mask, across != 0, down != 0, t00, t10, t01, t11))
                return blendWindow(t00, t10, t01, t11, pairs, wu, wv, weighted, across, down, lo, hi);
        }
        rowTaps(lv, top, bottom);
        if constexpr (Swizzle::split) {
            // Both weights 0 (texel 00 alone): the blend gives texel 00 unchanged whatever the
            // other three taps read, and every address lies in local memory, so all four are read.
            I cl, cr;
            if (increasingColumns && (Choices::common || columnsIncrement)) {
                cl = columnPart(bitAnd(lu, wrapU.andMask));  // no OR bits
                cr = bitAnd(add32(bitOr(cl, notColumns), constant<I>(kOne)), columns);
            } else {
                wrapU.taps(lu, left, right);
                cl = columnPart(left);
                cr = columnPart(right);
            }
            const I rt = rowPart(top), rb = rowPart(bottom);
            if (weighted == 0) {
                lo = read(inMemory(add32(cl, rt)));
                return false;
            }
            const I a00 = inMemory(add32(cl, rt)), a10 = inMemory(add32(cr, rt));
            const I a01 = inMemory(add32(cl, rb)), a11 = inMemory(add32(cr, rb));
            if constexpr (bytePairs) {
                if (pairs) {
                    lanes::bilinearByteWeights(read(a00), read(a10), read(a01), read(a11), tapPair(wu), tapPair(wv), lo,
                                               hi);
                    return true;
                }
            }
            lanes::bilinearWide(read(a00), read(a10), read(a01), read(a11), wu, wv, lo, hi);
            return true;
        } else {
            wrapU.taps(lu, left, right);
            // Both weights 0: texel 00 alone (the other three taps read it again).
            const I single = equal32(bitOr(wu, wv), W::zero());
            alignas(32) uint32_t a[4][N];
            const int four = mask & ~signs(asFloat(single));
            tableAddresses(left, top, mask, a[0]);
            tableAddresses(right, top, four, a[1]);
            tableAddresses(left, bottom, four, a[2]);
            tableAddresses(right, bottom, four, a[3]);
            for (int m = mask & ~four; m != 0; m &= m - 1) {
                const int i = __builtin_ctz(m);
                a[1][i] = a[2][i] = a[3][i] = a[0][i];
            }
            lanes::bilinearWide(read(a[0], mask), read(a[1], mask), read(a[2], mask), read(a[3], mask), wu, wv, lo, hi);
            return true;
        }
    }
};
template <class I, bool Gather, class Choices>
struct TextureLanes<NoTexture, I, Gather, Choices> {
    [[gnu::always_inline]] explicit TextureLanes(const TriangleTexture<NoTexture>&) {}
};

// Whether a row of the PSMZ32 table keeps every group of eight columns starting at a multiple
// of eight as the PSMCT32 one does: pairs of adjacent words 16 bytes apart (entries e, e + 1,
// e + 4, e + 5, e + 8, e + 9, e + 12, e + 13), so that the depth words of a group are read and
// written as the frame's (W::loadPairs).
inline bool depthRowsInPairs() {
    static const bool pairs = [] {
        static constexpr uint16_t kStep[8] = {0, 1, 4, 5, 8, 9, 12, 13};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; x += 8)
                for (int i = 0; i < 8; ++i)
                    if (gsSwizzleZ32[0][y * 64 + x + i] != gsSwizzleZ32[0][y * 64 + x] + kStep[i]) return false;
        return true;
    }();
    return pairs;
}

// TriangleInterpolants::depth on eight lanes, in two groups of four doubles (the same double
// operations in the same order), where every result lies strictly between -2^31 and 2^31 (there
// the low 32 bits of the 64-bit truncation are the 32-bit truncation): false otherwise, or for a
// NaN.
[[gnu::target("avx2")]] inline int depthLanes4(const TriangleInterpolants& in, __m128 l0, __m128 l1, __m256d& d) {
    d = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(l0), _mm256_set1_pd(in.dz0)),
                                                  _mm256_set1_pd(in.z2)),
                                    _mm256_mul_pd(_mm256_cvtps_pd(l1), _mm256_set1_pd(in.dz1))),
                      _mm256_set1_pd(0.5));
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-2147483648.0), _CMP_GT_OQ),
                                            _mm256_cmp_pd(d, _mm256_set1_pd(2147483648.0), _CMP_LT_OQ)));
}
[[gnu::target("avx2")]] inline bool depthLanes(const TriangleInterpolants& in, __m256 l0, __m256 l1, __m256i& z) {
    __m256d d0, d1;
    const int inside = depthLanes4(in, _mm256_castps256_ps128(l0), _mm256_castps256_ps128(l1), d0) &
                       depthLanes4(in, _mm256_extractf128_ps(l0, 1), _mm256_extractf128_ps(l1, 1), d1);
    if (inside != 0xF) return false;
    z = _mm256_set_m128i(_mm256_cvttpd_epi32(d1), _mm256_cvttpd_epi32(d0));
    return true;
}

// The texture function of the lane loops on the colours cs01 and cs23 with the texels t01 and
// t23 (16-bit channels): MODULATE with TCC fixed by the loop's choices, else the sampler's.
template <int ModulateTcc, class Sampler, class I>
[[gnu::always_inline]] inline void textureFunctionLanes(const Sampler& sampler, I& cs01, I& cs23, I t01, I t23) {
    if constexpr (ModulateTcc >= 0) {
        const I m01 = lanes::TextureFunction::modulate(cs01, t01);
        const I m23 = lanes::TextureFunction::modulate(cs23, t23);
        // TCC 0: the vertex alpha
        cs01 = ModulateTcc == 1 ? m01 : lanes::withAlphaOf(m01, cs01);
        cs23 = ModulateTcc == 1 ? m23 : lanes::withAlphaOf(m23, cs23);
    } else {
        sampler.function.both(cs01, t01, cs23, t23);
    }
}

#if GVR_RASTER_LANES_AVX2
// The frame stage of the loops without alpha test or depth write in the common state, run for
// a run of groups after their colours (the texel reads of a row come before its frame writes:
// the texture and the frame share no page, lanesUsable). Split over two loops, each group's
// chain of dependent operations is shorter and the processor overlaps more groups. Inlined into
// the lane loop (it takes the target of the loop it is inlined into): as a call per row, its
// arguments, frame and the loop's vector registers were stored and loaded again around it.
template <class Sampler>
struct DeferredFrame {
    static constexpr int kGroups = 16;
    // One record per group, its fields at fixed offsets from one address (as separate arrays
    // each field's store formed its own address).
    struct Group {
        typename Sampler::WindowTaps taps;
        // The vertex colours, or where `shaded` the colours after the texture function.
        __m256i lo, hi;
        int32_t x;
        int mask;
        bool shaded;
    };
    Group groups[kGroups];
    int count = 0;
    template <bool Blend, int ModulateTcc>
    [[gnu::always_inline]] inline void draw(const Sampler& sampler, uint8_t* memory, const uint16_t* colourRow,
                                            uint32_t framePageRow, int32_t x1, bool split, __m256i fba,
                                            int32_t& nextSplitX, uint8_t*& nextSplitFrame) {
        using namespace lanes;
        using W = LaneWidth<__m256i>;
        for (int g = 0; g < count; ++g) {
            const Group& e = groups[g];
            __m256i c01 = e.lo, c23 = e.hi;
            if (!e.shaded) {
                __m256i t01, t23;
                Sampler::windowSample(e.taps, t01, t23);
                textureFunctionLanes<ModulateTcc>(sampler, c01, c23, t01, t23);
            }
            const int32_t gx = e.x;
            uint8_t* const frame = split && gx == nextSplitX
                                       ? nextSplitFrame
                                       : memory + gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx));
            uint8_t* upper = frame + 32;
            if (split) {
                upper = gx + 4 <= x1 ? memory + gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx + 4))
                                     : frame;
                nextSplitX = gx + 8;
                nextSplitFrame = upper + 32;
            }
            const __m256i cs = narrow(c01, c23);
            __m256i out = cs;
            const __m256i cd = split ? W::loadBlockPairs(frame, upper) : W::loadBlockPairs(frame);
            if constexpr (Blend) {
                using B = lanes::Blend<__m256i>;
                __m256i d01, d23;
                widen(cd, d01, d23);
                if constexpr (ModulateTcc == 0) {
                    // TCC 0: the source alpha is the vertex alpha, which the record's colours hold
                    // shaded or not: taken from them, its spread and bytes do not wait for the
                    // texels.
                    out = withAlphaByteOf(narrow(B::combine(c01, d01, d01, spreadAlpha(e.lo)),
                                                 B::combine(c23, d23, d23, spreadAlpha(e.hi))),
                                          narrow(e.lo, e.hi));
                } else {
                    out = withAlphaByteOf(narrow(B::over(c01, d01), B::over(c23, d23)), cs);
                }
            }
            out = bitOr(out, fba);
            out = select(W::laneMask(e.mask), out, cd);
            if (!split) W::storeBlockPairs(frame, out);
            else W::storeSplitBlockPairs(frame, upper != frame ? upper : nullptr, out);
        }
        count = 0;
    }
};
#endif

// One fast loop K on lanes of register I.
template <class Src, int K, class I, bool Gather, class Choices = LaneChoices<>>
[[gnu::always_inline]] inline void triangleLanesBody(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                                     const TriangleInterpolants& in, const TriangleTexture<Src>& texture,
                                                     const Blender& blender, bool depthUsed) {
    using namespace lanes;
    using W = LaneWidth<I>;
    using F = typename W::Float;
    constexpr int N = W::pixels, whole = (1 << N) - 1;
    constexpr bool textured = !std::is_same_v<Src, NoTexture>;
    constexpr bool alphaTest = (K & 2) != 0, blend = (K & 1) != 0, depthWrite = (K & 4) != 0;
    const TextureLanes<Src, I, Gather, Choices> sampler(texture);
    const Blend<I> blendLanes(blender);
    const AlphaTest<I> alphaLanes(sc.test);
    uint8_t* const memory = sc.memory;
    const bool pabe = !Choices::common && sc.pabe != 0;
    const bool gouraud = Choices::gouraud < 0 ? in.gouraud : Choices::gouraud == 1;
    const bool testDepth = Choices::common ? depthWrite : depthUsed || sc.ztst == 0;
    const I fba = W::all32(sc.fba ? static_cast<int32_t>(0x80000000u) : 0);
    const F eps = W::allFloat(gs_detail::kCoverageEpsilon), one = W::allFloat(1.0f);
    const F dl0dx = W::allFloat(t->dl0dx), dl1dx = W::allFloat(t->dl1dx);
    const F groupStep = W::allFloat(static_cast<float>(N));
    const I zero = W::zero();
    const I flatPacked = W::all32(static_cast<int32_t>(in.flatColour));
    const I flat = lower8(flatPacked, zero);
    F dc0[4], dc1[4], c2[4];
    for (int c = 0; c < 4; ++c) {
        dc0[c] = W::allFloat(in.dc0[c]);
        dc1[c] = W::allFloat(in.dc1[c]);
        c2[c] = W::allFloat(in.c2[c]);
    }
    // The depth tests and the pipeline of alpha-test failures read the whole row record; the
    // stores only its frame part.
    const bool wholeRow = testDepth || alphaTest;
    // The loops that write PSMZ24 depth test and write it on lanes where the depth table keeps
    // the frame's pairs (the depth pages are apart from the frame's: lanesUsable).
    [[maybe_unused]] bool depthPairs = false;
    [[maybe_unused]] const I signBit = W::all32(static_cast<int32_t>(0x80000000u));
    if constexpr (depthWrite && N == 8) depthPairs = depthRowsInPairs();
    TriangleRows rows(*t);
    RowBases row;
#if GVR_RASTER_LANES_AVX2
    constexpr bool deferFrame = N == 8 && textured && Choices::common && !alphaTest && !depthWrite;
    using Deferred = DeferredFrame<TextureLanes<Src, I, Gather, Choices>>;
    [[maybe_unused]] std::conditional_t<deferFrame, Deferred, char> deferred;
    // With eight lanes the short form solves eight rows at a time.
    [[maybe_unused]] TriangleRows::Spans spans;
    // The deferred frame stage takes the frame's words in the order they lie in a block
    // (loadBlockPairs): the lanes hold their columns in that order from the coverage on, and no
    // word is moved across the halves of a register on the way to the stores.
    F steps;
    if constexpr (deferFrame) steps = W::blockPairSteps();
    else steps = W::steps();
#else
    const F steps = W::steps();
#endif
    for (int32_t y = t->minY; y <= t->maxY; ++y) {
        // The row solver reads its per-triangle values from memory in each row: held in
        // registers across the rows, they were spilled and restored around every row's groups.
        asm("" : "+m"(rows));
        TriangleRow span;
#if GVR_RASTER_LANES_AVX2
        if constexpr (N == 8) {
            if (rows.shortForm) {
                const int i = (y - t->minY) & 7;
                if (i == 0) rows.eightRows(y, spans);
                if ((spans.empty >> i) & 1) continue;
                span = spans.row(i);
            } else {
                span = rows(y);
            }
        } else {
            span = rows(y);
        }
#else
        span = rows(y);
#endif
        if (span.empty) continue;
        d->pixelCount += span.count();
        if (wholeRow) gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        const uint16_t* const colourRow = &gsSwizzle32[0][(y & 31) * 64];
        const uint32_t framePageRow = (static_cast<uint32_t>(y) >> 5) * sc.frameWidth + sc.framePage;
        const F b0 = W::allFloat(span.b0), b1 = W::allFloat(span.b1);
        // The span's ends as floats, for the column tests of the groups (both lie within the
        // scissor's 16-bit bounds: exact in f32, as the columns are).
        const F spanLeft = W::allFloat(static_cast<float>(span.x0)), spanRight = W::allFloat(static_cast<float>(span.x1));
        // Groups start at a multiple of four; with eight columns a group starting at 4 mod 8
        // spans two blocks (`split`).
        const int32_t first = span.x0 & ~3;
        const bool split = N == 8 && (first & 4) != 0;
        // The columns gx + i as floats, stepped by N with the groups (integers below 2^24:
        // exact in f32, as the sum of gx and i is).
        F fx = add(W::allFloat(static_cast<float>(first)), steps);
        [[maybe_unused]] int32_t nextSplitX = first - 1;
        [[maybe_unused]] uint8_t* nextSplitFrame = nullptr;
        for (int32_t gx = first; gx <= span.x1; gx += N, fx = add(fx, groupStep)) {
            // The columns in a vector register at the head of each group: without it the
            // allocator kept them in memory in some forms of the loop, a store and a load in the
            // chain from group to group.
            asm("" : "+x"(fx));
            // Coverage, as TriangleRow::covers at each column.
            const F l0 = add(mul(dl0dx, fx), b0);
            const F l1 = add(mul(dl1dx, fx), b1);
            const F l2 = sub(sub(one, l0), l1);
            // The columns before x0 and after x1 dropped on the lanes, with the coverage (a
            // row's first and last groups come at varying columns: branches there were
            // mispredicted, and shifted masks cost more than two compares).
            const F inSpan = bitAnd(atLeast(fx, spanLeft), atLeast(spanRight, fx));
            // All three weights at least eps as their least one: l2 is NaN wherever l0 or l1 is
            // (or both are infinite), and the least of l0 and l1 then l2 keeps l2's NaN, which
            // fails the test as each weight's own test did.
            const F covered = bitAnd(atLeast(least(least(l0, l1), l2), eps), inSpan);
            int mask = signs(covered);
            if (mask == 0) continue;
            alignas(32) uint32_t z[N] = {}, zat[N] = {};
            [[maybe_unused]] bool depthOnLanes = false;
            [[maybe_unused]] I depthZ{}, depthStored{};
            [[maybe_unused]] uint8_t *depthAt = nullptr, *depthUpper = nullptr;
            if constexpr (depthWrite && N == 8) {
                if (depthPairs && sc.ztst != 0 && depthLanes(in, l0, l1, depthZ)) {
                    depthAt = memory + gsRowWordByte(row.depthRow, row.depthPageRow, static_cast<uint32_t>(gx));
                    depthUpper = depthAt + 32;
                    if (split) {
                        depthUpper = gx + 4 <= span.x1 ? memory + gsRowWordByte(row.depthRow, row.depthPageRow,
                                                                                static_cast<uint32_t>(gx + 4))
                                                       : depthAt;
                        depthStored = W::loadPairs(depthAt, depthUpper);
                    } else {
                        depthStored = W::loadPairs(depthAt);
                    }
                    if (sc.ztst != 1) {
                        // Unsigned comparisons of the stored 24 bits and z (GEQUAL: stored <= z,
                        // GREATER: stored < z) by signed ones with the sign bit flipped.
                        const I stored = bitXor(bitAnd(depthStored, constant<I>(kLow24)), signBit);
                        const I zs = bitXor(depthZ, signBit);
                        const I passes = sc.ztst == 2 ? bitAndNot(greater32(stored, zs), W::all32(-1)) : greater32(zs, stored);
                        mask &= signs(asFloat(passes));
                    }
                    if (alphaTest) W::store(z, depthZ);
                    depthOnLanes = true;
                    if (mask == 0) continue;
                }
            }
            if (testDepth && !depthOnLanes) {
                alignas(32) float w0[N], w1[N];
                W::store(w0, l0);
                W::store(w1, l1);
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    const uint32_t ux = static_cast<uint32_t>(gx + i);
                    z[i] = depthUsed ? in.depth(w0[i], w1[i]) : 0;
                    bool passes;
                    if constexpr (depthWrite) {
                        zat[i] = gsRowWordByte(row.depthRow, row.depthPageRow, ux);
                        passes = depthTest24Passes(&sc, zat[i], z[i]);
                    } else {
                        passes = depthTestPasses(&sc, &row, ux, z[i]);
                    }
                    if (!passes) mask &= ~(1 << i);
                }
                if (mask == 0) continue;
            }
            // Colour: as TriangleInterpolants::colour, four channels of each pixel.
            I cs01 = flat, cs23 = flat;
            // Untextured and unblended with eight lanes, the colour stays packed: no stage reads
            // its 16-bit channels.
            constexpr bool packedOnly = N == 8 && !textured && !blend;
            [[maybe_unused]] I packed = flatPacked;
            if (gouraud) {
                const I r = truncate(add(add(mul(l0, dc0[0]), mul(l1, dc1[0])), c2[0]));
                const I g = truncate(add(add(mul(l0, dc0[1]), mul(l1, dc1[1])), c2[1]));
                const I b = truncate(add(add(mul(l0, dc0[2]), mul(l1, dc1[2])), c2[2]));
                const I a = truncate(add(add(mul(l0, dc0[3]), mul(l1, dc1[3])), c2[3]));
                const I rg = packSigned32(r, g), ba = packSigned32(b, a);
                if constexpr (N == 8) {
                    // The clamp to 0..255 by the byte pack (r0-3, g0-3, b0-3, a0-3 in each group
                    // of four), the channels put in pixel order by one byte shuffle.
                    const I words = shuffleBytes(packUnsigned16(rg, ba), constant<I>(kPixelOrder));
                    if constexpr (packedOnly) packed = words;
                    else widen(words, cs01, cs23);
                } else {
                    const I rb = lower16(rg, ba), ga = upper16(rg, ba);
                    const I max = constant<I>(kChannel255);
                    cs01 = min16(max16(lower16(rb, ga), zero), max);
                    cs23 = min16(max16(upper16(rb, ga), zero), max);
                }
            }
#if GVR_RASTER_LANES_AVX2
            if constexpr (deferFrame) {
                // The record's address in one register (left to itself the allocator formed it
                // again for each field).
                typename Deferred::Group* ep = &deferred.groups[deferred.count];
                asm("" : "+r"(ep));
                typename Deferred::Group& e = *ep;
                e.shaded = !sampler.windowTaps(l0, l1, mask, covered, e.taps);
                if (e.shaded) {
                    I t01, t23;
                    sampler.sampleWide(l0, l1, mask, t01, t23);
                    textureFunctionLanes<Choices::modulateTcc>(sampler, cs01, cs23, t01, t23);
                }
                e.lo = cs01;
                e.hi = cs23;
                e.x = gx;
                e.mask = mask;
                if (++deferred.count == Deferred::kGroups)
                    deferred.template draw<blend, Choices::modulateTcc>(sampler, memory, colourRow, framePageRow, span.x1,
                                                                        split, fba, nextSplitX, nextSplitFrame);
                continue;
            }
#endif
            if constexpr (textured) {
                I t01, t23;
                sampler.sampleWide(l0, l1, mask, t01, t23);
                textureFunctionLanes<Choices::modulateTcc>(sampler, cs01, cs23, t01, t23);
            }
            I cs;
            if constexpr (packedOnly) cs = packed;
            else cs = narrow(cs01, cs23);
            if constexpr (alphaTest) {
                const int passes = signs(asFloat(alphaLanes(shiftRight32<24>(cs))));
                if (const int fails = mask & ~passes) {
                    alignas(32) uint32_t c[N];
                    W::store(c, cs);
                    for (int m = fails; m != 0; m &= m - 1) {
                        const int i = __builtin_ctz(m);
                        gsShadePixelNoDepthTest(&sc, &row, static_cast<uint32_t>(gx + i), z[i], c[i], 0);
                    }
                    mask &= passes;
                    if (mask == 0) continue;
                }
            }
            // The frame words of four columns starting at a multiple of four are pairs of
            // adjacent words, 16 bytes apart (PSMCT32 keeps columns 2n and 2n + 1 side by side,
            // in one line of a block column); eight columns starting at a multiple of eight are
            // two such groups 32 bytes apart. The words of uncovered columns are read with the
            // rest (no page of the frame is read through the texture or the depth), never
            // written; a split group whose last four columns lie beyond the span reads its first
            // four twice instead (its next block can lie in another page row, another band's).
            // In a split row the first four columns of a group lie in the block of the previous
            // group's last four, 32 bytes on (columns 4-7 of a block follow columns 0-3).
            uint8_t* const frame = N == 8 && split && gx == nextSplitX
                                       ? nextSplitFrame
                                       : memory + gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx));
            [[maybe_unused]] uint8_t* upper = frame + 32;
            if constexpr (N == 8) {
                if (split) {
                    upper = gx + 4 <= span.x1
                                ? memory + gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx + 4))
                                : frame;
                    nextSplitX = gx + 8;
                    nextSplitFrame = upper + 32;
                }
            }
            I out = cs;
            [[maybe_unused]] I cd;
            if constexpr (blend) {
                if constexpr (N == 8) cd = split ? W::loadPairs(frame, upper) : W::loadPairs(frame);
                else cd = W::loadPairs(frame);
                I d01, d23;
                widen(cd, d01, d23);
                I b01, b23;
                if constexpr (Choices::common) {
                    b01 = Blend<I>::over(cs01, d01);
                    b23 = Blend<I>::over(cs23, d23);
                } else {
                    blendLanes.both(cs01, d01, cs23, d23, b01, b23);
                }
                I rgb = narrow(b01, b23);
                if (pabe) rgb = select(shiftRightSigned32<31>(cs), rgb, cs);  // As below 0x80: unblended
                out = withAlphaByteOf(rgb, cs);
            }
            out = bitOr(out, fba);
            if constexpr (N == 8) {
                // The uncovered columns take the group's frame words back unchanged and the group is stored whole (masked stores were
                // slow, and whether a group is whole changes along the rows: the branch was
                // mispredicted). They lie in the covered columns' blocks, in the same rows (a split
                // group whose last four columns lie beyond the span stores its first four alone).
                // The words are read for the blend, or here by the loops without it: after the
                // pipeline drew the alpha-test failures.
                if (mask != whole) {
                    if constexpr (!blend) cd = split ? W::loadPairs(frame, upper) : W::loadPairs(frame);
                    out = select(W::laneMask(mask), out, cd);
                }
                if (!split) {
                    W::storePairs(frame, out);
                } else {
                    W::storeSplitPairs(frame, upper != frame ? upper : nullptr, out);
                }
            } else if (mask == whole) {
                if constexpr (N == 8) {
                    if (split) W::storePairs(frame, upper, out);
                    else W::storePairs(frame, out);
                } else {
                    W::storePairs(frame, out);
                }
            } else if constexpr (N == 8) {
                W::storePairsMasked(frame, upper, out, mask);
            } else {
                alignas(32) uint32_t o[N];
                W::store(o, out);
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    std::memcpy(frame + 16 * (i >> 1) + 4 * (i & 1), &o[i], 4);
                }
            }
            if constexpr (depthWrite && N == 8) {
                if (depthOnLanes) {
                    I zout = withAlphaByteOf(depthZ, depthStored);  // z's low 24 bits, the stored top byte
                    if (alphaTest && mask != whole) {
                        // The pipeline may have written the depth of alpha-test failures since it
                        // was read: the covered columns alone.
                        W::storePairsMasked(depthAt, depthUpper, zout, mask);
                    } else {
                        // Uncovered columns keep the stored words; the group stored whole, as the
                        // frame's.
                        if (mask != whole) zout = select(W::laneMask(mask), zout, depthStored);
                        if (!split) W::storePairs(depthAt, zout);
                        else W::storeSplitPairs(depthAt, depthUpper != depthAt ? depthUpper : nullptr, zout);
                    }
                    continue;
                }
            }
            if constexpr (depthWrite) {
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    gsStore32(memory, zat[i], (gsLoad32(memory, zat[i]) & 0xFF000000u) | (z[i] & 0xFFFFFFu));
                }
            }
        }
#if GVR_RASTER_LANES_AVX2
        if constexpr (deferFrame) {
            if (deferred.count != 0)
                deferred.template draw<blend, Choices::modulateTcc>(sampler, memory, colourRow, framePageRow, span.x1,
                                                                    split, fba, nextSplitX, nextSplitFrame);
        }
#endif
    }
}

// The lane loop compiled twice: for the baseline (SSE2, four pixels a group) and, chosen at run
// time, for AVX2 (eight pixels a group, PSMCT32 texels gathered); no fused multiply-add.
template <class Src, int K>
void triangleLanes(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc, const TriangleInterpolants& in,
                   const TriangleTexture<Src>& texture, const Blender& blender, bool depthUsed) {
    triangleLanesBody<Src, K, __m128i, false>(d, t, sc, in, texture, blender, depthUsed);
}
#if GVR_RASTER_LANES_AVX2
// Whether a call of fast loop K has the state that LaneChoices::common fixes. The AVX2 PSMCT32
// loops draw such calls with those choices made at compile time.
template <int K>
bool laneStateIsCommon(const ShadeContext& sc, const TriangleTexture<Ct32Source>& texture, const Blender& blender,
                       bool depthUsed) {
    constexpr bool blend = (K & 1) != 0, depthWrite = (K & 4) != 0;
    return texture.bilinear && texture.wrapV.kind == WrapAxis::kMask && texture.wrapV.orMask == 0 &&
           TextureLanes<Ct32Source, __m256i, true>::incrementsColumns(texture.wrapU) &&
           TextureLanes<Ct32Source, __m256i, true>::withinMemory(texture) &&
           (!blend || (blender.sourceOver && sc.pabe == 0)) && (depthUsed || sc.ztst == 0) == depthWrite;
}
template <class Src, int K, class Choices = LaneChoices<>>
[[gnu::target("avx2"), gnu::always_inline]] inline void triangleLanesWide(DrawSetup* d, const TriangleSetup* t,
                                                                         const ShadeContext& sc,
                                                                         const TriangleInterpolants& in,
                                                                         const TriangleTexture<Src>& texture,
                                                                         const Blender& blender, bool depthUsed) {
    if constexpr (std::is_same_v<Src, Ct32Source>) {
        // laneStateIsCommon, decided in the call's plan (planLanes).
        if (d->trianglePlan.common) {
            triangleLanesBody<Src, K, __m256i, true, typename Choices::WithCommon>(d, t, sc, in, texture, blender,
                                                                                  depthUsed);
            return;
        }
    }
    if constexpr (std::is_same_v<Src, NoTexture> && Choices::gouraud < 0) {
        // Untextured: Gouraud or flat colour chosen once per call, not tested in every group.
        if (in.gouraud)
            triangleLanesBody<Src, K, __m256i, true, LaneChoices<-1, 1>>(d, t, sc, in, texture, blender, depthUsed);
        else
            triangleLanesBody<Src, K, __m256i, true, LaneChoices<-1, 0>>(d, t, sc, in, texture, blender, depthUsed);
        return;
    }
    triangleLanesBody<Src, K, __m256i, true, Choices>(d, t, sc, in, texture, blender, depthUsed);
}
template <class Src, int K, class Choices = LaneChoices<>>
[[gnu::target("avx2")]] void triangleLanesAvx2(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                               const TriangleInterpolants& in, const TriangleTexture<Src>& texture,
                                               const Blender& blender, bool depthUsed) {
    triangleLanesWide<Src, K, Choices>(d, t, sc, in, texture, blender, depthUsed);
}
// The same loop compiled for AVX-512 (F, VL, BW, DQ) on the same 256-bit groups: the compiler
// keeps more of the loop's values in registers and takes the EVEX forms of the same operations.
template <class Src, int K, class Choices = LaneChoices<>>
[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void triangleLanesAvx512(
    DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc, const TriangleInterpolants& in,
    const TriangleTexture<Src>& texture, const Blender& blender, bool depthUsed) {
    triangleLanesWide<Src, K, Choices>(d, t, sc, in, texture, blender, depthUsed);
}
// The AVX2 loops of the PSMCT32 source for each fast loop K and choice index 2·FST + IIP + 4·f,
// f 0 for a texture function other than MODULATE, else 1 + TCC, each entered with the arguments
// of the triangle loop (ct32LaneEntryBody forms the call's set-up). Built in two units of their own,
// without and with depth write (K below 4 and from 4), so that they compile beside the other
// entries.
using Ct32LanesFn = void (*)(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
using Ct32LanesTable = std::array<std::array<Ct32LanesFn, 12>, 4>;
extern const Ct32LanesTable gsCt32LanesAvx2, gsCt32LanesAvx2DepthWrite;
// The same loops in their AVX-512 form (gsRasterLanesAvx512), in two units of their own likewise.
extern const Ct32LanesTable gsCt32LanesAvx512, gsCt32LanesAvx512DepthWrite;
template <int Choice>
using Ct32LaneChoices = LaneChoices<((Choice >> 1) & 1), (Choice & 1), (Choice >> 2) - 1>;
template <int K, int Choice>
[[gnu::target("avx2")]] void ct32LaneEntryAvx2(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t,
                                               uint8_t iip, uint8_t fst);
template <int K, int Choice>
[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void ct32LaneEntryAvx512(DrawSetup* d,
                                                                                   const TextureSampler* s,
                                                                                   const TriangleSetup* t,
                                                                                   uint8_t iip, uint8_t fst);
template <int K, int Choice, bool Avx512 = false>
inline constexpr Ct32LanesFn kCt32LanesAvx2 = Avx512 ? ct32LaneEntryAvx512<K, Choice> : ct32LaneEntryAvx2<K, Choice>;
inline int ct32LaneChoice(const TriangleTexture<Ct32Source>& texture, const TriangleInterpolants& in) {
    const int function = texture.tfx == 0 ? 1 + (texture.tcc != 0 ? 1 : 0) : 0;
    return 2 * (texture.coordinates.fst ? 1 : 0) + (in.gouraud ? 1 : 0) + 4 * function;
}
#endif

// The lane fields of a fresh plan (planKept) of a call of fast loop K.
template <class Src, int K>
void planLanes(DrawSetup::TrianglePlan& p, [[maybe_unused]] const ShadeContext& sc,
               [[maybe_unused]] const TriangleTexture<Src>& texture, [[maybe_unused]] const Blender& blender,
               [[maybe_unused]] bool depthUsed, [[maybe_unused]] const TriangleInterpolants& in) {
    if constexpr (!std::is_same_v<Src, NoTexture>) {
        PageRun run{0, 0};
        p.textureLanes = TextureLanes<Src>::texturePages(texture, run);
        p.texturePage = run.first;
        p.texturePages = run.count;
    }
#if GVR_RASTER_LANES_AVX2
    if constexpr (std::is_same_v<Src, Ct32Source>) {
        p.common = laneStateIsCommon<K>(sc, texture, blender, depthUsed);
        p.choice = static_cast<uint8_t>(ct32LaneChoice(texture, in));
    }
#endif
}

// Whether fast loop K of this call may run on lanes: no page of the texture (of the plan) or of
// the depth buffer among the pages it writes, and no page cache.
template <class Src, int K>
bool lanesUsable(const ShadeContext& sc, const TriangleSetup* t, [[maybe_unused]] const TextureSampler* s,
                 [[maybe_unused]] const DrawSetup::TrianglePlan& plan, bool depthUsed) {
    constexpr bool depthWrite = (K & 4) != 0;
    const PageRun frame = bufferPages(sc.framePage, sc.frameWidth, t);
    const PageRun depth = bufferPages(sc.depthPage, sc.frameWidth, t);
    if ((depthUsed || depthWrite) && pagesMeet(frame, depth)) return false;
    if constexpr (std::is_same_v<Src, NoTexture>) {
        return true;
    } else {
        if (!plan.textureLanes || s->pageCache != nullptr) return false;
        const PageRun texture{plan.texturePage, plan.texturePages};
        return !pagesMeet(texture, frame) && !(depthWrite && pagesMeet(texture, depth));
    }
}
#if GVR_RASTER_LANES_AVX2
// The plan's rectangle within which lanesUsable holds for every call without a page cache
// (DrawSetup::TrianglePlan::apartX0): the scissor where it holds for a triangle spanning the
// scissor, else none. A triangle's page runs lie within those of any rectangle holding its bounds
// (both ends of a run grow with the bounds), so pages apart for the scissor stay apart for it.
template <int K>
void planApartRectangle(DrawSetup::TrianglePlan& p, const DrawSetup* d, const ShadeContext& sc,
                        const TextureSampler* s, bool depthUsed) {
    p.apartX0 = p.apartY0 = 1;
    p.apartX1 = p.apartY1 = 0;
    const DrawContext* c = d->context;
    if (c == nullptr || c->scax0 > c->scax1 || c->scay0 > c->scay1) return;
    TriangleSetup scissor;
    scissor.minX = c->scax0;
    scissor.maxX = c->scax1;
    scissor.minY = c->scay0;
    scissor.maxY = c->scay1;
    TextureSampler uncached = *s;
    uncached.pageCache = nullptr;
    if (!lanesUsable<Ct32Source, K>(sc, &scissor, &uncached, p, depthUsed)) return;
    p.apartX0 = scissor.minX;
    p.apartX1 = scissor.maxX;
    p.apartY0 = scissor.minY;
    p.apartY1 = scissor.maxY;
}
// lanesUsable for a call of a PSMCT32 plan's lane entry: at once where the triangle's bounds lie
// in the plan's rectangle and no page cache is in use.
template <int K>
[[gnu::always_inline]] inline bool ct32LanesUsable(const ShadeContext& sc, const TriangleSetup* t,
                                                   const TextureSampler* s, const DrawSetup::TrianglePlan& plan,
                                                   bool depthUsed) {
    if (t->minX >= plan.apartX0 && t->maxX <= plan.apartX1 && t->minY >= plan.apartY0 && t->maxY <= plan.apartY1 &&
        t->minX <= t->maxX && s->pageCache == nullptr)
        return true;
    return lanesUsable<Ct32Source, K>(sc, t, s, plan, depthUsed);
}
#endif
#pragma GCC diagnostic pop
#endif

// What a plan's entry (DrawSetup::TrianglePlan::entry) was chosen for besides the plan's key:
// IIP, FST, the setup's reference switch and the lane switches.
inline uint8_t laneEntryArguments(const DrawSetup* d, uint8_t iip, uint8_t fst) {
    uint8_t a = static_cast<uint8_t>((iip != 0 ? 1 : 0) | (fst != 0 ? 2 : 0) | (d->referencePath != 0 ? 4 : 0));
#if defined(__SSE2__)
    a |= static_cast<uint8_t>((gsRasterLanes ? 8 : 0) | (gsRasterLanesAvx2 ? 16 : 0) | (gsRasterLanesAvx512 ? 32 : 0));
#endif
    return a;
}

// The draw state's objects of a triangle's loop, kept in its plan (DrawSetup::TrianglePlan).
struct TrianglePlanObjects {
    Blender blender;
    WrapAxis wrapU, wrapV;
};
static_assert(sizeof(TrianglePlanObjects) <= sizeof(DrawSetup::TrianglePlan::objects) &&
              alignof(TrianglePlanObjects) <= 16 && std::is_trivially_destructible_v<TrianglePlanObjects>);
inline const TrianglePlanObjects& planObjects(const DrawSetup* d) {
    return *std::launder(reinterpret_cast<const TrianglePlanObjects*>(d->trianglePlan.objects));
}
template <class Src>
inline constexpr char kPlanSource = 0;
// Whether the setup's plan was formed for this call's key, loop K, source, IIP and FST by an
// earlier call; else it is formed again (its objects here, its lane fields by planLanes).
template <class Src, int K>
bool planKept(DrawSetup* d, const ShadeContext& sc, uint8_t iip, uint8_t fst) {
    DrawSetup::TrianglePlan& p = d->trianglePlan;
    const uint32_t arguments = static_cast<uint32_t>(K + 2) | uint32_t{iip != 0} << 8 | uint32_t{fst != 0} << 9;
    if (p.key != 0 && p.key == d->fillKey && p.arguments == arguments && p.source == &kPlanSource<Src>) return true;
    p.key = d->fillKey;
    p.arguments = arguments;
    p.source = &kPlanSource<Src>;
    p.entry = nullptr;
    new (p.objects) TrianglePlanObjects{Blender(sc), WrapAxis{d->wms, d->texWidth, d->minU, d->maxU},
                                        WrapAxis{d->wmt, d->texHeight, d->minV, d->maxV}};
    return false;
}

// The one-pixel form of loop K: each covered pixel of each row in turn.
template <class Src, int K>
[[gnu::always_inline]] inline void triangleOnePixelRows(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                                        const TriangleInterpolants& in, TriangleTexture<Src>& texture,
                                                        [[maybe_unused]] const Blender& blender, bool depthUsed) {
    // The loops with depth write form the PSMZ24 address once for the test and the write.
    constexpr bool depthWrite = K >= 0 && (K & 4) != 0;
    if constexpr (!std::is_same_v<Src, NoTexture>) texture.prepareWrapLanes();
    RowBases row;
    for (int32_t y = t->minY; y <= t->maxY; ++y) {
        const TriangleRow span(*t, y);
        if (span.empty) continue;
        d->pixelCount += span.count();
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        for (int32_t x = span.x0; x <= span.x1; ++x) {
            float l0, l1;
            if (!span.covers(*t, x, l0, l1)) continue;
            const uint32_t z = depthUsed ? in.depth(l0, l1) : 0;
            const uint32_t ux = static_cast<uint32_t>(x);
            if constexpr (K == kTriangleReference) {
                const uint32_t colour = texture.template shade<false>(l0, l1, in.colour(l0, l1));
                gsShadePixel(&sc, &row, ux, z, colour, sc.fge ? in.fog(l0, l1) : 0);
            } else {
                uint32_t zat = 0;
                if constexpr (depthWrite) {
                    zat = gsRowWordByte(row.depthRow, row.depthPageRow, ux);
                    if (!depthTest24Passes(&sc, zat, z)) continue;
                } else {
                    if (!depthTestPasses(&sc, &row, ux, z)) continue;
                }
                const uint32_t colour = texture.template shade<true>(l0, l1, in.colour(l0, l1));
                if constexpr (K == kTriangleGeneral)
                    gsShadePixelNoDepthTest(&sc, &row, ux, z, colour, sc.fge ? in.fog(l0, l1) : 0);
                else
                    fastTrianglePixel<K>(sc, blender, row, ux, z, zat, colour);
            }
        }
    }
}

// The same as a call of its own (for the lane loops' entries, whose calls rarely take it).
template <class Src, int K>
[[gnu::noinline]] void triangleOnePixel(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                        const TriangleInterpolants& in, TriangleTexture<Src> texture,
                                        const Blender& blender, bool depthUsed) {
    triangleOnePixelRows<Src, K>(d, t, sc, in, texture, blender, depthUsed);
}

// The walk of one triangle through the loop K over the source Src.
template <class Src, int K>
void triangleLoop(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t, uint8_t iip, uint8_t fst) {
    if (t->minY > t->maxY) return;
    // A setup without a key builds its own context (here: left unformed for the keyed ones,
    // whose zeroing cost more than the rest of the choice).
    union LocalContext {
        LocalContext() {}
        ShadeContext context;
    } local;
    const ShadeContext* keyed = gsKeyedShadeContext(d);
    if (keyed == nullptr) {
        new (&local.context) ShadeContext;
        gsBuildShadeContext(&local.context, d);
    }
    const ShadeContext& sc = keyed != nullptr ? *keyed : local.context;
    const bool kept = planKept<Src, K>(d, sc, iip, fst);
    const TrianglePlanObjects& objects = planObjects(d);
    const TriangleInterpolants in(t->vertices, iip);
    TriangleTexture<Src> texture(d, s, t->vertices, fst, objects.wrapU, objects.wrapV);
    const Blender& blender = objects.blender;
    // The fast loops without alpha test or depth write read the depth only for ZTST 2 and 3.
    const bool depthUsed = K < 0 || (K & 6) != 0 || sc.ztst >= 2;
#if defined(__SSE2__)
    if constexpr (K >= 0 && !std::is_same_v<Src, ReaderSource>) {
        const DrawSetup::TrianglePlan& plan = d->trianglePlan;
        if (!kept) {
            planLanes<Src, K>(d->trianglePlan, sc, texture, blender, depthUsed, in);
#if GVR_RASTER_LANES_AVX2
            if constexpr (std::is_same_v<Src, Ct32Source>) planApartRectangle<K>(d->trianglePlan, d, sc, s, depthUsed);
#endif
        }
        if (gsRasterLanes && lanesUsable<Src, K>(sc, t, s, plan, depthUsed)) {
#if GVR_RASTER_LANES_AVX2
            if (gsRasterLanesAvx2) {
                if constexpr (std::is_same_v<Src, Ct32Source>) {
                    // The loop forms the call's set-up again; the next calls of this plan enter
                    // it directly (drawTriangle).
                    constexpr bool depthWrite = (K & 4) != 0;
                    const Ct32LanesFn entry =
                        (gsRasterLanesAvx512 ? (depthWrite ? gsCt32LanesAvx512DepthWrite : gsCt32LanesAvx512)
                                             : (depthWrite ? gsCt32LanesAvx2DepthWrite : gsCt32LanesAvx2))
                            [K & 3][plan.choice];
                    if (plan.key != 0) {
                        d->trianglePlan.entry = entry;
                        d->trianglePlan.entryArguments = laneEntryArguments(d, iip, fst);
                    }
                    entry(d, s, t, iip, fst);
                } else {
                    triangleLanesAvx2<Src, K>(d, t, sc, in, texture, blender, depthUsed);
                }
                return;
            }
#endif
            triangleLanes<Src, K>(d, t, sc, in, texture, blender, depthUsed);
            return;
        }
    }
#endif
    triangleOnePixelRows<Src, K>(d, t, sc, in, texture, blender, depthUsed);
}

using TriangleLoopFn = void (*)(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);

struct TriangleLoops {
    TriangleLoopFn reference, general;
    TriangleLoopFn fast[8];
};
template <class Src>
inline constexpr TriangleLoops kTriangleLoops = {
    triangleLoop<Src, kTriangleReference>,
    triangleLoop<Src, kTriangleGeneral>,
    {triangleLoop<Src, 0>, triangleLoop<Src, 1>, triangleLoop<Src, 2>, triangleLoop<Src, 3>, triangleLoop<Src, 4>,
     triangleLoop<Src, 5>, triangleLoop<Src, 6>, triangleLoop<Src, 7>},
};

// The fast loop index of a draw state, or -1 for the general loop.
inline int fastTriangleLoop(const DrawSetup* d) {
    if (d->frameMask != 0 || d->destAlphaTest || d->fge || !d->frameIs32 || !(d->zmsk || d->depthIs24)) return -1;
    return (d->alphaTest & 1) * 2 + (d->abe & 1) + 4 * (1 - (d->zmsk & 1));
}

template <class Src>
inline TriangleLoopFn chooseTriangleLoop(const DrawSetup* d) {
    const TriangleLoops& loops = kTriangleLoops<Src>;
    if (d->referencePath) return loops.reference;
    const int k = fastTriangleLoop(d);
    return k < 0 ? loops.general : loops.fast[k];
}

#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wpsabi"
// A call of fast loop K over the PSMCT32 source on the AVX2 lanes, for a plan that chose them
// (choice index Choice): the call's set-up as triangleLoop forms it, in the lane loop's own frame,
// so that each band of a triangle is one call; the one-pixel loop where the lanes cannot serve
// this call.
template <int K, int Choice>
[[gnu::target("avx2"), gnu::always_inline]] inline void ct32LaneEntryBody(DrawSetup* d, const TextureSampler* s,
                                                                         const TriangleSetup* t, uint8_t iip,
                                                                         uint8_t fst) {
    if (t->minY > t->maxY) return;
    // The context as triangleLoop forms it, written out: formed through a shared helper, the lane
    // loop inlined below lost 1.5 % to another register allocation.
    union LocalContext {
        LocalContext() {}
        ShadeContext context;
    } local;
    const ShadeContext* keyed = gsKeyedShadeContext(d);
    if (keyed == nullptr) {
        new (&local.context) ShadeContext;
        gsBuildShadeContext(&local.context, d);
    }
    const ShadeContext& sc = keyed != nullptr ? *keyed : local.context;
    const TrianglePlanObjects& objects = planObjects(d);
    const TriangleInterpolants in(t->vertices, iip);
    const TriangleTexture<Ct32Source> texture(d, s, t->vertices, fst, objects.wrapU, objects.wrapV);
    const bool depthUsed = (K & 6) != 0 || sc.ztst >= 2;
    if (!ct32LanesUsable<K>(sc, t, s, d->trianglePlan, depthUsed)) {
        triangleOnePixel<Ct32Source, K>(d, t, sc, in, texture, objects.blender, depthUsed);
        return;
    }
    triangleLanesWide<Ct32Source, K, Ct32LaneChoices<Choice>>(d, t, sc, in, texture, objects.blender, depthUsed);
}
template <int K, int Choice>
[[gnu::target("avx2")]] void ct32LaneEntryAvx2(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t,
                                               uint8_t iip, uint8_t fst) {
    ct32LaneEntryBody<K, Choice>(d, s, t, iip, fst);
}
template <int K, int Choice>
[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void ct32LaneEntryAvx512(DrawSetup* d,
                                                                                   const TextureSampler* s,
                                                                                   const TriangleSetup* t,
                                                                                   uint8_t iip, uint8_t fst) {
    ct32LaneEntryBody<K, Choice>(d, s, t, iip, fst);
}
#pragma GCC diagnostic pop
#endif

// One triangle over the source Src: nothing without local memory or a texture to read. A
// PSMCT32 call whose plan (formed for this draw state by an earlier call) entered the lanes
// enters them again directly.
template <class Src>
void drawTriangle(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t, uint8_t iip, uint8_t fst) {
    if (d->memoryInUse == nullptr || !samplerReady<Src>(s)) return;
#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
    if constexpr (std::is_same_v<Src, Ct32Source>) {
        const DrawSetup::TrianglePlan& p = d->trianglePlan;
        if (p.entry != nullptr && p.key != 0 && p.key == d->fillKey && p.entryArguments == laneEntryArguments(d, iip, fst)) {
            p.entry(d, s, t, iip, fst);
            return;
        }
    }
#endif
    chooseTriangleLoop<Src>(d)(d, s, t, iip, fst);
}

}  // namespace gs_raster
