// The R5900 multimedia (MMI) instructions and the shift-amount register, one helper per form.
// Lanes are numbered from the least significant end; every form writes all 128 bits of rd
// (never r0), reads r0 as zero, and cannot fail. No form saturates: lane sums wrap.
#pragma once

#include <cstdint>
#include <climits>
#include <cstring>
#include <emmintrin.h>

#include "recomp/integer_ops.h"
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


// --- the remaining parallel forms, after the R5900's documented lane rules ---

inline Gpr128 g(const R5900Context* ctx, int r) { return r == 0 ? Gpr128{} : ctx->gpr[r]; }
inline void set(R5900Context* ctx, int rd, const Gpr128& v) { setGpr128(*ctx, rd, v); }

// Word, halfword and byte sums: wrapping, signed saturating, unsigned saturating.
inline void paddw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_add_epi32(get(ctx, rs), get(ctx, rt))); }
inline void paddb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_add_epi8(get(ctx, rs), get(ctx, rt))); }
inline void psubb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_sub_epi8(get(ctx, rs), get(ctx, rt))); }
inline void paddsh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_adds_epi16(get(ctx, rs), get(ctx, rt))); }
inline void psubsh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_subs_epi16(get(ctx, rs), get(ctx, rt))); }
inline void paddsb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_adds_epi8(get(ctx, rs), get(ctx, rt))); }
inline void psubsb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_subs_epi8(get(ctx, rs), get(ctx, rt))); }
inline void padduh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_adds_epu16(get(ctx, rs), get(ctx, rt))); }
inline void psubuh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_subs_epu16(get(ctx, rs), get(ctx, rt))); }
inline void paddub(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_adds_epu8(get(ctx, rs), get(ctx, rt))); }
inline void psubub(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_subs_epu8(get(ctx, rs), get(ctx, rt))); }
inline int32_t saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
inline void paddsw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) r.sw[i] = saturate32(int64_t{a.sw[i]} + b.sw[i]);
    set(ctx, rd, r);
}
inline void psubsw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) r.sw[i] = saturate32(int64_t{a.sw[i]} - b.sw[i]);
    set(ctx, rd, r);
}
inline void padduw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        const uint64_t s = uint64_t{a.w[i]} + b.w[i];
        r.w[i] = s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
    }
    set(ctx, rd, r);
}
inline void psubuw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) r.w[i] = a.w[i] > b.w[i] ? a.w[i] - b.w[i] : 0u;
    set(ctx, rd, r);
}
// PADSBH: the low four halfwords subtract, the high four add.
inline void padsbh(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) r.h[i] = static_cast<uint16_t>(a.h[i] - b.h[i]);
    for (int i = 4; i < 8; ++i) r.h[i] = static_cast<uint16_t>(a.h[i] + b.h[i]);
    set(ctx, rd, r);
}

// Compares (signed greater, equal) and the word clamps.
inline void pcgtw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpgt_epi32(get(ctx, rs), get(ctx, rt))); }
inline void pcgtb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpgt_epi8(get(ctx, rs), get(ctx, rt))); }
inline void pceqw(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpeq_epi32(get(ctx, rs), get(ctx, rt))); }
inline void pceqh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpeq_epi16(get(ctx, rs), get(ctx, rt))); }
inline void pceqb(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_cmpeq_epi8(get(ctx, rs), get(ctx, rt))); }
inline void pmaxw(R5900Context* ctx, int rd, int rs, int rt) {
    const __m128i a = get(ctx, rs), b = get(ctx, rt), gt = _mm_cmpgt_epi32(a, b);
    put(ctx, rd, _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b)));
}
inline void pminw(R5900Context* ctx, int rd, int rs, int rt) {
    const __m128i a = get(ctx, rs), b = get(ctx, rt), lt = _mm_cmplt_epi32(a, b);
    put(ctx, rd, _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b)));
}
// Absolute values saturate: the most negative lane gives the largest positive one.
inline void pabsw(R5900Context* ctx, int rd, int rt) {
    Gpr128 r = g(ctx, rt);
    for (int i = 0; i < 4; ++i) r.w[i] = r.sw[i] == INT32_MIN ? 0x7FFFFFFFu : static_cast<uint32_t>(r.sw[i] < 0 ? -r.sw[i] : r.sw[i]);
    set(ctx, rd, r);
}
inline void pabsh(R5900Context* ctx, int rd, int rt) {
    Gpr128 r = g(ctx, rt);
    for (int i = 0; i < 8; ++i) {
        const int16_t v = static_cast<int16_t>(r.h[i]);
        r.h[i] = v == INT16_MIN ? 0x7FFFu : static_cast<uint16_t>(v < 0 ? -v : v);
    }
    set(ctx, rd, r);
}

