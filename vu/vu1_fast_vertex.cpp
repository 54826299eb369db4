// The vertex loop of the fused form: a transform vertex (a matrix behind its load, DIV of two of
// its lanes, Q into a MUL by Q, FTOI into the store of its result) that is the whole of a loop,
// run in place with its operands resolved once, VI in a local copy, and its values passed on in
// host registers.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "vu/vu1_fast_fused.h"

namespace vu1_fast_detail {
namespace {

// Eight vertices at once (with AVX2): the counted form's four-vertex step of fourAt below on two
// fours side by side, the low half of each vector holding the first four and the high half the
// next, through the same single operations in the same order.
const bool kEightVerticesAvailable = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
bool eightVerticesOn = kEightVerticesAvailable;

struct EightVertices {
    const float* rows[4];  // the matrix rows' registers
    int lane;              // the matrix result's lane that is DIV's divisor
    bool mulOn[4];
    alignas(16) float kept[4][4];  // the conversions of the MUL's lanes outside its mask
    float divA, scale;
};

[[gnu::target("avx2")]] inline __m256 clampIn8(__m256 v) {
    const __m256i negative = _mm256_min_epu32(_mm256_castps_si256(v), _mm256_set1_epi32(static_cast<int>(0xFF7FFFFFu)));
    return _mm256_castsi256_ps(_mm256_min_epi32(negative, _mm256_set1_epi32(0x7F7FFFFF)));
}
[[gnu::target("avx2")]] inline __m256 ftoiConvert8(__m256 v) {
    const __m256i t = _mm256_cvttps_epi32(v);
    return _mm256_castsi256_ps(_mm256_xor_si256(t, _mm256_cmpgt_epi32(_mm256_castps_si256(v), _mm256_set1_epi32(0x4EFFFFFF))));
}
// The columns of a quadword pair [a | b] and [c | d] (and so on) transposed within each half.
[[gnu::target("avx2")]] inline void transpose8(__m256& a, __m256& b, __m256& c, __m256& d) {
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
    a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// m[row][lane]: the lane of the row in every lane.
[[gnu::target("avx2")]] inline void spreadRows8(const __m128 rows[4], __m256 m[4][4]) {
    alignas(16) float r[4][4];
    for (int k = 0; k < 4; ++k) _mm_store_ps(r[k], rows[k]);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) m[k][c] = _mm256_broadcast_ss(&r[k][c]);
}

// Up to groups of eight vertices from in to out, the rows read and clamped again for each unless
// RowsFixed; stops before a group with a divisor that is not normal. Returns the groups done.
template <bool RowsFixed>
[[gnu::target("avx2")]] uint32_t eightVertices(const EightVertices& e, const float* in, float* out, uint32_t groups) {
    // In locals: the stores below may alias anything, e included.
    const float* const row0 = e.rows[0];
    const float* const row1 = e.rows[1];
    const float* const row2 = e.rows[2];
    const float* const row3 = e.rows[3];
    const int lane = e.lane;
    const bool on0 = e.mulOn[0], on1 = e.mulOn[1], on2 = e.mulOn[2], on3 = e.mulOn[3];
    __m128 from[4];
    __m256 m[4][4];
    for (int k = 0; k < 4; ++k) from[k] = clampIn(load(e.rows[k]));
    spreadRows8(from, m);
    const __m256 divA = _mm256_set1_ps(e.divA), scale = _mm256_set1_ps(e.scale);
    __m256 kept[4];
    for (int c = 0; c < 4; ++c) kept[c] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(e.kept[c]));
    uint32_t g = 0;
    for (; g < groups; ++g, in += 32, out += 32) {
        if constexpr (!RowsFixed) {
            const __m128 r0 = clampIn(load(row0)), r1 = clampIn(load(row1));
            const __m128 r2 = clampIn(load(row2)), r3 = clampIn(load(row3));
            const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(from[0]), _mm_castps_si128(r0)),
                                                             _mm_cmpeq_epi32(_mm_castps_si128(from[1]), _mm_castps_si128(r1))),
                                               _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(from[2]), _mm_castps_si128(r2)),
                                                             _mm_cmpeq_epi32(_mm_castps_si128(from[3]), _mm_castps_si128(r3))));
            if (_mm_movemask_epi8(same) != 0xFFFF) {
                from[0] = r0, from[1] = r1, from[2] = r2, from[3] = r3;
                spreadRows8(from, m);
            }
        }
        // Vertex n in the low half of one of these, n + 4 in the high half.
        __m256 x = clampIn8(_mm256_loadu2_m128(in + 16, in)), y = clampIn8(_mm256_loadu2_m128(in + 20, in + 4));
        __m256 z = clampIn8(_mm256_loadu2_m128(in + 24, in + 8)), w = clampIn8(_mm256_loadu2_m128(in + 28, in + 12));
        transpose8(x, y, z, w);
        __m256 rc[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            __m256 t = _mm256_mul_ps(m[0][c], x);
            t = _mm256_add_ps(t, _mm256_mul_ps(m[1][c], y));
            t = _mm256_add_ps(t, _mm256_mul_ps(m[2][c], z));
            rc[c] = _mm256_add_ps(t, _mm256_mul_ps(m[3][c], w));
        }
        const __m256 divisor = lane == 3 ? rc[3] : lane == 2 ? rc[2] : lane == 1 ? rc[1] : rc[0];
        const __m256i ex = _mm256_and_si256(_mm256_castps_si256(divisor), _mm256_set1_epi32(0x7F800000));
        const __m256i odd = _mm256_or_si256(_mm256_cmpeq_epi32(ex, _mm256_setzero_si256()), _mm256_cmpeq_epi32(ex, _mm256_set1_epi32(0x7F800000)));
        if (_mm256_movemask_epi8(odd) != 0) [[unlikely]] break;
        const __m256 qs = _mm256_div_ps(divA, divisor);
        const bool on[4] = {on0, on1, on2, on3};
        __m256 o[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) o[c] = on[c] ? ftoiConvert8(_mm256_mul_ps(_mm256_mul_ps(rc[c], qs), scale)) : kept[c];
        transpose8(o[0], o[1], o[2], o[3]);
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(o[0], o[1], 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(o[2], o[3], 0x20));
        _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(o[0], o[1], 0x31));
        _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(o[2], o[3], 0x31));
    }
    return g;
}

