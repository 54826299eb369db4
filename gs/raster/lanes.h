// Several pixels at once: the lane forms of the fast triangle loops' per-pixel stages, for
// registers of 128 bits (four pixels) and 256 bits (eight: two groups of four side by side).
// Each equals its scalar form bit for bit (the same single-precision operations in the same
// order, the same integer arithmetic), so a span can be drawn four or eight columns at a time:
// - colours as 16-bit channels, two pixels per 128 bits (R, G, B, A, R, G, B, A);
// - coordinates, taps and wraps as 32-bit lanes, one pixel per lane;
// - texels and frame words as packed RGBA words.
#pragma once

#if defined(__SSE2__)

#include <array>
#include <cstdint>
#include <type_traits>

#include "gs/raster/fragment_ops.h"
#include "gs/raster/lane_ops.h"
#include "gs/raster/texture.h"
#include "gs/raster_core.h"

#pragma GCC diagnostic push  // the notes lane_ops.h silences, for the same reasons
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wpsabi"

namespace gs_raster::lanes {

// Vector constants of the lane forms, kept in memory apart from the loops (defined with the
// rasteriser entries): read as operands, rather than rebuilt in every group of pixels.
enum Constant : int {
    kBit0, kBits1To2, kBit3, kBit4, kBit5,  // swizzle bit fields
    kOne, kLow16, kLow24, kAddress32, kAddress16, kAddressWords,
    kChannel255, kWeight256, kRound128, kAlphaChannels, kScale2048,  // 16-bit lanes
    kBits0To2, kEight, kBits0To3, kColumnLow, kColumnHigh, kRowLow,  // the PSMCT32 swizzle by byte shuffles
    kSpreadLow, kSpreadHigh,  // byte shuffles: the low 16 bits of lanes 0, 1 (and 2, 3) four times each
    kSpreadChannel3,          // byte shuffle: channel 3 of each pixel of 16-bit channels four times
    kPixelOrder,              // byte shuffle: bytes r0-3, g0-3, b0-3, a0-3 as the words of pixels 0-3
    kFourteen,                // the last lower tap of a texel window (TextureLanes::windowTexels)
    kWindowOrder,             // byte shuffles: a window column c (0 to 15) as the pick index of the
    kWindowOrderNext,         // unpermuted lines of loadBlockPairs, and that of column c + 1
    kConstantCount
};
// Each 128-bit constant twice, so that the 256-bit forms read it as a whole register operand.
extern const std::array<std::array<int32_t, 8>, kConstantCount> gsLaneConstants;
// The 128-bit constant c in each group of four lanes.
template <class I = __m128i>
[[gnu::always_inline]] inline I constant(Constant c) {
    return LaneWidth<I>::group(gsLaneConstants[c].data());
}

// Packed RGBA words as 16-bit channels, two pixels per 128 bits: pixels 0 and 1 of each group of
// four in lo, 2 and 3 in hi.
template <class I>
[[gnu::always_inline]] inline void widen(I p, I& lo, I& hi) {
    lo = lower8(p, LaneWidth<I>::zero());
    hi = upper8(p, LaneWidth<I>::zero());
}
// Back to packed words, each channel saturated to 0..255.
template <class I>
[[gnu::always_inline]] inline I narrow(I lo, I hi) {
    return packUnsigned16(lo, hi);
}

// A select of whole lanes: where m is all ones a, else b.
template <class I>
[[gnu::always_inline]] inline I select(I m, I a, I b) {
    return bitOr(bitAnd(m, a), bitAndNot(m, b));
}
// With AVX2: one byte blend (every byte of a lane of m has the lane's top bit).
[[gnu::target("avx2")]] inline __m256i select(__m256i m, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, m); }