// Logic on all 128 bits.
inline void pand(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_and_si128(get(ctx, rs), get(ctx, rt))); }
inline void por(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_or_si128(get(ctx, rs), get(ctx, rt))); }
inline void pxor(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_xor_si128(get(ctx, rs), get(ctx, rt))); }
inline void pnor(R5900Context* ctx, int rd, int rs, int rt) {
    put(ctx, rd, _mm_xor_si128(_mm_or_si128(get(ctx, rs), get(ctx, rt)), _mm_set1_epi32(-1)));
}

// Halfword and word interleaves and packs; rt supplies the low lanes.
inline void pextlh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpacklo_epi16(get(ctx, rt), get(ctx, rs))); }
inline void pextuh(R5900Context* ctx, int rd, int rs, int rt) { put(ctx, rd, _mm_unpackhi_epi16(get(ctx, rt), get(ctx, rs))); }
inline void ppach(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        r.h[i] = b.h[2 * i];
        r.h[4 + i] = a.h[2 * i];
    }
    set(ctx, rd, r);
}
inline void ppacw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    r.w[0] = b.w[0];
    r.w[1] = b.w[2];
    r.w[2] = a.w[0];
    r.w[3] = a.w[2];
    set(ctx, rd, r);
}
// 1-5-5-5 colours in the low halfword of each word, widened to 8-8-8-8 and back.
inline void pext5(R5900Context* ctx, int rd, int rt) {
    const Gpr128 b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        const uint32_t h = b.w[i];
        r.w[i] = ((h & 0x1Fu) << 3) | (((h >> 5) & 0x1Fu) << 11) | (((h >> 10) & 0x1Fu) << 19) | (((h >> 15) & 1u) << 31);
    }
    set(ctx, rd, r);
}
inline void ppac5(R5900Context* ctx, int rd, int rt) {
    const Gpr128 b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        const uint32_t w = b.w[i];
        r.w[i] = ((w >> 3) & 0x1Fu) | (((w >> 11) & 0x1Fu) << 5) | (((w >> 19) & 0x1Fu) << 10) | (((w >> 31) & 1u) << 15);
    }
    set(ctx, rd, r);
}
inline void pinth(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        r.h[2 * i] = b.h[i];
        r.h[2 * i + 1] = a.h[4 + i];
    }
    set(ctx, rd, r);
}
inline void pinteh(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        r.h[2 * i] = b.h[2 * i];
        r.h[2 * i + 1] = a.h[2 * i];
    }
    set(ctx, rd, r);
}
inline void pcpyh(R5900Context* ctx, int rd, int rt) {
    const Gpr128 b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 4; ++i) {
        r.h[i] = b.h[0];
        r.h[4 + i] = b.h[4];
    }
    set(ctx, rd, r);
}
// Lane exchanges of rt.
inline void pexeh(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shufflehi_epi16(_mm_shufflelo_epi16(get(ctx, rt), _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2))); }
inline void pexch(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shufflehi_epi16(_mm_shufflelo_epi16(get(ctx, rt), _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0))); }
inline void prevh(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shufflehi_epi16(_mm_shufflelo_epi16(get(ctx, rt), _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3))); }
inline void pexew(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shuffle_epi32(get(ctx, rt), _MM_SHUFFLE(3, 0, 1, 2))); }
inline void pexcw(R5900Context* ctx, int rd, int rt) { put(ctx, rd, _mm_shuffle_epi32(get(ctx, rt), _MM_SHUFFLE(3, 1, 2, 0))); }

// Shifts by the instruction's sa (halfwords use its low four bits) and by each word's own count.
inline void psllh(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_sll_epi16(get(ctx, rt), _mm_cvtsi32_si128(sa & 15))); }
inline void psllw(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_sll_epi32(get(ctx, rt), _mm_cvtsi32_si128(sa & 31))); }
inline void psrlw(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_srl_epi32(get(ctx, rt), _mm_cvtsi32_si128(sa & 31))); }
inline void psraw(R5900Context* ctx, int rd, int rt, int sa) { put(ctx, rd, _mm_sra_epi32(get(ctx, rt), _mm_cvtsi32_si128(sa & 31))); }
// PSLLVW, PSRLVW, PSRAVW: words 0 and 2 shifted by the low five bits of rs's words 0 and 2,
// each 32-bit result sign-extended into its doubleword.
template <typename F>
inline void shiftVariableWords(R5900Context* ctx, int rd, int rs, int rt, F f) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 r;
    for (int i = 0; i < 2; ++i) r.sd[i] = static_cast<int32_t>(f(b.w[2 * i], a.w[2 * i] & 31u));
    set(ctx, rd, r);
}
inline void psllvw(R5900Context* ctx, int rd, int rs, int rt) {
    shiftVariableWords(ctx, rd, rs, rt, [](uint32_t v, uint32_t n) { return v << n; });
}
inline void psrlvw(R5900Context* ctx, int rd, int rs, int rt) {
    shiftVariableWords(ctx, rd, rs, rt, [](uint32_t v, uint32_t n) { return v >> n; });
}
inline void psravw(R5900Context* ctx, int rd, int rs, int rt) {
    shiftVariableWords(ctx, rd, rs, rt,
                       [](uint32_t v, uint32_t n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); });
}

