// The fused form of a translated program: a copy of its record array, index for index, in which
// handlers are replaced by faster equivalents chosen once per program. FMAC records with the
// whole dest mask and no MAC flag skip the lane merge and take their second operand already
// resolved (the broadcast lane, Q or I); a MULA chain through MADDA into a final MADD keeps ACC
// in a register; a branch and its jumps enter the target block at once, charging its cycles.
// Jumps land only on block starts, so a record that a fused one covers is never entered.
#include <smmintrin.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/copy_block.h"
#include "vu/vu1_fast_detail.h"

// The handlers are SSE4.1 code, like the record handlers; the engine is installed only on
// processors that have it. The library headers above stay outside the target switch.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif
#include "vu/vu1_fast_fused.h"

namespace vu1_fast_detail {

const FastVuOp* cutAtJumpLimit(FastVuRun& run, int32_t index) {
    run.exit = 2;
    for (uint32_t s = 0; s < 2048; ++s)
        if (run.recordIndexByPc[s] == index) run.exitPc = s * 8;
    return nullptr;
}

namespace {

// A record that the one covering it runs in its place, between its own steps: through a copy
// without the thread flag, so that its handler returns (out of line, so that the caller keeps
// no local whose address a call took and its own last jump stays a sibling call).
[[gnu::noinline]] void runCovered(FastVuRun& run, const FastVuOp& r) {
    FastVuOp c = r;
    c.flags &= static_cast<uint8_t>(~kFastVuThread);
    c.handler(run, c);
}

// Second operand of a fused FMAC record: src2 points at the lane itself for a broadcast
// (modes 0-3), at ft for mode 4, at Q or I (never clamped) for modes 5 and 6.
template <int Mode>
inline __m128 fusedSecond(const FastVuOp& op) {
    if constexpr (Mode == 4) return clampIn(load(op.src2));
    else if constexpr (Mode < 4) return clampIn(_mm_load1_ps(op.src2));
    else return _mm_load1_ps(op.src2);
}

// No MAC flag; dst is ACC for the A forms. Whole: the whole dest mask, stored without the
// lane merge.
template <int Kind, int Mode, bool ToAcc, bool Whole>
const FastVuOp* fmacWhole(FastVuRun& run, const FastVuOp& op) {
    const __m128 a = clampIn(load(op.src1));
    const __m128 b = fusedSecond<Mode>(op);
    __m128 r;
    if constexpr (Kind == 0) r = _mm_add_ps(a, b);
    else if constexpr (Kind == 1) r = _mm_sub_ps(a, b);
    else if constexpr (Kind == 2) r = _mm_mul_ps(a, b);
    else if constexpr (Kind == 3) r = _mm_add_ps(clampIn(load(run.unit->acc)), _mm_mul_ps(a, b));
    else r = _mm_sub_ps(clampIn(load(run.unit->acc)), _mm_mul_ps(a, b));
    if constexpr (Whole) store(op.dst, r);
    else mergePartial(op.dst, r, op.mask);  // chosen only for a partial mask
    return next(run, op);
}

template <int Kind, bool ToAcc, bool Whole, size_t... M>
constexpr std::array<FastVuHandler, 7> wholeModes(std::index_sequence<M...>) {
    return {&fmacWhole<Kind, static_cast<int>(M), ToAcc, Whole>...};
}
template <bool ToAcc, bool Whole>
constexpr std::array<std::array<FastVuHandler, 7>, 5> wholeKinds() {
    constexpr auto s = std::make_index_sequence<7>{};
    return {wholeModes<0, ToAcc, Whole>(s), wholeModes<1, ToAcc, Whole>(s), wholeModes<2, ToAcc, Whole>(s),
            wholeModes<3, ToAcc, Whole>(s), wholeModes<4, ToAcc, Whole>(s)};
}
constexpr std::array<std::array<FastVuHandler, 7>, 5> kWholeToVf = wholeKinds<false, true>();
constexpr std::array<std::array<FastVuHandler, 7>, 5> kWholeToAcc = wholeKinds<true, true>();
constexpr std::array<std::array<FastVuHandler, 7>, 5> kMaskedToVf = wholeKinds<false, false>();
constexpr std::array<std::array<FastVuHandler, 7>, 5> kMaskedToAcc = wholeKinds<true, false>();

// A chain of N records: MULA, MADDA..., and a last MADD (to VF, LastToVf) or MADDA, all with
// the whole mask, no MAC flag and ft or a broadcast lane (sub 1: ft, 0: the lane src2 points
// at). ACC stays in a register: a value the chain computed under the run's float mode is
// finite and normal, so the clamp its reading record would apply changes nothing.
inline __m128 chainSecond(const FastVuOp& op) {
    return clampIn(op.sub ? load(op.src2) : _mm_load1_ps(op.src2));
}
// The same chain with a dest mask of its own on each step (some partial), to VF or ACC, ft or
// a broadcast lane per step: ACC is kept in a register as each step's lane merge leaves it, and
// since its lanes from before the chain may be infinities or NaNs, every read of it is clamped.
// Bc: every step takes a broadcast lane. Records of another kind may stand after some of its
// steps (bit k of Sides: one after step k; none for a plain masked chain), as a pair's lower half
// puts a load, the divider or a VI backup beside a step. Such a record neither reads nor writes
// ACC and stays in the block; it runs through its own handler in its place, before the next step
// reads its operands.
template <int Sides>
constexpr int chainSidesBefore(int k) {
    int p = 0;
    for (int j = 0; j < k; ++j) p += 1 + ((Sides >> j) & 1);
    return p;
}
template <int N, bool LastToVf, int Sides, bool Bc>
const FastVuOp* accChainSides(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp* s = &op;
    float* const accMem = run.unit->acc;
    auto product = [s](int p) {
        return _mm_mul_ps(clampIn(load(s[p].src1)), Bc ? clampIn(_mm_load1_ps(s[p].src2)) : chainSecond(s[p]));
    };
    auto laneMask = [s](int p) { return _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[s[p].mask])); };
    auto side = [&run, s](int k) {
        if ((Sides >> k) & 1) {
            runCovered(run, s[chainSidesBefore<Sides>(k) + 1]);
        }
    };
    __m128 acc = _mm_blendv_ps(load(accMem), product(0), laneMask(0));
    side(0);
    for (int k = 1; k < N - 1; ++k) {
        const int p = chainSidesBefore<Sides>(k);
        acc = _mm_blendv_ps(acc, _mm_add_ps(clampIn(acc), product(p)), laneMask(p));
        side(k);
    }
    constexpr int last = chainSidesBefore<Sides>(N - 1);
    const __m128 r = _mm_add_ps(clampIn(acc), product(last));
    if constexpr (LastToVf) {
        store(accMem, acc);
        store(s[last].dst, _mm_blendv_ps(load(s[last].dst), r, laneMask(last)));
    } else {
        store(accMem, _mm_blendv_ps(acc, r, laneMask(last)));
    }
    return proceed(run, op, s + last + 1);
}
template <bool LastToVf, bool Bc, int... S>
constexpr std::array<std::array<FastVuHandler, 8>, 5> chainSidesTable(std::integer_sequence<int, S...>) {
    return {{{}, {}, {&accChainSides<2, LastToVf, S & 1, Bc>...}, {&accChainSides<3, LastToVf, S & 3, Bc>...},
             {&accChainSides<4, LastToVf, S, Bc>...}}};
}
// [all broadcast][steps][sides]
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 2> kChainSidesToVf = {
    chainSidesTable<true, false>(std::make_integer_sequence<int, 8>{}), chainSidesTable<true, true>(std::make_integer_sequence<int, 8>{})};
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 2> kChainSidesToAcc = {
    chainSidesTable<false, false>(std::make_integer_sequence<int, 8>{}), chainSidesTable<false, true>(std::make_integer_sequence<int, 8>{})};

