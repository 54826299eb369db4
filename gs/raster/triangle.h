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

#if defined(__SSE2__)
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

// A cyclic run of pages of local memory (512 pages).
struct PageRun {
    uint32_t first, count;
};
inline bool pagesMeet(PageRun a, PageRun b) {
    if (a.count >= 512 || b.count >= 512) return true;
    return ((b.first - a.first) & 511u) < a.count || ((a.first - b.first) & 511u) < b.count;
}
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

// Four 32-bit texels at four byte addresses of local memory: one AVX2 gather. Its own
// function of that target, inlined where the caller has it (the AVX2 form of the lane loops).
template <bool Avx2>
struct TexelGather {
    static constexpr bool used = false;
};
template <>
struct TexelGather<true> {
    static constexpr bool used = true;
    [[gnu::target("avx2")]] static inline __m128i read(const uint8_t* memory, __m128i at) {
        return _mm_i32gather_epi32(reinterpret_cast<const int*>(memory), at, 1);
    }
};

// The texture of a triangle on lanes: coordinates of four pixels (as TriangleTexCoords), nearest
// or bilinear taps wrapped per axis, texel addresses of the layout (the swizzle on lanes where it
// splits into column and row parts, else its table), reads of the covered lanes.
template <class Src, bool Avx2 = false>
struct TextureLanes {
    using Swizzle = lanes::SwizzleOf<Src>;
    // Whole groups of 32-bit texels that decode to themselves are gathered on lanes.
    static constexpr bool gathers =
        TexelGather<Avx2>::used && Swizzle::split && Src::readBytes == 4 && std::is_same_v<Src, Ct32Source>;
    static constexpr int pageShift = __builtin_ctz(Src::pageUnits);
    __m128 da0[3], da1[3], a2[3];
    __m128 width, height;
    bool fst, bilinear;
    const TextureSampler* sampler;
    const uint8_t* memory;
    const uint16_t* rowTable;
    lanes::Wrap wrapU, wrapV;
    __m128i page, stride, rowBase;
    lanes::TextureFunction function;

    explicit TextureLanes(const TriangleTexture<Src>& t)
        : width(_mm_set1_ps(t.coordinates.width)), height(_mm_set1_ps(t.coordinates.height)),
          fst(t.coordinates.fst), bilinear(t.bilinear != 0), sampler(t.sampler), memory(t.sampler->memory),
          rowTable(t.sampler->rowTable), wrapU(t.wrapU), wrapV(t.wrapV),
          page(_mm_set1_epi32(static_cast<int>(t.sampler->texturePage))),
          stride(_mm_set1_epi32(static_cast<int>(t.sampler->texturePageStride))),
          rowBase(_mm_set1_epi32(static_cast<int>((t.sampler->texturePage << pageShift) +
                                                  (uint32_t{t.sampler->rowTable[0]} << Src::unitShift)))),
          function(t.tfx, t.tcc) {
        for (int l = 0; l < 3; ++l) {
            da0[l] = _mm_set1_ps(t.coordinates.da0[l]);
            da1[l] = _mm_set1_ps(t.coordinates.da1[l]);
            a2[l] = _mm_set1_ps(t.coordinates.a2[l]);
        }
    }

    // Whether the lanes can serve: resolved wraps, coordinates within 16 bits, no page cache,
    // and no page of the texture among the pages the loop writes.
    static bool usable(const TriangleTexture<Src>& t, PageRun written, PageRun depthWritten, bool depthWrites) {
        const TextureSampler* s = t.sampler;
        if (s->pageCache != nullptr || !t.wrapOnLanes || s->texturePageStride > 0x7FFF) return false;
        const uint32_t maxU = wrapMaximum(t.wrapU), maxV = wrapMaximum(t.wrapV);
        if (maxU > 0xFFFF || maxV > 0xFFFF) return false;
        const uint32_t extent = (maxU >> Src::widthLog2) + (maxV >> Src::heightLog2) * s->texturePageStride + 2;
        const PageRun texture{s->texturePage, extent};
        return !pagesMeet(texture, written) && !(depthWrites && pagesMeet(texture, depthWritten));
    }