// PLZCW: for words 0 and 1 of rs, the number of leading bits equal to the sign bit, less one.
inline void plzcw(R5900Context* ctx, int rd, int rs) {
    if (rd == 0) return;
    const Gpr128 a = g(ctx, rs);
    for (int i = 0; i < 2; ++i) {
        const uint32_t v = a.w[i] & 0x80000000u ? ~a.w[i] : a.w[i];
        ctx->gpr[rd].w[i] = static_cast<uint32_t>((v == 0 ? 32 : __builtin_clz(v)) - 1);
    }
}

// HI and LO as 128-bit registers: hi/lo hold the low doublewords, hi1/lo1 the high ones.
inline Gpr128 hi128(const R5900Context* ctx) {
    Gpr128 r;
    r.d[0] = ctx->hi;
    r.d[1] = ctx->hi1;
    return r;
}
inline Gpr128 lo128(const R5900Context* ctx) {
    Gpr128 r;
    r.d[0] = ctx->lo;
    r.d[1] = ctx->lo1;
    return r;
}
inline void setHi128(R5900Context* ctx, const Gpr128& v) {
    ctx->hi = v.d[0];
    ctx->hi1 = v.d[1];
}
inline void setLo128(R5900Context* ctx, const Gpr128& v) {
    ctx->lo = v.d[0];
    ctx->lo1 = v.d[1];
}
inline void pmfhi(R5900Context* ctx, int rd) { set(ctx, rd, hi128(ctx)); }
inline void pmflo(R5900Context* ctx, int rd) { set(ctx, rd, lo128(ctx)); }
inline void pmthi(R5900Context* ctx, int rs) { setHi128(ctx, g(ctx, rs)); }
inline void pmtlo(R5900Context* ctx, int rs) { setLo128(ctx, g(ctx, rs)); }

inline int16_t saturate16(int32_t v) { return v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : static_cast<int16_t>(v)); }
// PMFHL: words or halfwords of LO and HI gathered into rd, in the five documented layouts.
// LO.w[k], HI.w[k], LO.w[k + 2], HI.w[k + 2]: .LW (k = 0) and .UW (k = 1).
inline Gpr128 loHiWords(const Gpr128& lo, const Gpr128& hi, int k) {
    Gpr128 r;
    r.w[0] = lo.w[k];
    r.w[1] = hi.w[k];
    r.w[2] = lo.w[k + 2];
    r.w[3] = hi.w[k + 2];
    return r;
}
inline void pmfhl_lw(R5900Context* ctx, int rd) { set(ctx, rd, loHiWords(lo128(ctx), hi128(ctx), 0)); }
inline void pmfhl_uw(R5900Context* ctx, int rd) { set(ctx, rd, loHiWords(lo128(ctx), hi128(ctx), 1)); }
// HI:LO word pairs as 64-bit values saturated to 32 bits, each sign-extended to 64.
inline void pmfhl_slw(R5900Context* ctx, int rd) {
    const Gpr128 lo = lo128(ctx), hi = hi128(ctx);
    Gpr128 r;
    for (int i = 0; i < 2; ++i) {
        const int64_t v = static_cast<int64_t>((uint64_t{hi.w[2 * i]} << 32) | lo.w[2 * i]);
        r.sd[i] = saturate32(v);
    }
    set(ctx, rd, r);
}
inline void pmfhl_lh(R5900Context* ctx, int rd) {
    const Gpr128 lo = lo128(ctx), hi = hi128(ctx);
    Gpr128 r;
    for (int i = 0; i < 2; ++i) {
        r.h[4 * i + 0] = lo.h[4 * i + 0];
        r.h[4 * i + 1] = lo.h[4 * i + 2];
        r.h[4 * i + 2] = hi.h[4 * i + 0];
        r.h[4 * i + 3] = hi.h[4 * i + 2];
    }
    set(ctx, rd, r);
}
inline void pmfhl_sh(R5900Context* ctx, int rd) {
    const Gpr128 lo = lo128(ctx), hi = hi128(ctx);
    Gpr128 r;
    for (int i = 0; i < 2; ++i) {
        r.h[4 * i + 0] = static_cast<uint16_t>(saturate16(lo.sw[2 * i]));
        r.h[4 * i + 1] = static_cast<uint16_t>(saturate16(lo.sw[2 * i + 1]));
        r.h[4 * i + 2] = static_cast<uint16_t>(saturate16(hi.sw[2 * i]));
        r.h[4 * i + 3] = static_cast<uint16_t>(saturate16(hi.sw[2 * i + 1]));
    }
    set(ctx, rd, r);
}
// PMTHL.LW: rs's words 0 and 2 into LO's words 0 and 2, words 1 and 3 into HI's; the odd words
// of LO and HI keep their values.
inline void pmthl_lw(R5900Context* ctx, int rs) {
    const Gpr128 a = g(ctx, rs);
    Gpr128 lo = lo128(ctx), hi = hi128(ctx);
    lo.w[0] = a.w[0];
    hi.w[0] = a.w[1];
    lo.w[2] = a.w[2];
    hi.w[2] = a.w[3];
    setLo128(ctx, lo);
    setHi128(ctx, hi);
}

