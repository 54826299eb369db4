// The exact interpreter's upper halves: ADD, SUB, MUL, MADD and MSUB on four lanes at once with
// the range tests that tell where the rounded result decides the exact flags (the lanes that
// fail them go to the scalar path, which recomputes them wide), FTOI and ITOF on four lanes, and
// the table of upper executors a pair's upperExec indexes. Inline: the block steps fuse the
// four-lane forms into their own executors.
#pragma once

#include <cstdint>
#include <emmintrin.h>

#include "vu/vu1_exact_pair.h"
#include "vu/vu1_exact_pipe.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace vu_exact_detail {

using vu_detail::bitsOf;

// The VU operand clamp on four lanes: exponent 255 gives the sign with the largest magnitude,
// exponent 0 a zero of the sign.
inline __m128i clamp4(__m128i b) {
    const __m128i expMask = _mm_set1_epi32(0x7F800000), sign = _mm_and_si128(b, _mm_set1_epi32(int32_t(0x80000000u)));
    const __m128i exp = _mm_and_si128(b, expMask);
    const __m128i inf = _mm_cmpeq_epi32(exp, expMask), zero = _mm_cmpeq_epi32(exp, _mm_setzero_si128());
    const __m128i largest = _mm_or_si128(sign, _mm_set1_epi32(0x7F7FFFFF));
    __m128i r = _mm_or_si128(_mm_andnot_si128(inf, b), _mm_and_si128(inf, largest));
    return _mm_or_si128(_mm_andnot_si128(zero, r), _mm_and_si128(zero, sign));
}
// Four lanes as float operands: the operand clamp where an exponent is 255. Lanes with exponent
// 0 stay as they are: under the VU float mode (denormals are zeros) every float operation and
// comparison takes them as the zero of their sign, which is what the clamp gives.
inline __m128 operand4(const float* v) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i expMask = _mm_set1_epi32(0x7F800000);
    const __m128i top = _mm_cmpeq_epi32(_mm_and_si128(b, expMask), expMask);
    if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(top)) != 0, 0)) return _mm_castsi128_ps(clamp4(b));
    return _mm_castsi128_ps(b);
}
// All ones in the lanes of v outside [Lo, Hi] (unsigned): one add and one signed compare.
template <uint32_t Lo, uint32_t Hi>
inline __m128i outside4(__m128i v) {
    const __m128i biased = _mm_add_epi32(v, _mm_set1_epi32(static_cast<int32_t>(0x80000000u - Lo)));
    return _mm_cmpgt_epi32(biased, _mm_set1_epi32(static_cast<int32_t>((Hi - Lo) ^ 0x80000000u)));
}
inline __m128i magnitude4(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF)); }
// All ones in the lanes whose single-rounded result is not normal or is the largest float (or
// beyond): the lanes whose rounded value does not decide the flags.
inline __m128i notPlainSingle4(__m128i r) { return outside4<0x00800000u, 0x7F7FFFFEu>(magnitude4(r)); }
// All ones in the lanes with exponent 255.
inline __m128i notFinite4(__m128i r) { return _mm_cmpgt_epi32(magnitude4(r), _mm_set1_epi32(0x7F7FFFFF)); }
// All ones in the lanes where acc ± p does not decide its own flags (see plainAccumulated: the
// sum's exponent within 27-253 and the product's at most 20 above it) or p, rounded, is not
// normal or not below the largest float. The exponent test compares the product's magnitude with
// the sum's, its mantissa bits set, raised by 20 in the exponent; past a sum exponent of 235 that
// bound overflows and the lane is refused, which only sends it to the scalar path.
inline __m128i notPlainMadd4(__m128i r, __m128i p) {
    const __m128i rmag = magnitude4(r), pmag = magnitude4(p);
    __m128i bad = outside4<27u << 23, (254u << 23) - 1>(rmag);
    bad = _mm_or_si128(bad, outside4<0x00800000u, 0x7F7FFFFEu>(pmag));
    const __m128i bound = _mm_add_epi32(_mm_or_si128(rmag, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(20 << 23));
    return _mm_or_si128(bad, _mm_cmpgt_epi32(pmag, bound));
}
// The refused lanes: those of bad, except that a lane with a zero operand (zero) is refused only
// for an infinite or NaN result.
inline __m128i refusedLanes(__m128 zero, __m128i bad, __m128i r) {
    const __m128i z = _mm_castps_si128(zero);
    return _mm_or_si128(_mm_andnot_si128(z, bad), _mm_and_si128(z, notFinite4(r)));
}
// By the lanes with a negative result (bits 0-3) and those with a zero (bits 4-7): STATUS's
// sticky SS and ZS.
constexpr auto kStickySZ = [] {
    struct Table {
        uint16_t v[256];
        constexpr uint32_t operator[](int n) const { return v[n]; }
    } t{};
    for (int n = 0; n < 256; ++n) t.v[n] = static_cast<uint16_t>(((n & 15) ? 0x80u : 0u) | ((n >> 4) ? 0x40u : 0u));
    return t;
}();
// Lane bits (bit 0 x) to the positions of the MAC flag (x 3, y 2, z 1, w 0), and a dest mask
// (x 8 ... w 1) to lane bits.
constexpr uint8_t kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
// By the lanes with a negative result (bits 0-3, x first) and those with a zero one (bits 4-7):
// the MAC flag (bits 0-7) and STATUS's S and Z (bits 16-17).
constexpr auto kMacStatus = [] {
    struct Table {
        uint32_t v[256];
        constexpr uint32_t operator[](int n) const { return v[n]; }
    } t{};
    for (int n = 0; n < 256; ++n) {
        const int signs = n & 15, zeros = n >> 4;
        t.v[n] = static_cast<uint32_t>(kReverse4[signs]) << 4 | kReverse4[zeros] |
                 ((signs ? 2u : 0u) | (zeros ? 1u : 0u)) << 16;
    }
    return t;
}();

// ADD, SUB, MUL, MADD and MSUB in all their forms on four lanes at once, with the flags of the
// lanes whose rounded result decides them; false when a lane needs the wide recomputation (the
// scalar path then does the whole operation).
// How the flag write is made: queued; folded (the pair issues at least four cycles before the
// end of a block that reads no flags, so its write lands within the block, before anything can
// read it: see runBlock); or folded with only its sticky STATUS bits, where a later folded write
// of the block replaces MAC and STATUS's other bits. Full: the dest mask is xyzw.
enum FlagWrite { kFlagsQueued, kFlagsFolded, kFlagsSticky };
// The operands: fs, ft (with the broadcast lane bc) and the dest mask; the result in out.
template <FmacKind Kind, FmacSource Source, int Flags, bool Full = false>
inline bool arithmetic4(VuUnit& u, Pipe& pipe, uint32_t fsReg, uint32_t ftReg, uint32_t bc, uint32_t dest, __m128& out) {
    struct {
        FmacKind kind;
        FmacSource source;
        uint32_t bc;
    } const f{Kind, Source, bc};
    constexpr bool accumulates = Kind == FmacKind::Madd || Kind == FmacKind::Msub;
    // The operands as they are, without the clamp at exponent 255: a lane with an infinite or NaN
    // operand gets an infinite or NaN sum or product, which no plain test takes (the exponent is
    // beyond 253), and a lane taken for its zero operand is taken only when its result is finite
    // (an infinite or NaN other operand or ACC makes it NaN or infinite there). Such lanes go to
    // the scalar path, which clamps. Lanes with exponent 0 need no clamp under the VU float mode
    // (see operand4).
    __m128i fsBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[fsReg])), bBits;
    switch (f.source) {
        case FmacSource::Broadcast: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.vf[ftReg][f.bc]))); break;
        case FmacSource::Q: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.q))); break;
        case FmacSource::I: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.i))); break;
        default: bBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[ftReg])); break;
    }
    const __m128i accBits = accumulates ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.acc)) : _mm_setzero_si128();
    const __m128 fs = _mm_castsi128_ps(fsBits), b = _mm_castsi128_ps(bBits);
    __m128 r, prod = _mm_setzero_ps();
    const int lanes = Full ? 15 : kReverse4[dest & 15];
    const __m128 zero = _mm_setzero_ps();
    // Lanes with an operand of zero: the exact product is a zero of the sign the rounded one has.
    const __m128 zeroVec = _mm_or_ps(_mm_cmpeq_ps(fs, zero), _mm_cmpeq_ps(b, zero));
    const int zeroOperand = _mm_movemask_ps(zeroVec);
    __m128i refused;
    int zeroLanes = 0;
    switch (f.kind) {
        case FmacKind::Add:
        case FmacKind::Sub: {
            r = f.kind == FmacKind::Add ? _mm_add_ps(fs, b) : _mm_sub_ps(fs, b);
            // Both operands zero: the exact sum is that zero.
            const __m128 bothZeroVec = _mm_and_ps(_mm_cmpeq_ps(fs, zero), _mm_cmpeq_ps(b, zero));
            zeroLanes = _mm_movemask_ps(bothZeroVec);
            refused = _mm_andnot_si128(_mm_castps_si128(bothZeroVec), notPlainSingle4(_mm_castps_si128(r)));
            break;
        }
        case FmacKind::Mul:
            r = _mm_mul_ps(fs, b);
            zeroLanes = zeroOperand;
            refused = refusedLanes(zeroVec, notPlainSingle4(_mm_castps_si128(r)), _mm_castps_si128(r));
            break;
        default: {
            const __m128 acc = _mm_castsi128_ps(accBits);
            prod = _mm_mul_ps(fs, b);
            r = f.kind == FmacKind::Madd ? _mm_add_ps(acc, prod) : _mm_sub_ps(acc, prod);
            // A zero product leaves ACC exactly: a normal value or a zero, never beyond the range.
            zeroLanes = zeroOperand & _mm_movemask_ps(_mm_cmpeq_ps(r, zero));
            refused = refusedLanes(zeroVec, notPlainMadd4(_mm_castps_si128(r), _mm_castps_si128(prod)),
                                   _mm_castps_si128(r));
            break;
        }
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(refused)) & lanes) return false;
    out = r;
    if (lanes == 0) return true;
    if constexpr (Flags == kFlagsSticky) {
        // Only the sticky S and Z: any lane's negative result or product, and (the zero results
        // lie among the lanes with a zero operand for MADD and MSUB) any lane's zero.
        const int negative = _mm_movemask_ps(accumulates ? _mm_or_ps(r, prod) : r) & lanes;
        const int zero = (accumulates ? zeroOperand : zeroLanes) & lanes;
        u.statusFlag |= kStickySZ[negative | zero << 4];
        return true;
    }
    const int signs = _mm_movemask_ps(r) & lanes;
    zeroLanes &= lanes;
    const uint32_t product = (f.kind == FmacKind::Madd || f.kind == FmacKind::Msub)
                                 ? ((_mm_movemask_ps(prod) & lanes) ? 2u : 0u) | ((zeroOperand & lanes) ? 1u : 0u)
                                 : 0u;
    const uint32_t macStatus = kMacStatus[signs | zeroLanes << 4];
    const uint32_t mac = macStatus & 0xFFu, status = macStatus >> 16;
    if constexpr (Flags == kFlagsFolded) {
        u.macFlag = mac;
        u.statusFlag = ((product | status) << 6 | (u.statusFlag & 0xFF0u) | status) & 0xFFFu;
    } else {
        pushFmacFlags(u, pipe, mac, status, product);
    }
    return true;
}


