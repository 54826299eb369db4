// Pieces the fused form's files share: the FTOI conversion, the sign extension of VI, entering
// a block from a jump, and the vertex loop's selection (see vu1_fast_vertex.cpp). The including
// file is compiled for SSE4.1 (or includes this inside its target switch).
#pragma once

#include "vu/vu1_fast_simd.h"

namespace vu1_fast_detail {

inline uint32_t sx16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
// FTOI's conversion of its scaled operand, with no flush clamp before it: the truncation gives
// 0x80000000 for a lane outside the range or a NaN, and the lanes among those that are positive
// (as integers above 0x4EFFFFFF: 2^31 and more, infinity, NaN) take its complement 0x7FFFFFFF,
// which is what the clamp's largest finite value of either sign converts to. A denormal operand
// is zero under the run's float mode, and would truncate to 0 anyway.
inline __m128 ftoiConvert(__m128 v) {
    const __m128i t = _mm_cvttps_epi32(v);
    return _mm_castsi128_ps(_mm_xor_si128(t, _mm_cmpgt_epi32(_mm_castps_si128(v), _mm_set1_epi32(0x4EFFFFFF))));
}
// Entering a block straight from a jump: the jump counts against the limit as fastOpJump's does,
// then the target's block-cycle record is done here and its next record returned.
[[gnu::cold]] const FastVuOp* cutAtJumpLimit(FastVuRun& run, int32_t index);
inline const FastVuOp* enterBlock(FastVuRun& run, int32_t index) {
    if (++run.jumps > kFastVuJumpLimit) [[unlikely]] return cutAtJumpLimit(run, index);
    const FastVuOp* target = run.ops + index;
    run.cycles += static_cast<uint32_t>(target->imm);
    if constexpr (kFastVuThreaded) return target[1].handler(run, target[1]);  // a block start is never covered
    return target + 1;
}

// The vertex loop's handler for one shape (see vu1_fast_vertex.cpp): load 1 LQ, 2 LQI; store 1 SQ,
// 2 SQI; between 0 nothing, 2 an IADDI beside the FTOI; cmp 0-5 IBEQ .. IBGEZ.
FastVuHandler selectVertexLoop(int load, int store, int between, bool divFromResult, bool ftoiFromMul, bool rowsFixed,
                               bool registersHeld, bool counted, int cmp);

}  // namespace vu1_fast_detail