// The same vertex as the whole of a loop: the block is the vertex and a compare whose taken
// jump enters the block again. The operands' places, the FTOI scale and the compare are taken
// from the records once; every other value goes through the register file as the records would.
// DivFromResult: DIV's divisor is a lane of the matrix result; FtoiFromMul: the FTOI reads the
// MUL's destination (both fixed when the form is chosen, so the loop tests neither). RowsFixed:
// nothing in the loop writes a matrix row; otherwise the rows are read and clamped again each
// vertex, after its load, as the matrix records read them. Held: the registers the vertex writes
// (the loaded one, ACC, the matrix result, the MUL's and the FTOI's destinations) are four
// different ones and nothing in the loop reads one of them back from the register file other
// than through the values the vertex passes on (the MUL reads the matrix result or a register
// the loop leaves alone, DIV's dividend is one too); their values are then kept in host
// registers and stored once, when the loop ends. Counted (with Held, an LQI, an SQI and an
// IADDI, the MUL reading the matrix result, the FTOI writing every lane): the LQI's, the SQI's and the IADDI's registers are
// three different ones, the IADDI adds to its own register, and the compare tests that one
// (against a register the loop leaves alone): the three are kept in host registers too.
template <int Load, int Store, int Between, bool DivFromResult, bool FtoiFromMul, bool RowsFixed, bool Held, bool Counted,
          int Cmp>  // Cmp as for compareEnter