// 16-bit channels: the alpha channel of each pixel from `alpha`, the others from `others`.
template <class I>
[[gnu::always_inline]] inline I withAlphaOf(I others, I alpha) {
    return select(constant<I>(kAlphaChannels), alpha, others);
}
[[gnu::target("avx2")]] inline __m256i withAlphaOf(__m256i others, __m256i alpha) {
    return _mm256_blend_epi16(others, alpha, 0x88);
}
// Packed words: the low 24 bits of `rgb`, the alpha byte of `alpha`.
template <class I>
[[gnu::always_inline]] inline I withAlphaByteOf(I rgb, I alpha) {
    const I low = constant<I>(kLow24);
    return bitOr(bitAnd(rgb, low), bitAndNot(low, alpha));
}
[[gnu::target("avx2")]] inline __m256i withAlphaByteOf(__m256i rgb, __m256i alpha) {
    return _mm256_blendv_epi8(alpha, rgb, constant<__m256i>(kLow24));
}

// The alpha channel of each pixel of 16-bit channels in all four of its channels.
template <class I>
[[gnu::always_inline]] inline I spreadAlpha(I c) {
    return spreadChannel3(c);
}
[[gnu::target("avx2")]] inline __m256i spreadAlpha(__m256i c) { return shuffleBytes(c, constant<__m256i>(kSpreadChannel3)); }
// 32-bit lanes' low 16 bits, each in all four channels of its pixel, in the order of widen.
template <class I>
[[gnu::always_inline]] inline void spread(I w, I& lo, I& hi) {
    const I low16 = shiftRightSigned32<16>(shiftLeft32<16>(w));  // exact through the signed pack
    const I packed = packSigned32(low16, low16);                  // w0 w1 w2 w3 w0 w1 w2 w3
    const I pairs = lower16(packed, packed);                      // w0 w0 w1 w1 w2 w2 w3 w3
    lo = lower32(pairs, pairs);
    hi = upper32(pairs, pairs);
}
// With AVX2: the same low halves picked by one byte shuffle for each register.
[[gnu::target("avx2")]] inline void spread(__m256i w, __m256i& lo, __m256i& hi) {
    lo = shuffleBytes(w, constant<__m256i>(kSpreadLow));
    hi = shuffleBytes(w, constant<__m256i>(kSpreadHigh));
}

// The taps of UV coordinates given in sixteenths of a texel s (0 to 65,535): c - 0.5 is
// (s - 8) / 16 exactly, so its floor is (s - 8) >> 4 and the weight ((s - 8) & 15) x 16, which is
// what bilinearTap gives for c = s / 16.
template <class I>
[[gnu::always_inline]] inline void uvTaps(I sixteenths, I& lower, I& weight) {
    const I d = sub32(sixteenths, constant<I>(kEight));
    lower = shiftRightSigned32<4>(d);
    weight = shiftLeft32<4>(bitAnd(d, constant<I>(kBits0To3)));
}
// The same taps with the weight as a pair of bytes for bilinearByteWeights, in the low 16 bits:
// 16 - f and f above it, f = (s - 8) & 15 (the weight above is 16 f).
// In two steps: the lower tap and f first (uvTapFractions), the pair of f (tapPair) only where a
// group blends.
template <class I>
[[gnu::always_inline]] inline void uvTapFractions(I sixteenths, I& lower, I& f) {
    const I d = sub32(sixteenths, constant<I>(kEight));
    lower = shiftRightSigned32<4>(d);
    f = bitAnd(d, constant<I>(kBits0To3));
}
template <class I>
[[gnu::always_inline]] inline I tapPair(I f) {
    return add32(sub32(shiftLeft32<8>(f), f), constant<I>(kBit4));
}
template <class I>
[[gnu::always_inline]] inline void uvTapPairs(I sixteenths, I& lower, I& pair) {
    I f;
    uvTapFractions(sixteenths, lower, f);
    pair = tapPair(f);
}
// The same for UV coordinates as floats (multiples of 1/16, 0 to 4,095.9375).
template <class F, class I>
[[gnu::always_inline]] inline void tapsNonNegative(F c, I& lower, I& weight) {
    uvTaps(truncate(mul(c, LaneWidth<I>::allFloat(16.0f))), lower, weight);
}

