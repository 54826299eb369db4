// The sprite template: set-up, specialisation and path choice, the per-pixel path (through the
// page cache when the context has one, texels read before the depth test inside gsShadePixel)
// and the column-table path (wrapped columns once per sprite, depth tested inline before any
// texel read, finished by gsShadePixelNoDepthTest or by one of the four inline tails).
// Instantiated once per texel source; every sprite member is one line over it.
#pragma once

#include <cmath>
#include <cstdint>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/raster/fragment_ops.h"
#include "gs/raster/texture.h"
#include "gs/raster/triangle.h"

namespace gs_raster {

inline constexpr int32_t kSpriteColumnLimit = 2048;

// The pixel-state specialisations: G generic, A/B 32- or 24-bit frame with or without blend,
// C/D PSMCT16 frame with or without blend (A to D: no depth write, alpha test, DATE or fog).
enum SpriteTail : uint8_t { kTailG, kTailA, kTailB, kTailC, kTailD };

inline SpriteTail chooseSpriteTail(const DrawSetup* d) {
    const bool s = (d->zmsk & 1) && !(d->alphaTest & 1) && !(d->destAlphaTest & 1) && !(d->fge & 1);
    if (!s) return kTailG;
    if (d->framePsm == 0x00 || d->framePsm == 0x01) return d->abe ? kTailA : kTailB;
    if (d->framePsm == 0x02) return d->abe ? kTailC : kTailD;
    return kTailG;
}

// The values every path of one sprite uses.
struct SpriteSetup : gs_detail::SpriteCoordinates {
    uint32_t colour = 0, z = 0;
    uint8_t fog = 0, tfx = 0, tcc = 0, bilinear = 0;
    WrapAxis wrapU, wrapV;
};

inline SpriteSetup spriteSetup(const DrawSetup* d, const GsVertex* v, int32_t spriteX, int32_t spriteY,
                               int32_t spriteWidth, int32_t spriteHeight) {
    SpriteSetup p;
    static_cast<gs_detail::SpriteCoordinates&>(p) = gs_detail::SpriteCoordinates(
        v, (d->fst & 1) != 0, d->texWidth, d->texHeight, spriteX, spriteY, spriteWidth, spriteHeight);
    p.colour = v[1].rgba;
    p.z = gsDepthLow32(v[1].z);
    p.fog = v[1].fog;
    p.tfx = d->tfx;
    p.tcc = d->tcc;
    p.bilinear = d->linearFilter & 1;
    p.wrapU = WrapAxis{d->wms, d->texWidth, d->minU, d->maxU};
    p.wrapV = WrapAxis{d->wmt, d->texHeight, d->minV, d->maxV};
    return p;
}

// The texture rows of one pixel row: the point row, or the bilinear top and bottom rows.
struct SpriteRowTaps {
    int32_t top = 0, bottom = 0, weight = 0;
};
inline SpriteRowTaps spriteRowTaps(const SpriteSetup& p, int32_t y) {
    const float v = p.v(y);
    SpriteRowTaps r;
    if (p.bilinear) {
        const Tap t = bilinearTap(v);
        r.top = p.wrapV(t.lower);
        r.bottom = p.wrapV(t.upper);
        r.weight = t.weight;
    } else {
        r.top = r.bottom = p.wrapV(gsTruncToInt(v));
    }
    return r;
}

// Per-pixel path: every coordinate from scratch, every texel through the cache test; T00,
// T10, T01, T11 in that order (one read when both weights are 0); gsShadePixel per pixel.
template <class Src, bool Cached>
void spritePerPixel(DrawSetup* d, const TextureSampler* s, const SpriteSetup& p, int32_t xStart, int32_t yStart,
                    int32_t xEnd, int32_t yEnd) {
    ShadeContext sc;
    gsBuildShadeContext(&sc, d);
    RowBases row;
    auto fetch = [s](int32_t u, int32_t v) {
        return fetchTexel<Src, Cached>(s, static_cast<uint32_t>(u), static_cast<uint32_t>(v));
    };
    for (int32_t y = yStart; y <= yEnd; ++y) {
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        if (xEnd < xStart) continue;
        const SpriteRowTaps rv = spriteRowTaps(p, y);
        for (int32_t x = xStart; x <= xEnd; ++x) {
            const float u = p.u(x);
            uint32_t ct;
            if (!p.bilinear) {
                ct = fetch(p.wrapU(gsTruncToInt(u)), rv.top);
            } else {
                const Tap t = bilinearTap(u);
                const int32_t left = p.wrapU(t.lower);
                ct = fetch(left, rv.top);
                if (t.weight != 0 || rv.weight != 0) {
                    const int32_t right = p.wrapU(t.upper);
                    const uint32_t t10 = fetch(right, rv.top);
                    const uint32_t t01 = fetch(left, rv.bottom);
                    const uint32_t t11 = fetch(right, rv.bottom);
                    ct = bilinearBlend(ct, t10, t01, t11, t.weight, rv.weight);
                }
            }
            gsShadePixel(&sc, &row, static_cast<uint32_t>(x), p.z, textureFunction(p.tfx, p.tcc, p.colour, ct), p.fog);
        }
    }
}

// One entry of the column table: the wrapped left and right texel columns and the weight.
struct SpriteColumn {
    uint32_t left, right;
    int32_t weight;
};

// The inline tails A to D (everything after the texture function for their pixel states).
template <SpriteTail Tail>
inline void finishTail(const ShadeContext& c, const Blender& blender, const RowBases& row, uint32_t x,
                       uint32_t colour) {
    constexpr bool blend = Tail == kTailA || Tail == kTailC;
    const uint32_t as = colour >> 24;
    uint32_t rgb = colour & 0xFFFFFFu;
    if constexpr (Tail == kTailA || Tail == kTailB) {
        const uint32_t at = gsRowWordByte(row.colourRow, row.framePageRow, x);
        const bool is24 = c.frameIs24 != 0;
        uint32_t w = 0, cd = 0;
        if (blend || c.frameMask != 0 || is24) {
            w = gsLoad32(c.memory, at);
            cd = is24 ? (w & 0xFFFFFFu) | 0x80000000u : w;
        }
        if (blend && (as >= 0x80 || !c.pabe)) rgb = blender(rgb, cd, as);
        uint32_t o = (as | (c.fba && !is24 ? 0x80u : 0u)) << 24 | rgb;
        if (c.frameMask != 0) o = (o & ~c.frameMask) | (cd & c.frameMask);
        gsStore32(c.memory, at, is24 ? (w & 0xFF000000u) | (o & 0xFFFFFFu) : o);
    } else {
        const uint32_t at = gsRowHalfByte(row.colour16Row, row.frame16PageRow, x);
        uint32_t cd = 0;
        if (blend || c.frameMask != 0) cd = widenFrame16(gsLoad16(c.memory, at));
        if (blend && (as >= 0x80 || !c.pabe)) rgb = blender(rgb, cd, as);
        uint32_t o = (as | (c.fba ? 0x80u : 0u)) << 24 | rgb;
        o = (o & ~c.frameMask) | (cd & c.frameMask);
        gsStore16(c.memory, at, static_cast<uint16_t>(packFrame16(o)));
    }
}

// Column-table path of one specialisation: the table on the caller's stack (one per call, so
// per thread), the count of the whole rectangle first, then rows with the depth test before the
// direct texel reads.
template <class Src, SpriteTail Tail>
void spriteColumns(DrawSetup* d, const TextureSampler* s, const SpriteSetup& p, int32_t xStart, int32_t yStart,
                   int32_t xEnd, int32_t yEnd) {
    SpriteColumn table[kSpriteColumnLimit];
    const int64_t span = int64_t{xEnd} - xStart + 1;
    const int32_t columns = span > 0 ? static_cast<int32_t>(span) : 0;
    for (int32_t i = 0; i < columns; ++i) {
        const float u = p.u(xStart + i);
        SpriteColumn& e = table[i];
        if (p.bilinear) {
            const Tap t = bilinearTap(u);
            e.left = static_cast<uint32_t>(p.wrapU(t.lower));
            e.right = static_cast<uint32_t>(p.wrapU(t.upper));
            e.weight = t.weight;
        } else {
            e.left = e.right = static_cast<uint32_t>(p.wrapU(gsTruncToInt(u)));
            e.weight = 0;
        }
    }
    if (columns > 0 && yEnd >= yStart) d->pixelCount += uint64_t(columns) * uint64_t(int64_t{yEnd} - yStart + 1);
    if (yEnd < yStart) return;
    ShadeContext sc;
    gsBuildShadeContext(&sc, d);
    const Blender blender(sc);
    RowBases row;
    for (int32_t y = yStart; y <= yEnd; ++y) {
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        const SpriteRowTaps rv = spriteRowTaps(p, y);
        const SourceRow<Src> top(s, static_cast<uint32_t>(rv.top)), bottom(s, static_cast<uint32_t>(rv.bottom));
        auto pixel = [&](int32_t x, uint32_t ct) {
            const uint32_t colour = textureFunction<true>(p.tfx, p.tcc, p.colour, ct);
            if constexpr (Tail == kTailG)
                gsShadePixelNoDepthTest(&sc, &row, static_cast<uint32_t>(x), p.z, colour, p.fog);
            else
                finishTail<Tail>(sc, blender, row, static_cast<uint32_t>(x), colour);
        };
        if (!p.bilinear) {
            for (int32_t x = xStart; x <= xEnd; ++x) {
                if (!depthTestPasses(&sc, &row, static_cast<uint32_t>(x), p.z)) continue;
                pixel(x, top.template fetch<false>(s, table[x - xStart].left));
            }
        } else {
            for (int32_t x = xStart; x <= xEnd; ++x) {
                if (!depthTestPasses(&sc, &row, static_cast<uint32_t>(x), p.z)) continue;
                const SpriteColumn& e = table[x - xStart];
                uint32_t ct = top.template fetch<false>(s, e.left);
                if (e.weight != 0 || rv.weight != 0) {
                    const uint32_t t10 = top.template fetch<false>(s, e.right);
                    const uint32_t t01 = bottom.template fetch<false>(s, e.left);
                    const uint32_t t11 = bottom.template fetch<false>(s, e.right);
                    ct = bilinearBlend(ct, t10, t01, t11, e.weight, rv.weight);
                }
                pixel(x, ct);
            }
        }
    }
}

#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // register types as template arguments (lanes.h)
#pragma GCC diagnostic ignored "-Wpsabi"
// ---- eight pixels at once ----
//
// The column-table path of a PSMCT32 texture drawn into a PSMCT32 frame without FBMSK (tails A
// and B) on AVX2 lanes: each row in groups of eight frame columns starting at a multiple of
// eight (the pairs of one line of a block), the texels of a group read before any of its pixels
// is written. The one-pixel order only shows where a frame page is also read, through the
// texture or the depth test: such sprites keep the one-pixel path.
//
// The PSMCT32 swizzle splits into a column part and a row part (SwizzleLanes), so the table holds
// each column's part of the texel address (its page column and swizzle bits) and a row adds its
// own: the address of a tap is one addition, reduced to local memory.
struct SpriteLaneColumns {
    static constexpr int kCapacity = kSpriteColumnLimit + 16;  // the first group may start 7 columns early
    alignas(32) uint32_t left[kCapacity], right[kCapacity];
    alignas(32) int32_t weight[kCapacity];
};
[[gnu::target("avx2")]] inline __m256i ct32ColumnParts(__m256i u) {
    using namespace lanes;
    return add32(shiftLeft32<13>(shiftRight32<6>(u)), shiftLeft32<2>(SwizzleLanes<Ct32Layout>::column(u)));
}
inline uint32_t ct32RowPart(const TextureSampler* s, uint32_t v) {
    const uint32_t row = (v & 1) << 1 | (v & 6) << 3 | (v & 8) << 4 | (v & 16) << 5;
    return ((s->texturePage + (v >> 5) * s->texturePageStride) << 13) + (uint32_t{s->rowTable[0]} + row) * 4;
}
// The pages of a PSMCT32 (or 16-bit) buffer at page `base`, `width` pages wide, that the rectangle
// can touch.
inline PageRun rectanglePages(uint32_t base, uint32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const uint32_t first = base + (static_cast<uint32_t>(y0) >> 6) * width + (static_cast<uint32_t>(x0) >> 6);
    const uint32_t last = base + (static_cast<uint32_t>(y1) >> 5) * width + (static_cast<uint32_t>(x1) >> 6);
    return {first, last - first + 1};
}
// Whether a sprite of this source and tail may take the lanes: AVX2, a PSMCT32 source and frame
// without FBMSK, resolved wraps within 15 bits, and no page of the texture or of a tested depth
// buffer among the frame pages the sprite writes.
template <class Src>
inline bool spriteTakesLanes(const DrawSetup* d, const TextureSampler* s, const SpriteSetup& p, SpriteTail tail,
                             int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd) {
    if constexpr (!std::is_same_v<Src, Ct32Source>) {
        return false;
    } else {
        if (!gsRasterLanes || !gsRasterLanesAvx2 || (tail != kTailA && tail != kTailB)) return false;
        if (d->framePsm != 0x00 || d->frameMask != 0 || xEnd < xStart || yEnd < yStart) return false;
        if (p.wrapU.kind == WrapAxis::kGeneral || p.wrapV.kind == WrapAxis::kGeneral) return false;
        const uint32_t maxU = wrapMaximum(p.wrapU), maxV = wrapMaximum(p.wrapV);
        if (maxU > 0x7FFF || maxV > 0x7FFF || s->texturePageStride > 0x7FFF) return false;
        const PageRun texture{s->texturePage, (maxU >> 6) + (maxV >> 5) * s->texturePageStride + 2};
        const PageRun frame = rectanglePages(d->frameBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd);
        if (pagesMeet(texture, frame)) return false;
        if (d->ztst >= 2 && pagesMeet(rectanglePages(d->depthBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd), frame))
            return false;
        return true;
    }
}
// The eight words of local memory at the byte addresses of `at`.
[[gnu::target("avx2")]] inline __m256i spriteTexels(const uint8_t* memory, __m256i at) {
    alignas(32) uint32_t a[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), at);
    return _mm256_setr_epi32(static_cast<int>(gsLoad32(memory, a[0])), static_cast<int>(gsLoad32(memory, a[1])),
                             static_cast<int>(gsLoad32(memory, a[2])), static_cast<int>(gsLoad32(memory, a[3])),
                             static_cast<int>(gsLoad32(memory, a[4])), static_cast<int>(gsLoad32(memory, a[5])),
                             static_cast<int>(gsLoad32(memory, a[6])), static_cast<int>(gsLoad32(memory, a[7])));
}
template <SpriteTail Tail>
[[gnu::target("avx2")]] void spriteLanes(DrawSetup* d, const TextureSampler* s, const SpriteSetup& p, int32_t xStart,
                                         int32_t yStart, int32_t xEnd, int32_t yEnd) {
    using namespace lanes;
    using I = __m256i;
    using W = LaneWidth<I>;
    constexpr bool blend = Tail == kTailA;
    constexpr int whole = 0xFF;
    SpriteLaneColumns table;
    const int32_t first = xStart & ~7;
    const int32_t columns = xEnd - first + 1;
    {
        // The column table on lanes: SpriteCoordinates::u, the taps (bilinearTap, or uvTaps of
        // the quantised sixteenths, its equal) and the wraps as the scalar forms give them, for
        // every column of the groups (those outside the sprite are read, never drawn).
        const Wrap<I> wrapU(p.wrapU);
        const auto stepU = W::allFloat(p.stepU), u0 = W::allFloat(p.u0), half = W::allFloat(0.5f);
        I xi = add32(W::all32(first - p.spriteX), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        for (int32_t i = 0; i < columns; i += 8, xi = add32(xi, W::all32(8))) {
            const auto c = add(mul(add(toFloat(xi), half), stepU), u0);
            I lower, weight = W::zero();
            if (p.fst) {
                const I q = _mm256_max_epi32(_mm256_min_epi32(truncate(add(mul(c, W::allFloat(16.0f)), half)), W::all32(65535)),
                                             W::zero());
                if (p.bilinear) uvTaps(q, lower, weight);
                else lower = shiftRight32<4>(q);
            } else if (p.bilinear) {
                taps(c, lower, weight);
            } else {
                lower = truncate(c);
            }
            I left, right;
            if (p.bilinear) {
                wrapU.taps(lower, left, right);
            } else {
                left = right = wrapU(lower);
            }
            W::store(table.left + i, ct32ColumnParts(left));
            W::store(table.right + i, ct32ColumnParts(right));
            W::store(reinterpret_cast<uint32_t*>(table.weight + i), weight);
        }
    }
    d->pixelCount += uint64_t(xEnd - xStart + 1) * uint64_t(int64_t{yEnd} - yStart + 1);
    ShadeContext sc;
    gsBuildShadeContext(&sc, d);
    const Blender blender(sc);
    const Blend<I> blendLanes(blender);
    const TextureFunction function(p.tfx, p.tcc);
    const bool pabe = sc.pabe != 0, testDepth = sc.ztst != 1;
    uint8_t* const memory = sc.memory;
    const uint8_t* const texels = s->memory;
    const I addressMask = constant<I>(kAddress32), fba = W::all32(sc.fba ? static_cast<int32_t>(0x80000000u) : 0);
    I cv01, cv23;
    widen(W::all32(static_cast<int32_t>(p.colour)), cv01, cv23);
    RowBases row;
    for (int32_t y = yStart; y <= yEnd; ++y) {
        if (testDepth) gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        const SpriteRowTaps rv = spriteRowTaps(p, y);
        const I top = W::all32(static_cast<int32_t>(ct32RowPart(s, static_cast<uint32_t>(rv.top))));
        const I bottom = W::all32(static_cast<int32_t>(ct32RowPart(s, static_cast<uint32_t>(rv.bottom))));
        const I wv = W::all32(rv.weight);
        // Only the low 16 bits of a weight count (gsWeight16): where they are 0 in both weights of
        // every covered pixel the blend gives texel 00 unchanged.
        const bool rowWeighted = (rv.weight & 0xFFFF) != 0;
        const uint16_t* const colourRow = &gsSwizzle32[0][(y & 31) * 64];
        const uint32_t framePageRow = (static_cast<uint32_t>(y) >> 5) * sc.frameWidth + sc.framePage;
        for (int32_t gx = first; gx <= xEnd; gx += 8) {
            int mask = whole;
            if (gx < xStart) mask &= whole << (xStart - gx);
            if (xEnd - gx < 7) mask &= whole >> (7 - (xEnd - gx));
            if (testDepth) {
                for (int m = mask; m != 0; m &= m - 1) {
                    const int i = __builtin_ctz(m);
                    if (!depthTestPasses(&sc, &row, static_cast<uint32_t>(gx + i), p.z)) mask &= ~(1 << i);
                }
                if (mask == 0) continue;
            }
            const int32_t j = gx - first;
            const I left = W::load(table.left + j);
            const I t00 = spriteTexels(texels, bitAnd(add32(left, top), addressMask));
            I ct01, ct23;
            if (!p.bilinear) {
                widen(t00, ct01, ct23);
            } else {
                const I wu = W::load(reinterpret_cast<const uint32_t*>(table.weight + j));
                const I low = bitAnd(wu, constant<I>(kLow16));
                const bool weighted = rowWeighted || (mask & ~signs(asFloat(equal32(low, W::zero())))) != 0;
                if (!weighted) {
                    widen(t00, ct01, ct23);
                } else {
                    const I right = W::load(table.right + j);
                    const I t10 = spriteTexels(texels, bitAnd(add32(right, top), addressMask));
                    const I t01 = spriteTexels(texels, bitAnd(add32(left, bottom), addressMask));
                    const I t11 = spriteTexels(texels, bitAnd(add32(right, bottom), addressMask));
                    bilinearWide(t00, t10, t01, t11, wu, wv, ct01, ct23);
                }
            }
            I cs01 = cv01, cs23 = cv23;
            function.both(cs01, ct01, cs23, ct23);
            const I cs = narrow(cs01, cs23);
            uint8_t* const frame = memory + gsRowWordByte(colourRow, framePageRow, static_cast<uint32_t>(gx));
            I out = cs;
            [[maybe_unused]] I cd;
            if constexpr (blend) {
                I d01, d23, b01, b23;
                cd = W::loadPairs(frame);
                widen(cd, d01, d23);
                blendLanes.both(cs01, d01, cs23, d23, b01, b23);
                I rgb = narrow(b01, b23);
                if (pabe) rgb = select(shiftRightSigned32<31>(cs), rgb, cs);  // As below 0x80: unblended
                out = withAlphaByteOf(rgb, cs);
            }
            out = bitOr(out, fba);
            // A partly covered group is stored whole, its uncovered columns (in the same block
            // line) taking their frame words back unchanged: masked stores were slow.
            if (mask != whole) {
                if constexpr (!blend) cd = W::loadPairs(frame);
                out = select(W::laneMask(mask), out, cd);
            }
            W::storePairs(frame, out);
        }
    }
}
#pragma GCC diagnostic pop
#endif

using SpriteLoopFn = void (*)(DrawSetup*, const TextureSampler*, const SpriteSetup&, int32_t, int32_t, int32_t,
                              int32_t);

// The loops of one source: the per-pixel path with and without the cache, and the column-table
// path of each specialisation (indexed by SpriteTail).
struct SpriteLoops {
    SpriteLoopFn perPixelCached, perPixelDirect;
    SpriteLoopFn columns[5];
};
template <class Src>
inline constexpr SpriteLoops kSpriteLoops = {
    spritePerPixel<Src, true>,
    spritePerPixel<Src, false>,
    {spriteColumns<Src, kTailG>, spriteColumns<Src, kTailA>, spriteColumns<Src, kTailB>, spriteColumns<Src, kTailC>,
     spriteColumns<Src, kTailD>},
};

// Which path a sprite takes: the column table only without a page cache, for at most 2,048
// clipped columns, off the reference path.
inline bool spriteTakesColumns(const DrawSetup* d, int32_t xStart, int32_t xEnd) {
    return d->pageCache == nullptr && int64_t{xEnd} - xStart <= kSpriteColumnLimit - 1 && !d->referencePath;
}

template <class Src>
void drawSprite(DrawSetup* d, const TextureSampler* s, const GsVertex* v, int32_t xStart, int32_t yStart, int32_t xEnd,
                int32_t yEnd, int32_t spriteX, int32_t spriteY, int32_t spriteWidth, int32_t spriteHeight) {
    if (d->memoryInUse == nullptr || !samplerReady<Src>(s)) return;
    const SpriteSetup p = spriteSetup(d, v, spriteX, spriteY, spriteWidth, spriteHeight);
    const SpriteLoops& loops = kSpriteLoops<Src>;
    if (spriteTakesColumns(d, xStart, xEnd)) {
#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
        const SpriteTail tail = chooseSpriteTail(d);
        if (spriteTakesLanes<Src>(d, s, p, tail, xStart, yStart, xEnd, yEnd)) {
            (tail == kTailA ? spriteLanes<kTailA> : spriteLanes<kTailB>)(d, s, p, xStart, yStart, xEnd, yEnd);
            return;
        }
#endif
        loops.columns[chooseSpriteTail(d)](d, s, p, xStart, yStart, xEnd, yEnd);
        return;
    }
    if (yEnd < yStart) return;
    (s->pageCache != nullptr ? loops.perPixelCached : loops.perPixelDirect)(d, s, p, xStart, yStart, xEnd, yEnd);
}

}  // namespace gs_raster
