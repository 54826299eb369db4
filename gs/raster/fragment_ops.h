// Fragment operations shared by every pixel loop: 16-bit frame widening and packing, the depth
// test every inline pre-test uses, the exact blend, the inline texture functions, and the
// in-place frame and depth addresses of a row. One copy each: the pipeline, the sprite tails and
// the fast triangle loops all call these.
#pragma once

#include <cstdint>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/local_memory.h"
#include "gs/raster_core.h"

namespace gs_raster {

// A 16-bit frame pixel as a destination colour: channels times 8, A bit to 0x80.
inline uint32_t widenFrame16(uint32_t d) {
    return ((d & 0x1F) << 3) | ((d << 6) & 0xF800) | ((d << 9) & 0xF80000) | ((d << 16) & 0x80000000u);
}
inline uint32_t packFrame16(uint32_t o) {
    return ((o >> 3) & 0x1F) | ((o >> 6) & 0x3E0) | ((o >> 9) & 0x7C00) | ((o >> 16) & 0x8000);
}

// The stored depth against z for ZTST 2 (GEQUAL) and 3 (GREATER); 0 fails, 1 passes unread.
[[gnu::always_inline]] inline bool depthCompare(uint8_t ztst, uint32_t stored, uint32_t z) {
    return ztst == 2 ? stored <= z : stored < z;
}
[[gnu::always_inline]] inline bool depthTestPasses(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z) {
    if (c->ztst == 0) return false;
    if (c->ztst == 1) return true;
    const uint32_t stored = c->depthIs24 ? gsLoad32(c->memory, gsRowWordByte(row->depthRow, row->depthPageRow, x)) &
                                               0xFFFFFFu
                                         : c->readDepth(c->memory, c->depthBase, c->frameWidth, x, row->y);
    return depthCompare(c->ztst, stored, z);
}
// The same for a PSMZ24 buffer whose word address `zat` is already formed.
[[gnu::always_inline]] inline bool depthTest24Passes(const ShadeContext* c, uint32_t zat, uint32_t z) {
    if (c->ztst == 0) return false;
    if (c->ztst == 1) return true;
    return depthCompare(c->ztst, gsLoad32(c->memory, zat) & 0xFFFFFFu, z);
}

// The blend of R, G and B: ((A - B) * C >> 7) + D, the shift arithmetic, clamped to 0..255.
// A, B and D pick Cs (0), Cd (1) or zero (2, 3); C picks As (0), Ad (1) or FIX (2, 3). The
// choices become masks once per primitive; cs holds the source colour, cd the destination with
// Ad in its top byte.
struct Blender {
    uint32_t aS, aD, bS, bD, dS, dD, cS, cD, fix;
    bool sourceOver;  // (Cs - Cd) x As + Cd, the common case: no selection needed
    explicit Blender(const ShadeContext& c)
        : aS(c.blendA == 0 ? ~0u : 0), aD(c.blendA == 1 ? ~0u : 0), bS(c.blendB == 0 ? ~0u : 0),
          bD(c.blendB == 1 ? ~0u : 0), dS(c.blendD == 0 ? ~0u : 0), dD(c.blendD == 1 ? ~0u : 0),
          cS(c.blendC == 0 ? ~0u : 0), cD(c.blendC == 1 ? ~0u : 0), fix(c.blendC >= 2 ? c.blendFix : 0),
          sourceOver(c.blendA == 0 && c.blendB == 1 && c.blendC == 0 && c.blendD == 1) {}
    // The exact scalar blend (the pixel pipeline's).
    uint32_t scalar(uint32_t cs, uint32_t cd, uint32_t as) const {
        const uint32_t a = (cs & aS) | (cd & aD), b = (cs & bS) | (cd & bD), d = (cs & dS) | (cd & dD);
        const int32_t factor = static_cast<int32_t>((as & cS) | ((cd >> 24) & cD) | fix);
        uint32_t out = 0;
        for (int i = 0; i < 24; i += 8) {
            const int32_t difference = static_cast<int32_t>((a >> i) & 0xFF) - static_cast<int32_t>((b >> i) & 0xFF);
            int32_t v = (difference * factor >> 7) + static_cast<int32_t>((d >> i) & 0xFF);
            v &= ~(v >> 31);                   // below 0: 0 (no branch: destinations vary freely)
            v |= (255 - v) >> 31;              // above 255: all ones, cut to 255 below
            out |= static_cast<uint32_t>(v & 0xFF) << i;
        }
        return out;
    }
    // The same blend on four 32-bit lanes: the difference (within ±255, so exact in the low 16
    // bits of its lane) times the factor (0..255) by a 16-bit multiply-add, the arithmetic
    // shift, the add, then the two saturating packs clamp to 0..255. The A lane is dropped; As
    // is 0..255 (the top byte of the source colour).
    [[gnu::always_inline]] uint32_t operator()(uint32_t cs, uint32_t cd, uint32_t as) const {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        auto lanes = [&](uint32_t c) {
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), zero), zero);
        };
        __m128i product, d;
        if (sourceOver) {
            d = lanes(cd);
            product = _mm_madd_epi16(_mm_sub_epi32(lanes(cs), d), _mm_set1_epi32(static_cast<int>(as & 0xFF)));
        } else {
            const uint32_t a = (cs & aS) | (cd & aD), b = (cs & bS) | (cd & bD);
            const uint32_t factor = (as & cS) | ((cd >> 24) & cD) | fix;
            d = lanes((cs & dS) | (cd & dD));
            product = _mm_madd_epi16(_mm_sub_epi32(lanes(a), lanes(b)), _mm_set1_epi32(static_cast<int>(factor & 0xFFFF)));
        }
        const __m128i v = _mm_add_epi32(_mm_srai_epi32(product, 7), d);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, zero), zero);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFFu;
