// The R5900 multimedia (MMI) instructions and the shift-amount register, one helper per form.
// Lanes are numbered from the least significant end; every form writes all 128 bits of rd
// (never r0), reads r0 as zero, and cannot fail. No form saturates: lane sums wrap.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "runtime/r5900_context.h"

namespace mmi {

inline __m128i get(const R5900Context* ctx, int r) {
    if (r == 0) return _mm_setzero_si128();
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&ctx->gpr[r]));
}
inline void put(R5900Context* ctx, int rd, __m128i v) {
    if (rd != 0) _mm_store_si128(reinterpret_cast<__m128i*>(&ctx->gpr[rd]), v);
}

inline void paddh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_add_epi16(get(ctx, rs), get(ctx, rt))); }
inline void psubh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_sub_epi16(get(ctx, rs), get(ctx, rt))); }
inline void psubw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_sub_epi32(get(ctx, rs), get(ctx, rt))); }
inline void pmaxh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_max_epi16(get(ctx, rs), get(ctx, rt))); }
inline void pminh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_min_epi16(get(ctx, rs), get(ctx, rt))); }
inline void pcgth(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpgt_epi16(get(ctx, rs), get(ctx, rt))); }
// The halfword shifts use the low four bits of sa, as the hardware does.
inline void psrlh(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_srl_epi16(get(ctx, rt), _mm_cvtsi32_si128(sa & 15))); }
inline void psrah(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_sra_epi16(get(ctx, rt), _mm_cvtsi32_si128(sa & 15))); }
// Interleaves: rt supplies the even lanes, rs the odd ones.
inline void pextlb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpacklo_epi8(get(ctx, rt), get(ctx, rs))); }
inline void pextub(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpackhi_epi8(get(ctx, rt), get(ctx, rs))); }
inline void pextlw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpacklo_epi32(get(ctx, rt), get(ctx, rs))); }
inline void pextuw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpackhi_epi32(get(ctx, rt), get(ctx, rs))); }
// Words 1, 2, 0, 3 of rt: words 0 to 2 rotate down by one.
inline void prot3w(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shuffle_epi32(get(ctx, rt), _MM_SHUFFLE(3, 0, 2, 1))); }
// The low byte of each halfword, rt's in bytes 0-7 and rs's in 8-15: truncation, no saturation.
inline void ppacb(R5900Context* ctx, int rd, int rs, int rt) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    put(ctx, rd, _mm_packus_epi16(_mm_and_si128(get(ctx, rt), low), _mm_and_si128(get(ctx, rs), low)));
}
inline void pcpyld(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpacklo_epi64(get(ctx, rt), get(ctx, rs))); }
inline void pcpyud(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpackhi_epi64(get(ctx, rs), get(ctx, rt))); }
// An MMI form whose second source is r0 and whose lanes pass rs through: all 128 bits move.
inline void move128(R5900Context* ctx, int rd, int rs) { put(ctx, rd, get(ctx, rs)); }

// SA holds a bit count, 0 to 127. MTSAB stores a byte count times 8 (the hardware XORs the
// immediate into the count; generated code only uses 0). MTSA and MFSA are recomp::mtsa and
// recomp::mfsa (recomp/system_ops.h).
inline void mtsab(R5900Context* ctx, int rs, uint32_t imm) {
    const uint32_t v = rs == 0 ? 0u : ctx->gpr[rs].w[0];
    ctx->sa = ((v ^ imm) & 15u) * 8u;
}

// QFSRV: bits SA to SA+127 of the 256-bit value rs:rt (rt the low half). A multiple of 8 is
// one unaligned 16-byte read from the two registers laid out as 32 bytes.
inline void qfsrv(R5900Context* ctx, int rd, int rs, int rt) {
    const uint32_t n = ctx->sa & 0x7Fu;
    const Gpr128 lo = rt == 0 ? Gpr128{} : ctx->gpr[rt], hi = rs == 0 ? Gpr128{} : ctx->gpr[rs];
    Gpr128 r;
    if (n == 0) {
        r = lo;
    } else if ((n & 7u) == 0) {
        uint8_t bytes[32];
        std::memcpy(bytes, &lo, 16);
        std::memcpy(bytes + 16, &hi, 16);
        std::memcpy(&r, bytes + n / 8, 16);
    } else if (n < 64) {
        r.d[0] = (lo.d[0] >> n) | (lo.d[1] << (64 - n));
        r.d[1] = (lo.d[1] >> n) | (hi.d[0] << (64 - n));
    } else {
        const uint32_t m = n - 64;
        r.d[0] = (lo.d[1] >> m) | (hi.d[0] << (64 - m));
        r.d[1] = (hi.d[0] >> m) | (hi.d[1] << (64 - m));
    }
    setGpr128(*ctx, rd, r);
}

}  // namespace mmi