// The swizzle of a layout on lanes where it splits into a part of the column and a part of the
// row (the PSMCT32 and PSMCT16 arrangements: block and column bits interleave):
// table[section][y][x] = column(x) + row(y) + table[section][0][0], in the table's unit.
template <class L>
struct SwizzleLanes {
    static constexpr bool split = false;
};
template <int Shift, class I>
[[gnu::always_inline]] inline I bitsAt(I v, Constant field) {
    if constexpr (Shift >= 0) return shiftLeft32<Shift>(bitAnd(v, constant<I>(field)));
    else return shiftRight32<-Shift>(bitAnd(v, constant<I>(field)));
}
template <>
struct SwizzleLanes<Ct32Layout> {
    static constexpr bool split = true;
    template <class I>
    [[gnu::always_inline]] static I column(I x) {
        return bitOr(bitOr(bitOr(bitsAt<0>(x, kBit0), bitsAt<1>(x, kBits1To2)), bitOr(bitsAt<3>(x, kBit3), bitsAt<4>(x, kBit4))),
                     bitsAt<5>(x, kBit5));
    }
    template <class I>
    [[gnu::always_inline]] static I row(I y) {
        return bitOr(bitOr(bitsAt<1>(y, kBit0), bitsAt<3>(y, kBits1To2)), bitOr(bitsAt<4>(y, kBit3), bitsAt<5>(y, kBit4)));
    }
    // With AVX2: the same parts looked up by byte shuffles: x bits 0-2 and 3-5 apart (bits 3-5
    // give word bits 6, 8, 10); y bits 0-3 in one (word bits 1, 4, 5, 7), bit 4 shifted to 9.
    [[gnu::target("avx2")]] static __m256i column(__m256i x) {
        return bitOr(shuffleBytes(constant<__m256i>(kColumnLow), bitAnd(x, constant<__m256i>(kBits0To2))),
                     shiftLeft32<6>(shuffleBytes(constant<__m256i>(kColumnHigh),
                                                 bitAnd(shiftRight32<3>(x), constant<__m256i>(kBits0To2)))));
    }
    [[gnu::target("avx2")]] static __m256i row(__m256i y) {
        return bitOr(shuffleBytes(constant<__m256i>(kRowLow), bitAnd(y, constant<__m256i>(kBits0To3))),
                     shiftLeft32<5>(bitAnd(y, constant<__m256i>(kBit4))));
    }
};
template <>
struct SwizzleLanes<Ct16Layout> {
    static constexpr bool split = true;
    template <class I>
    [[gnu::always_inline]] static I column(I x) {
        return bitOr(bitOr(bitOr(bitsAt<1>(x, kBit0), bitsAt<2>(x, kBits1To2)), bitOr(bitsAt<-3>(x, kBit3), bitsAt<4>(x, kBit4))),
                     bitsAt<5>(x, kBit5));
    }
    template <class I>
    [[gnu::always_inline]] static I row(I y) {
        return bitOr(bitOr(bitOr(bitsAt<2>(y, kBit0), bitsAt<4>(y, kBits1To2)), bitOr(bitsAt<4>(y, kBit3), bitsAt<5>(y, kBit4))),
                     bitsAt<6>(y, kBit5));
    }
};
// The lane swizzle of a source: its layout's.
template <class Src>
using SwizzleOf = SwizzleLanes<std::conditional_t<
    std::is_base_of_v<Ct32Layout, Src>, Ct32Layout, std::conditional_t<std::is_base_of_v<Ct16Layout, Src>, Ct16Layout, Src>>>;