const FastVuOp* vertexLoop(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp* s = &op;
    constexpr int St = Between ? 10 : 9;  // the store; the compare, branch and jump follow it
    const FastVuOp& cmpOp = s[St + 1];
    const float scale = kFtoiScale[s[0].sub & 3];  // set when the form is chosen
    // VI lives in a local copy for the loop (only the load, the store, the integer operation and
    // the compare touch it, and the register file's stores cannot reach it there) and goes back
    // to the unit when the loop ends; so do Q and the divider's result.
    uint32_t* const viUnit = run.unit->vi;
    uint32_t vi[16];
    std::memcpy(vi, viUnit, sizeof vi);
    const uint32_t backup = run.viBackup;
    uint8_t* const data = run.data;
    const uint32_t dataMask = run.dataMask;
    float* const loadDst = s[0].dst;
    const uint32_t loadIs = s[0].is, loadImm = static_cast<uint32_t>(s[0].imm);
    const float* const row0 = s[1].src1;
    const float* const row1 = s[2].src1;
    const float* const row2 = s[3].src1;
    const float* const row3 = s[4].src1;
    __m128 r0, r1, r2, r3;
    auto readRows = [&] {
        r0 = clampIn(load(row0));
        r1 = clampIn(load(row1));
        r2 = clampIn(load(row2));
        r3 = clampIn(load(row3));
    };
    if constexpr (RowsFixed) readRows();
    float* const acc = s[1].dst;
    float* const result = s[4].dst;
    const float* const divA = s[5].src1 + s[5].is;
    const float* const divB = s[5].src2 + s[5].it;
    float* const q = &run.unit->q;
    const float* const mulSrc = s[7].src1;
    float* const mulDst = s[7].dst;
    const __m128 mulLanes = _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[s[7].mask]));
    const float* const ftoiSrc = s[8].src1;
    float* const ftoiDst = s[8].dst;
    const __m128 ftoiLanes = _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[s[8].mask]));
    const uint32_t storeIs = s[St].is, storeImm = static_cast<uint32_t>(s[St].imm);
    const uint32_t addIs = s[9].is, addIt = s[9].it, addImm = static_cast<uint32_t>(s[9].imm);
    const uint32_t cmpIs = cmpOp.is, cmpIt = cmpOp.it, cmpFlags = cmpOp.flags;
    const int32_t takenIndex = s[St + 2].imm, notTakenIndex = s[St + 3].imm;
    const uint64_t takenCycles = static_cast<uint32_t>(run.ops[takenIndex].imm);
    // DIV's divisor taken from the matrix result in its register when it is one of its lanes.
    const int lane = DivFromResult ? static_cast<int>(divB - result) : 0;
    const __m128i divLane = _mm_add_epi8(_mm_set1_epi32(0x03020100), _mm_set1_epi8(static_cast<char>(lane * 4)));
    // The compare's operands: a VI register of the loop, or the backup taken before it.
    const uint32_t* const cmpX = (cmpFlags & 1) ? &backup : vi + cmpIs;
    const uint32_t* const cmpY = (cmpFlags & 2) ? &backup : vi + cmpIt;
    // Kept here (the register file's stores may alias run); every taken jump charges the
    // target's cycles, added once at the end.
    const uint64_t jumpsBefore = run.jumps;
    uint64_t jumps = jumpsBefore;
    // DIV's dividend when nothing in the loop writes its register (often VF0's w): read once, and
    // divided at once whenever it and the divisor are normal, as divideBits would.
    const float* const divReg = s[5].src1;
    const bool divAFixed = divReg != loadDst && divReg != result && divReg != mulDst && divReg != ftoiDst;
    const float divAValue = *divA;
    const bool mulFromResult = mulSrc == result;
    __m128 heldMul = load(mulDst), heldFtoi = load(ftoiDst);
    const bool divANormal = divAFixed && ((vu_detail::bitsOf(divAValue) & 0x7F800000u) - 0x00800000u) < 0x7F000000u;
    // The counted form's registers: the load's and the store's addresses, the count, and what
    // the count is compared with.
    uint32_t loadAt = 0, storeAt = 0, count = 0, countOther = 0;
    if constexpr (Counted) {
        loadAt = vi[loadIs];
        storeAt = vi[storeIs];
        count = vi[addIt];
        countOther = vi[cmpIs == addIt ? cmpIt : cmpIs];
    }
    auto takes = [&](uint32_t x, uint32_t y) {
        const int16_t sx = static_cast<int16_t>(x);
        if constexpr (Cmp == 0) return ((x ^ y) & 0xFFFFu) == 0;
        else if constexpr (Cmp == 1) return ((x ^ y) & 0xFFFFu) != 0;
        else if constexpr (Cmp == 2) return sx < 0;
        else if constexpr (Cmp == 3) return sx > 0;
        else if constexpr (Cmp == 4) return sx <= 0;
        else return sx >= 0;
    };
    // The counted form runs four vertices at once while the next four all loop again, their
    // loads and stores sit in the data memory without wrapping, no store of one of them reaches
    // a later one's load, and their divisors are normal: each lane of a vector then holds one
    // vertex and goes through the same single operations in the same order as the vertex alone.
    // Eight go at once the same way (eightVertices) where the processor allows. The last vertex
    // of a loop is always one alone, so what it leaves behind (the registers, Q) comes from there.
    const uint32_t dataSize = dataMask + 1u;
    const uint32_t blockMask = dataMask & 0xFFFF0u;
    const bool fourOk = Counted && divANormal && dataSize >= 64u && dataSize <= 0x100000u;
    alignas(16) __m128 m[4][4];  // m[row][lane]: the lane of the row in every lane
    __m128 spreadFrom[4] = {};  // the rows m was spread from
    auto spreadRows = [&] {
        const __m128 rows[4] = {r0, r1, r2, r3};
        for (int k = 0; k < 4; ++k) {
            spreadFrom[k] = rows[k];
            m[k][0] = _mm_shuffle_ps(rows[k], rows[k], _MM_SHUFFLE(0, 0, 0, 0));
            m[k][1] = _mm_shuffle_ps(rows[k], rows[k], _MM_SHUFFLE(1, 1, 1, 1));
            m[k][2] = _mm_shuffle_ps(rows[k], rows[k], _MM_SHUFFLE(2, 2, 2, 2));
            m[k][3] = _mm_shuffle_ps(rows[k], rows[k], _MM_SHUFFLE(3, 3, 3, 3));
        }
    };
    if constexpr (RowsFixed && Counted) spreadRows();
    bool spread = RowsFixed;  // m holds the rows r0-r3 spread
    // The MUL's lanes outside its mask keep their values through the loop, and so do their
    // conversions.
    bool mulOn[4];
    __m128 keptConverted[4];
    {
        alignas(16) float kept[4];
        _mm_store_ps(kept, heldMul);
        for (int c = 0; c < 4; ++c) {
            mulOn[c] = kDestMaskTable.m[s[7].mask][c] != 0;
            keptConverted[c] = ftoiConvert(_mm_mul_ps(_mm_set1_ps(kept[c]), _mm_set1_ps(scale)));
        }
    }
    const __m128 divAVector = _mm_set1_ps(divAValue);
    const __m128 scaleVector = _mm_set1_ps(scale);
    // Four vertices from in to out; false (nothing written) when a divisor is not normal.
    auto fourAt = [&](const float* in, float* out) -> bool {
        if constexpr (!RowsFixed) {
            // The rows read and clamped again; spread again only when one of them is not the
            // one m was spread from.
            readRows();
            const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(spreadFrom[0]), _mm_castps_si128(r0)),
                                                             _mm_cmpeq_epi32(_mm_castps_si128(spreadFrom[1]), _mm_castps_si128(r1))),
                                               _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(spreadFrom[2]), _mm_castps_si128(r2)),
                                                             _mm_cmpeq_epi32(_mm_castps_si128(spreadFrom[3]), _mm_castps_si128(r3))));
            if (!spread || _mm_movemask_epi8(same) != 0xFFFF) {
                spreadRows();
                spread = true;
            }
        }
        __m128 x = clampIn(load(in)), y = clampIn(load(in + 4)), z = clampIn(load(in + 8)), w = clampIn(load(in + 12));
        _MM_TRANSPOSE4_PS(x, y, z, w);  // x now holds the four x lanes, and so on
        auto lane4 = [&](int c) {
            __m128 t = _mm_mul_ps(m[0][c], x);
            t = _mm_add_ps(t, _mm_mul_ps(m[1][c], y));
            t = _mm_add_ps(t, _mm_mul_ps(m[2][c], z));
            return _mm_add_ps(t, _mm_mul_ps(m[3][c], w));
        };
        const __m128 rx = lane4(0), ry = lane4(1), rz = lane4(2), rw = lane4(3);
        const __m128 divisor = lane == 3 ? rw : lane == 2 ? rz : lane == 1 ? ry : rx;
        const __m128i e = _mm_and_si128(_mm_castps_si128(divisor), _mm_set1_epi32(0x7F800000));
        const __m128i odd = _mm_or_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()), _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7F800000)));
        if (_mm_movemask_epi8(odd) != 0) [[unlikely]] return false;
        const __m128 qs = _mm_div_ps(divAVector, divisor);
        auto convert = [&](__m128 r, int c) {
            return mulOn[c] ? ftoiConvert(_mm_mul_ps(_mm_mul_ps(r, qs), scaleVector)) : keptConverted[c];
        };
        __m128 o0 = convert(rx, 0), o1 = convert(ry, 1), o2 = convert(rz, 2), o3 = convert(rw, 3);
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        store(out, o0);
        store(out + 4, o1);
        store(out + 8, o2);
        store(out + 12, o3);
        return true;
    };
    // The vertices the loop runs from here (this one included) when the count's steps of one
    // toward its end make that plain; 0 otherwise.
    auto verticesLeft = [&]() -> uint32_t {
        const int32_t c = static_cast<int16_t>(count), step = static_cast<int32_t>(addImm);
        if constexpr (Cmp == 1) {
            if (step == 1 || step == -1) {
                const uint32_t n = ((countOther - count) * addImm) & 0xFFFFu;
                return n == 0 ? 65536u : n;
            }
        } else if constexpr (Cmp == 3) {
            if (step == -1 && c >= 1) return static_cast<uint32_t>(c);
        } else if constexpr (Cmp == 5) {
            if (step == -1 && c >= 0) return static_cast<uint32_t>(c + 1);
        } else if constexpr (Cmp == 2) {
            if (step == 1 && c <= -1) return static_cast<uint32_t>(-c);
        } else if constexpr (Cmp == 4) {
            if (step == 1 && c <= 0) return static_cast<uint32_t>(1 - c);
        }
        return 0;
    };
    // Runs as many fours as the loop allows from here; the vertices after them run alone.
    auto runFours = [&] {
        uint32_t n = verticesLeft();
        if (n == 0) {
            // Otherwise the next four compares are tried one by one.
            uint32_t c = count;
            n = 1;
            while (n < 5) {
                c = sx16(c + addImm);
                if (!takes(c, countOther)) break;
                ++n;
            }
        }
        uint64_t fours = (n - 1) / 4;
        fours = std::min<uint64_t>(fours, (kFastVuJumpLimit - jumps) / 4);
        const uint32_t loadBase = (loadAt * 16u) & blockMask, storeBase = (storeAt * 16u) & blockMask;
        if (storeBase - loadBase - 16u <= 32u) return;
        fours = std::min<uint64_t>(fours, std::min(dataSize - loadBase, dataSize - storeBase) / 64u);
        const float* in = reinterpret_cast<const float*>(data + loadBase);
        float* out = reinterpret_cast<float*>(data + storeBase);
        uint32_t done = 0;
        // Eight at once when no store of the eight reaches a later one's load either.
        if (eightVerticesOn && fours >= 2 && storeBase - loadBase - 16u > 96u) {
            EightVertices e;  // every member set here
            e.rows[0] = row0, e.rows[1] = row1, e.rows[2] = row2, e.rows[3] = row3;
            e.lane = lane;
            for (int c = 0; c < 4; ++c) e.mulOn[c] = mulOn[c], _mm_store_ps(e.kept[c], keptConverted[c]);
            e.divA = divAValue, e.scale = scale;
            done = 2u * eightVertices<RowsFixed>(e, in, out, static_cast<uint32_t>(fours / 2));
        }
        while (done < fours && fourAt(in + done * 16u, out + done * 16u)) ++done;
        loadAt = sx16(loadAt + 4u * done);
        storeAt = sx16(storeAt + 4u * done);
        count = sx16(count + 4u * done * addImm);
        jumps += 4u * done;
    };
    for (;;) {
        if constexpr (Counted)
            if (fourOk) runFours();
        uint32_t at;
        if constexpr (Counted) {
            at = (loadAt * 16u) & dataMask & 0xFFFF0u;
            loadAt = sx16(loadAt + 1);
        } else if constexpr (Load == 1) {
            at = (loadImm + vi[loadIs]) * 16u & dataMask;
        } else {
            at = (vi[loadIs] * 16u) & dataMask & 0xFFFF0u;
            vi[loadIs] = sx16(vi[loadIs] + 1);
        }
        const __m128 loaded = load(reinterpret_cast<const float*>(data + at));
        if constexpr (!Held) store(loadDst, loaded);
        if constexpr (!RowsFixed) readRows();
        const __m128 v = clampIn(loaded);
        __m128 a = _mm_mul_ps(r0, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)));
        a = _mm_add_ps(a, _mm_mul_ps(r1, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
        a = _mm_add_ps(a, _mm_mul_ps(r2, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))));
        if constexpr (!Held) store(acc, a);
        const __m128 last = _mm_add_ps(a, _mm_mul_ps(r3, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))));
        if constexpr (!Held) store(result, last);
        const float divisor = DivFromResult ? _mm_cvtss_f32(_mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(last), divLane)))
                                            : *divB;
        const uint32_t quotient = divANormal && ((vu_detail::bitsOf(divisor) & 0x7F800000u) - 0x00800000u) < 0x7F000000u
                                      ? vu_detail::bitsOf(divAValue / divisor)
                                      : divideBits(*divA, divisor);
        const __m128 qv = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(quotient)));
        // A computed matrix result is finite and normal or zero: its clamp would change nothing.
        const __m128 factor = Counted || (Held && mulFromResult) ? last : clampIn(load(mulSrc));
        const __m128 product = _mm_blendv_ps(Held ? heldMul : load(mulDst), _mm_mul_ps(factor, qv), mulLanes);
        const __m128 converted = ftoiConvert(_mm_mul_ps(FtoiFromMul ? product : load(ftoiSrc), _mm_set1_ps(scale)));
        // The counted form's FTOI writes every lane.
        const __m128 r = Counted ? converted : _mm_blendv_ps(Held ? heldFtoi : load(ftoiDst), converted, ftoiLanes);
        if constexpr (Held) {
            heldMul = product;
            heldFtoi = r;
        } else {
            store(mulDst, product);
            store(ftoiDst, r);
        }
        // The IADDI beside the FTOI comes before the store: it reads the store's address register
        // (which it does not write) before an SQI steps it.
        if constexpr (Counted) count = sx16(count + addImm);
        else if constexpr (Between == 2) vi[addIt] = sx16(vi[addIs] + addImm);
        if constexpr (Counted) {
            store(reinterpret_cast<float*>(data + ((storeAt * 16u) & dataMask & 0xFFFF0u)), r);
            storeAt = sx16(storeAt + 1);
        } else if constexpr (Store == 1) {
            store(reinterpret_cast<float*>(data + ((storeImm + vi[storeIs]) * 16u & dataMask)), r);
        } else {
            store(reinterpret_cast<float*>(data + ((vi[storeIs] * 16u) & dataMask & 0xFFFF0u)), r);
            vi[storeIs] = sx16(vi[storeIs] + 1);
        }
        const uint32_t x = Counted ? count : *cmpX, y = Counted ? countOther : *cmpY;
        const int16_t sx = static_cast<int16_t>(x);
        bool taken;
        if constexpr (Cmp == 0) taken = ((x ^ y) & 0xFFFFu) == 0;
        else if constexpr (Cmp == 1) taken = ((x ^ y) & 0xFFFFu) != 0;
        else if constexpr (Cmp == 2) taken = sx < 0;
        else if constexpr (Cmp == 3) taken = sx > 0;
        else if constexpr (Cmp == 4) taken = sx <= 0;
        else taken = sx >= 0;
        if (!taken || ++jumps > kFastVuJumpLimit) [[unlikely]] {
            if constexpr (Held) {
                store(loadDst, loaded);
                store(acc, a);
                store(result, last);
                store(mulDst, product);
                store(ftoiDst, r);
            }
            if constexpr (Counted) {
                vi[loadIs] = loadAt;
                vi[storeIs] = storeAt;
                vi[addIt] = count;
            }
            std::memcpy(viUnit, vi, sizeof vi);
            run.pendingQ = quotient;
            _mm_store_ss(q, qv);
            run.cond = taken ? 1 : 0;
            run.jumps = jumps;
            // The jump the limit cut charges no cycles.
            run.cycles += (jumps - jumpsBefore - (taken ? 1 : 0)) * takenCycles;
            return taken ? cutAtJumpLimit(run, takenIndex) : enterBlock(run, notTakenIndex);
        }
    }
}
template <int Load, int Store, int Between, bool Div, bool Ftoi, bool Fixed, bool Held, int... C>
constexpr std::array<FastVuHandler, 6> vertexLoopCompares(std::integer_sequence<int, C...>) {
    return {&vertexLoop<Load, Store, Between, Div, Ftoi, Fixed, Held, false, C>...};
}
template <bool Fixed, int... C>
constexpr std::array<FastVuHandler, 6> vertexLoopCounted(std::integer_sequence<int, C...>) {
    return {&vertexLoop<2, 2, 2, true, true, Fixed, true, true, C>...};
}
// [rows fixed][compare]
constexpr std::array<FastVuHandler, 6> kVertexLoopCounted[2] = {vertexLoopCounted<false>(std::make_integer_sequence<int, 6>{}),
                                                                 vertexLoopCounted<true>(std::make_integer_sequence<int, 6>{})};
