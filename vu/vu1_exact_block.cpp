// The exact interpreter's block executors: the lower halves as a block runs them, and the block's
// steps (each pair's halves, fused where one executor does the whole pair, Q's commits), run
// threaded, each step calling the next as its tail call; the executor of each step is chosen
// here for the planner.
#include "vu/vu1_exact_block.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "vu/vu1_exact_fmac.h"
#include "vu/vu1_exact_pipe.h"
#include "vu/vu_detail.h"

namespace vu_exact_detail {

using vu_detail::clampOperand;
using vu_detail::fromBits;
using vu_detail::sext16;

void lowerAny(VuUnit& u, Pipe& pipe, const VuExactPair& p, float* newY, uint32_t& newVi) {
    const uint32_t R = p.viReg;
    const uint32_t oldVi = u.vi[R];
    if (const uint32_t y = p.lowerReg) {
        float saveY[4];
        std::memcpy(saveY, u.vf[y], 16);
        executeLower(u, pipe, p);
        std::memcpy(newY, u.vf[y], 16);
        std::memcpy(u.vf[y], saveY, 16);
    } else {
        executeLower(u, pipe, p);
    }
    if (pipe.stores.count) pipe.stores.commit(~uint64_t{0}, [&](const VuPendingStore& s) { writeStore(u, s); });
    if (R != 0) {
        newVi = u.vi[R];
        u.vi[R] = oldVi;
    }
}
void lowerNone(VuUnit&, Pipe&, const VuExactPair&, float*, uint32_t&) {}

namespace {

void lowerLoi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) { std::memcpy(&u.i, &p.immediate, 4); }

inline uint32_t dataMaskOf(const VuUnit& u) { return u.dataSize ? u.dataSize - 1 : 0; }
inline uint32_t offsetAddressOf(const VuUnit& u, uint32_t w, uint32_t base) {
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    return (static_cast<uint32_t>(static_cast<int32_t>(u.vi[base]) + imm11) * 16) & dataMaskOf(u);
}
inline uint32_t plainAddressOf(const VuUnit& u, uint32_t base) { return (u.vi[base] * 16) & dataMaskOf(u) & 0xFFFF0u; }
// The lanes of dest (x 8 ... w 1) as a four-lane select mask.
alignas(16) constexpr uint32_t kLaneSelect[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, ~0u}, {0, 0, ~0u, 0}, {0, 0, ~0u, ~0u}, {0, ~0u, 0, 0}, {0, ~0u, 0, ~0u},
    {0, ~0u, ~0u, 0}, {0, ~0u, ~0u, ~0u}, {~0u, 0, 0, 0}, {~0u, 0, 0, ~0u}, {~0u, 0, ~0u, 0}, {~0u, 0, ~0u, ~0u},
    {~0u, ~0u, 0, 0}, {~0u, ~0u, 0, ~0u}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, ~0u}};
