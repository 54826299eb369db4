// Four-lane VU0 add, subtract and multiply: one host four-lane operation, then a check of the
// four results. Any lane with exponent 255 sends the whole vector lane by lane through the exact
// routines (vuVectorOp); otherwise lanes with exponent 0 become zeros of their sign.
#pragma once

#include <cstdint>
#include <emmintrin.h>

#include "runtime/r5900_context.h"

// The exact path: lane i is fpuAdd (op 0), fpuSub (op 1) or fpuMul (any other op) of a[i], b[i].
// Both operands are copied first, so the result may be stored over either.
Vec4f vuVectorOp(const Vec4f& a, const Vec4f& b, int32_t op);

namespace vu0_detail {
inline __m128 load(const Vec4f& v) { return _mm_load_ps(&v.x); }
inline Vec4f store(__m128 v) {
    Vec4f r;
    _mm_store_ps(&r.x, v);
    return r;
}
// The check and flush shared by the three fast paths; false means "take the exact path".
inline bool finish(__m128 r, Vec4f& out) {
    const __m128i expMask = _mm_set1_epi32(0x7F800000);
    __m128i e = _mm_and_si128(_mm_castps_si128(r), expMask);
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(e, expMask))) != 0) [[unlikely]]
        return false;
    // All ones where the exponent field is nonzero, the sign bit alone where it is zero.
    __m128i keep = _mm_or_si128(_mm_cmpgt_epi32(e, _mm_setzero_si128()),
                                _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
    out = store(_mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(r), keep)));
    return true;
}
}  // namespace vu0_detail

inline Vec4f vuVectorAdd(const Vec4f& a, const Vec4f& b) {
    Vec4f out;
    if (vu0_detail::finish(_mm_add_ps(vu0_detail::load(a), vu0_detail::load(b)), out)) return out;
    return vuVectorOp(a, b, 0);
}
inline Vec4f vuVectorSub(const Vec4f& a, const Vec4f& b) {
    Vec4f out;
    if (vu0_detail::finish(_mm_sub_ps(vu0_detail::load(a), vu0_detail::load(b)), out)) return out;
    return vuVectorOp(a, b, 1);
}
inline Vec4f vuVectorMul(const Vec4f& a, const Vec4f& b) {
    Vec4f out;
    if (vu0_detail::finish(_mm_mul_ps(vu0_detail::load(a), vu0_detail::load(b)), out)) return out;
    return vuVectorOp(a, b, 2);
}
