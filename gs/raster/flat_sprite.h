// Untextured sprites whose every pixel gets the same fragment: colour, z and fog come from vertex
// 1, so fog, the alpha test and PABE are decided once per sprite. Off the reference path, a
// PSMCT32 frame with the depth test ALWAYS, no destination alpha test and a passing alpha test
// is drawn here: without blend or frame mask as whole 8 x 8 blocks of the swizzled layout (the
// stores all carry one value, so their order cannot show), with either of them row by row, left
// to right, two pixels a load (the reference order, so a frame that wraps onto itself reads what
// the reference reads). A depth write (PSMZ32, or PSMZ24 keeping the top byte) is block-filled
// too, unless the depth buffer's pages meet the frame's. Everything else takes the per-pixel
// pipeline.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/local_memory.h"
#include "gs/raster/fragment_ops.h"

namespace gs_raster {

// The one fragment of a flat sprite after fog, and what the fast form does with it.
struct FlatSpriteFill {
    uint32_t word = 0;     // the frame word without blend or mask: RGB, As, FBA
    uint32_t source = 0;   // RGB after fog, As in the top byte
    bool blend = false;    // the blend applies (ABE, and As >= 0x80 or no PABE)
    bool depth = false;    // the depth buffer is written
    uint32_t z = 0;        // the depth written (low 32 bits of vertex 1's)
    uint32_t depthKeep = 0;  // bits of the stored depth kept (PSMZ24: the top byte)
};

// The page range [first, last] (unwrapped) that rows y0..y1 and columns x0..x1 of a buffer at
// page `base`, `width` pages wide, touch.
struct PageSpan {
    uint32_t first, last;
};
inline PageSpan pageSpan(uint32_t base, uint32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return {base + (static_cast<uint32_t>(y0) >> 5) * width + (static_cast<uint32_t>(x0) >> 6),
            base + (static_cast<uint32_t>(y1) >> 5) * width + (static_cast<uint32_t>(x1) >> 6)};
}
// Whether two page spans meet in the 512 pages of local memory.
inline bool pageSpansMeet(PageSpan a, PageSpan b) {
    constexpr uint64_t pages = kGsMemoryBytes / kGsPageBytes;
    const uint64_t lengthA = uint64_t{a.last} - a.first + 1, lengthB = uint64_t{b.last} - b.first + 1;
    if (lengthA >= pages || lengthB >= pages) return true;
    const uint64_t startA = a.first % pages, startB = b.first % pages;
    for (const uint64_t shift : {uint64_t{0}, pages}) {
        const uint64_t sa = startA + shift, sb = startB;
        if (sa < sb + lengthB && sb < sa + lengthA) return true;
        const uint64_t ta = startA, tb = startB + shift;
        if (ta < tb + lengthB && tb < ta + lengthA) return true;
    }
    return false;
}

// Whether the sprite takes the fast form, and its fragment.
inline bool flatSpriteFill(const DrawSetup* d, const GsVertex* v, int32_t xStart, int32_t yStart, int32_t xEnd,
                           int32_t yEnd, FlatSpriteFill& f) {
    if (d->referencePath || d->framePsm != 0x00 || d->destAlphaTestApplies || d->ztst != 1) return false;
    const uint32_t rgba = v[1].rgba, a = rgba >> 24;
    if (d->alphaTest && !gs_detail::alphaTestPasses(d->test, a)) return false;
    uint32_t r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF;
    if (d->fge) {
        const uint32_t fog = v[1].fog;
        r = ((d->fogR * (255u - fog)) >> 8) + ((r * fog) >> 8);
        g = ((d->fogG * (255u - fog)) >> 8) + ((g * fog) >> 8);
        b = ((d->fogB * (255u - fog)) >> 8) + ((b * fog) >> 8);
    }
    f.source = r | g << 8 | b << 16 | a << 24;
    f.word = (f.source & 0xFFFFFFu) | (a | (d->fba ? 0x80u : 0u)) << 24;
    f.blend = d->abe && (a >= 0x80 || !d->pabe);
    f.depth = !d->zmsk;
    f.z = gsDepthLow32(v[1].z);
    if (f.depth) {
        if (d->depthPsm != 0x30 && d->depthPsm != 0x31) return false;
        f.depthKeep = d->depthPsm == 0x31 ? 0xFF000000u : 0;
        const PageSpan frame = pageSpan(d->frameBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd);
        const PageSpan depth = pageSpan(d->depthBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd);
        if (pageSpansMeet(frame, depth)) return false;
    }
    return true;
}

// One 8 x 8 block of a 32-bit layout (64 words, 256 bytes) to `value`, the bits of `keep` of each
// stored word kept.
inline void fillBlock32(uint8_t* block, uint32_t value, uint32_t keep) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    if (keep == 0) {
        for (int i = 0; i < 256; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), v);
        return;
    }
    const __m128i k = _mm_set1_epi32(static_cast<int>(keep)), vv = _mm_andnot_si128(k, v);
    for (int i = 0; i < 256; i += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(block + i);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), k), vv));
    }
