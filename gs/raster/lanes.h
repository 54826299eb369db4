// Four pixels at once: the lane forms of the fast triangle loops' per-pixel stages. Each equals
// its scalar form bit for bit (the same single-precision operations in the same order, the same
// integer arithmetic), so a span can be drawn four columns per register:
// - colours of four pixels as 16-bit channels, two pixels per register (R, G, B, A, R, G, B, A);
// - coordinates, taps and wraps as 32-bit lanes, one pixel per lane;
// - texels and frame words as four packed RGBA words.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <type_traits>

#include "gs/raster/fragment_ops.h"
#include "gs/raster/texture.h"
#include "gs/raster_core.h"

namespace gs_raster::lanes {

// Vector constants of the lane forms, kept in memory apart from the loops (defined with the
// rasteriser entries): read as operands, rather than rebuilt in every group of pixels.
enum Constant : int {
    kBit0, kBits1To2, kBit3, kBit4, kBit5,  // swizzle bit fields
    kOne, kLow16, kLow24, kAddress32, kAddress16,
    kChannel255, kWeight256, kRound128, kBorrow512, kAlphaChannels,  // 16-bit lanes
    kConstantCount
};
extern const std::array<std::array<int32_t, 4>, kConstantCount> gsLaneConstants;
[[gnu::always_inline]] inline __m128i constant(Constant c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(gsLaneConstants[c].data()));
}

// Four packed RGBA words as 16-bit channels: pixels 0 and 1, and 2 and 3.
[[gnu::always_inline]] inline void widen(__m128i p, __m128i& lo, __m128i& hi) {
    const __m128i zero = _mm_setzero_si128();
    lo = _mm_unpacklo_epi8(p, zero);
    hi = _mm_unpackhi_epi8(p, zero);
}
// Back to packed words, each channel saturated to 0..255.
[[gnu::always_inline]] inline __m128i narrow(__m128i lo, __m128i hi) { return _mm_packus_epi16(lo, hi); }

// A select of whole lanes: where m is all ones a, else b.
[[gnu::always_inline]] inline __m128i select(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// The alpha channel of each pixel of a 16-bit pair in all four of its channels.
[[gnu::always_inline]] inline __m128i spreadAlpha(__m128i c) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
}
// Four 32-bit lanes' low 16 bits, each in all four channels of its pixel: pixels 0 and 1 in lo,
// 2 and 3 in hi.
[[gnu::always_inline]] inline void spread(__m128i w, __m128i& lo, __m128i& hi) {
    const __m128i low16 = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);  // exact through the signed pack
    const __m128i packed = _mm_packs_epi32(low16, low16);            // w0 w1 w2 w3 w0 w1 w2 w3
    const __m128i pairs = _mm_unpacklo_epi16(packed, packed);         // w0 w0 w1 w1 w2 w2 w3 w3
    lo = _mm_unpacklo_epi32(pairs, pairs);
    hi = _mm_unpackhi_epi32(pairs, pairs);
}

// bilinearTap on four lanes: the lower coordinates (unwrapped) and the weights.
[[gnu::always_inline]] inline void taps(__m128 c, __m128i& lower, __m128i& weight) {
    gs_detail::tapLanes4(c, lower, weight);
}

// The same for coordinates that are never negative nor beyond 2^23 (the UV coordinates, 0 to
// 4,095.9375): the floor is the truncation, one less where that lies above.
[[gnu::always_inline]] inline void tapsNonNegative(__m128 c, __m128i& lower, __m128i& weight) {
    const __m128 x = _mm_sub_ps(c, _mm_set1_ps(0.5f));
    const __m128i truncated = _mm_cvttps_epi32(x);
    const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), x);
    const __m128 floor = _mm_sub_ps(_mm_cvtepi32_ps(truncated), _mm_and_ps(above, _mm_set1_ps(1.0f)));
    lower = _mm_add_epi32(truncated, _mm_castps_si128(above));
    weight = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(x, floor), _mm_set1_ps(256.0f)));
}

