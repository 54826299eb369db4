// The handlers of the fast VU1 engine: straight-line functions over the pre-resolved operands
// of one record. The FMAC family, MAX/MINI, ITOF/FTOI are template instantiations collected in
// constant tables; all lane work is SSE4.1 under the run's float mode (round toward zero,
// flush to zero, denormals as zero, exceptions masked).
#include <smmintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "vu/vu1_fast_detail.h"
#include "vu/vu1_fast_simd.h"

namespace vu1_fast_detail {

// Executes records one at a time: a handler does its work on the registers, memory or run state,
// then goes on through next, through takeJump at a jump, or returns null to stop the run. MAC,
// CLIP and Q results are parked in run.macRing, run.clipRing and run.pendingQ, and separate
// publish records copy them into the unit, where the flag readers and the Q operand look. A branch
// is split the same way: a compare record sets run.cond, the delay slot's records follow, and
// branchIfTaken acts on it. The scratch vector below takes results that no register may receive.
alignas(16) float fastVuScratchVf[4];

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;

// Second operand by mode: 0-3 broadcast lane of ft, 4 ft, 5 Q, 6 I.
template <int Mode, bool Clamp>
inline __m128 second(const FastVuRun& run, const FastVuOp& op) {
    if constexpr (Mode == 5) return _mm_set1_ps(run.unit->q);
    else if constexpr (Mode == 6) return _mm_set1_ps(run.unit->i);
    else {
        const __m128 b = Clamp ? clampIn(load(op.src2)) : flushIn(load(op.src2));
        if constexpr (Mode == 4) return b;
        else return _mm_shuffle_ps(b, b, _MM_SHUFFLE(Mode, Mode, Mode, Mode));
    }
}

// Kind is 0 add, 1 subtract, 2 multiply, 3 ACC plus product, 4 ACC minus product, the numbering
// that buildUpperOp's kKind produces. The product and the sum are separate steps, each rounded
// toward zero; a fused multiply-add would round once and could give different low bits.
template <int Kind, int Mode, bool ToAcc>
const FastVuOp* fmacOp(FastVuRun& run, const FastVuOp& op) {
    const __m128 a = clampIn(load(op.src1));
    const __m128 b = second<Mode, true>(run, op);
    float* acc = run.unit->acc;
    __m128 r;
    if constexpr (Kind == 0) r = _mm_add_ps(a, b);
    else if constexpr (Kind == 1) r = _mm_sub_ps(a, b);
    else if constexpr (Kind == 2) r = _mm_mul_ps(a, b);
    else if constexpr (Kind == 3) r = _mm_add_ps(clampIn(load(acc)), _mm_mul_ps(a, b));
    else r = _mm_sub_ps(clampIn(load(acc)), _mm_mul_ps(a, b));
    // The flags are taken from the full result before the merge, and macValue drops the lanes
    // outside the mask. The translator sets flag bit 0 when the program has a reachable MAC flag
    // reader.
    if (op.flags & 1) run.macRing[op.slot] = macValue(r, op.mask);
    // op.dst is null for the ACC forms, so ACC's address has to come from the unit.
    merge(ToAcc ? acc : op.dst, r, op.mask);
    return next(run, op);
}

template <bool ToAcc>
const FastVuOp* outerOp(FastVuRun& run, const FastVuOp& op) {
    const __m128 a = clampIn(load(op.src1)), b = clampIn(load(op.src2));
    // (ft.z * fs.y, ft.x * fs.z, ft.y * fs.x, 0)
    const __m128 p = _mm_mul_ps(_mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)));
    const __m128 keepXyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    float* acc = run.unit->acc;
    __m128 r = ToAcc ? p : _mm_sub_ps(clampIn(load(acc)), p);
    // Both shuffles leave w in lane 3, so without this mask a dest that includes w would receive a
    // w product, and its flags, instead of zero.
    r = _mm_and_ps(r, keepXyz);
    if (op.flags & 1) run.macRing[op.slot] = macValue(r, op.mask);
    merge(ToAcc ? acc : op.dst, r, op.mask);
    return next(run, op);
}