// Whole-mask loads and stores of a quadword.
inline uint32_t& viOf(FastVuRun& run, uint32_t r) { return run.unit->vi[r]; }
inline float* quadAt(FastVuRun& run, uint32_t v) { return reinterpret_cast<float*>(run.data + ((v * 16u) & run.dataMask & 0xFFFF0u)); }
inline float* quadOffset(FastVuRun& run, const FastVuOp& op) {
    return reinterpret_cast<float*>(run.data + ((static_cast<uint32_t>(op.imm) + viOf(run, op.is)) * 16u & run.dataMask));
}
const FastVuOp* lqWhole(FastVuRun& run, const FastVuOp& op) { store(op.dst, load(quadOffset(run, op))); return next(run, op); }
const FastVuOp* sqWhole(FastVuRun& run, const FastVuOp& op) { store(quadOffset(run, op), load(op.src1)); return next(run, op); }
inline void lqiStep(FastVuRun& run, const FastVuOp& op) {  // dst set, is not VI0
    uint32_t& v = viOf(run, op.is);
    store(op.dst, load(quadAt(run, v)));
    v = sx16(v + 1);
}
const FastVuOp* lqiWhole(FastVuRun& run, const FastVuOp& op) { lqiStep(run, op); return next(run, op); }
inline void sqiStep(FastVuRun& run, const FastVuOp& op) {  // is not VI0
    uint32_t& v = viOf(run, op.is);
    store(quadAt(run, v), load(op.src1));
    v = sx16(v + 1);
}
const FastVuOp* sqiWhole(FastVuRun& run, const FastVuOp& op) { sqiStep(run, op); return next(run, op); }
inline void iaddiStep(FastVuRun& run, const FastVuOp& op) { viOf(run, op.it) = sx16(viOf(run, op.is) + static_cast<uint32_t>(op.imm)); }

// The masked chain, with or without records beside its steps, when every step has the same
// dest mask M: the lanes outside M never take part, so the sums run on whole registers, and
// ACC and the result take their lanes of M once at the end. In M's lanes every value after
// the first product is computed under the run's float mode (finite, and normal or zero), so
// the clamp of ACC between the steps changes nothing there either.
// Side: every record beside a step is a whole-mask LQI (1), a DIV (2), an IAND (3), a VI
// backup before a branch's operand is written (4) or Q's publication (5), done
// here rather than through its handler (a call would spill ACC and reload the clamp
// constants); 0: each through its handler. Tail 1: the record after the chain is a MAX of its
// result with a zero lane of VF0 under the same mask, done on the result in its register (in M's
// lanes the flush clamp MAX applies to it changes nothing) and stored once. Tail 2: an IAND and
// then a MUL of the result by a whole register under the same mask into the result's register,
// which takes the result from its register (its clamp changes nothing in M's lanes either).
template <int N, bool LastToVf, int Sides, bool Bc, int Side, int Tail = 0>
const FastVuOp* accChainUniform(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp* s = &op;
    auto product = [s](int p) {
        return _mm_mul_ps(clampIn(load(s[p].src1)), Bc ? clampIn(_mm_load1_ps(s[p].src2)) : chainSecond(s[p]));
    };
    auto side = [&run, s](int k) {
        if ((Sides >> k) & 1) {
            const FastVuOp& r = s[chainSidesBefore<Sides>(k) + 1];
            if constexpr (Side == 1) lqiStep(run, r);
            else if constexpr (Side == 2) run.pendingQ = divideBits(r.src1[r.is], r.src2[r.it]);
            else if constexpr (Side == 3) viOf(run, r.sub) = viOf(run, r.is) & viOf(run, r.it);
            else if constexpr (Side == 4) run.viBackup = viOf(run, r.is);
            else if constexpr (Side == 5) run.unit->q = vu_detail::fromBits(run.pendingQ);
            else runCovered(run, r);
        }
    };
    __m128 acc = product(0);
    side(0);
    for (int k = 1; k < N - 1; ++k) {
        acc = _mm_add_ps(acc, product(chainSidesBefore<Sides>(k)));
        side(k);
    }
    constexpr int last = chainSidesBefore<Sides>(N - 1);
    __m128 r = _mm_add_ps(acc, product(last));
    const __m128 lanes = _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[s[0].mask]));
    float* const accMem = run.unit->acc;
    if constexpr (LastToVf) {
        if constexpr (Tail == 1) r = _mm_max_ps(r, _mm_setzero_ps());
        store(accMem, _mm_blendv_ps(load(accMem), acc, lanes));
        store(s[last].dst, _mm_blendv_ps(load(s[last].dst), r, lanes));
        if constexpr (Tail == 2) {
            const FastVuOp& a = s[last + 1];
            viOf(run, a.sub) = viOf(run, a.is) & viOf(run, a.it);
            r = _mm_mul_ps(r, clampIn(load(s[last + 2].src2)));
            store(s[last].dst, _mm_blendv_ps(load(s[last].dst), r, lanes));
        }
    } else {
        store(accMem, _mm_blendv_ps(load(accMem), r, lanes));
    }
    return proceed(run, op, s + last + 1 + Tail);
}
template <bool LastToVf, bool Bc, int Side, int... S>
constexpr std::array<std::array<FastVuHandler, 8>, 5> chainUniformTable(std::integer_sequence<int, S...>) {
    return {{{}, {}, {&accChainUniform<2, LastToVf, S & 1, Bc, Side>...}, {&accChainUniform<3, LastToVf, S & 3, Bc, Side>...},
             {&accChainUniform<4, LastToVf, S, Bc, Side>...}}};
}
using ChainUniformTable = std::array<std::array<std::array<std::array<FastVuHandler, 8>, 5>, 2>, 6>;
template <bool LastToVf, int Side>
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 2> chainUniformBc() {
    constexpr auto s = std::make_integer_sequence<int, 8>{};
    return {chainUniformTable<LastToVf, false, Side>(s), chainUniformTable<LastToVf, true, Side>(s)};
}
template <bool LastToVf>
constexpr ChainUniformTable chainUniformTables() {
    return {chainUniformBc<LastToVf, 0>(), chainUniformBc<LastToVf, 1>(), chainUniformBc<LastToVf, 2>(),
            chainUniformBc<LastToVf, 3>(), chainUniformBc<LastToVf, 4>(), chainUniformBc<LastToVf, 5>()};
}
// [side kind][all broadcast][steps][sides]
constexpr ChainUniformTable kChainUniformToVf = chainUniformTables<true>();
constexpr ChainUniformTable kChainUniformToAcc = chainUniformTables<false>();
// The broadcast chains to VF followed by MAX with zero (tail 1) or by IAND and MUL (tail 2):
// [side kind][steps][sides].
template <int Tail, int Side, int... S>
constexpr std::array<std::array<FastVuHandler, 8>, 5> chainTailSteps(std::integer_sequence<int, S...>) {
    return {{{}, {}, {&accChainUniform<2, true, S & 1, true, Side, Tail>...}, {&accChainUniform<3, true, S & 3, true, Side, Tail>...},
             {&accChainUniform<4, true, S, true, Side, Tail>...}}};
}
template <int Tail, int... K>
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 6> chainTailTables(std::integer_sequence<int, K...>) {
    return {chainTailSteps<Tail, K>(std::make_integer_sequence<int, 8>{})...};
}
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 6> kChainUniformMaxZero =
    chainTailTables<1>(std::make_integer_sequence<int, 6>{});