// WrapAxis on lanes, for the two resolved kinds (the masks and the bounds).
template <class I = __m128i>
struct Wrap {
    I andMask, orMask, lower, upper;
    bool masks = true;
    [[gnu::always_inline]] explicit Wrap(const WrapAxis& a)
        : andMask(LaneWidth<I>::all32(static_cast<int32_t>(a.andMask))),
          orMask(LaneWidth<I>::all32(static_cast<int32_t>(a.orMask))), lower(LaneWidth<I>::all32(a.lower)),
          upper(LaneWidth<I>::all32(a.upper)), masks(a.kind == WrapAxis::kMask) {}
    [[gnu::always_inline]] I operator()(I k) const { return masks ? repeated(k) : bounded(k); }
    // The two taps k and k + 1 (one choice of the kind for both).
    [[gnu::always_inline]] void taps(I k, I& lowerTap, I& upperTap) const {
        const I next = add32(k, constant<I>(kOne));
        if (masks) {
            lowerTap = repeated(k);
            upperTap = repeated(next);
        } else {
            lowerTap = bounded(k);
            upperTap = bounded(next);
        }
    }
    [[gnu::always_inline]] I repeated(I k) const { return bitOr(bitAnd(k, andMask), orMask); }
    [[gnu::always_inline]] I bounded(I k) const {
        const I r = select(greater32(k, lower), k, lower);  // at or below lower: lower
        return select(greater32(upper, r), r, upper);       // at or above upper: upper
    }
};

// bilinearBlend of pixel pairs: 16-bit texel channels and weights spread over their channels.
template <class I>
[[gnu::always_inline]] inline I bilinearPair(I t00, I t10, I t01, I t11, I u, I v) {
    const I w256 = constant<I>(kWeight256), round = constant<I>(kRound128);
    const I iu = sub16(w256, u), iv = sub16(w256, v);
    const I top = shiftRight16<8>(add16(add16(multiply16(t00, iu), round), multiply16(t10, u)));
    const I bottom = shiftRight16<8>(add16(add16(multiply16(t01, iu), round), multiply16(t11, u)));
    return shiftRight16<8>(add16(add16(multiply16(top, iv), multiply16(bottom, v)), round));
}
// The same for whole groups: packed texels, 32-bit weights (their low 16 bits count); the
// result as 16-bit channels in the order of widen (every channel is at most 255: the weights of
// a tap pair add up to 256, or one of them is 0).
template <class I>
[[gnu::always_inline]] inline void bilinearWide(I t00, I t10, I t01, I t11, I wu, I wv, I& lo, I& hi) {
    I a0, a1, b0, b1, c0, c1, d0, d1, u0, u1, v0, v1;
    widen(t00, a0, a1);
    widen(t10, b0, b1);
    widen(t01, c0, c1);
    widen(t11, d0, d1);
    spread(wu, u0, u1);
    spread(wv, v0, v1);
    lo = bilinearPair(a0, b0, c0, d0, u0, v0);
    hi = bilinearPair(a1, b1, c1, d1, u1, v1);
}
// bilinearWide with AVX2 for weights that are multiples of 16, given as byte pairs (uvTapPairs).
// A tap pair's sum t x (256 - 16 f) + t' x 16 f + 128 is 16 (t x (16 - f) + t' x f + 8), so the
// blend's (sum + 128) >> 8 is (t x (16 - f) + t' x f + 8) >> 4: the products and their sum by
// one multiply-add of bytes (at most 16 x 255, no saturation), the rounding shift by one
// rounding multiply by 2,048 ((x x 2,048 + 2^14) >> 15). Then the same for the top and bottom
// results, side by side in the bytes of each channel.
[[gnu::target("avx2")]] inline __m256i byteWeightSum(__m256i bytePairs, __m256i weights) {
    return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(bytePairs, weights), constant<__m256i>(kScale2048));
}
[[gnu::target("avx2")]] inline void bilinearByteWeights(__m256i t00, __m256i t10, __m256i t01, __m256i t11, __m256i pu,
                                                        __m256i pv, __m256i& lo, __m256i& hi) {
    __m256i u0, u1, v0, v1;
    spread(pu, u0, u1);
    spread(pv, v0, v1);
    const __m256i top0 = byteWeightSum(lower8(t00, t10), u0), top1 = byteWeightSum(upper8(t00, t10), u1);
    const __m256i bottom0 = byteWeightSum(lower8(t01, t11), u0), bottom1 = byteWeightSum(upper8(t01, t11), u1);
    lo = byteWeightSum(bitOr(top0, shiftLeft16<8>(bottom0)), v0);
    hi = byteWeightSum(bitOr(top1, shiftLeft16<8>(bottom1)), v1);
}
// bilinearByteWeights where the V weight of every lane used is 0: the pair (16, 0) blends the
// top row's result with the bottom's into the top one unchanged, so the top row alone.
[[gnu::target("avx2")]] inline void acrossByteWeights(__m256i t00, __m256i t10, __m256i pu, __m256i& lo, __m256i& hi) {
    __m256i u0, u1;
    spread(pu, u0, u1);
    lo = byteWeightSum(lower8(t00, t10), u0);
    hi = byteWeightSum(upper8(t00, t10), u1);
}
// bilinearByteWeights where the U weight of every lane used is 0: each row's blend gives its
// left texel unchanged, so texels 00 and 01 blended by the V weight alone.
[[gnu::target("avx2")]] inline void downByteWeights(__m256i t00, __m256i t01, __m256i pv, __m256i& lo, __m256i& hi) {
    __m256i v0, v1;
    spread(pv, v0, v1);
    lo = byteWeightSum(lower8(t00, t01), v0);
    hi = byteWeightSum(upper8(t00, t01), v1);
}
template <class I>
[[gnu::always_inline]] inline I bilinear(I t00, I t10, I t01, I t11, I wu, I wv) {
    I lo, hi;
    bilinearWide(t00, t10, t01, t11, wu, wv, lo, hi);
    return narrow(lo, hi);
}