#else
    for (int i = 0; i < 256; i += 4)
        gsStore32(block, static_cast<uint32_t>(i), (gsLoad32(block, static_cast<uint32_t>(i)) & keep) | (value & ~keep));
#endif
}

// The rectangle of a 32-bit buffer (swizzle table section 0 of its layout, first page `page`,
// `width` pages a row) to `value`, keeping the bits of `keep`: whole blocks at once, the pixels
// of partly covered blocks by pairs.
inline void fillRect32(uint8_t* memory, const uint16_t (&table)[kSwizzle32Entries], uint32_t page, uint32_t width,
                       int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd, uint32_t value, uint32_t keep) {
    for (int32_t by = yStart & ~7; by <= yEnd; by += 8) {
        const int32_t y0 = by > yStart ? by : yStart, y1 = by + 7 < yEnd ? by + 7 : yEnd;
        const bool allRows = y0 == by && y1 == by + 7;
        const uint32_t pageRow = (static_cast<uint32_t>(by) >> 5) * width + page;
        const uint16_t* blockRow = &table[(by & 31) * 64];
        for (int32_t bx = xStart & ~7; bx <= xEnd; bx += 8) {
            const int32_t x0 = bx > xStart ? bx : xStart, x1 = bx + 7 < xEnd ? bx + 7 : xEnd;
            if (allRows && x0 == bx && x1 == bx + 7) {
                fillBlock32(memory + gsRowWordByte(blockRow, pageRow, static_cast<uint32_t>(bx)), value, keep);
                continue;
            }
            // Pixel pairs (x even and x + 1 are neighbouring words of a block) in one store.
            const uint64_t pairValue = uint64_t{value} << 32 | value, pairKeep = uint64_t{keep} << 32 | keep;
            for (int32_t y = y0; y <= y1; ++y) {
                const uint16_t* row = &table[(y & 31) * 64];
                auto single = [&](int32_t px) {
                    const uint32_t at = gsRowWordByte(row, pageRow, static_cast<uint32_t>(px));
                    gsStore32(memory, at, keep == 0 ? value : (gsLoad32(memory, at) & keep) | (value & ~keep));
                };
                int32_t x = x0;
                if (x & 1) single(x++);
                for (; x + 1 <= x1; x += 2) {
                    uint8_t* p = memory + gsRowWordByte(row, pageRow, static_cast<uint32_t>(x));
                    uint64_t w = pairValue;
                    if (keep != 0) {
                        std::memcpy(&w, p, 8);
                        w = (w & pairKeep) | (pairValue & ~pairKeep);
                    }
                    std::memcpy(p, &w, 8);
                }
                if (x <= x1) single(x);
            }
        }
    }
}

// The frame word of one pixel under blend and mask (the per-pixel pipeline's, for a CT32 frame).
inline uint32_t flatSpritePixel(const FlatSpriteFill& f, const Blender& blender, uint32_t mask, uint32_t dest) {
    uint32_t o = f.blend ? (f.word & 0xFF000000u) | blender.scalar(f.source, dest, f.source >> 24) : f.word;
    return (o & ~mask) | (dest & mask);
}