constexpr std::array<std::array<std::array<FastVuHandler, 8>, 5>, 6> kChainUniformIandMul =
    chainTailTables<2>(std::make_integer_sequence<int, 6>{});

template <int N, bool LastToVf, bool Broadcast>
const FastVuOp* accChain(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp* s = &op;
    // Every step a broadcast lane, or each step's own operand form.
    auto step = [s](int k) {
        const __m128 second = Broadcast ? clampIn(_mm_load1_ps(s[k].src2)) : chainSecond(s[k]);
        return _mm_mul_ps(clampIn(load(s[k].src1)), second);
    };
    __m128 acc = step(0);
    for (int k = 1; k < N - 1; ++k) acc = _mm_add_ps(acc, step(k));
    const __m128 last = _mm_add_ps(acc, step(N - 1));
    if constexpr (LastToVf) {
        store(s[0].dst, acc);
        store(s[N - 1].dst, last);
    } else {
        store(s[0].dst, last);
    }
    return proceed(run, op, s + N);
}
constexpr FastVuHandler kChainBcToVf[5] = {nullptr, nullptr, &accChain<2, true, true>, &accChain<3, true, true>, &accChain<4, true, true>};
constexpr FastVuHandler kChainBcToAcc[5] = {nullptr, nullptr, &accChain<2, false, true>, &accChain<3, false, true>, &accChain<4, false, true>};
constexpr FastVuHandler kChainToVf[5] = {nullptr, nullptr, &accChain<2, true, false>, &accChain<3, true, false>, &accChain<4, true, false>};
constexpr FastVuHandler kChainToAcc[5] = {nullptr, nullptr, &accChain<2, false, false>, &accChain<3, false, false>, &accChain<4, false, false>};

// A matrix times a vector: MULAx, MADDAy, MADDAz and MADDw (or MADDAw) with the whole mask whose
// second operands are the lanes x, y, z, w of one register V, optionally behind the whole-mask
// LQ or LQI that loads V (Load 1, 2). V is read (or loaded) once and its lanes broadcast in
// registers.
template <int Load, bool LastToVf>
// result: where the caller takes the last step's value in a register.
[[gnu::always_inline]] inline const FastVuOp* matrixChainTo(FastVuRun& run, const FastVuOp& op, __m128* result) {
    const FastVuOp* s = &op;
    __m128 v;
    if constexpr (Load == 0) {
        v = load(s[0].src2);  // lane x: the register itself
    } else {
        if constexpr (Load == 1) {
            v = load(quadOffset(run, s[0]));
        } else {
            uint32_t& a = viOf(run, s[0].is);
            v = load(quadAt(run, a));
            a = sx16(a + 1);
        }
        store(s[0].dst, v);
        ++s;
    }
    v = clampIn(v);
    __m128 acc = _mm_mul_ps(clampIn(load(s[0].src1)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)));
    acc = _mm_add_ps(acc, _mm_mul_ps(clampIn(load(s[1].src1)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
    acc = _mm_add_ps(acc, _mm_mul_ps(clampIn(load(s[2].src1)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))));
    const __m128 last = _mm_add_ps(acc, _mm_mul_ps(clampIn(load(s[3].src1)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))));
    if constexpr (LastToVf) {
        store(s[0].dst, acc);
        store(s[3].dst, last);
    } else {
        store(s[0].dst, last);
    }
    if (result != nullptr) *result = last;
    return s + 4;
}
template <int Load, bool LastToVf>
const FastVuOp* matrixChain(FastVuRun& run, const FastVuOp& op) { return proceed(run, op, matrixChainTo<Load, LastToVf>(run, op, nullptr)); }
constexpr FastVuHandler kMatrixChain[3][2] = {{&matrixChain<0, false>, &matrixChain<0, true>},
                                              {&matrixChain<1, false>, &matrixChain<1, true>},
                                              {&matrixChain<2, false>, &matrixChain<2, true>}};

// FTOI followed by the whole-mask SQ or SQI (Store 1, 2) of its destination: the converted
// register goes to data memory without being read back.
template <int Scale, bool Whole>
inline void ftoiStep(const FastVuOp& op) {
    __m128 v = load(op.src1);
    if constexpr (Scale != 0) v = _mm_mul_ps(v, _mm_set1_ps(kFtoiScale[Scale]));
    if constexpr (Whole) store(op.dst, ftoiConvert(v));
    else mergePartial(op.dst, ftoiConvert(v), op.mask);
}
template <int Scale, bool Whole>
const FastVuOp* ftoiFused(FastVuRun& run, const FastVuOp& op) {
    ftoiStep<Scale, Whole>(op);
    return next(run, op);
}
// [scale][whole mask]
constexpr FastVuHandler kFtoiFused[4][2] = {{&ftoiFused<0, false>, &ftoiFused<0, true>}, {&ftoiFused<1, false>, &ftoiFused<1, true>},
                                            {&ftoiFused<2, false>, &ftoiFused<2, true>}, {&ftoiFused<3, false>, &ftoiFused<3, true>}};
// Between: 0 nothing, 1 any such integer operation (called), 2 IADDI (done here).
template <int Scale, int Store, int Between>
// in: the value of the FTOI's source register when the caller has it in a register.
[[gnu::always_inline]] inline const FastVuOp* ftoiThenStoreFrom(FastVuRun& run, const FastVuOp& op, const __m128* in) {
    __m128 v = in != nullptr ? *in : load(op.src1);
    if constexpr (Scale != 0) v = _mm_mul_ps(v, _mm_set1_ps(kFtoiScale[Scale]));
    __m128 r = ftoiConvert(v);
    if (op.mask != 15) {
        const __m128 m = _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[op.mask]));
        r = _mm_or_ps(_mm_and_ps(r, m), _mm_andnot_ps(m, load(op.dst)));
    }
    store(op.dst, r);
    // An integer operation between them (the lower half of the FTOI's pair) that touches
    // neither VF nor memory and does not write the store's address register; it runs before the
    // store, as it comes first, so that it reads that register before an SQI steps it.
    if constexpr (Between == 1) {
        runCovered(run, (&op)[1]);
    } else if constexpr (Between == 2) {
        iaddiStep(run, (&op)[1]);
    }
    const FastVuOp& st = (&op)[Between ? 2 : 1];
    if constexpr (Store == 1) {
        store(quadOffset(run, st), r);
    } else {
        uint32_t& a = viOf(run, st.is);
        store(quadAt(run, a), r);
        a = sx16(a + 1);
    }
    return &op + (Between ? 3 : 2);
}
template <int Scale, int Store, int Between>
const FastVuOp* ftoiThenStore(FastVuRun& run, const FastVuOp& op) { return proceed(run, op, ftoiThenStoreFrom<Scale, Store, Between>(run, op, nullptr)); }
template <int Between>
constexpr std::array<std::array<FastVuHandler, 2>, 4> ftoiStores() {
    return {{{&ftoiThenStore<0, 1, Between>, &ftoiThenStore<0, 2, Between>},
             {&ftoiThenStore<1, 1, Between>, &ftoiThenStore<1, 2, Between>},
             {&ftoiThenStore<2, 1, Between>, &ftoiThenStore<2, 2, Between>},
             {&ftoiThenStore<3, 1, Between>, &ftoiThenStore<3, 2, Between>}}};
}
constexpr std::array<std::array<FastVuHandler, 2>, 4> kFtoiThenStore = ftoiStores<0>();
constexpr std::array<std::array<FastVuHandler, 2>, 4> kFtoiIntThenStore = ftoiStores<1>();
constexpr std::array<std::array<FastVuHandler, 2>, 4> kFtoiIaddiThenStore = ftoiStores<2>();