// Word multiplies on words 0 and 2: each 64-bit product (or HI:LO word pair plus or minus it)
// goes to rd's doubleword, its low word sign-extended to LO and its high word to HI.
inline void finishWordProducts(R5900Context* ctx, int rd, const uint64_t (&p)[2]) {
    Gpr128 r, lo, hi;
    for (int i = 0; i < 2; ++i) {
        r.d[i] = p[i];
        lo.sd[i] = static_cast<int32_t>(static_cast<uint32_t>(p[i]));
        hi.sd[i] = static_cast<int32_t>(static_cast<uint32_t>(p[i] >> 32));
    }
    setLo128(ctx, lo);
    setHi128(ctx, hi);
    set(ctx, rd, r);
}
inline uint64_t hiLoWords(const R5900Context* ctx, int i) {
    return (uint64_t{hi128(ctx).w[2 * i]} << 32) | lo128(ctx).w[2 * i];
}
inline void pmultw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const uint64_t p[2] = {static_cast<uint64_t>(int64_t{a.sw[0]} * b.sw[0]), static_cast<uint64_t>(int64_t{a.sw[2]} * b.sw[2])};
    finishWordProducts(ctx, rd, p);
}
inline void pmultuw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const uint64_t p[2] = {uint64_t{a.w[0]} * b.w[0], uint64_t{a.w[2]} * b.w[2]};
    finishWordProducts(ctx, rd, p);
}
inline void pmaddw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const uint64_t p[2] = {hiLoWords(ctx, 0) + static_cast<uint64_t>(int64_t{a.sw[0]} * b.sw[0]),
                           hiLoWords(ctx, 1) + static_cast<uint64_t>(int64_t{a.sw[2]} * b.sw[2])};
    finishWordProducts(ctx, rd, p);
}
inline void pmsubw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const uint64_t p[2] = {hiLoWords(ctx, 0) - static_cast<uint64_t>(int64_t{a.sw[0]} * b.sw[0]),
                           hiLoWords(ctx, 1) - static_cast<uint64_t>(int64_t{a.sw[2]} * b.sw[2])};
    finishWordProducts(ctx, rd, p);
}
inline void pmadduw(R5900Context* ctx, int rd, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const uint64_t p[2] = {hiLoWords(ctx, 0) + uint64_t{a.w[0]} * b.w[0], hiLoWords(ctx, 1) + uint64_t{a.w[2]} * b.w[2]};
    finishWordProducts(ctx, rd, p);
}

// Word divides on words 0 and 2 with DIV's rules for a zero divisor and -2^31 / -1: quotients
// to LO, remainders to HI, each sign-extended into its doubleword.
inline void pdivw(R5900Context* ctx, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 lo, hi;
    for (int i = 0; i < 2; ++i) recomp::divSigned(a.w[2 * i], b.w[2 * i], hi.d[i], lo.d[i]);
    setLo128(ctx, lo);
    setHi128(ctx, hi);
}
inline void pdivuw(R5900Context* ctx, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    Gpr128 lo, hi;
    for (int i = 0; i < 2; ++i) recomp::divUnsigned(a.w[2 * i], b.w[2 * i], hi.d[i], lo.d[i]);
    setLo128(ctx, lo);
    setHi128(ctx, hi);
}
// PDIVBW: the four words of rs by halfword 0 of rt; quotients to LO's words, remainders to HI's.
inline void pdivbw(R5900Context* ctx, int rs, int rt) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    const int32_t d = static_cast<int16_t>(b.h[0]);
    Gpr128 lo, hi;
    for (int i = 0; i < 4; ++i) {
        uint64_t q = 0, r = 0;
        recomp::divSigned(a.w[i], static_cast<uint32_t>(d), r, q);
        lo.w[i] = static_cast<uint32_t>(q);
        hi.w[i] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r)));
    }
    setLo128(ctx, lo);
    setHi128(ctx, hi);
}