#if defined(__SSE2__)
// The same for two pixels in the 16-bit lanes of one register. The source colour is the same for
// every pixel, so A - B is a constant plus Cd, minus Cd or neither, and D a constant or Cd. C is
// As, FIX (constants) or Ad (each pixel's own). The product's arithmetic shift by 7 is one high
// multiply: (A - B) x 128 (within +-32,640) times C x 4 (at most 1,020) is the product x 512 in
// 32 bits, whose top 16 bits are the product >> 7, rounded down as the scalar shift rounds. D is
// added and the saturating pack clamps to 0..255 as the scalar blend does.
struct FlatSpriteLanes {
    __m128i constantDifference, aD, bD, constantD, dD, factor4, alphaOut, plain, mask;
    bool blend, useDestAlpha;
    FlatSpriteLanes(const FlatSpriteFill& f, const ShadeContext& c) : blend(f.blend), useDestAlpha(c.blendC == 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i cs = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(f.source)), zero);
        auto pick = [](bool on) { return on ? _mm_set1_epi16(-1) : _mm_setzero_si128(); };
        constantDifference = _mm_sub_epi16(_mm_and_si128(cs, pick(c.blendA == 0)), _mm_and_si128(cs, pick(c.blendB == 0)));
        aD = pick(c.blendA == 1);
        bD = pick(c.blendB == 1);
        constantD = _mm_and_si128(cs, pick(c.blendD == 0));
        dD = pick(c.blendD == 1);
        const uint32_t fixed = c.blendC == 0 ? f.source >> 24 : c.blendC >= 2 ? c.blendFix : 0;
        factor4 = _mm_set1_epi16(static_cast<short>(fixed << 2));
        alphaOut = _mm_set1_epi32(static_cast<int>(f.word & 0xFF000000u));
        plain = _mm_set1_epi32(static_cast<int>(f.word));
        mask = _mm_set1_epi32(static_cast<int>(c.frameMask));
    }
    // Two unpacked destination words (four 16-bit lanes each) to their blended R, G and B lanes.
    [[gnu::always_inline]] __m128i blendLanes(__m128i cd) const {
        const __m128i difference =
            _mm_sub_epi16(_mm_add_epi16(constantDifference, _mm_and_si128(cd, aD)), _mm_and_si128(cd, bD));
        const __m128i d = _mm_or_si128(constantD, _mm_and_si128(cd, dD));
        const __m128i c =
            useDestAlpha ? _mm_slli_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(cd, 0xFF), 0xFF), 2) : factor4;
        return _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(difference, 7), c), d);
    }
    // Blended words (packed, alpha and the A lane of `rgb` replaced) under the frame mask.
    [[gnu::always_inline]] __m128i finish(__m128i rgb, __m128i dest) const {
        const __m128i o = blend ? _mm_or_si128(_mm_and_si128(rgb, _mm_set1_epi32(0xFFFFFF)), alphaOut) : plain;
        return _mm_or_si128(_mm_andnot_si128(mask, o), _mm_and_si128(dest, mask));
    }
    // Two destination words (low 64 bits of `dest`) to their frame words.
    [[gnu::always_inline]] __m128i operator()(__m128i dest) const {
        const __m128i zero = _mm_setzero_si128();
        if (!blend) return finish(zero, dest);
        return finish(_mm_packus_epi16(blendLanes(_mm_unpacklo_epi8(dest, zero)), zero), dest);
    }
    // Four destination words to their frame words.
    [[gnu::always_inline]] __m128i quad(__m128i dest) const {
        const __m128i zero = _mm_setzero_si128();
        if (!blend) return finish(zero, dest);
        return finish(_mm_packus_epi16(blendLanes(_mm_unpacklo_epi8(dest, zero)),
                                       blendLanes(_mm_unpackhi_epi8(dest, zero))),
                      dest);
    }
};
#endif