using Compares = std::array<FastVuHandler, 6>;
// [divisor from the result][FTOI from the MUL][rows fixed]; the held form only for the first two.
struct VertexLoopSources {
    Compares forms[2][2][2];
    Compares held[2];
};
template <int Load, int Store, int Between>
constexpr VertexLoopSources vertexLoopSources() {
    constexpr auto c = std::make_integer_sequence<int, 6>{};
    return {{{{vertexLoopCompares<Load, Store, Between, false, false, false, false>(c),
               vertexLoopCompares<Load, Store, Between, false, false, true, false>(c)},
              {vertexLoopCompares<Load, Store, Between, false, true, false, false>(c),
               vertexLoopCompares<Load, Store, Between, false, true, true, false>(c)}},
             {{vertexLoopCompares<Load, Store, Between, true, false, false, false>(c),
               vertexLoopCompares<Load, Store, Between, true, false, true, false>(c)},
              {vertexLoopCompares<Load, Store, Between, true, true, false, false>(c),
               vertexLoopCompares<Load, Store, Between, true, true, true, false>(c)}}},
            {vertexLoopCompares<Load, Store, Between, true, true, false, true>(c),
             vertexLoopCompares<Load, Store, Between, true, true, true, true>(c)}};
}
// [load - 1][store - 1][between / 2]
constexpr VertexLoopSources kVertexLoop[2][2][2] = {
    {{vertexLoopSources<1, 1, 0>(), vertexLoopSources<1, 1, 2>()}, {vertexLoopSources<1, 2, 0>(), vertexLoopSources<1, 2, 2>()}},
    {{vertexLoopSources<2, 1, 0>(), vertexLoopSources<2, 1, 2>()}, {vertexLoopSources<2, 2, 0>(), vertexLoopSources<2, 2, 2>()}}};

}  // namespace

FastVuHandler selectVertexLoop(int load, int store, int between, bool divFromResult, bool ftoiFromMul, bool rowsFixed,
                               bool registersHeld, bool counted, int cmp) {
    if (counted && registersHeld && divFromResult && ftoiFromMul && load == 2 && store == 2 && between == 2)
        return kVertexLoopCounted[rowsFixed][cmp];
    const VertexLoopSources& t = kVertexLoop[load - 1][store - 1][between / 2];
    if (registersHeld && divFromResult && ftoiFromMul) return t.held[rowsFixed][cmp];
    return t.forms[divFromResult][ftoiFromMul][rowsFixed][cmp];
}

}  // namespace vu1_fast_detail

bool setVu1FastEightVerticesForTest(bool on) {
    vu1_fast_detail::eightVerticesOn = on && vu1_fast_detail::kEightVerticesAvailable;
    return vu1_fast_detail::eightVerticesOn;
}