// The texture function on 16-bit channels: MODULATE, DECAL, HIGHLIGHT and HIGHLIGHT2 as
// textureFunction gives them (channel products >> 7, at most 255; HIGHLIGHT adds Av).
struct TextureFunction {
    enum Mode : uint8_t { kModulate, kDecal, kHighlight, kHighlight2 };
    Mode mode;
    bool tcc;
    TextureFunction(uint8_t tfx, uint8_t tc)
        : mode(tfx == 0 ? kModulate : tfx == 2 ? kHighlight : tfx == 3 ? kHighlight2 : kDecal), tcc(tc != 0) {}
    template <class I>
    [[gnu::always_inline]] I operator()(I cv, I ct) const {
        I out;
        if (mode == kDecal) out = ct;
        else if (mode == kModulate) out = modulate(cv, ct);
        else out = highlight(cv, ct);
        return tcc ? out : withAlphaOf(out, cv);
    }
    // Both halves of a group (cv0 with ct0, cv1 with ct1; the results in cv0 and cv1), the mode
    // chosen once.
    template <class I>
    [[gnu::always_inline]] void both(I& cv0, I ct0, I& cv1, I ct1) const {
        I out0, out1;
        if (mode == kDecal) {
            out0 = ct0;
            out1 = ct1;
        } else if (mode == kModulate) {
            out0 = modulate(cv0, ct0);
            out1 = modulate(cv1, ct1);
        } else {
            out0 = highlight(cv0, ct0);
            out1 = highlight(cv1, ct1);
        }
        if (tcc) {
            cv0 = out0;
            cv1 = out1;
        } else {
            cv0 = withAlphaOf(out0, cv0);
            cv1 = withAlphaOf(out1, cv1);
        }
    }
    template <class I>
    [[gnu::always_inline]] static I modulate(I cv, I ct) {
        return min16(shiftRight16<7>(multiply16(ct, cv)), constant<I>(kChannel255));
    }
    template <class I>
    [[gnu::always_inline]] I highlight(I cv, I ct) const {
        const I max = constant<I>(kChannel255);
        const I va = spreadAlpha(cv);
        const I out = min16(add16(shiftRight16<7>(multiply16(ct, cv)), va), max);
        return withAlphaOf(out, mode == kHighlight ? min16(add16(ct, va), max) : ct);
    }
};