// Halfword multiplies: eight 32-bit products p0..p7 of rs.h[i] and rt.h[i]. PMULTH, PMADDH and
// PMSUBH place (or add, subtract) them as LO.w0, LO.w1, HI.w0, HI.w1, LO.w2, LO.w3, HI.w2, HI.w3;
// rd receives LO.w0, HI.w0, LO.w2, HI.w2.
inline void halfProducts(const R5900Context* ctx, int rs, int rt, int32_t (&p)[8]) {
    const Gpr128 a = g(ctx, rs), b = g(ctx, rt);
    for (int i = 0; i < 8; ++i) p[i] = int32_t{static_cast<int16_t>(a.h[i])} * static_cast<int16_t>(b.h[i]);
}
inline void finishHalfProducts(R5900Context* ctx, int rd, const Gpr128& lo, const Gpr128& hi) {
    setLo128(ctx, lo);
    setHi128(ctx, hi);
    set(ctx, rd, loHiWords(lo, hi, 0));
}
template <int Sign>
inline void accumulateHalf(R5900Context* ctx, int rd, int rs, int rt) {
    int32_t p[8];
    halfProducts(ctx, rs, rt, p);
    Gpr128 lo = Sign == 0 ? Gpr128{} : lo128(ctx), hi = Sign == 0 ? Gpr128{} : hi128(ctx);
    static constexpr int kLoLane[4] = {0, 1, 4, 5}, kHiLane[4] = {2, 3, 6, 7};
    for (int i = 0; i < 4; ++i) {
        const int32_t s = Sign < 0 ? -1 : 1;
        lo.w[i] = static_cast<uint32_t>(lo.w[i] + static_cast<uint32_t>(s * int64_t{p[kLoLane[i]]}));
        hi.w[i] = static_cast<uint32_t>(hi.w[i] + static_cast<uint32_t>(s * int64_t{p[kHiLane[i]]}));
    }
    finishHalfProducts(ctx, rd, lo, hi);
}
inline void pmulth(R5900Context* ctx, int rd, int rs, int rt) { accumulateHalf<0>(ctx, rd, rs, rt); }
inline void pmaddh(R5900Context* ctx, int rd, int rs, int rt) { accumulateHalf<1>(ctx, rd, rs, rt); }
inline void pmsubh(R5900Context* ctx, int rd, int rs, int rt) { accumulateHalf<-1>(ctx, rd, rs, rt); }
// PHMADH and PHMSBH: neighbouring products summed (p1 + p0) or differenced (p1 - p0) into
// LO.w0, HI.w0, LO.w2, HI.w2; the odd words of LO and HI keep their values.
template <int Sign>
inline void horizontalHalf(R5900Context* ctx, int rd, int rs, int rt) {
    int32_t p[8];
    halfProducts(ctx, rs, rt, p);
    Gpr128 lo = lo128(ctx), hi = hi128(ctx);
    auto pair = [&](int k) { return static_cast<uint32_t>(p[2 * k + 1]) + static_cast<uint32_t>(Sign * p[2 * k]); };
    lo.w[0] = pair(0);
    hi.w[0] = pair(1);
    lo.w[2] = pair(2);
    hi.w[2] = pair(3);
    finishHalfProducts(ctx, rd, lo, hi);
}
inline void phmadh(R5900Context* ctx, int rd, int rs, int rt) { horizontalHalf<1>(ctx, rd, rs, rt); }
inline void phmsbh(R5900Context* ctx, int rd, int rs, int rt) { horizontalHalf<-1>(ctx, rd, rs, rt); }

// MTSAH: a halfword count times 16, the immediate XORed in as MTSAB does.
inline void mtsah(R5900Context* ctx, int rs, uint32_t imm) {
    const uint32_t v = rs == 0 ? 0u : ctx->gpr[rs].w[0];
    ctx->sa = ((v ^ imm) & 7u) * 16u;
}

}  // namespace mmi