template <bool Max, int Mode>
const FastVuOp* minMaxOp(FastVuRun& run, const FastVuOp& op) {
    // Denormals must become signed zeros here because the result is a copy of one operand, with no
    // arithmetic to flush it. MAX and MINI leave the MAC ring alone.
    const __m128 a = flushIn(load(op.src1));
    const __m128 b = second<Mode, false>(run, op);
    // a where it is greater (smaller), else b: what MAXPS (MINPS) of a and b gives, NaNs and
    // equal zeros included.
    merge(op.dst, Max ? _mm_max_ps(a, b) : _mm_min_ps(a, b), op.mask);
    return next(run, op);
}

// Scales for 0, 4, 12 and 15 fraction bits: the integer 24 with scale 1 becomes 1.5, and FTOI
// multiplies 1.5 by 16 to get 24 back.
constexpr float kItofScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};

template <int Scale>
const FastVuOp* itofOp(FastVuRun& run, const FastVuOp& op) {
    // The source lanes are integers, so no float clamp may touch them. The conversion follows the
    // run's rounding: 0x7FFFFFFF does not fit in 24 bits and truncates to 2147483520.0.
    const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(op.src1)));
    merge(op.dst, Scale == 0 ? v : _mm_mul_ps(v, _mm_set1_ps(kItofScale[Scale])), op.mask);
    return next(run, op);
}

template <int Scale>
const FastVuOp* ftoiOp(FastVuRun& run, const FastVuOp& op) {
    __m128 v = flushIn(load(op.src1));
    if constexpr (Scale != 0) v = _mm_mul_ps(v, _mm_set1_ps(kFtoiScale[Scale]));
    const __m128i t = _mm_cvttps_epi32(v);  // 0x80000000 outside the range
    // The truncation's 0x80000000 is already the right saturation for large negative lanes, but
    // positive ones of 2^31 and more must become 0x7FFFFFFF. NaNs cannot reach this compare, since
    // flushIn turned them into finite values.
    const __m128 high = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
    const __m128i r = _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(t), _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), high));
    merge(op.dst, _mm_castsi128_ps(r), op.mask);
    return next(run, op);
}

const FastVuOp* absOp(FastVuRun& run, const FastVuOp& op) {
    // Flushing first turns an infinity into the largest finite value and a denormal into zero;
    // clearing the sign bit then gives the magnitude.
    merge(op.dst, _mm_and_ps(flushIn(load(op.src1)), _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))), op.mask);
    return next(run, op);
}

const FastVuOp* clipOp(FastVuRun& run, const FastVuOp& op) {
    const uint32_t w = bitsOf(op.src2[3]);
    // The lanes are compared as integers, since positive floats order like their bits. A w with a
    // zero exponent gets the limit 0x007FFFFF, so a denormal x, y or z does not count as beyond
    // it.
    const int32_t t = (w & 0x7F800000u) ? static_cast<int32_t>(w & 0x7FFFFFFFu) : 0x007FFFFF;
    uint32_t judgement = 0;
    for (int l = 0; l < 3; ++l) {
        const uint32_t v = bitsOf(op.src1[l]);
        // Bit 2l means above +|w|, bit 2l+1 below -|w|. A negative lane is a negative integer and
        // fails the first test; flipping its sign lets the second see its magnitude. With w = 1, x
        // = 2, y = -2 and z = 0 the judgement is 0x9.
        if (static_cast<int32_t>(v) > t) judgement |= 1u << (2 * l);
        if (static_cast<int32_t>(v ^ 0x80000000u) > t) judgement |= 2u << (2 * l);
    }
    // clipAcc is the history as executed, ahead of the published clipFlag, so a CLIP issued before
    // the last one is visible still shifts that judgement along. The 24 bits hold the four latest
    // judgements.
    run.clipAcc = ((run.clipAcc << 6) | judgement) & 0xFFFFFFu;
    run.clipRing[op.slot] = run.clipAcc;
    return next(run, op);
}