inline __m128i selectLanes(__m128i old, __m128i fresh, uint32_t mask) {
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneSelect[mask & 15]));
    return _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, fresh));
}
inline void blendInto(float* to, const float* from, uint32_t mask) {
    __m128i* const t = reinterpret_cast<__m128i*>(to);
    const __m128i fresh = _mm_load_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(t, selectLanes(_mm_loadu_si128(t), fresh, mask));
}
inline void loadInto(const VuUnit& u, const VuExactPair& p, uint32_t address, float* newY) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[p.lowerReg]));
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newY), old);
        return;
    }
    const __m128i mem = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.dataMemory + address));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(newY), selectLanes(old, mem, (p.lowerWord >> 21) & 15));
}
inline void storeFrom(VuUnit& u, const VuExactPair& p, uint32_t address) {
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) return;
    const uint32_t dest = (p.lowerWord >> 21) & 15;
    __m128i* to = reinterpret_cast<__m128i*>(u.dataMemory + address);
    const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[(p.lowerWord >> 11) & 31]));
    _mm_storeu_si128(to, selectLanes(_mm_loadu_si128(to), fresh, dest));
}
void lowerLq(VuUnit& u, Pipe&, const VuExactPair& p, float* newY, uint32_t&) {
    if (p.lowerReg != 0) loadInto(u, p, offsetAddressOf(u, p.lowerWord, (p.lowerWord >> 11) & 15), newY);
}
void lowerLqi(VuUnit& u, Pipe&, const VuExactPair& p, float* newY, uint32_t& newVi) {
    const uint32_t is = (p.lowerWord >> 11) & 15;
    if (p.lowerReg != 0) loadInto(u, p, plainAddressOf(u, is), newY);
    newVi = sext16(u.vi[is] + 1);
}
void lowerSq(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    storeFrom(u, p, offsetAddressOf(u, p.lowerWord, (p.lowerWord >> 16) & 15));
}
void lowerSqi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t it = (p.lowerWord >> 16) & 15;
    storeFrom(u, p, plainAddressOf(u, it));
    newVi = sext16(u.vi[it] + 1);
}
void lowerIaddiu(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord, imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
    newVi = sext16(u.vi[(w >> 11) & 15] + imm15);
}
void lowerIsubiu(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord, imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
    newVi = sext16(u.vi[(w >> 11) & 15] - imm15);
}
void lowerIaddi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord;
    const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
    newVi = sext16(u.vi[(w >> 11) & 15] + static_cast<uint32_t>(imm5));
}
template <VuExactLower Op>
void lowerThree(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t a = u.vi[(p.lowerWord >> 11) & 15], b = u.vi[(p.lowerWord >> 16) & 15];
    if constexpr (Op == VuExactLower::Iadd) newVi = sext16(a + b);
    else if constexpr (Op == VuExactLower::Isub) newVi = sext16(a - b);
    else if constexpr (Op == VuExactLower::Iand) newVi = a & b;
    else newVi = a | b;
}
// Branches and DIV write no register of their own: as executeLower does them.
inline int16_t branchOperand(const VuUnit& u, uint32_t reg) {
    if (reg == 0) return 0;
    return static_cast<int16_t>(u.viBypassValid && u.viBypassReg == reg ? u.viBypassValue : u.vi[reg]);
}
template <bool Equal>
void lowerCompareBranch(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    const uint32_t w = p.lowerWord;
    const bool same = branchOperand(u, (w >> 11) & 15) == branchOperand(u, (w >> 16) & 15);
    if (same != Equal) return;
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    u.branchPending = 1;
    u.branchTarget = (u.pc + 8 + static_cast<uint32_t>(imm11 * 8)) & u.pcMask();
    u.branchDelay = 1;
}
void lowerDiv(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    const uint32_t w = p.lowerWord;
    const float a = clampOperand(u.vf[(w >> 11) & 31][(w >> 21) & 3]), b = clampOperand(u.vf[(w >> 16) & 31][(w >> 23) & 3]);
    if ((bitsOf(b) & 0x7FFFFFFFu) == 0) {
        const bool negative = std::signbit(a) != std::signbit(b);
        return u.scheduleQ(fromBits((negative ? 0x80000000u : 0u) | 0x7F7FFFFFu), 7,
                           (bitsOf(a) & 0x7FFFFFFFu) == 0 ? 0x10 : 0x20);
    }
    // As scheduleQ with the clamped quotient (its flags are not kept).
    VuPendingQ& q = u.qQueue[0];
    q.ready = u.cycle + 7;
    u.noteDue(q.ready);
    q.value = bitsOf(clampOperand(a / b));
    q.idBits = 0;
    q.valid = 1;
}

}  // namespace

BlockLower blockLower(const VuExactPair& p) {
    if (p.iBit) return lowerLoi;
    switch (p.lower) {
        case VuExactLower::Nop:
        case VuExactLower::Waitq: return lowerNone;
        case VuExactLower::Lq: return lowerLq;
        case VuExactLower::Lqi: return lowerLqi;
        case VuExactLower::Sq: return lowerSq;
        case VuExactLower::Sqi: return lowerSqi;
        case VuExactLower::Iaddiu: return lowerIaddiu;
        case VuExactLower::Isubiu: return lowerIsubiu;
        case VuExactLower::Iaddi: return lowerIaddi;
        case VuExactLower::Iadd: return lowerThree<VuExactLower::Iadd>;
        case VuExactLower::Isub: return lowerThree<VuExactLower::Isub>;
        case VuExactLower::Iand: return lowerThree<VuExactLower::Iand>;
        case VuExactLower::Ior: return lowerThree<VuExactLower::Ior>;
        case VuExactLower::Ibeq: return lowerCompareBranch<true>;
        case VuExactLower::Ibne: return lowerCompareBranch<false>;
        case VuExactLower::Div: return lowerDiv;
        default: return lowerAny;
    }
}