// The scalar path: every upper operation, the exact flags from the rounded result where it
// decides them, else recomputed wide (vu1_exact_fmac.cpp).
bool executeUpperScalar(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]);

// FTOI on four lanes: the clamped operand scaled (exactly, by a power of two), truncated, and
// saturated at the largest integer as the scalar conversion saturates (the conversion's own
// result for too large negative values is already the smallest).
template <int Bc>
bool upperFtoi(VuUnit& u, Pipe&, const VuExactPair& p, float res[4]) {
    static constexpr float kScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
    const __m128 fs = operand4(u.vf[p.fs]);
    const __m128 scaled = _mm_mul_ps(fs, _mm_set1_ps(kScale[Bc]));
    const __m128i truncated = _mm_cvttps_epi32(scaled);
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f)));
    const __m128i r = _mm_or_si128(_mm_andnot_si128(big, truncated), _mm_and_si128(big, _mm_set1_epi32(0x7FFFFFFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(res), r);
    return true;
}
// ITOF on four lanes: the integer converted in the VU's rounding, then scaled by a power of two.
template <int Bc>
bool upperItof(VuUnit& u, Pipe&, const VuExactPair& p, float res[4]) {
    static constexpr float kScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
    const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[p.fs])));
    _mm_storeu_ps(res, _mm_mul_ps(v, _mm_set1_ps(kScale[Bc])));
    return true;
}

using UpperHandler = bool (*)(VuUnit&, Pipe&, const VuExactPair&, float*);
// The upper executors: none, the four-lane kinds by source, the scalar path, and FTOI and ITOF by
// their fraction bits (as upperHandler numbers them); kUpperFoldHandlers for a pair whose flag
// write lands within its block.
extern const UpperHandler kUpperHandlers[];
extern const UpperHandler kUpperFoldHandlers[];

// The upper half's executor, chosen once per pair.
uint8_t upperHandler(const VuExactPair& p);

// The upper half: its result in res (lanes replaced as the exact flags decide), its flags and
// CLIP queued. Returns whether res holds a result for the half's register or ACC.
inline bool executeUpper(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    return kUpperHandlers[p.upperExec](u, pipe, p, res);
}

}  // namespace vu_exact_detail