// Expands the index pack 0 to 6 into one instantiation per operand mode, so that a table index
// equals the Mode that second expects.
template <int Kind, bool ToAcc, size_t... M>
constexpr std::array<FastVuHandler, 7> fmacModes(std::index_sequence<M...>) {
    return {&fmacOp<Kind, static_cast<int>(M), ToAcc>...};
}
template <bool ToAcc>
constexpr std::array<std::array<FastVuHandler, 7>, 5> fmacKinds() {
    constexpr auto s = std::make_index_sequence<7>{};
    return {fmacModes<0, ToAcc>(s), fmacModes<1, ToAcc>(s), fmacModes<2, ToAcc>(s), fmacModes<3, ToAcc>(s),
            fmacModes<4, ToAcc>(s)};
}
// [toAcc][kind][mode]
constexpr std::array<std::array<FastVuHandler, 7>, 5> kFmacToVfTables = fmacKinds<false>();
constexpr std::array<std::array<FastVuHandler, 7>, 5> kFmacToAccTables = fmacKinds<true>();

template <bool Max, size_t... M>
constexpr std::array<FastVuHandler, 7> minMaxModes(std::index_sequence<M...>) {
    return {&minMaxOp<Max, static_cast<int>(M)>...};
}
constexpr std::array<FastVuHandler, 7> kMaxTable = minMaxModes<true>(std::make_index_sequence<7>{});
constexpr std::array<FastVuHandler, 7> kMiniTable = minMaxModes<false>(std::make_index_sequence<7>{});
constexpr FastVuHandler kItofTable[4] = {&itofOp<0>, &itofOp<1>, &itofOp<2>, &itofOp<3>};
constexpr FastVuHandler kFtoiTable[4] = {&ftoiOp<0>, &ftoiOp<1>, &ftoiOp<2>, &ftoiOp<3>};

// ---- lower handlers ----

inline uint32_t& vi(FastVuRun& run, uint32_t r) { return run.unit->vi[r]; }
// VI registers live in 32-bit words; arithmetic results wrap to 16 bits and are sign-extended, so
// 0x7FFF + 1 becomes 0xFFFF8000. FMAND and FMOR results are zero-extended instead, which is why
// the compares look at the low 16 bits.
inline uint32_t sx16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
// The sum is unsigned, so a negative offset wraps and dataMask cuts it down: offset -1 on index 0
// gives 0xFFFFFFF0 before masking.
inline uint8_t* quadA(FastVuRun& run, const FastVuOp& op) {
    return run.data + ((static_cast<uint32_t>(op.imm) + vi(run, op.is)) * 16u & run.dataMask);
}
// 0xFFFF0 limits the index to 16 bits, undoing the sign extension of a register such as
// 0xFFFFFFFF.
inline uint8_t* quadB(FastVuRun& run, uint32_t v) { return run.data + ((v * 16u) & run.dataMask & 0xFFFF0u); }

inline void loadQuad(float* dst, const uint8_t* q, uint32_t mask) { merge(dst, _mm_loadu_ps(reinterpret_cast<const float*>(q)), mask); }
// A partial mask reads the quadword, blends and writes 16 bytes back, so the unselected lanes are
// rewritten with their own contents.
inline void storeQuad(uint8_t* q, const float* src, uint32_t mask) { merge(reinterpret_cast<float*>(q), load(src), mask); }