#else
        return scalar(cs, cd, as);
#endif
    }
};
inline uint32_t blendRgb(const ShadeContext* c, uint32_t cs, uint32_t cd, uint32_t as) { return Blender(*c).scalar(cs, cd, as); }

// MODULATE of the four channels: (Ct x Cv) >> 7, at most 255.
inline uint32_t modulateScalar(uint32_t cv, uint32_t ct) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t m = (((ct >> (8 * i)) & 0xFF) * ((cv >> (8 * i)) & 0xFF)) >> 7;
        if (m > 255) m = 255;
        out |= m << (8 * i);
    }
    return out;
}
// The same in 16-bit lanes: the products (at most 65,025) are exact unsigned, shifted they are
// at most 508, and the saturating pack clamps them to 255.
[[gnu::always_inline]] inline uint32_t modulateLanes(uint32_t cv, uint32_t ct) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(ct)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(cv)), zero);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a, b), 7), zero)));
#else
    return modulateScalar(cv, ct);
#endif
}

// The texture function: MODULATE and DECAL inline, HIGHLIGHT and HIGHLIGHT2 shared. Lanes picks
// the lane form of MODULATE (the fast loops) over the scalar one (the reference loops).
template <bool Lanes = false>
[[gnu::always_inline]] inline uint32_t textureFunction(uint8_t tfx, uint8_t tcc, uint32_t cv, uint32_t ct) {
    if (tfx == 1 || tfx > 3) return tcc ? ct : (ct & 0xFFFFFFu) | (cv & 0xFF000000u);
    if (tfx == 0) {
        const uint32_t out = Lanes ? modulateLanes(cv, ct) : modulateScalar(cv, ct);
        return tcc ? out : (out & 0xFFFFFFu) | (cv & 0xFF000000u);
    }
    using gs_detail::channel;
    return gsTextureFunction(tcc, tfx, channel(cv, 0), channel(cv, 1), channel(cv, 2), channel(cv, 3), channel(ct, 0),
                             channel(ct, 1), channel(ct, 2), channel(ct, 3));
}

}  // namespace gs_raster