// Two FTOIs, then two whole-mask SQIs (address register not VI0) with an IADDI between them, as
// a vertex's converted colour and position go out: each done in its turn as its own record would.
template <int Scale>
inline void ftoiAnyMask(const FastVuOp& op) {
    if (op.mask == 15) ftoiStep<Scale, true>(op);
    else ftoiStep<Scale, false>(op);
}
template <int Scale0, int Scale1>
const FastVuOp* ftoiPairStores(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp* s = &op;
    ftoiAnyMask<Scale0>(s[0]);
    ftoiAnyMask<Scale1>(s[1]);
    sqiStep(run, s[2]);
    iaddiStep(run, s[3]);
    sqiStep(run, s[4]);
    return proceed(run, op, s + 5);
}
template <int Scale0, size_t... S1>
constexpr std::array<FastVuHandler, 4> ftoiPairRow(std::index_sequence<S1...>) {
    return {&ftoiPairStores<Scale0, static_cast<int>(S1)>...};
}
// [first scale][second scale]
constexpr std::array<std::array<FastVuHandler, 4>, 4> kFtoiPairStores = {
    ftoiPairRow<0>(std::make_index_sequence<4>{}), ftoiPairRow<1>(std::make_index_sequence<4>{}),
    ftoiPairRow<2>(std::make_index_sequence<4>{}), ftoiPairRow<3>(std::make_index_sequence<4>{})};

const FastVuOp* jumpEnter(FastVuRun& run, const FastVuOp& op) { return enterBlock(run, op.imm); }
// fastOpBranchIfTaken followed by its fastOpJump.
const FastVuOp* branchEnter(FastVuRun& run, const FastVuOp& op) {
    return enterBlock(run, run.cond == 1 ? op.imm : (&op)[1].imm);
}
// MAX or MINI whose second operand is VF0, which no record writes and which holds (0, 0, 0, 1)
// through a run: its lanes (what the flush clamp leaves them) are constants.
template <bool Max, int Mode, bool Whole>  // Mode 0-3 a broadcast lane, 4 the whole register
const FastVuOp* minMaxVf0(FastVuRun& run, const FastVuOp& op) {
    const __m128 a = flushIn(load(op.src1));
    const __m128 b = Mode == 4 ? _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f) : _mm_set1_ps(Mode == 3 ? 1.0f : 0.0f);
    const __m128 r = Max ? _mm_max_ps(a, b) : _mm_min_ps(a, b);
    if constexpr (Whole) store(op.dst, r);
    else mergePartial(op.dst, r, op.mask);
    return next(run, op);
}
template <bool Max, bool Whole>
constexpr std::array<FastVuHandler, 5> minMaxVf0Modes() {
    return {&minMaxVf0<Max, 0, Whole>, &minMaxVf0<Max, 1, Whole>, &minMaxVf0<Max, 2, Whole>, &minMaxVf0<Max, 3, Whole>,
            &minMaxVf0<Max, 4, Whole>};
}
// [max][whole mask][mode]
constexpr std::array<FastVuHandler, 5> kMinMaxVf0[2][2] = {{minMaxVf0Modes<false, false>(), minMaxVf0Modes<false, true>()},
                                                           {minMaxVf0Modes<true, false>(), minMaxVf0Modes<true, true>()}};

// Q's publication, which a block's end puts right before its jumps, followed by fastOpJump or by
// fastOpBranchIfTaken and fastOpJump.
const FastVuOp* publishQJumpEnter(FastVuRun& run, const FastVuOp& op) {
    run.unit->q = vu_detail::fromBits(run.pendingQ);
    return enterBlock(run, (&op)[1].imm);
}
const FastVuOp* publishQBranchEnter(FastVuRun& run, const FastVuOp& op) {
    run.unit->q = vu_detail::fromBits(run.pendingQ);
    return enterBlock(run, run.cond == 1 ? (&op)[1].imm : (&op)[2].imm);
}
// A compare record followed by fastOpBranchIfTaken and fastOpJump.
template <int Cmp>  // 0 IBEQ, 1 IBNE, 2 IBLTZ, 3 IBGTZ, 4 IBLEZ, 5 IBGEZ
[[gnu::always_inline]] inline bool compareTaken(const FastVuRun& run, const FastVuOp& op) {
    const uint32_t a = (op.flags & 1) ? run.viBackup : run.unit->vi[op.is];
    if constexpr (Cmp < 2) {
        const uint32_t b = (op.flags & 2) ? run.viBackup : run.unit->vi[op.it];
        return (((a ^ b) & 0xFFFFu) == 0) == (Cmp == 0);
    } else {
        const int16_t v = static_cast<int16_t>(a);
        return Cmp == 2 ? v < 0 : Cmp == 3 ? v > 0 : Cmp == 4 ? v <= 0 : v >= 0;
    }
}
template <int Cmp>
[[gnu::always_inline]] inline const FastVuOp* compareEnter(FastVuRun& run, const FastVuOp& op) {
    const bool taken = compareTaken<Cmp>(run, op);
    run.cond = taken ? 1 : 0;
    const FastVuOp* s = &op;
    return enterBlock(run, taken ? s[1].imm : s[2].imm);
}

constexpr FastVuHandler kCompareEnter[6] = {&compareEnter<0>, &compareEnter<1>, &compareEnter<2>,
                                           &compareEnter<3>, &compareEnter<4>, &compareEnter<5>};

// fastOpPublishQ followed by an FMAC record of mode Q without a MAC flag: Q goes from the
// divider's result straight into the operation.
template <int Kind, bool ToAcc>
// in: the value of the operation's first source when the caller has it in a register; out: the
// value its destination is left with.
[[gnu::always_inline]] inline const FastVuOp* publishQThenFmacVia(FastVuRun& run, const FastVuOp& op, const __m128* in,
                                                                  __m128* out) {
    const FastVuOp& f = (&op)[1];
    const __m128 q = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(run.pendingQ)));
    _mm_store_ss(&run.unit->q, q);
    const __m128 a = in != nullptr ? *in : clampIn(load(f.src1));  // a computed value needs no clamp
    float* acc = run.unit->acc;
    __m128 r;
    if constexpr (Kind == 0) r = _mm_add_ps(a, q);
    else if constexpr (Kind == 1) r = _mm_sub_ps(a, q);
    else if constexpr (Kind == 2) r = _mm_mul_ps(a, q);
    else if constexpr (Kind == 3) r = _mm_add_ps(clampIn(load(acc)), _mm_mul_ps(a, q));
    else r = _mm_sub_ps(clampIn(load(acc)), _mm_mul_ps(a, q));
    if (out != nullptr) {
        float* const dst = ToAcc ? acc : f.dst;
        *out = _mm_blendv_ps(load(dst), r, _mm_load_ps(reinterpret_cast<const float*>(kDestMaskTable.m[f.mask])));
        store(dst, *out);
    } else {
        merge(ToAcc ? acc : f.dst, r, f.mask);
    }
    return &op + 2;
}
template <int Kind, bool ToAcc>
const FastVuOp* publishQThenFmac(FastVuRun& run, const FastVuOp& op) { return proceed(run, op, publishQThenFmacVia<Kind, ToAcc>(run, op, nullptr, nullptr)); }
constexpr FastVuHandler kPublishQThen[2][5] = {
    {&publishQThenFmac<0, false>, &publishQThenFmac<1, false>, &publishQThenFmac<2, false>, &publishQThenFmac<3, false>,
     &publishQThenFmac<4, false>},
    {&publishQThenFmac<0, true>, &publishQThenFmac<1, true>, &publishQThenFmac<2, true>, &publishQThenFmac<3, true>,
     &publishQThenFmac<4, true>}};