const FastVuOp* lq(FastVuRun& run, const FastVuOp& op) { loadQuad(op.dst, quadA(run, op), op.mask); return next(run, op); }
const FastVuOp* sq(FastVuRun& run, const FastVuOp& op) { storeQuad(quadA(run, op), op.src1, op.mask); return next(run, op); }
// The address uses the index before the increment. A null dst marks a load with nothing to write,
// yet the increment must still happen; VI0 is skipped so that it keeps its value.
const FastVuOp* lqi(FastVuRun& run, const FastVuOp& op) {
    if (op.dst) loadQuad(op.dst, quadB(run, vi(run, op.is)), op.mask);
    if (op.is) vi(run, op.is) = sx16(vi(run, op.is) + 1);
    return next(run, op);
}
// The index steps first and the new value addresses memory, so VI = 5 reads quadword 4 and leaves
// 4.
const FastVuOp* lqd(FastVuRun& run, const FastVuOp& op) {
    if (op.is) vi(run, op.is) = sx16(vi(run, op.is) - 1);
    if (op.dst) loadQuad(op.dst, quadB(run, vi(run, op.is)), op.mask);
    return next(run, op);
}
const FastVuOp* sqi(FastVuRun& run, const FastVuOp& op) {
    // Here an empty mask, not a null pointer, marks a store without lanes, since the translator
    // fills in src1 regardless.
    if (op.mask) storeQuad(quadB(run, vi(run, op.is)), op.src1, op.mask);
    if (op.is) vi(run, op.is) = sx16(vi(run, op.is) + 1);
    return next(run, op);
}
const FastVuOp* sqd(FastVuRun& run, const FastVuOp& op) {
    if (op.is) vi(run, op.is) = sx16(vi(run, op.is) - 1);
    if (op.mask) storeQuad(quadB(run, vi(run, op.is)), op.src1, op.mask);
    return next(run, op);
}
inline void intLoad(FastVuRun& run, const FastVuOp& op, const uint8_t* q) {
    uint16_t v;
    // Takes the low half of the 32-bit lane chosen by op.sub, which relies on a little-endian
    // host.
    std::memcpy(&v, q + op.sub * 4, 2);
    vi(run, op.it) = sx16(v);
}
inline void intStore(FastVuRun& run, const FastVuOp& op, uint8_t* q) {
    const uint32_t v = vi(run, op.it) & 0xFFFFu;
    // Mask bit 3 is x, hence 8 >> l. A stored lane is a full 32-bit word with its upper half zero,
    // not sign-extended.
    for (int l = 0; l < 4; ++l)
        if (op.mask & (8 >> l)) std::memcpy(q + l * 4, &v, 4);
}
const FastVuOp* ilw(FastVuRun& run, const FastVuOp& op) { intLoad(run, op, quadA(run, op)); return next(run, op); }
const FastVuOp* ilwr(FastVuRun& run, const FastVuOp& op) { intLoad(run, op, quadB(run, vi(run, op.is))); return next(run, op); }
const FastVuOp* isw(FastVuRun& run, const FastVuOp& op) { intStore(run, op, quadA(run, op)); return next(run, op); }
const FastVuOp* iswr(FastVuRun& run, const FastVuOp& op) { intStore(run, op, quadB(run, vi(run, op.is))); return next(run, op); }
// Also carries the 15-bit immediate add and subtract: the translator passes a subtraction as a
// negative imm.
const FastVuOp* iaddi(FastVuRun& run, const FastVuOp& op) {
    vi(run, op.it) = sx16(vi(run, op.is) + static_cast<uint32_t>(op.imm));
    return next(run, op);
}
// In the three-register forms op.sub holds the destination number and op.it the second source.
const FastVuOp* iadd(FastVuRun& run, const FastVuOp& op) { vi(run, op.sub) = sx16(vi(run, op.is) + vi(run, op.it)); return next(run, op); }
const FastVuOp* isub(FastVuRun& run, const FastVuOp& op) { vi(run, op.sub) = sx16(vi(run, op.is) - vi(run, op.it)); return next(run, op); }
const FastVuOp* iand(FastVuRun& run, const FastVuOp& op) { vi(run, op.sub) = vi(run, op.is) & vi(run, op.it); return next(run, op); }
const FastVuOp* ior(FastVuRun& run, const FastVuOp& op) { vi(run, op.sub) = vi(run, op.is) | vi(run, op.it); return next(run, op); }
const FastVuOp* fceq(FastVuRun& run, const FastVuOp& op) {
    // The clip comparisons have VI1 as their fixed destination, and they read the published flag
    // rather than clipAcc.
    vi(run, 1) = (run.unit->clipFlag & 0xFFFFFFu) == static_cast<uint32_t>(op.imm);
    return next(run, op);
}
const FastVuOp* fcand(FastVuRun& run, const FastVuOp& op) { vi(run, 1) = (run.unit->clipFlag & static_cast<uint32_t>(op.imm)) != 0; return next(run, op); }
const FastVuOp* fcor(FastVuRun& run, const FastVuOp& op) {
    vi(run, 1) = ((run.unit->clipFlag | static_cast<uint32_t>(op.imm)) & 0xFFFFFFu) == 0xFFFFFFu;
    return next(run, op);
}
// The low 12 bits are the two latest judgements.
const FastVuOp* fcget(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = run.unit->clipFlag & 0xFFFu; return next(run, op); }
const FastVuOp* fmeq(FastVuRun& run, const FastVuOp& op) {
    vi(run, op.it) = (run.unit->macFlag & 0xFFFFu) == (vi(run, op.is) & 0xFFFFu);
    return next(run, op);
}
const FastVuOp* fmand(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = vi(run, op.is) & 0xFFFFu & run.unit->macFlag; return next(run, op); }
const FastVuOp* fmor(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = ((vi(run, op.is) & 0xFFFFu) | run.unit->macFlag) & 0xFFFFu; return next(run, op); }
const FastVuOp* move(FastVuRun& run, const FastVuOp& op) { merge(op.dst, load(op.src1), op.mask); return next(run, op); }
const FastVuOp* mr32(FastVuRun& run, const FastVuOp& op) {
    const __m128 v = load(op.src1);
    // Rotates the lanes: x takes y, y takes z, z takes w and w takes x. Loading v first keeps this
    // right when source and destination are the same register.
    merge(op.dst, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)), op.mask);
    return next(run, op);
}
// Copies the lane's low 16 bits as they are; no float-to-integer conversion takes place.
const FastVuOp* mtir(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = sx16(bitsOf(op.src1[op.sub])); return next(run, op); }
const FastVuOp* mfir(FastVuRun& run, const FastVuOp& op) {
    merge(op.dst, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(sx16(vi(run, op.is))))), op.mask);
    return next(run, op);
}
const FastVuOp* xtop(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = run.unit->top & 0x3FFu; return next(run, op); }
const FastVuOp* xitop(FastVuRun& run, const FastVuOp& op) { vi(run, op.it) = run.unit->itop & 0x3FFu; return next(run, op); }
const FastVuOp* xgkick(FastVuRun& run, const FastVuOp& op) {
    VuUnit& u = *run.unit;
    u.startXgkick(vi(run, op.is) & 0xFFFFu);
    // The whole packet in one step: a credit for every quadword the buffer can hold (a step
    // moves one quadword per two credits and ends at the packet's end or a fault).
    while (u.xgkickActive) {
        u.xgkickCredit = 2 * (kVuXgkickBufferBytes / 16) + 2;
        u.stepXgkick();
    }
    // Leaves no surplus credit behind for a later kick.
    u.xgkickCredit = 0;
    return next(run, op);
}