    // TriangleTexCoords on lanes: (w1·dA1 + w0·dA0) + A2, then the sixteenths of U and V, or
    // S and T times 1/Q (|Q| up to 1e-8, or NaN, counts as 1) times the size.
    [[gnu::always_inline]] void coordinates(__m128 w0, __m128 w1, __m128& u, __m128& v) const {
        auto lane = [&](int l) { return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w1, da1[l]), _mm_mul_ps(w0, da0[l])), a2[l]); };
        if (fst) {
            const __m128i mask = lanes::constant(lanes::kLow16);
            const __m128 sixteenth = _mm_set1_ps(0.0625f);
            u = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_cvttps_epi32(lane(0)), mask)), sixteenth);
            v = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_cvttps_epi32(lane(1)), mask)), sixteenth);
            return;
        }
        const __m128 q = lane(2), one = _mm_set1_ps(1.0f);
        const __m128 divides = _mm_cmpgt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(1e-8f));
        const __m128 r = _mm_or_ps(_mm_and_ps(divides, _mm_div_ps(one, q)), _mm_andnot_ps(divides, one));
        u = _mm_mul_ps(_mm_mul_ps(lane(0), r), width);
        v = _mm_mul_ps(_mm_mul_ps(lane(1), r), height);
    }

    // The column and row parts of texel addresses (bytes, or nibbles for PSMT4) where the
    // swizzle splits: address = column part + row part, reduced to local memory.
    [[gnu::always_inline]] __m128i columnPart(__m128i x) const {
        return _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(x, Src::widthLog2), pageShift),
                             _mm_slli_epi32(Swizzle::column(x), Src::unitShift));
    }
    [[gnu::always_inline]] __m128i rowPart(__m128i y) const {
        const __m128i pages = _mm_madd_epi16(_mm_srli_epi32(y, Src::heightLog2), stride);
        return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(pages, pageShift), rowBase),
                             _mm_slli_epi32(Swizzle::row(y), Src::unitShift));
    }
    [[gnu::always_inline]] static __m128i reduced(__m128i a) {
        static_assert(Src::mask == 0x3FFFFC || Src::mask == 0x3FFFFE);
        return _mm_and_si128(a, lanes::constant(Src::mask == 0x3FFFFC ? lanes::kAddress32 : lanes::kAddress16));
    }
    // Addresses through the swizzle table, for the lanes of `mask`.
    [[gnu::always_inline]] void tableAddresses(__m128i x, __m128i y, int mask, uint32_t* out) const {
        constexpr uint32_t pw = 1u << Src::widthLog2, ph = 1u << Src::heightLog2;
        const __m128i pages = _mm_add_epi32(_mm_add_epi32(page, _mm_srli_epi32(x, Src::widthLog2)),
                                            _mm_madd_epi16(_mm_srli_epi32(y, Src::heightLog2), stride));
        alignas(16) uint32_t base[4], index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(base), _mm_slli_epi32(pages, pageShift));
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(y, _mm_set1_epi32(ph - 1)), Src::widthLog2),
                                      _mm_and_si128(x, _mm_set1_epi32(pw - 1))));
        for (int m = mask; m != 0; m &= m - 1) {
            const int i = __builtin_ctz(m);
            out[i] = base[i] + (uint32_t{rowTable[index[i]]} << Src::unitShift);
        }
    }
    [[gnu::always_inline]] uint32_t texel(uint32_t address) const {
        if constexpr (Swizzle::split) return Src::decode(loadRaw<Src::readBytes>(memory + address), sampler);
        else return readTexel<Src, false>(sampler, address);
    }
    // The texels at four addresses, the lanes of `mask` read.
    [[gnu::always_inline]] __m128i read(const uint32_t* at, int mask) const {
        if (mask == 0xF)
            return _mm_setr_epi32(static_cast<int>(texel(at[0])), static_cast<int>(texel(at[1])),
                                  static_cast<int>(texel(at[2])), static_cast<int>(texel(at[3])));
        alignas(16) uint32_t t[4] = {};
        for (int m = mask; m != 0; m &= m - 1) {
            const int i = __builtin_ctz(m);
            t[i] = texel(at[i]);
        }
        return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    }
    [[gnu::always_inline]] static void store(uint32_t* to, __m128i a) {
        _mm_store_si128(reinterpret_cast<__m128i*>(to), a);
    }

    // The sampled texels of the four pixels of weights (w0, w1), packed.
    [[gnu::always_inline]] __m128i sample(__m128 w0, __m128 w1, int mask) const {
        __m128 u, v;
        coordinates(w0, w1, u, v);
        alignas(16) uint32_t a[4][4];
        if (!bilinear) {
            const __m128i x = wrapU(_mm_cvttps_epi32(u)), y = wrapV(_mm_cvttps_epi32(v));
            if constexpr (Swizzle::split) {
                const __m128i at = reduced(_mm_add_epi32(columnPart(x), rowPart(y)));
                if constexpr (gathers) {
                    if (mask == 0xF) return TexelGather<Avx2>::read(memory, at);
                }
                store(a[0], at);
            } else {
                tableAddresses(x, y, mask, a[0]);
            }
            return read(a[0], mask);
        }
        __m128i lu, wu, lv, wv;
        if (fst) {
            lanes::tapsNonNegative(u, lu, wu);
            lanes::tapsNonNegative(v, lv, wv);
        } else {
            lanes::taps(u, lu, wu);
            lanes::taps(v, lv, wv);
        }
        const __m128i one = lanes::constant(lanes::kOne);
        const __m128i left = wrapU(lu), right = wrapU(_mm_add_epi32(lu, one));
        const __m128i top = wrapV(lv), bottom = wrapV(_mm_add_epi32(lv, one));
        // Both weights 0: texel 00 alone (the other three taps read it again, and the blend
        // gives it unchanged).
        const __m128i single = _mm_cmpeq_epi32(_mm_or_si128(wu, wv), _mm_setzero_si128());
        if constexpr (Swizzle::split) {
            const __m128i cl = columnPart(left), cr = columnPart(right), rt = rowPart(top), rb = rowPart(bottom);
            const __m128i a00 = reduced(_mm_add_epi32(cl, rt));
            const __m128i a10 = lanes::select(single, a00, reduced(_mm_add_epi32(cr, rt)));
            const __m128i a01 = lanes::select(single, a00, reduced(_mm_add_epi32(cl, rb)));
            const __m128i a11 = lanes::select(single, a00, reduced(_mm_add_epi32(cr, rb)));
            if constexpr (gathers) {
                if (mask == 0xF)
                    return lanes::bilinear(TexelGather<Avx2>::read(memory, a00), TexelGather<Avx2>::read(memory, a10),
                                           TexelGather<Avx2>::read(memory, a01), TexelGather<Avx2>::read(memory, a11),
                                           wu, wv);
            }
            store(a[0], a00);
            store(a[1], a10);
            store(a[2], a01);
            store(a[3], a11);
        } else {
            const int four = mask & ~_mm_movemask_ps(_mm_castsi128_ps(single));
            tableAddresses(left, top, mask, a[0]);
            tableAddresses(right, top, four, a[1]);
            tableAddresses(left, bottom, four, a[2]);
            tableAddresses(right, bottom, four, a[3]);
            for (int m = mask & ~four; m != 0; m &= m - 1) {
                const int i = __builtin_ctz(m);
                a[1][i] = a[2][i] = a[3][i] = a[0][i];
            }
        }
        return lanes::bilinear(read(a[0], mask), read(a[1], mask), read(a[2], mask), read(a[3], mask), wu, wv);
    }
};
template <bool Avx2>
struct TextureLanes<NoTexture, Avx2> {
    explicit TextureLanes(const TriangleTexture<NoTexture>&) {}
};