namespace {

// The steps run threaded: each ends by calling the next step's executor as its tail call, and the
// block's last step is followed by one that returns.
template <BlockStepRun Step>
void threaded(BlockRun& r, const VuBlockOp& op) {
    Step(r, op);
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
void stepEnd(BlockRun&, const VuBlockOp&) {}

// The results of pair n that land within the block.
inline void landPair(BlockRun& r, uint32_t n) {
    const VuBlockEager& e = r.b.eager[n];
    VuUnit& u = r.u;
    if (e.upperMask) blendInto(u.vf[e.upperReg], r.res[n], e.upperMask);
    if (e.lowerMask) blendInto(u.vf[e.lowerReg], r.newY[n], e.lowerMask);
    if (e.accMask) blendInto(u.acc, r.res[n], e.accMask);
    if (e.viReg) u.vi[e.viReg] = r.base[n].viWhole ? r.newVi[n] : sext16(r.newVi[n]);
}
inline void bypassAfter(VuUnit& u, const VuExactPair& p, uint8_t how) {
    // The bypass a pair sets lasts to the end of the next pair.
    if (how & kExecClearsBypass) u.viBypassValid = 0;
    if (how & kExecSetsBypass) {
        u.viBypassValue = u.vi[p.viReg];
        u.viBypassReg = p.viReg;
        u.viBypassValid = 1;
    }
}

// Any pair: both halves as the per-pair loop executes them, the results kept for the block.
void stepGeneric(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    if (op.upper && reinterpret_cast<UpperHandler>(op.upper)(u, r.pipe, p, r.res[op.pair]) && (how & kExecVf0))
        VuUnit::writeMasked(u.vf[0], r.res[op.pair], p.dest);
    if (op.lowerExec) {
        if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
        reinterpret_cast<BlockLower>(op.lowerExec)(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    }
    bypassAfter(u, p, how);
    if (how & (kExecNeedsZero | kExecVf0)) {
        u.setVf0();
        u.vi[0] = 0;
    }
    if (how & kExecWrites) landPair(r, op.pair);
}
// An upper half of the four-lane kinds with no lower half: executed, and its lanes that land
// within the block written to the register at op.land (op.mask; Full: all four).
__attribute__((noinline, cold)) void fusedScalar(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    float* const res = r.res[op.pair];
    u.cycle = r.entry + op.at;
    executeUpperScalar(u, r.pipe, r.base[op.pair], res);
    u.viBypassValid = 0;
    blendInto(reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land), res, op.mask);
}
__attribute__((noinline, cold)) void fusedScalarThen(BlockRun& r, const VuBlockOp& op) {
    fusedScalar(r, op);
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
template <FmacKind Kind, FmacSource Source, int Flags, bool Full>
[[gnu::flatten]] void stepFused(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if constexpr (Flags == kFlagsQueued) u.cycle = r.entry + op.at;
    __m128 v;
    if (!arithmetic4<Kind, Source, Flags, Full>(u, r.pipe, op.fs, op.ft, op.bc, op.dest, v)) [[unlikely]]
        return fusedScalarThen(r, op);
    u.viBypassValid = 0;
    if (op.keep) _mm_store_ps(r.res[op.pair], v);
    float* const to = reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land);
    if constexpr (Full) {
        _mm_storeu_ps(to, v);
    } else {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneSelect[op.mask & 15]));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, _mm_castps_si128(v))));
    }
    // Threaded itself (see threaded): the scalar path out of line continues the thread too, so
    // that this path makes no call.
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
// A lower half of the block's own executors with no upper half.
template <BlockLower Lower>
[[gnu::flatten]] void stepLower(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
    Lower(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    bypassAfter(u, p, how);
    if (how & kExecWrites) {
        // Only the lower half's results.
        const VuBlockEager& e = r.b.eager[op.pair];
        if (e.lowerMask) blendInto(u.vf[e.lowerReg], r.newY[op.pair], e.lowerMask);
        if (e.viReg) u.vi[e.viReg] = p.viWhole ? r.newVi[op.pair] : sext16(r.newVi[op.pair]);
    }
}
// LQ, LQI, SQ and SQI with no upper half and nothing left in flight at the block's end: the
// loaded lanes that land (reg, mask) and the VI result where it lands (kExecViLands) written at
// once, after the bypass has taken the VI register's value from before the pair.
// Full: all four lanes land (a load) or are stored.
template <VuExactLower Op, bool Full>
[[gnu::flatten]] void stepMemory(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const uint32_t how = op.lower, base = op.fs;
    constexpr bool load = Op == VuExactLower::Lq || Op == VuExactLower::Lqi;
    constexpr bool post = Op == VuExactLower::Lqi || Op == VuExactLower::Sqi;
    const uint32_t dataMask = dataMaskOf(u), vi = u.vi[base];
    const uint32_t address = post ? (vi * 16) & dataMask & 0xFFFF0u
                                  : (static_cast<uint32_t>(static_cast<int32_t>(vi) + op.imm) * 16) & dataMask;
    const bool inside = u.dataMemory != nullptr && uint64_t{address} + 16 <= u.dataSize;
    if constexpr (load) {
        if ((Full || op.mask) && inside) {
            __m128i* const to = reinterpret_cast<__m128i*>(u.vf[op.reg]);
            const __m128i mem = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.dataMemory + address));
            _mm_storeu_si128(to, Full ? mem : selectLanes(_mm_loadu_si128(to), mem, op.mask));
        }
    } else if (inside) {
        __m128i* const to = reinterpret_cast<__m128i*>(u.dataMemory + address);
        const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[op.ft]));
        _mm_storeu_si128(to, Full ? fresh : selectLanes(_mm_loadu_si128(to), fresh, op.dest));
    }
    // The bypass: only the post-increment forms write a VI register (the base, 16 bits).
    if (how & kExecClearsBypass) u.viBypassValid = 0;
    if constexpr (post) {
        if (how & kExecSetsBypass) {
            u.viBypassValue = vi;
            u.viBypassReg = static_cast<uint8_t>(base);
            u.viBypassValid = 1;
        }
        if (how & kExecViLands) u.vi[base] = sext16(vi + 1);
    }
}
// Where a step finds its upper half's executor: UpperInlined names it in the step's type, so it
// is inlined; UpperOfStep calls the one the step holds.
template <UpperHandler Upper>
struct UpperInlined {
    static void run(BlockRun& r, const VuBlockOp&, const VuExactPair& p, float* res) { Upper(r.u, r.pipe, p, res); }
};
struct UpperOfStep {
    static void run(BlockRun& r, const VuBlockOp& op, const VuExactPair& p, float* res) {
        reinterpret_cast<UpperHandler>(op.upper)(r.u, r.pipe, p, res);
    }
};
// Both halves, the lower one of the block's own executors, and no write to VF0 or VI0; the
// upper one's executor is found by Upper (UpperInlined or UpperOfStep).
template <BlockLower Lower, class Upper>
[[gnu::flatten]] void stepBoth(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    Upper::run(r, op, p, r.res[op.pair]);
    if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
    Lower(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    bypassAfter(u, p, how);
    if (!(how & kExecWrites)) return;
    if (how & kExecLowerVfLands) return landPair(r, op.pair);
    // The upper result's lanes that land (op.mask, in the register at op.land) and the VI result
    // (op.fs, whole where op.bc).
    float* const to = reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land);
    if (op.mask == 15) std::memcpy(to, r.res[op.pair], 16);
    else if (op.mask) blendInto(to, r.res[op.pair], op.mask);
    if (op.fs) u.vi[op.fs] = op.bc ? r.newVi[op.pair] : sext16(r.newVi[op.pair]);
}
// A pair with nothing to execute but the bypass to clear (NOPs, WAITQ, whose wait the schedule
// has made).
void stepNothing(BlockRun& r, const VuBlockOp& op) {
    if (op.lower & kExecClearsBypass) r.u.viBypassValid = 0;
}
void stepCommitQ(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if (r.pipe.flags.earliest <= r.entry + op.at) commitFlags(u, r.pipe, r.entry + op.at);
    VuPendingQ& s = u.qQueue[0];
    std::memcpy(&u.q, &s.value, 4);
    const uint32_t d = s.idBits & 0x30u;
    u.statusFlag = (u.statusFlag & 0xFCFu) | d | (d << 6);
    s = VuPendingQ{};
}