const FastVuOp* div(FastVuRun& run, const FastVuOp& op) {
    // is and it are lane numbers here, not VI registers. The quotient waits in pendingQ as raw
    // bits until the publishQ record.
    run.pendingQ = divideBits(op.src1[op.is], op.src2[op.it]);
    return next(run, op);
}
const FastVuOp* sqrtOp(FastVuRun& run, const FastVuOp& op) {
    // The root is taken of the absolute value, so -4 gives 2.
    run.pendingQ = bitsOf(normal(_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(std::fabs(normal(op.src2[op.it])))))));
    return next(run, op);
}
const FastVuOp* rsqrt(FastVuRun& run, const FastVuOp& op) {
    const float a = normal(op.src1[op.is]), b = normal(op.src2[op.it]);
    float q;
    // A denormal b also lands here, because normal flushed it; the result is the largest finite
    // value with a's sign. In the other case a = 1 and b = 4 give 0.5.
    if (b == 0.0f) q = fromBits((bitsOf(a) & 0x80000000u) | 0x7F7FFFFFu);
    else q = a / _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(std::fabs(b))));
    run.pendingQ = bitsOf(normal(q));
    return next(run, op);
}

// ---- the engine's own records ----

inline uint32_t operandA(const FastVuRun& run, const FastVuOp& op) {
    // Flag bit 0 selects the value backupVi saved before the preceding pair overwrote the
    // register, which is the one the branch has to see.
    return (op.flags & 1) ? run.viBackup : run.unit->vi[op.is];
}
inline uint32_t operandB(const FastVuRun& run, const FastVuOp& op) {
    return (op.flags & 2) ? run.viBackup : run.unit->vi[op.it];
}
inline int16_t signedA(const FastVuRun& run, const FastVuOp& op) { return static_cast<int16_t>(operandA(run, op)); }