// One fast loop K on lanes.
template <class Src, int K, bool Avx2>
[[gnu::always_inline]] inline void triangleLanesBody(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                                     const TriangleInterpolants& in, const TriangleTexture<Src>& texture,
                                                     const Blender& blender, bool depthUsed) {
    constexpr bool textured = !std::is_same_v<Src, NoTexture>;
    constexpr bool alphaTest = (K & 2) != 0, blend = (K & 1) != 0, depthWrite = (K & 4) != 0;
    const TextureLanes<Src, Avx2> sampler(texture);
    const lanes::Blend blendLanes(blender);
    const lanes::AlphaTest alphaLanes(sc.test);
    uint8_t* const memory = sc.memory;
    const bool pabe = sc.pabe != 0, gouraud = in.gouraud;
    const bool testDepth = depthUsed || sc.ztst == 0;
    const __m128i fba = _mm_set1_epi32(sc.fba ? static_cast<int>(0x80000000u) : 0);
    const __m128 eps = _mm_set1_ps(gs_detail::kCoverageEpsilon), one = _mm_set1_ps(1.0f);
    const __m128 dl0dx = _mm_set1_ps(t->dl0dx), dl1dx = _mm_set1_ps(t->dl1dx);
    const __m128 steps = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i flat = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(in.flatColour)), zero);
    __m128 dc0[4], dc1[4], c2[4];
    for (int c = 0; c < 4; ++c) {
        dc0[c] = _mm_set1_ps(in.dc0[c]);
        dc1[c] = _mm_set1_ps(in.dc1[c]);
        c2[c] = _mm_set1_ps(in.c2[c]);
    }
    RowBases row;
    for (int32_t y = t->minY; y <= t->maxY; ++y) {
        const TriangleRow span(*t, y);
        if (span.empty) continue;
        d->pixelCount += span.count();
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        const uint16_t* const colourRow = row.colourRow;
        const uint32_t framePageRow = row.framePageRow;
        const __m128 b0 = _mm_set1_ps(span.b0), b1 = _mm_set1_ps(span.b1);
        for (int32_t gx = span.x0 & ~3; gx <= span.x1; gx += 4) {
            // Coverage, as TriangleRow::covers at each column (x + i is exact in f32).
            const __m128 fx = _mm_add_ps(_mm_set1_ps(static_cast<float>(gx)), steps);
            const __m128 l0 = _mm_add_ps(_mm_mul_ps(dl0dx, fx), b0);
            const __m128 l1 = _mm_add_ps(_mm_mul_ps(dl1dx, fx), b1);
            const __m128 l2 = _mm_sub_ps(_mm_sub_ps(one, l0), l1);
            int mask = _mm_movemask_ps(
                _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(l0, eps), _mm_cmpge_ps(l1, eps)), _mm_cmpge_ps(l2, eps)));
            if (gx < span.x0) mask &= 0xF << (span.x0 - gx);
            if (span.x1 - gx < 3) mask &= 0xF >> (3 - (span.x1 - gx));
            if (mask == 0) continue;
            alignas(16) uint32_t z[4] = {}, zat[4] = {};
            if (testDepth) {
                alignas(16) float w0[4], w1[4];
                _mm_store_ps(w0, l0);
                _mm_store_ps(w1, l1);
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
            // Colour: as TriangleInterpolants::colour, four channels of four pixels.
            __m128i cs01 = flat, cs23 = flat;
            if (gouraud) {
                auto channel = [&](int c) {
                    return _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(_mm_mul_ps(l0, dc0[c]), _mm_mul_ps(l1, dc1[c])), c2[c]));
                };
                const __m128i rg = _mm_packs_epi32(channel(0), channel(1)), ba = _mm_packs_epi32(channel(2), channel(3));
                const __m128i max = lanes::constant(lanes::kChannel255);
                const __m128i rb = _mm_unpacklo_epi16(rg, ba), ga = _mm_unpackhi_epi16(rg, ba);
                cs01 = _mm_min_epi16(_mm_max_epi16(_mm_unpacklo_epi16(rb, ga), zero), max);
                cs23 = _mm_min_epi16(_mm_max_epi16(_mm_unpackhi_epi16(rb, ga), zero), max);
            }
            if constexpr (textured) {
                __m128i t01, t23;
                lanes::widen(sampler.sample(l0, l1, mask), t01, t23);
                cs01 = sampler.function(cs01, t01);
                cs23 = sampler.function(cs23, t23);
            }
            const __m128i cs = lanes::narrow(cs01, cs23);
            if constexpr (alphaTest) {
                const int passes = _mm_movemask_ps(_mm_castsi128_ps(alphaLanes(_mm_srli_epi32(cs, 24))));
                if (const int fails = mask & ~passes) {
                    alignas(16) uint32_t c[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(c), cs);
                    for (int m = fails; m != 0; m &= m - 1) {
                        const int i = __builtin_ctz(m);
                        gsShadePixelNoDepthTest(&sc, &row, static_cast<uint32_t>(gx + i), z[i], c[i], 0);
                    }
                    mask &= passes;
                    if (mask == 0) continue;
                }
            }
            // The frame words: a whole group is two pairs of adjacent words (PSMCT32 keeps
            // columns 2n and 2n + 1 side by side).
            alignas(16) uint32_t at[4];
            const bool whole = mask == 0xF;
            if (whole) {
                at[0] = gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx));
                at[2] = gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx + 2));
            } else {
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    at[i] = gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx + i));
                }
            }
            __m128i out = cs;
            if constexpr (blend) {
                __m128i cd;
                if (whole) {
                    cd = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(memory + at[0])),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(memory + at[2])));
                } else {
                    alignas(16) uint32_t c[4] = {};
                    for (int m = mask; m != 0; m &= m - 1) {
                        const int i = __builtin_ctz(m);
                        c[i] = gsLoad32(memory, at[i]);
                    }
                    cd = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
                }
                __m128i d01, d23;
                lanes::widen(cd, d01, d23);
                __m128i rgb = lanes::narrow(blendLanes(cs01, d01), blendLanes(cs23, d23));
                if (pabe) rgb = lanes::select(_mm_srai_epi32(cs, 31), rgb, cs);  // As below 0x80: unblended
                const __m128i low = lanes::constant(lanes::kLow24);
                out = _mm_or_si128(_mm_and_si128(rgb, low), _mm_andnot_si128(low, cs));
            }
            out = _mm_or_si128(out, fba);
            if (whole) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(memory + at[0]), out);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(memory + at[2]), _mm_unpackhi_epi64(out, out));
            } else {
                alignas(16) uint32_t o[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(o), out);
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    gsStore32(memory, at[i], o[i]);
                }
            }
            if constexpr (depthWrite) {
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    gsStore32(memory, zat[i], (gsLoad32(memory, zat[i]) & 0xFF000000u) | (z[i] & 0xFFFFFFu));
                }
            }
        }
    }
}