// Blender::scalar on 16-bit channels: ((A - B) x C >> 7) + D, clamped by the final pack. The
// product of a difference and a factor needs 17 bits; (A - B) x C >> 7 is the high half of the
// signed product of (A - B) x 128 and C x 4 (A, B and C are at most 255, so both factors fit
// in 16 bits), an arithmetic shift of the whole product as the scalar form takes it.
template <class I = __m128i>
struct Blend {
    I aS, aD, bS, bD, dS, dD, cS, cD, fix;
    bool sourceOver;
    [[gnu::always_inline]] explicit Blend(const Blender& b)
        : aS(all(b.aS)), aD(all(b.aD)), bS(all(b.bS)), bD(all(b.bD)), dS(all(b.dS)), dD(all(b.dD)), cS(all(b.cS)),
          cD(all(b.cD)), fix(all(b.fix & 0xFF)), sourceOver(b.sourceOver) {}
    [[gnu::always_inline]] static I all(uint32_t v) { return LaneWidth<I>::all16(static_cast<int16_t>(v)); }
    // cs and cd: 16-bit channels of the source colour and the frame (Ad in its alpha channel).
    [[gnu::always_inline]] I operator()(I cs, I cd) const {
        return sourceOver ? over(cs, cd) : selected(cs, cd);
    }
    // Both halves of a group, the selection chosen once.
    [[gnu::always_inline]] void both(I cs0, I cd0, I cs1, I cd1, I& out0, I& out1) const {
        if (sourceOver) {
            out0 = over(cs0, cd0);
            out1 = over(cs1, cd1);
        } else {
            out0 = selected(cs0, cd0);
            out1 = selected(cs1, cd1);
        }
    }
    [[gnu::always_inline]] static I over(I cs, I cd) { return combine(cs, cd, cd, spreadAlpha(cs)); }
    [[gnu::always_inline]] I selected(I cs, I cd) const {
        return combine(bitOr(bitAnd(cs, aS), bitAnd(cd, aD)), bitOr(bitAnd(cs, bS), bitAnd(cd, bD)),
                       bitOr(bitAnd(cs, dS), bitAnd(cd, dD)),
                       bitOr(bitOr(bitAnd(spreadAlpha(cs), cS), bitAnd(spreadAlpha(cd), cD)), fix));
    }
    [[gnu::always_inline]] static I combine(I a, I b, I d, I f) {
        return add16(multiplyHigh16(shiftLeft16<7>(sub16(a, b)), shiftLeft16<2>(f)), d);
    }
};

// The alpha test of TEST on 32-bit lanes of As (0..255): all ones where it passes.
template <class I = __m128i>
struct AlphaTest {
    I ref, less, equal, more;
    [[gnu::always_inline]] explicit AlphaTest(uint64_t test) {
        const int mode = static_cast<int>((test >> 1) & 7);
        ref = LaneWidth<I>::all32(static_cast<int32_t>((test >> 4) & 0xFF));
        // never, always, <, <=, ==, >=, >, !=; bit m: the mode takes the comparison
        less = LaneWidth<I>::all32(((0x8E >> mode) & 1) ? -1 : 0);
        equal = LaneWidth<I>::all32(((0x3A >> mode) & 1) ? -1 : 0);
        more = LaneWidth<I>::all32(((0xE2 >> mode) & 1) ? -1 : 0);
    }
    [[gnu::always_inline]] I operator()(I as) const {
        return bitOr(bitOr(bitAnd(greater32(ref, as), less), bitAnd(equal32(as, ref), equal)),
                     bitAnd(greater32(as, ref), more));
    }
};

}  // namespace gs_raster::lanes

#pragma GCC diagnostic pop

#endif
