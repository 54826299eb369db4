// SIMD helpers shared by the fast VU1 engine's handler files: the operand clamps, the dest-mask
// merge and the MAC flag value. The including file is compiled for SSE4.1.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "vu/vu1_fast.h"
#include "vu/vu_detail.h"

namespace vu1_fast_detail {

// The records of the fused form carry kFastVuThread: their handlers go on into the next
// record's at once, as a sibling call that does not grow the stack, instead of returning it to
// the driver's loop. Builds that may turn such a call into a real one (unoptimised, sanitised)
// always return it. A record run in place by the one that covers it is run without the flag.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool kFastVuThreaded = true;
#else
inline constexpr bool kFastVuThreaded = false;
#endif
inline constexpr uint8_t kFastVuThread = 0x80;

// Continues at n, the record after op's work.
inline const FastVuOp* proceed(FastVuRun& run, const FastVuOp& op, const FastVuOp* n) {
    if (kFastVuThreaded && (op.flags & kFastVuThread)) return n->handler(run, *n);
    return n;
}
inline const FastVuOp* next(FastVuRun& run, const FastVuOp& op) { return proceed(run, op, &op + 1); }

inline __m128 load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }

// Input clamp: infinities and NaNs to the largest finite value with their sign. As integers,
// negative floats above 0xFF7FFFFF (unsigned) and positive ones above 0x7F7FFFFF (signed) are
// exactly those; every other value passes both minimums unchanged.
inline __m128 clampIn(__m128 v) {
    const __m128i negative = _mm_min_epu32(_mm_castps_si128(v), _mm_set1_epi32(static_cast<int>(0xFF7FFFFFu)));
    return _mm_castsi128_ps(_mm_min_epi32(negative, _mm_set1_epi32(0x7F7FFFFF)));
}
// Flush clamp: denormals to signed zero, infinities and NaNs to the largest finite value.
inline __m128 flushIn(__m128 v) {
    const __m128i b = _mm_castps_si128(v);
    const __m128i sign = _mm_and_si128(b, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    __m128i mag = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i normal = _mm_cmpgt_epi32(mag, _mm_set1_epi32(0x007FFFFF));
    mag = _mm_and_si128(_mm_min_epu32(mag, _mm_set1_epi32(0x7F7FFFFF)), normal);
    return _mm_castsi128_ps(_mm_or_si128(sign, mag));
}

struct DestMasks {
    alignas(16) uint32_t m[16][4];
    constexpr DestMasks() : m() {
        for (int d = 0; d < 16; ++d)
            for (int l = 0; l < 4; ++l) m[d][l] = (d & (8 >> l)) ? 0xFFFFFFFFu : 0u;
    }
};
inline constexpr DestMasks kDestMaskTable;
// Lane bits (x = bit 0) to flag order (x = bit 3).
inline constexpr uint8_t kFlagBitOrder[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The lanes of a partial dest mask into dst.
inline void mergePartial(float* dst, __m128 r, uint32_t mask) {
    store(dst, _mm_blendv_ps(load(dst), r, _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[mask]))));
}
inline void merge(float* dst, __m128 r, uint32_t mask) {
    if (mask == 15) return store(dst, r);
    mergePartial(dst, r, mask);
}

inline uint32_t macValue(__m128 r, uint32_t mask) {
    const uint32_t z = kFlagBitOrder[_mm_movemask_ps(_mm_cmpeq_ps(r, _mm_setzero_ps()))] & mask;
    const uint32_t s = kFlagBitOrder[_mm_movemask_ps(r)] & mask;
    const __m128i mag = _mm_and_si128(_mm_castps_si128(r), _mm_set1_epi32(0x7FFFFFFF));
    const uint32_t o =
        kFlagBitOrder[_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(mag, _mm_set1_epi32(0x7F7FFFFF))))] & mask;
    return z | (s << 4) | (o << 12);
}

// The divider's operand rule: infinities and NaNs to the largest finite value, denormals to zero.
inline float normal(float v) {
    const uint32_t b = vu_detail::bitsOf(v), e = b & 0x7F800000u;
    if (e == 0x7F800000u) return vu_detail::fromBits((b & 0x80000000u) | 0x7F7FFFFFu);
    if (e == 0) return vu_detail::fromBits(b & 0x80000000u);
    return v;
}
// DIV's Q as bits: a division by zero gives the largest finite value with the operands' sign.
// Under the run's float mode the quotient of two finite normal values (or zeros) is itself
// finite and normal or a signed zero (overflow rounds toward zero to the largest finite value,
// underflow flushes), so the rule applied to the quotient would change nothing: two normal
// operands divide at once, and any other pair takes the rule in one flush clamp.
inline uint32_t divideBits(float x, float y) {
    const uint32_t bx = vu_detail::bitsOf(x), by = vu_detail::bitsOf(y);
    if (((bx & 0x7F800000u) - 0x00800000u) < 0x7F000000u && ((by & 0x7F800000u) - 0x00800000u) < 0x7F000000u) [[likely]]
        return vu_detail::bitsOf(x / y);
    const __m128 v = flushIn(_mm_unpacklo_ps(_mm_set_ss(x), _mm_set_ss(y)));  // a, b
    const __m128 b = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 byZero = _mm_cmpeq_ss(b, _mm_setzero_ps());
    const __m128 limit = _mm_or_ps(_mm_and_ps(_mm_xor_ps(v, b), _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)))),
                                   _mm_castsi128_ps(_mm_set1_epi32(0x7F7FFFFF)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(_mm_blendv_ps(_mm_div_ss(v, b), limit, byZero))));
}

}  // namespace vu1_fast_detail