// The frame under blend or mask. PSMCT32 keeps each 2 x 2 pixel quad (x and y even) in 16 bytes
// and each 8 x 8 block in 256: whole blocks are done four words a load, and the quads of partly
// covered blocks too, their odd rows and columns by pairs and single pixels. Block rows go top to
// bottom: two pixels share a word only when their rows are a multiple of 32 apart (a frame wider
// than its buffer, or one that wraps past the end of local memory), so they lie in different
// block rows and are blended in the reference's order, row by row.
inline void blendRect32(const ShadeContext& c, const FlatSpriteFill& f, int32_t xStart, int32_t yStart, int32_t xEnd,
                        int32_t yEnd) {
    uint8_t* const memory = c.memory;
#if defined(__SSE2__)
    const FlatSpriteLanes lanes(f, c);
#else
    const Blender blender(c);
#endif
    auto single = [&](const uint16_t* row, uint32_t pageRow, int32_t px) {
        const uint32_t at = gsRowWordByte(row, pageRow, static_cast<uint32_t>(px));
#if defined(__SSE2__)
        const __m128i dest = _mm_cvtsi32_si128(static_cast<int>(gsLoad32(memory, at)));
        gsStore32(memory, at, static_cast<uint32_t>(_mm_cvtsi128_si32(lanes(dest))));
#else
        gsStore32(memory, at, flatSpritePixel(f, blender, c.frameMask, gsLoad32(memory, at)));
#endif
    };
    // One row from x0 to x1: an odd first pixel alone, then pairs, then an even last pixel alone.
    auto rowPart = [&](int32_t y, int32_t x0, int32_t x1) {
        const uint16_t* row = &gsSwizzle32[0][(y & 31) * 64];
        const uint32_t pageRow = (static_cast<uint32_t>(y) >> 5) * c.frameWidth + c.framePage;
        int32_t x = x0;
        if (x & 1) single(row, pageRow, x++);
        for (; x + 1 <= x1; x += 2) {
#if defined(__SSE2__)
            uint8_t* p = memory + gsRowWordByte(row, pageRow, static_cast<uint32_t>(x));
            const __m128i dest = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lanes(dest));
#else
            single(row, pageRow, x);
            single(row, pageRow, x + 1);
#endif
        }
        if (x <= x1) single(row, pageRow, x);
    };
#if defined(__SSE2__)
    auto quadAt = [&](uint8_t* p) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lanes.quad(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    };
    for (int32_t by = yStart & ~7; by <= yEnd; by += 8) {
        const int32_t y0 = by > yStart ? by : yStart, y1 = by + 7 < yEnd ? by + 7 : yEnd;
        const bool allRows = y0 == by && y1 == by + 7;
        const uint32_t pageRow = (static_cast<uint32_t>(by) >> 5) * c.frameWidth + c.framePage;
        const uint16_t* blockRow = &gsSwizzle32[0][(by & 31) * 64];
        for (int32_t bx = xStart & ~7; bx <= xEnd; bx += 8) {
            const int32_t x0 = bx > xStart ? bx : xStart, x1 = bx + 7 < xEnd ? bx + 7 : xEnd;
            if (allRows && x0 == bx && x1 == bx + 7) {
                uint8_t* block = memory + gsRowWordByte(blockRow, pageRow, static_cast<uint32_t>(bx));
                for (int i = 0; i < 256; i += 16) quadAt(block + i);
                continue;
            }
            // Quads over the even columns and row pairs inside, the rest by rows.
            const int32_t qx0 = (x0 + 1) & ~1, qx1 = ((x1 + 1) & ~1) - 1;
            int32_t y = y0;
            if (y & 1) rowPart(y++, x0, x1);
            for (; y + 1 <= y1; y += 2) {
                const uint16_t* row = &gsSwizzle32[0][(y & 31) * 64];
                if (x0 < qx0) {
                    single(row, pageRow, x0);
                    single(row + 64, pageRow, x0);
                }
                for (int32_t x = qx0; x < qx1; x += 2)
                    quadAt(memory + gsRowWordByte(row, pageRow, static_cast<uint32_t>(x)));
                if (qx1 < x1) {
                    single(row, pageRow, x1);
                    single(row + 64, pageRow, x1);
                }
            }
            if (y <= y1) rowPart(y, x0, x1);
        }
    }
#else
    for (int32_t y = yStart; y <= yEnd; ++y) rowPart(y, xStart, xEnd);
#endif
}

// The fast form of an untextured sprite (flatSpriteFill said yes): frame, then depth.
inline void drawFlatSprite(const DrawSetup* d, const FlatSpriteFill& f, int32_t xStart, int32_t yStart, int32_t xEnd,
                           int32_t yEnd) {
    uint8_t* const memory = d->memoryInUse;
    if (f.blend || d->frameMask != 0) {
        ShadeContext c;
        gsBuildShadeContext(&c, d);
        blendRect32(c, f, xStart, yStart, xEnd, yEnd);
    } else {
        fillRect32(memory, gsSwizzle32[0], d->frameBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd, f.word, 0);
    }
    if (f.depth)
        fillRect32(memory, gsSwizzleZ32[0], d->depthBase >> 5, d->frameWidth, xStart, yStart, xEnd, yEnd, f.z,
                   f.depthKeep);
}

}  // namespace gs_raster