// The lane loop compiled twice: for the baseline (SSE2) and, chosen at run time, with the AVX2
// encoding of the same operations (three-operand forms; no fused multiply-add).
template <class Src, int K>
void triangleLanes(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc, const TriangleInterpolants& in,
                   const TriangleTexture<Src>& texture, const Blender& blender, bool depthUsed) {
    triangleLanesBody<Src, K, false>(d, t, sc, in, texture, blender, depthUsed);
}
template <class Src, int K>
[[gnu::target("avx2")]] void triangleLanesAvx2(DrawSetup* d, const TriangleSetup* t, const ShadeContext& sc,
                                               const TriangleInterpolants& in, const TriangleTexture<Src>& texture,
                                               const Blender& blender, bool depthUsed) {
    triangleLanesBody<Src, K, true>(d, t, sc, in, texture, blender, depthUsed);
}

// Whether fast loop K of this call may run on lanes.
template <class Src, int K>
bool lanesUsable(const ShadeContext& sc, const TriangleSetup* t, const TriangleTexture<Src>& texture, bool depthUsed) {
    constexpr bool depthWrite = (K & 4) != 0;
    const PageRun frame = bufferPages(sc.framePage, sc.frameWidth, t);
    const PageRun depth = bufferPages(sc.depthPage, sc.frameWidth, t);
    if ((depthUsed || depthWrite) && pagesMeet(frame, depth)) return false;
    if constexpr (std::is_same_v<Src, NoTexture>) return true;
    else return TextureLanes<Src>::usable(texture, frame, depth, depthWrite);
}
#endif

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
#if defined(__SSE2__)
    if constexpr (K >= 0 && !std::is_same_v<Src, ReaderSource>) {
        if (lanesUsable<Src, K>(sc, t, texture, depthUsed)) {
            if (gsRasterLanesAvx2)
                triangleLanesAvx2<Src, K>(d, t, sc, in, texture, blender, depthUsed);
            else
                triangleLanes<Src, K>(d, t, sc, in, texture, blender, depthUsed);
            return;
        }
    }
#endif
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