template <int Flags, bool Full>
constexpr BlockStepRun kFusedSteps[20] = {
    stepFused<FmacKind::Add, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Add, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Add, FmacSource::I, Flags, Full>, stepFused<FmacKind::Add, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Sub, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Sub, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Sub, FmacSource::I, Flags, Full>, stepFused<FmacKind::Sub, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Mul, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Mul, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Mul, FmacSource::I, Flags, Full>, stepFused<FmacKind::Mul, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Madd, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Madd, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Madd, FmacSource::I, Flags, Full>, stepFused<FmacKind::Madd, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Msub, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Msub, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Msub, FmacSource::I, Flags, Full>, stepFused<FmacKind::Msub, FmacSource::Vector, Flags, Full>};
template <class Upper>
BlockStepRun bothStepFor(BlockLower lower) {
    if (lower == lowerLq) return threaded<stepBoth<lowerLq, Upper>>;
    if (lower == lowerLqi) return threaded<stepBoth<lowerLqi, Upper>>;
    if (lower == lowerSq) return threaded<stepBoth<lowerSq, Upper>>;
    if (lower == lowerSqi) return threaded<stepBoth<lowerSqi, Upper>>;
    if (lower == lowerIaddiu) return threaded<stepBoth<lowerIaddiu, Upper>>;
    if (lower == lowerIsubiu) return threaded<stepBoth<lowerIsubiu, Upper>>;
    if (lower == lowerIaddi) return threaded<stepBoth<lowerIaddi, Upper>>;
    if (lower == lowerThree<VuExactLower::Iadd>) return threaded<stepBoth<lowerThree<VuExactLower::Iadd>, Upper>>;
    if (lower == lowerCompareBranch<true>) return threaded<stepBoth<lowerCompareBranch<true>, Upper>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepBoth<lowerCompareBranch<false>, Upper>>;
    if (lower == lowerDiv) return threaded<stepBoth<lowerDiv, Upper>>;
    return nullptr;
}
__attribute__((noinline, cold)) void divClamped(BlockRun& r, const VuBlockOp& op) {
    r.u.cycle = r.entry + op.at;
    float y[4];
    uint32_t vi;
    lowerDiv(r.u, r.pipe, r.base[op.pair], y, vi);
}
// DIV alone: Q's result scheduled as lowerDiv schedules it (the unit's own due time is not kept:
// this loop commits from its pipeline and resets it at the end). Operands with exponent 255 take
// lowerDiv itself (the clamp); otherwise, under the VU float mode, an exponent of 0 reads as the
// zero of its sign as the clamp gives it, and a quotient of two such operands is finite.
void stepDiv(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if (op.lower & kExecClearsBypass) u.viBypassValid = 0;
    const float a = u.vf[op.fs][op.bc], b = u.vf[op.ft][op.dest];
    const uint32_t ab = bitsOf(a), bb = bitsOf(b);
    if ((ab & 0x7F800000u) == 0x7F800000u || (bb & 0x7F800000u) == 0x7F800000u) [[unlikely]]
        return divClamped(r, op);
    VuPendingQ& q = u.qQueue[0];
    q.ready = r.entry + op.at + 7;
    q.valid = 1;
    if ((bb & 0x7F800000u) == 0) {
        q.value = ((ab ^ bb) & 0x80000000u) | 0x7F7FFFFFu;
        q.idBits = (ab & 0x7F800000u) == 0 ? 0x10 : 0x20;
        return;
    }
    q.value = bitsOf(a / b);
    q.idBits = 0;
}
// IBEQ and IBNE alone.
template <bool Equal>
void stepBranch(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const bool same = branchOperand(u, op.fs & 15) == branchOperand(u, op.ft & 15);
    if (op.lower & kExecClearsBypass) u.viBypassValid = 0;
    if (same != Equal) return;
    u.branchPending = 1;
    u.branchTarget = op.target;
    u.branchDelay = 1;
}

}  // namespace

