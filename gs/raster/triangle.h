// The triangle template: the row walk (per-row span solved from the three edges, the span
// counted first, coverage tested per pixel at its centre), the interpolants (depth in f64,
// flat or Gouraud colour, fog, the texture lanes) and the loops: the reference loop
// (gsShadePixel), the general loop (depth test inline, then gsShadePixelNoDepthTest) and the
// eight fast PSMCT32 loops, numbered k = 2·ATE + ABE + 4·(1 − ZMSK). Instantiated over a texel
// source: none for the untextured triangle, a layout-and-decoder source for the direct-colour
// formats, the draw setup's texel reader for the other formats.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/raster/fragment_ops.h"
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

    TriangleTexture(const DrawSetup* d, const TextureSampler* s, const GsVertex* v, uint8_t uv)
        : coordinates(v, uv, d->texWidth, d->texHeight), wrapU{d->wms, d->texWidth, d->minU, d->maxU},
          wrapV{d->wmt, d->texHeight, d->minV, d->maxV}, sampler(s), bilinear(d->linearFilter & 1), tfx(d->tfx),
          tcc(d->tcc) {
        prepareWrapLanes();
    }
    // The wraps of both axes as lanes [U, V, U, V]: AND, OR, lower and upper bound, and all
    // ones where the axis repeats; usable unless an axis keeps the general form.
    alignas(16) int32_t wrapLanes[5][4] = {};
    bool wrapOnLanes = false;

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
        wrapOnLanes = wrapU.kind != WrapAxis::kGeneral && wrapV.kind != WrapAxis::kGeneral;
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
    TriangleTexture(const DrawSetup*, const TextureSampler*, const GsVertex*, uint8_t) {}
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

// The walk of one triangle through the loop K over the source Src.
template <class Src, int K>
void triangleLoop(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t, uint8_t iip, uint8_t fst) {
    if (t->minY > t->maxY) return;
    ShadeContext sc;
    gsBuildShadeContext(&sc, d);
    RowBases row;
    const TriangleInterpolants in(t->vertices, iip);
    const TriangleTexture<Src> texture(d, s, t->vertices, fst);
    const Blender blender(sc);
    // The fast loops without alpha test or depth write read the depth only for ZTST 2 and 3;
    // the loops with depth write form the PSMZ24 address once for the test and the write.
    constexpr bool depthWrite = K >= 0 && (K & 4) != 0;
    const bool depthUsed = K < 0 || (K & 6) != 0 || sc.ztst >= 2;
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
    if (d->noRowPath) return loops.reference;
    const int k = fastTriangleLoop(d);
    return k < 0 ? loops.general : loops.fast[k];
}

// One triangle over the source Src: nothing without local memory or a texture to read.
template <class Src>
void drawTriangle(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t, uint8_t iip, uint8_t fst) {
    if (d->memoryInUse == nullptr || !samplerReady<Src>(s)) return;
    chooseTriangleLoop<Src>(d)(d, s, t, iip, fst);
}

}  // namespace gs_raster