// The swizzle of a layout on lanes where it splits into a part of the column and a part of the
// row (the PSMCT32 and PSMCT16 arrangements: block and column bits interleave):
// table[section][y][x] = column(x) + row(y) + table[section][0][0], in the table's unit.
template <class L>
struct SwizzleLanes {
    static constexpr bool split = false;
};
template <>
struct SwizzleLanes<Ct32Layout> {
    static constexpr bool split = true;
    [[gnu::always_inline]] static __m128i column(__m128i x) {
        auto bits = [&](Constant m, int shift) { return _mm_slli_epi32(_mm_and_si128(x, constant(m)), shift); };
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_and_si128(x, constant(kBit0)), bits(kBits1To2, 1)),
                                         _mm_or_si128(bits(kBit3, 3), bits(kBit4, 4))),
                            bits(kBit5, 5));
    }
    [[gnu::always_inline]] static __m128i row(__m128i y) {
        auto bits = [&](Constant m, int shift) { return _mm_slli_epi32(_mm_and_si128(y, constant(m)), shift); };
        return _mm_or_si128(_mm_or_si128(bits(kBit0, 1), bits(kBits1To2, 3)), _mm_or_si128(bits(kBit3, 4), bits(kBit4, 5)));
    }
};
template <>
struct SwizzleLanes<Ct16Layout> {
    static constexpr bool split = true;
    [[gnu::always_inline]] static __m128i column(__m128i x) {
        auto bits = [&](Constant m, int shift) { return _mm_slli_epi32(_mm_and_si128(x, constant(m)), shift); };
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(bits(kBit0, 1), bits(kBits1To2, 2)),
                                         _mm_or_si128(_mm_srli_epi32(_mm_and_si128(x, constant(kBit3)), 3), bits(kBit4, 4))),
                            bits(kBit5, 5));
    }
    [[gnu::always_inline]] static __m128i row(__m128i y) {
        auto bits = [&](Constant m, int shift) { return _mm_slli_epi32(_mm_and_si128(y, constant(m)), shift); };
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(bits(kBit0, 2), bits(kBits1To2, 4)), _mm_or_si128(bits(kBit3, 4), bits(kBit4, 5))),
                            bits(kBit5, 6));
    }
};
// The lane swizzle of a source: its layout's.
template <class Src>
using SwizzleOf = SwizzleLanes<std::conditional_t<
    std::is_base_of_v<Ct32Layout, Src>, Ct32Layout, std::conditional_t<std::is_base_of_v<Ct16Layout, Src>, Ct16Layout, Src>>>;

// WrapAxis on four lanes, for the two resolved kinds (the masks and the bounds).
struct Wrap {
    __m128i andMask, orMask, lower, upper;
    bool masks = true;
    explicit Wrap(const WrapAxis& a)
        : andMask(_mm_set1_epi32(static_cast<int>(a.andMask))), orMask(_mm_set1_epi32(static_cast<int>(a.orMask))),
          lower(_mm_set1_epi32(a.lower)), upper(_mm_set1_epi32(a.upper)), masks(a.kind == WrapAxis::kMask) {}
    [[gnu::always_inline]] __m128i operator()(__m128i k) const {
        if (masks) return _mm_or_si128(_mm_and_si128(k, andMask), orMask);
        const __m128i r = select(_mm_cmpgt_epi32(k, lower), k, lower);  // at or below lower: lower
        return select(_mm_cmplt_epi32(r, upper), r, upper);             // at or above upper: upper
    }
};

// bilinearBlend of two pixels: 16-bit texel channels and weights spread over their channels.
[[gnu::always_inline]] inline __m128i bilinearPair(__m128i t00, __m128i t10, __m128i t01, __m128i t11, __m128i u,
                                                   __m128i v) {
    const __m128i w256 = constant(kWeight256), round = constant(kRound128);
    const __m128i iu = _mm_sub_epi16(w256, u), iv = _mm_sub_epi16(w256, v);
    const __m128i top =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(t00, iu), round), _mm_mullo_epi16(t10, u)), 8);
    const __m128i bottom =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(t01, iu), round), _mm_mullo_epi16(t11, u)), 8);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, iv), _mm_mullo_epi16(bottom, v)), round), 8);
}
// The same for four pixels: packed texels, 32-bit weights (their low 16 bits count).
[[gnu::always_inline]] inline __m128i bilinear(__m128i t00, __m128i t10, __m128i t01, __m128i t11, __m128i wu,
                                               __m128i wv) {
    __m128i a0, a1, b0, b1, c0, c1, d0, d1, u0, u1, v0, v1;
    widen(t00, a0, a1);
    widen(t10, b0, b1);
    widen(t01, c0, c1);
    widen(t11, d0, d1);
    spread(wu, u0, u1);
    spread(wv, v0, v1);
    return narrow(bilinearPair(a0, b0, c0, d0, u0, v0), bilinearPair(a1, b1, c1, d1, u1, v1));
}