// imm is the cycle total of the whole block, its modelled stalls included, charged once on entry.
const FastVuOp* addBlockCycles(FastVuRun& run, const FastVuOp& op) { run.cycles += static_cast<uint32_t>(op.imm); return next(run, op); }
// Compares write run.cond and do not jump, so the delay slot can change the registers without
// altering the decision. The XOR is masked because equal 16-bit values may differ in their upper
// halves.
const FastVuOp* ibeq(FastVuRun& run, const FastVuOp& op) { run.cond = ((operandA(run, op) ^ operandB(run, op)) & 0xFFFFu) == 0; return next(run, op); }
const FastVuOp* ibne(FastVuRun& run, const FastVuOp& op) { run.cond = ((operandA(run, op) ^ operandB(run, op)) & 0xFFFFu) != 0; return next(run, op); }
const FastVuOp* ibltz(FastVuRun& run, const FastVuOp& op) { run.cond = signedA(run, op) < 0; return next(run, op); }
const FastVuOp* ibgtz(FastVuRun& run, const FastVuOp& op) { run.cond = signedA(run, op) > 0; return next(run, op); }
const FastVuOp* iblez(FastVuRun& run, const FastVuOp& op) { run.cond = signedA(run, op) <= 0; return next(run, op); }
const FastVuOp* ibgez(FastVuRun& run, const FastVuOp& op) { run.cond = signedA(run, op) >= 0; return next(run, op); }
// The register holds an index of 8-byte pairs, cut to 11 bits: 0x802 becomes pair 2, byte address
// 0x10.
const FastVuOp* jrTarget(FastVuRun& run, const FastVuOp& op) { run.jrTarget = (operandA(run, op) & 0x7FFu) * 8; return next(run, op); }
const FastVuOp* link(FastVuRun& run, const FastVuOp& op) { run.unit->vi[op.it] = static_cast<uint32_t>(op.imm); return next(run, op); }