// One vertex of a transform: a matrix behind its load (Load 1, 2) into a register, DIV of two of
// its lanes, Q into a MUL by Q, and FTOI into the store of its result, with the integer
// operation beside the FTOI (Between as for ftoiThenStore): the four fused records run back to
// back in one, as they would one after the other.
// The values the records pass on through registers go from one to the next in host registers
// too: the matrix result into the divisor and the MUL, the MUL's result into the FTOI (the
// result register was stored last, so its value is the matrix result whatever else it is).
// op.sub, set when the form is chosen: bit 0 the divisor is lane (bits 1-2) of the matrix
// result, bit 3 the MUL reads the matrix result, bit 4 the FTOI reads the result of a MUL of
// every lane.
constexpr uint8_t kVertexDivFromResult = 1, kVertexMulFromResult = 8, kVertexFtoiFromMul = 16;
// Cmp: the compare record after the vertex and its jumps run here too (-1: none).
template <int Load, int Scale, int Store, int Between, int Cmp>
[[gnu::always_inline]] inline const FastVuOp* vertexBody(FastVuRun& run, const FastVuOp& op) {
    __m128 last;
    const FastVuOp* p = matrixChainTo<Load, true>(run, op, &last);
    const uint32_t from = op.sub;
    float divisor;
    if (from & kVertexDivFromResult) {
        alignas(16) static constexpr uint8_t kLane[4][16] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
        const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kLane[(from >> 1) & 3]));
        divisor = _mm_cvtss_f32(_mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(last), pick)));
    } else {
        divisor = p->src2[p->it];
    }
    run.pendingQ = divideBits(p->src1[p->is], divisor);
    __m128 product;
    p = publishQThenFmacVia<2, false>(run, p[1], (from & kVertexMulFromResult) ? &last : nullptr, &product);
    p = ftoiThenStoreFrom<Scale, Store, Between>(run, *p, (from & kVertexFtoiFromMul) ? &product : nullptr);
    if constexpr (Cmp >= 0) return compareEnter<Cmp>(run, *p);
    return p;
}
template <int Load, int Scale, int Store, int Between, int Cmp>
const FastVuOp* vertexRecord(FastVuRun& run, const FastVuOp& op) {
    if constexpr (Cmp >= 0) return vertexBody<Load, Scale, Store, Between, Cmp>(run, op);
    else return proceed(run, op, vertexBody<Load, Scale, Store, Between, Cmp>(run, op));
}
template <int Load, int Scale, int Cmp, size_t... K>
constexpr std::array<FastVuHandler, 6> vertexForms(std::index_sequence<K...>) {
    return {&vertexRecord<Load, Scale, static_cast<int>(K % 2) + 1, static_cast<int>(K / 2), Cmp>...};
}
template <int Load, int Cmp, size_t... S>
constexpr std::array<std::array<FastVuHandler, 6>, 4> vertexScales(std::index_sequence<S...>) {
    return {vertexForms<Load, static_cast<int>(S), Cmp>(std::make_index_sequence<6>{})...};
}
using VertexBodyTable = std::array<std::array<std::array<FastVuHandler, 6>, 4>, 2>;
template <int Cmp>
constexpr VertexBodyTable vertexBodies() {
    return {vertexScales<1, Cmp>(std::make_index_sequence<4>{}), vertexScales<2, Cmp>(std::make_index_sequence<4>{})};
}
// [compare + 1][load - 1][scale][(store - 1) + 2 * between]
constexpr std::array<VertexBodyTable, 7> kVertexBodies = {vertexBodies<-1>(), vertexBodies<0>(), vertexBodies<1>(), vertexBodies<2>(),
                                                         vertexBodies<3>(), vertexBodies<4>(), vertexBodies<5>()};
constexpr const VertexBodyTable& kVertexBody = kVertexBodies[0];

// A vertex and its compare whose taken jump enters the vertex's own block again, when the loop
// cannot take the form below (its integer operation beside the FTOI is not an IADDI, so VI
// stays in the unit): the vertex repeats in place, each time as vertexBody runs it, without
// going back through the record loop between vertices.
template <int Load, int Scale, int Store, int Between, int Cmp>
const FastVuOp* vertexBodyLoop(FastVuRun& run, const FastVuOp& op) {
    const FastVuOp& cmpOp = (&op)[Between ? 11 : 10];
    const int32_t takenIndex = (&cmpOp)[1].imm, notTakenIndex = (&cmpOp)[2].imm;
    const uint64_t takenCycles = static_cast<uint32_t>(run.ops[takenIndex].imm);
    for (;;) {
        vertexBody<Load, Scale, Store, Between, -1>(run, op);
        const bool taken = compareTaken<Cmp>(run, cmpOp);
        if (!taken) {
            run.cond = 0;
            return enterBlock(run, notTakenIndex);
        }
        if (++run.jumps > kFastVuJumpLimit) [[unlikely]] {
            run.cond = 1;
            return cutAtJumpLimit(run, takenIndex);
        }
        run.cycles += takenCycles;
    }
}
template <int Load, int Scale, int Cmp, size_t... K>
constexpr std::array<FastVuHandler, 6> vertexLoopForms(std::index_sequence<K...>) {
    return {&vertexBodyLoop<Load, Scale, static_cast<int>(K % 2) + 1, static_cast<int>(K / 2), Cmp>...};
}
template <int Load, int Cmp, size_t... S>
constexpr std::array<std::array<FastVuHandler, 6>, 4> vertexLoopScales(std::index_sequence<S...>) {
    return {vertexLoopForms<Load, static_cast<int>(S), Cmp>(std::make_index_sequence<6>{})...};
}
template <int Cmp>
constexpr VertexBodyTable vertexBodyLoops() {
    return {vertexLoopScales<1, Cmp>(std::make_index_sequence<4>{}), vertexLoopScales<2, Cmp>(std::make_index_sequence<4>{})};
}
// [compare][load - 1][scale][(store - 1) + 2 * between]
constexpr std::array<VertexBodyTable, 6> kVertexBodyLoops = {vertexBodyLoops<0>(), vertexBodyLoops<1>(), vertexBodyLoops<2>(),
                                                            vertexBodyLoops<3>(), vertexBodyLoops<4>(), vertexBodyLoops<5>()};