// The texture function on a 16-bit pair: MODULATE, DECAL, HIGHLIGHT and HIGHLIGHT2 as
// textureFunction gives them (channel products >> 7, at most 255; HIGHLIGHT adds Av).
struct TextureFunction {
    enum Mode : uint8_t { kModulate, kDecal, kHighlight, kHighlight2 };
    Mode mode;
    bool tcc;
    TextureFunction(uint8_t tfx, uint8_t tc)
        : mode(tfx == 0 ? kModulate : tfx == 2 ? kHighlight : tfx == 3 ? kHighlight2 : kDecal), tcc(tc != 0) {}
    [[gnu::always_inline]] __m128i operator()(__m128i cv, __m128i ct) const {
        const __m128i alpha = constant(kAlphaChannels), max = constant(kChannel255);
        __m128i out, a;
        if (mode == kDecal) {
            out = ct;
        } else {
            const __m128i m = _mm_srli_epi16(_mm_mullo_epi16(ct, cv), 7);
            if (mode == kModulate) {
                out = _mm_min_epi16(m, max);
            } else {
                const __m128i va = spreadAlpha(cv);
                out = _mm_min_epi16(_mm_add_epi16(m, va), max);
                a = mode == kHighlight ? _mm_min_epi16(_mm_add_epi16(ct, va), max) : ct;
                out = select(alpha, a, out);
            }
        }
        return tcc ? out : select(alpha, cv, out);
    }
};

// Blender::scalar on 16-bit pairs: ((A - B) x C >> 7) + D, clamped by the final pack. The
// product of a difference and a factor needs 17 bits: its low 16 bits are the difference of the
// two unsigned products, and it is negative exactly when B > A and C > 0, which takes 65,536
// (512 after the shift) off.
struct Blend {
    __m128i aS, aD, bS, bD, dS, dD, cS, cD, fix;
    bool sourceOver;
    explicit Blend(const Blender& b)
        : aS(_mm_set1_epi16(static_cast<short>(b.aS))), aD(_mm_set1_epi16(static_cast<short>(b.aD))),
          bS(_mm_set1_epi16(static_cast<short>(b.bS))), bD(_mm_set1_epi16(static_cast<short>(b.bD))),
          dS(_mm_set1_epi16(static_cast<short>(b.dS))), dD(_mm_set1_epi16(static_cast<short>(b.dD))),
          cS(_mm_set1_epi16(static_cast<short>(b.cS))), cD(_mm_set1_epi16(static_cast<short>(b.cD))),
          fix(_mm_set1_epi16(static_cast<short>(b.fix & 0xFF))), sourceOver(b.sourceOver) {}
    // cs and cd: 16-bit pairs of the source colour and the frame (Ad in its alpha channel).
    [[gnu::always_inline]] __m128i operator()(__m128i cs, __m128i cd) const {
        __m128i a, b, d, f;
        if (sourceOver) {
            a = cs;
            b = d = cd;
            f = spreadAlpha(cs);
        } else {
            a = _mm_or_si128(_mm_and_si128(cs, aS), _mm_and_si128(cd, aD));
            b = _mm_or_si128(_mm_and_si128(cs, bS), _mm_and_si128(cd, bD));
            d = _mm_or_si128(_mm_and_si128(cs, dS), _mm_and_si128(cd, dD));
            f = _mm_or_si128(_mm_or_si128(_mm_and_si128(spreadAlpha(cs), cS), _mm_and_si128(spreadAlpha(cd), cD)), fix);
        }
        const __m128i low = _mm_sub_epi16(_mm_mullo_epi16(a, f), _mm_mullo_epi16(b, f));
        const __m128i negative = _mm_and_si128(_mm_cmpgt_epi16(b, a), _mm_cmpgt_epi16(f, _mm_setzero_si128()));
        const __m128i shifted = _mm_sub_epi16(_mm_srli_epi16(low, 7), _mm_and_si128(negative, constant(kBorrow512)));
        return _mm_add_epi16(shifted, d);
    }
};

// The alpha test of TEST on four lanes of As (0..255 in 32-bit lanes): all ones where it passes.
struct AlphaTest {
    __m128i ref, less, equal, greater;
    explicit AlphaTest(uint64_t test) {
        const int mode = static_cast<int>((test >> 1) & 7);
        ref = _mm_set1_epi32(static_cast<int>((test >> 4) & 0xFF));
        // never, always, <, <=, ==, >=, >, !=
        static constexpr uint8_t kLess = 0x8E, kEqual = 0x3A, kGreater = 0xE2;  // bit m: the mode takes it
        auto on = [&](uint8_t bits) { return _mm_set1_epi32(((bits >> mode) & 1) ? -1 : 0); };
        less = on(kLess);
        equal = on(kEqual);
        greater = on(kGreater);
    }
    [[gnu::always_inline]] __m128i operator()(__m128i as) const {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmplt_epi32(as, ref), less),
                                         _mm_and_si128(_mm_cmpeq_epi32(as, ref), equal)),
                            _mm_and_si128(_mm_cmpgt_epi32(as, ref), greater));
    }
};

}  // namespace gs_raster::lanes

#endif