// The jump limit cuts the run at the jump's target; the interpreter continues there.
inline const FastVuOp* takeJump(FastVuRun& run, const FastVuOp& op, int32_t index) {
    if (++run.jumps > kFastVuJumpLimit) {
        run.exit = 2;
        // Finds the program address by searching for the record index; addresses that start no
        // block hold -1 and cannot match.
        for (uint32_t s = 0; s < 2048; ++s)
            if (run.recordIndexByPc[s] == index) run.exitPc = s * 8;
        return nullptr;
    }
    return proceed(run, op, run.ops + index);
}
const FastVuOp* jump(FastVuRun& run, const FastVuOp& op) { return takeJump(run, op, op.imm); }
const FastVuOp* branchIfTaken(FastVuRun& run, const FastVuOp& op) {
    // When not taken, the next record runs, which the translator makes a jump to the pair after
    // the delay slot.
    return run.cond == 1 ? takeJump(run, op, op.imm) : next(run, op);
}
const FastVuOp* jumpIndirect(FastVuRun& run, const FastVuOp& op) {
    const int32_t i = run.recordIndexByPc[(run.jrTarget / 8) & 2047];
    if (i >= 0) return takeJump(run, op, i);
    // The target starts no translated block, so the run stops with exitPc at that target.
    run.exit = 1;
    run.exitPc = run.jrTarget;
    return nullptr;
}
const FastVuOp* endOp(FastVuRun& run, const FastVuOp& op) { run.exitPc = static_cast<uint32_t>(op.imm); return nullptr; }
const FastVuOp* backupVi(FastVuRun& run, const FastVuOp& op) { run.viBackup = run.unit->vi[op.is]; return next(run, op); }
const FastVuOp* loadI(FastVuRun& run, const FastVuOp& op) { run.unit->i = fromBits(static_cast<uint32_t>(op.imm)); return next(run, op); }
// For a register R shared by both halves of a pair: saveVf keeps old R, the upper op writes new R,
// swapVf puts old R back and parks the new one, the lower op reads old R, and restoreVf reinstates
// the upper result over whatever the lower op wrote to R.
const FastVuOp* saveVf(FastVuRun& run, const FastVuOp& op) { std::memcpy(run.temp, op.src1, 16); return next(run, op); }
const FastVuOp* swapVf(FastVuRun& run, const FastVuOp& op) {
    float t[4];
    std::memcpy(t, op.dst, 16);
    std::memcpy(op.dst, run.temp, 16);
    std::memcpy(run.temp, t, 16);
    return next(run, op);
}
const FastVuOp* restoreVf(FastVuRun& run, const FastVuOp& op) { std::memcpy(op.dst, run.temp, 16); return next(run, op); }
const FastVuOp* publishMac(FastVuRun& run, const FastVuOp& op) { run.unit->macFlag = run.macRing[op.slot]; return next(run, op); }
const FastVuOp* publishClip(FastVuRun& run, const FastVuOp& op) { run.unit->clipFlag = run.clipRing[op.slot]; return next(run, op); }
const FastVuOp* publishQ(FastVuRun& run, const FastVuOp& op) { run.unit->q = fromBits(run.pendingQ); return next(run, op); }

}  // namespace

FastVuHandler selectFmacHandler(uint32_t kind, uint32_t mode, bool toAcc) {
    const auto& t = toAcc ? kFmacToAccTables : kFmacToVfTables;
    // Kinds and modes beyond the table are clamped to its last entry, so the lookup stays in
    // bounds.
    return t[kind > 4 ? 4 : kind][mode > 6 ? 6 : mode];
}
FastVuHandler selectMinMaxHandler(bool max, uint32_t mode) { return (max ? kMaxTable : kMiniTable)[mode > 6 ? 6 : mode]; }
FastVuHandler selectItofHandler(uint32_t scale) { return kItofTable[scale & 3]; }
FastVuHandler selectFtoiHandler(uint32_t scale) { return kFtoiTable[scale & 3]; }

// The entries are positional: their order must match the members of Handlers, since two swapped
// entries of the same type would still compile. The translator also recognises pending
// publications by comparing their handlers with the last three entries.
const Handlers kHandlers = {
    &outerOp<true>, &outerOp<false>, &absOp, &clipOp,
    &lq, &sq, &lqi, &lqd, &sqi, &sqd, &ilw, &ilwr, &isw, &iswr,
    &iaddi, &iadd, &isub, &iand, &ior,
    &fceq, &fcand, &fcor, &fcget, &fmeq, &fmand, &fmor,
    &move, &mr32, &mtir, &mfir, &xtop, &xitop, &xgkick, &div, &sqrtOp, &rsqrt,
    &addBlockCycles, &ibeq, &ibne, &ibltz, &ibgtz, &iblez, &ibgez, &jrTarget, &link,
    &jump, &branchIfTaken, &jumpIndirect, &endOp, &backupVi, &loadI, &saveVf, &swapVf, &restoreVf,
    &publishMac, &publishClip, &publishQ,
};

}  // namespace vu1_fast_detail