// XGKICK of a packet that lies whole inside data memory and fits the transfer buffer: its tags
// are walked and its bytes copied at once, leaving the unit as the quadword steps would. Any
// other packet (one that wraps or faults) takes the quadword steps.
const FastVuOp* xgkickWhole(FastVuRun& run, const FastVuOp& op) {
    VuUnit& u = *run.unit;
    u.startXgkick(run.unit->vi[op.is] & 0xFFFFu);
    if (u.xgkickActive && u.dataMemory != nullptr && u.xgkickBuffer.size() >= kVuXgkickBufferBytes) {
        const uint32_t start = u.xgkickStart, size = u.dataSize;
        uint32_t collected = 0;
        bool whole = false;
        while (collected <= kVuXgkickBufferBytes - 16 && uint64_t{start} + collected + 16 <= size) {
            uint64_t tag;
            std::memcpy(&tag, u.dataMemory + start + collected, 8);
            const uint64_t nloop = tag & 0x7FFF;
            const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
            uint64_t nreg = (tag >> 60) & 15;
            if (nreg == 0) nreg = 16;
            const uint64_t bytes = flg == 0 ? nloop * nreg * 16 : flg == 1 ? (nloop * nreg * 8 + 15) & ~uint64_t{15} : nloop * 16;
            if (16 + bytes > uint64_t{kVuXgkickBufferBytes} - collected) break;
            collected += 16 + static_cast<uint32_t>(bytes);
            if ((tag >> 15) & 1) {
                whole = uint64_t{start} + collected <= size;
                break;
            }
        }
        if (whole) {
            copyBlock(u.xgkickBuffer.data(), u.dataMemory + start, collected);
            u.xgkickCollected = collected;
            u.xgkickTagEnd = collected;
            u.xgkickEop = 1;
            u.xgkickLength = collected;
            u.finishXgkick();
        }
    }
    while (u.xgkickActive) {
        u.xgkickCredit = 2 * (kVuXgkickBufferBytes / 16) + 2;
        u.stepXgkick();
    }
    u.xgkickCredit = 0;
    return next(run, op);
}

}  // namespace
}  // namespace vu1_fast_detail
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace vu1_fast_detail {
namespace {

struct FmacInfo {
    bool found = false;
    uint32_t kind = 0, mode = 0;
    bool toAcc = false;
};
FmacInfo fmacInfo(FastVuHandler h) {
    for (uint32_t kind = 0; kind < 5; ++kind)
        for (uint32_t mode = 0; mode < 7; ++mode)
            for (bool toAcc : {false, true})
                if (selectFmacHandler(kind, mode, toAcc) == h) return {true, kind, mode, toAcc};
    return {};
}

bool vertexLoopOn = true;

}  // namespace

void buildFusedForm(FastVuProgram& program, VuUnit& unit) {
    const std::vector<FastVuOp>& rec = program.records;
    std::vector<FastVuOp>& out = program.fused;
    out = rec;
    const size_t n = rec.size();
    std::vector<FmacInfo> info(n);
    for (size_t i = 0; i < n; ++i) info[i] = fmacInfo(rec[i].handler);
    auto whole = [&](size_t i) { return info[i].found && rec[i].mask == 15 && rec[i].flags == 0; };
    auto blockStartAt = [&](int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < n && rec[static_cast<size_t>(index)].handler == kHandlers.addBlockCycles;
    };
    // Operands resolved for the fused FMAC handlers.
    auto resolve = [&](size_t i) {
        FastVuOp& op = out[i];
        const FmacInfo& f = info[i];
        if (f.toAcc) op.dst = unit.acc;
        if (f.mode < 4) op.src2 = rec[i].src2 + f.mode;
        else if (f.mode == 5) op.src2 = &unit.q;
        else if (f.mode == 6) op.src2 = &unit.i;
        op.sub = f.mode == 4 ? 1 : 0;
        if (rec[i].mask == 15) op.handler = (f.toAcc ? kWholeToAcc : kWholeToVf)[f.kind][f.mode];
        else op.handler = (f.toAcc ? kMaskedToAcc : kMaskedToVf)[f.kind][f.mode];
    };
    const FastVuHandler compares[6] = {kHandlers.ibeq, kHandlers.ibne, kHandlers.ibltz, kHandlers.ibgtz, kHandlers.iblez, kHandlers.ibgez};
    const FastVuHandler* const compareFused = kCompareEnter;
    // MULAx, MADDAy, MADDAz, MADDw/MADDAw over the lanes of one register, from record i.
    auto matrixAt = [&](size_t i) {
        if (i + 3 >= n) return false;
        static constexpr uint32_t kKinds[4] = {2, 3, 3, 3};
        for (size_t k = 0; k < 4; ++k) {
            const FmacInfo& f = info[i + k];
            if (!whole(i + k) || f.kind != kKinds[k] || f.mode != k || (k < 3 && !f.toAcc) || rec[i + k].src2 != rec[i].src2)
                return false;
        }
        return true;
    };
    auto wholeLoad = [&](size_t i) {
        const FastVuOp& r = rec[i];
        if (r.mask != 15 || r.dst == nullptr) return 0;
        if (r.handler == kHandlers.lq) return 1;
        return r.handler == kHandlers.lqi && r.is != 0 ? 2 : 0;
    };
    auto wholeStore = [&](size_t i) {
        const FastVuOp& r = rec[i];
        if (r.mask != 15) return 0;
        if (r.handler == kHandlers.sq) return 1;
        return r.handler == kHandlers.sqi && r.is != 0 ? 2 : 0;
    };
    // IADDI/IADDIU/ISUBIU, IADD, ISUB, IAND, IOR: VI only; true when it leaves VI[keep] alone.
    auto integerOnly = [&](size_t i, uint32_t keep) {
        const FastVuOp& r = rec[i];
        if (r.handler == kHandlers.iaddi) return r.it != keep;
        const bool threeReg = r.handler == kHandlers.iadd || r.handler == kHandlers.isub || r.handler == kHandlers.iand ||
                              r.handler == kHandlers.ior;
        return threeReg && r.sub != keep;
    };
    FastVuHandler ftoi[4];
    for (uint32_t k = 0; k < 4; ++k) ftoi[k] = selectFtoiHandler(k);
    // A record's own fused form when a chain runs it between its steps.
    auto singleRecord = [&](size_t k) {
        const FastVuOp& r = rec[k];
        if (info[k].found) {
            if (r.flags == 0) resolve(k);
            return out[k].handler;
        }
        if (r.handler == kHandlers.lq && r.mask == 15) return &lqWhole;
        if (r.handler == kHandlers.sq && r.mask == 15) return &sqWhole;
        if (r.handler == kHandlers.lqi && r.mask == 15 && r.dst != nullptr && r.is != 0) return &lqiWhole;
        if (r.handler == kHandlers.sqi && r.mask == 15 && r.is != 0) return &sqiWhole;
        return r.handler;
    };
    // Records that neither read nor write ACC and stay in the block, so that a chain can run them
    // between its steps.
    auto sideRecord = [&](size_t k) {
        const FastVuHandler h = rec[k].handler;
        const Handlers& H = kHandlers;
        for (FastVuHandler a : {H.lq, H.sq, H.lqi, H.lqd, H.sqi, H.sqd, H.ilw, H.ilwr, H.isw, H.iswr, H.iaddi, H.iadd,
                                H.isub, H.iand, H.ior, H.fceq, H.fcand, H.fcor, H.fcget, H.fmeq, H.fmand, H.fmor, H.move,
                                H.mr32, H.mtir, H.mfir, H.xtop, H.xitop, H.div, H.sqrt, H.rsqrt, H.abs, H.clip, H.backupVi,
                                H.loadI, H.publishMac, H.publishClip, H.publishQ})
            if (h == a) return true;
        if (info[k].found) return !info[k].toAcc && info[k].kind < 3;
        for (uint32_t m = 0; m < 7; ++m)
            if (h == selectMinMaxHandler(true, m) || h == selectMinMaxHandler(false, m)) return true;
        for (uint32_t c = 0; c < 4; ++c)
            if (h == selectFtoiHandler(c) || h == selectItofHandler(c)) return true;
        return false;
    };
    // MAX (8 + mode) or MINI (mode) of a lane or of the whole second operand, else -1.
    auto minMaxOf = [&](size_t k) {
        for (int m = 0; m < 5; ++m) {
            if (rec[k].handler == selectMinMaxHandler(true, static_cast<uint32_t>(m))) return 8 + m;
            if (rec[k].handler == selectMinMaxHandler(false, static_cast<uint32_t>(m))) return m;
        }
        return -1;
    };
    for (size_t i = 0; i < n; ++i) {
        const FastVuOp& r = rec[i];
        if (const int load = wholeLoad(i); load != 0 && matrixAt(i + 1) && rec[i + 1].src2 == rec[i].dst) {
            for (size_t k = 1; k <= 4; ++k) resolve(i + k);
            out[i].handler = kMatrixChain[load][info[i + 4].toAcc ? 0 : 1];
            i += 4;
            continue;
        }
        if (matrixAt(i)) {
            for (size_t k = 0; k < 4; ++k) resolve(i + k);
            out[i].handler = kMatrixChain[0][info[i + 3].toAcc ? 0 : 1];
            i += 3;
            continue;
        }
        int scale = -1;
        for (int k = 0; k < 4; ++k)
            if (r.handler == ftoi[k]) scale = k;
        if (scale >= 0 && i + 1 < n && wholeStore(i + 1) != 0 && rec[i + 1].src1 == r.dst) {
            out[i].handler = kFtoiThenStore[scale][wholeStore(i + 1) - 1];
            ++i;
            continue;
        }
        if (scale >= 0 && i + 2 < n && wholeStore(i + 2) != 0 && rec[i + 2].src1 == r.dst && integerOnly(i + 1, rec[i + 2].is)) {
            out[i].handler = (rec[i + 1].handler == kHandlers.iaddi ? kFtoiIaddiThenStore : kFtoiIntThenStore)[scale][wholeStore(i + 2) - 1];
            i += 2;
            continue;
        }
        if (scale >= 0) {
            out[i].handler = kFtoiFused[scale][r.mask == 15];
            continue;
        }
        // MULA, MADDA..., MADD or MADDA with no MAC flag, some step with a partial mask or with a
        // record of another kind after it.
        if (info[i].found && rec[i].flags == 0 && info[i].kind == 2 && info[i].toAcc && info[i].mode <= 4) {
            auto step = [&](size_t k) { return k < n && info[k].found && rec[k].flags == 0 && info[k].kind == 3 && info[k].mode <= 4; };
            size_t steps = 1, last = i;
            int sides = 0;
            for (size_t k = i + 1; steps < 4 && k < n;) {
                const bool sideHere = !step(k) && sideRecord(k);
                const size_t next = sideHere ? k + 1 : k;
                if (!step(next)) break;
                if (sideHere) sides |= 1 << (steps - 1);
                last = next;
                ++steps;
                k = next + 1;
                if (!info[next].toAcc) break;
            }
            if (sides != 0) {
                bool bc = true;
                for (size_t k = i; k <= last; ++k) {
                    if (step(k) || k == i) {
                        resolve(k);
                        bc = bc && info[k].mode < 4;
                    } else {
                        out[k].handler = singleRecord(k);
                    }
                }
                bool uniform = true;
                int kind = -1;  // of the records beside the steps, if they are all of one
                for (size_t k = i + 1; k <= last; ++k) {
                    uniform = uniform && (!step(k) || rec[k].mask == rec[i].mask);
                    if (step(k)) continue;
                    const FastVuHandler h = rec[k].handler;
                    const int here = out[k].handler == &lqiWhole ? 1
                                     : h == kHandlers.div        ? 2
                                     : h == kHandlers.iand       ? 3
                                     : h == kHandlers.backupVi   ? 4
                                     : h == kHandlers.publishQ   ? 5
                                                                 : 0;
                    kind = kind < 0 || kind == here ? here : 0;
                }
                out[i].handler = uniform ? (info[last].toAcc ? kChainUniformToAcc : kChainUniformToVf)[kind < 0 ? 0 : kind][bc][steps][sides]
                                         : (info[last].toAcc ? kChainSidesToAcc : kChainSidesToVf)[bc][steps][sides];
                i = last;
                continue;
            }
            size_t j = i + 1;
            while (j - i < 3 && step(j) && info[j].toAcc && step(j + 1)) ++j;
            bool partial = false, uniform = true;
            for (size_t k = i; k <= j && k < n; ++k) {
                partial = partial || rec[k].mask != 15;
                uniform = uniform && rec[k].mask == rec[i].mask;
            }
            if (step(j) && partial) {
                bool bc = true;
                for (size_t k = i; k <= j; ++k) {
                    resolve(k);
                    bc = bc && info[k].mode < 4;
                }
                out[i].handler = uniform ? (info[j].toAcc ? kChainUniformToAcc : kChainUniformToVf)[0][bc][j - i + 1][0]
                                         : (info[j].toAcc ? kChainSidesToAcc : kChainSidesToVf)[bc][j - i + 1][0];
                i = j;
                continue;
            }
        }
        if (whole(i)) {
            resolve(i);
            // MULA(bc or ft), MADDA..., MADD or MADDA: one record for the chain.
            if (info[i].kind == 2 && info[i].toAcc && info[i].mode <= 4) {
                size_t j = i + 1;
                auto chainable = [&](size_t k) { return k < n && whole(k) && info[k].kind == 3 && info[k].mode <= 4; };
                while (j - i < 3 && chainable(j) && info[j].toAcc && chainable(j + 1)) ++j;
                if (chainable(j)) {
                    const size_t count = j - i + 1;
                    bool broadcast = true;
                    for (size_t k = i; k <= j; ++k) {
                        if (k > i) resolve(k);
                        broadcast = broadcast && info[k].mode < 4;
                    }
                    out[i].handler = broadcast ? (info[j].toAcc ? kChainBcToAcc[count] : kChainBcToVf[count])
                                               : (info[j].toAcc ? kChainToAcc[count] : kChainToVf[count]);
                    i = j;
                }
            }
            continue;
        }
        if (info[i].found && rec[i].flags == 0) {
            resolve(i);
            continue;
        }
        if (r.handler == kHandlers.publishQ && i + 1 < n && info[i + 1].found && info[i + 1].mode == 5 && rec[i + 1].flags == 0) {
            out[i].handler = kPublishQThen[info[i + 1].toAcc][info[i + 1].kind];
            ++i;
        } else if (r.handler == kHandlers.publishQ && i + 1 < n && rec[i + 1].handler == kHandlers.jump && blockStartAt(rec[i + 1].imm)) {
            out[i].handler = &publishQJumpEnter;
        } else if (r.handler == kHandlers.publishQ && i + 2 < n && rec[i + 1].handler == kHandlers.branchIfTaken &&
                   rec[i + 2].handler == kHandlers.jump && blockStartAt(rec[i + 1].imm) && blockStartAt(rec[i + 2].imm)) {
            out[i].handler = &publishQBranchEnter;
        } else if (const int mm = minMaxOf(i); mm >= 0 && r.src2 == unit.vf[0]) {
            out[i].handler = kMinMaxVf0[mm / 8][r.mask == 15][mm % 8];
        } else if (r.handler == kHandlers.xgkick) out[i].handler = &xgkickWhole;
        else if (r.handler == kHandlers.lq && r.mask == 15) out[i].handler = &lqWhole;
        else if (r.handler == kHandlers.sq && r.mask == 15) out[i].handler = &sqWhole;
        else if (r.handler == kHandlers.lqi && r.mask == 15 && r.dst != nullptr && r.is != 0) out[i].handler = &lqiWhole;
        else if (r.handler == kHandlers.sqi && r.mask == 15 && r.is != 0) out[i].handler = &sqiWhole;
        else if (r.handler == kHandlers.jump && blockStartAt(r.imm)) out[i].handler = &jumpEnter;
        else if (r.handler == kHandlers.branchIfTaken && i + 1 < n && rec[i + 1].handler == kHandlers.jump &&
                 blockStartAt(r.imm) && blockStartAt(rec[i + 1].imm))
            out[i].handler = &branchEnter;
        else
            for (int c = 0; c < 6; ++c)
                if (r.handler == compares[c] && i + 2 < n && rec[i + 1].handler == kHandlers.branchIfTaken &&
                    rec[i + 2].handler == kHandlers.jump && blockStartAt(rec[i + 1].imm) && blockStartAt(rec[i + 2].imm))
                    out[i].handler = compareFused[c];
    }
    // A broadcast chain to VF whose result the next record takes through MAX with a zero lane of
    // VF0 into the same register under the same mask.
    // Or an IAND and then a MUL of that register by a whole register into it under the same mask.
    for (size_t m = 1; m < n; ++m) {
        const FastVuOp& mx = rec[m];
        const bool max = out[m].handler == kMinMaxVf0[1][mx.mask == 15][0] || out[m].handler == kMinMaxVf0[1][mx.mask == 15][1] ||
                         out[m].handler == kMinMaxVf0[1][mx.mask == 15][2];
        const bool mul = m >= 2 && out[m].handler == (mx.mask == 15 ? kWholeToVf : kMaskedToVf)[2][4] && rec[m - 1].handler == kHandlers.iand &&
                         out[m - 1].handler == kHandlers.iand;
        if (!max && !mul) continue;
        const size_t last = m - (max ? 1 : 2);
        if (mx.src1 != rec[last].dst || mx.dst != rec[last].dst) continue;
        for (size_t steps = 2; steps <= 4; ++steps)
            for (size_t sides = 0; sides < 8; ++sides) {
                const size_t span = steps - 1 + static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(sides)));
                if (span > last) continue;
                const size_t i = last - span;
                for (size_t kind = 0; kind < 6; ++kind)
                    if (out[i].handler == kChainUniformToVf[kind][1][steps][sides] && rec[i].mask == mx.mask)
                        out[i].handler = (max ? kChainUniformMaxZero : kChainUniformIandMul)[kind][steps][sides];
            }
    }
    // Two FTOIs and the two SQIs beside an IADDI that follow them.
    auto ftoiScaleOf = [&](size_t k) {
        for (int c = 0; c < 4; ++c)
            for (int w = 0; w < 2; ++w)
                if (out[k].handler == kFtoiFused[c][w]) return c;
        return -1;
    };
    for (size_t i = 0; i + 4 < n; ++i) {
        const int s0 = ftoiScaleOf(i), s1 = ftoiScaleOf(i + 1);
        if (s0 < 0 || s1 < 0 || out[i + 2].handler != &sqiWhole || out[i + 3].handler != kHandlers.iaddi ||
            out[i + 4].handler != &sqiWhole)
            continue;
        out[i].handler = kFtoiPairStores[s0][s1];
        i += 4;
    }
    // The records of one vertex, already fused four by four, joined into one.
    for (size_t i = 0; i + 10 < n; ++i) {
        int load = 0;
        for (int l = 1; l <= 2; ++l)
            if (out[i].handler == kMatrixChain[l][1]) load = l;
        if (load == 0 || rec[i + 5].handler != kHandlers.div || out[i + 6].handler != kPublishQThen[0][2]) continue;
        for (size_t s = 0; s < 4; ++s)
            for (size_t st = 0; st < 2; ++st)
                for (size_t b = 0; b < 3; ++b) {
                    const auto& table = b == 0 ? kFtoiThenStore : b == 1 ? kFtoiIntThenStore : kFtoiIaddiThenStore;
                    if (out[i + 8].handler != table[s][st]) continue;
                    out[i].handler = kVertexBody[load - 1][s][st + 2 * b];
                    {
                        const float* const result = rec[i + 4].dst;
                        const float* const divB = rec[i + 5].src2 + rec[i + 5].it;
                        uint8_t from = 0;
                        if (divB >= result && divB < result + 4)
                            from = static_cast<uint8_t>(kVertexDivFromResult | (divB - result) << 1);
                        if (rec[i + 7].src1 == result) from |= kVertexMulFromResult;
                        // Only a MUL that writes every lane leaves all of them computed.
                        if (rec[i + 8].src1 == rec[i + 7].dst && rec[i + 7].mask == 15) from |= kVertexFtoiFromMul;
                        out[i].sub = from;
                    }
                    // The whole loop when the block is this vertex and a compare that enters it again;
                    // its rows read once when nothing in it writes one.
                    const size_t c = i + (b == 0 ? 10 : 11);
                    bool isCompare = false;
                    int compare = 0;
                    for (int k = 0; k < 6; ++k)
                        if (c < n && out[c].handler == kCompareEnter[k]) {
                            isCompare = true;
                            compare = k;
                            out[i].handler = kVertexBodies[k + 1][load - 1][s][st + 2 * b];
                        }
                    if (!isCompare || i == 0 || rec[c + 1].imm != static_cast<int32_t>(i) - 1) continue;
                    out[i].handler = kVertexBodyLoops[compare][load - 1][s][st + 2 * b];
                    if (b == 1) continue;
                    const float* const written[5] = {rec[i].dst, out[i + 1].dst, rec[i + 4].dst, rec[i + 7].dst, rec[i + 8].dst};
                    bool rowWritten = false;
                    for (size_t k = 1; k <= 4; ++k)
                        for (const float* w : written) rowWritten = rowWritten || rec[i + k].src1 == w;
                    const float* const result = rec[i + 4].dst;
                    const float* const divB = rec[i + 5].src2 + rec[i + 5].it;
                    const bool divFromResult = divB >= result && divB < result + 4;
                    const bool ftoiFromMul = rec[i + 8].src1 == rec[i + 7].dst;
                    const bool rowsFixed = !rowWritten && vertexLoopOn;
                    // The registers the vertex writes may stay in host registers through the loop
                    // when they are four different ones and nothing else reads them back.
                    const float* const mulSrc = rec[i + 7].src1;
                    bool held = !rowWritten && divFromResult && ftoiFromMul;
                    for (size_t a = 0; a < 4; ++a) {
                        const float* const w = written[a == 0 ? 0 : a + 1];  // the loaded register, result, MUL, FTOI
                        held = held && rec[i + 5].src1 != w && (mulSrc == result || mulSrc != w);
                        for (size_t c2 = a + 1; c2 < 4; ++c2) held = held && w != written[c2 + 1];
                    }
                    // Counted: the MUL reading the matrix result, the FTOI writing every lane, the
                    // LQI's, the SQI's and the IADDI's registers three different ones (none VI0),
                    // the IADDI adding to its own, and the compare testing it against a register
                    // the loop leaves alone (or alone, for the one-register compares).
                    const FastVuOp& cmp = rec[c];
                    const uint32_t loadReg = rec[i].is, storeReg = rec[i + 10].is, countReg = rec[i + 9].it;
                    auto untouched = [&](uint32_t r) { return r != loadReg && r != storeReg && r != countReg; };
                    const bool counted = load == 2 && st == 1 && b == 2 && mulSrc == result && rec[i + 8].mask == 15 &&
                                         countReg != 0 && rec[i + 9].is == countReg && loadReg != storeReg && cmp.flags == 0 &&
                                         (loadReg != countReg && storeReg != countReg) &&
                                         (compare < 2 ? (cmp.is == countReg && untouched(cmp.it)) || (cmp.it == countReg && untouched(cmp.is))
                                                      : cmp.is == countReg);
                    out[i].sub = static_cast<uint8_t>(s);
                    out[i].handler = selectVertexLoop(load, static_cast<int>(st) + 1, static_cast<int>(b), divFromResult, ftoiFromMul,
                                                      rowsFixed, held, counted, compare);
                }
    }
    for (FastVuOp& r : out) r.flags |= kFastVuThread;
}

}  // namespace vu1_fast_detail

void setVu1FastVertexLoopForTest(bool on) { vu1_fast_detail::vertexLoopOn = on; }