BlockStepRun memoryStep(BlockLower lower, bool full) {
    if (lower == lowerLq) return full ? threaded<stepMemory<VuExactLower::Lq, true>> : threaded<stepMemory<VuExactLower::Lq, false>>;
    if (lower == lowerLqi) return full ? threaded<stepMemory<VuExactLower::Lqi, true>> : threaded<stepMemory<VuExactLower::Lqi, false>>;
    if (lower == lowerSq) return full ? threaded<stepMemory<VuExactLower::Sq, true>> : threaded<stepMemory<VuExactLower::Sq, false>>;
    if (lower == lowerSqi) return full ? threaded<stepMemory<VuExactLower::Sqi, true>> : threaded<stepMemory<VuExactLower::Sqi, false>>;
    return nullptr;
}
// upperExec 1 to 20, as upperHandler numbers the four-lane kinds.
BlockStepRun fusedStep(uint8_t upperExec, int flags, bool full) {
    const int n = upperExec - 1;
    switch (flags * 2 + (full ? 1 : 0)) {
        case kFlagsQueued * 2: return kFusedSteps<kFlagsQueued, false>[n];
        case kFlagsQueued * 2 + 1: return kFusedSteps<kFlagsQueued, true>[n];
        case kFlagsFolded * 2: return kFusedSteps<kFlagsFolded, false>[n];
        case kFlagsFolded * 2 + 1: return kFusedSteps<kFlagsFolded, true>[n];
        case kFlagsSticky * 2: return kFusedSteps<kFlagsSticky, false>[n];
        default: return kFusedSteps<kFlagsSticky, true>[n];
    }
}
// The conversions (FTOI and ITOF by their fraction bits, as upperHandler numbers them) have their
// executor inlined; the others call the pair's own.
BlockStepRun bothStep(uint8_t upperExec, BlockLower lower) {
    switch (upperExec) {
        case 22: return bothStepFor<UpperInlined<upperFtoi<0>>>(lower);
        case 23: return bothStepFor<UpperInlined<upperFtoi<1>>>(lower);
        case 24: return bothStepFor<UpperInlined<upperFtoi<2>>>(lower);
        case 25: return bothStepFor<UpperInlined<upperFtoi<3>>>(lower);
        case 26: return bothStepFor<UpperInlined<upperItof<0>>>(lower);
        case 27: return bothStepFor<UpperInlined<upperItof<1>>>(lower);
        case 28: return bothStepFor<UpperInlined<upperItof<2>>>(lower);
        case 29: return bothStepFor<UpperInlined<upperItof<3>>>(lower);
        default: return bothStepFor<UpperOfStep>(lower);
    }
}
BlockStepRun lowerStep(BlockLower lower) {
    if (lower == lowerLq) return threaded<stepLower<lowerLq>>;
    if (lower == lowerLqi) return threaded<stepLower<lowerLqi>>;
    if (lower == lowerSq) return threaded<stepLower<lowerSq>>;
    if (lower == lowerSqi) return threaded<stepLower<lowerSqi>>;
    if (lower == lowerIaddiu) return threaded<stepLower<lowerIaddiu>>;
    if (lower == lowerIsubiu) return threaded<stepLower<lowerIsubiu>>;
    if (lower == lowerIaddi) return threaded<stepLower<lowerIaddi>>;
    if (lower == lowerCompareBranch<true>) return threaded<stepLower<lowerCompareBranch<true>>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepLower<lowerCompareBranch<false>>>;
    if (lower == lowerIaddiu) return threaded<stepLower<lowerIaddiu>>;
    if (lower == lowerThree<VuExactLower::Iadd>) return threaded<stepLower<lowerThree<VuExactLower::Iadd>>>;
    if (lower == lowerDiv) return threaded<stepLower<lowerDiv>>;
    return nullptr;
}
BlockStepRun lowerOnlyStep(BlockLower lower) {
    if (lower == lowerDiv) return threaded<stepDiv>;
    if (lower == lowerCompareBranch<true>) return threaded<stepBranch<true>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepBranch<false>>;
    return nullptr;
}
BlockStepRun genericStep() { return threaded<stepGeneric>; }
BlockStepRun nothingStep() { return threaded<stepNothing>; }
BlockStepRun commitQStep() { return threaded<stepCommitQ>; }
BlockStepRun endStep() { return stepEnd; }

}  // namespace vu_exact_detail
