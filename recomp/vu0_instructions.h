// The VU0 macro-mode (COP2) instructions as generated code carries them out, one helper per
// instruction form, on the running thread's context. `dest` is the instruction's destination
// field as encoded (x = 8, y = 4, z = 2, w = 1); lanes outside it keep their bits. The second
// operand T of the arithmetic, VMAX and VMINI is passed by value: the register itself, a
// broadcast lane (bc) or Q (broadcastQ). VWAITQ and VNOP have no effect and no helper.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "recomp/fpu_exact.h"
#include "recomp/vu0_vector.h"
#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"

namespace vu0 {

inline constexpr uint32_t kDestX = 8, kDestY = 4, kDestZ = 2, kDestW = 1, kDestXYZW = 15;
// The VU0 control registers that CFC2 and CTC2 reach.
inline constexpr int kCtrlStatus = 16, kCtrlMac = 17, kCtrlClip = 18, kCtrlQ = 22;

inline uint32_t laneBits(const Vec4f& v, int lane) { return fpuBits(v[lane]); }
inline void setLaneBits(Vec4f& v, int lane, uint32_t bits) { v[lane] = fpuFromBits(bits); }
inline bool destHas(uint32_t dest, int lane) { return (dest >> (3 - lane)) & 1u; }

// T for the bc forms (one lane of ft in all four lanes) and the q forms.
inline Vec4f bc(const Vec4f& v, int lane) {
    float s = v[lane];
    return Vec4f{s, s, s, s};
}
inline Vec4f broadcastQ(const R5900Context* ctx) {
    float q = ctx->vu0Q;
    return Vec4f{q, q, q, q};
}
// T for the I forms (VADDi, VMULAi, VMAXi, ...): the I register in all four lanes.
inline Vec4f broadcastI(const R5900Context* ctx) {
    float i = ctx->vu0I;
    return Vec4f{i, i, i, i};
}

inline void writeMasked(Vec4f& dst, const Vec4f& r, uint32_t dest) {
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) dst[i] = r[i];
}

// The MAC flag word of a result vector: zero bits 0-3, sign 4-7, underflow 8-11 (exponent 0
// with a nonzero fraction), overflow 12-15 (exponent 255); x is the highest bit of each group.
inline uint32_t macFlags(const Vec4f& r) {
    uint32_t mac = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t bits = laneBits(r, i), b = 8u >> i, e = bits & 0x7F800000u;
        if (bits & 0x80000000u) mac |= b << 4;
        if (e == 0x7F800000u) mac |= b << 12;
        if (e == 0) {
            mac |= b;
            if (bits & 0x007FFFFFu) mac |= b << 8;
        }
    }
    return mac;
}
// Generated code stores the MAC word only for an instruction whose flags a later CFC2 reads.
inline void setMac(R5900Context* ctx, const Vec4f& r) { ctx->vu0Mac = macFlags(r); }

// Arithmetic. Each returns the full four-lane result (before masking) for the MAC word.
inline Vec4f vadd(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    Vec4f r = vuVectorAdd(ctx->vf[fs], t);
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}
inline Vec4f vsub(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    Vec4f r = vuVectorSub(ctx->vf[fs], t);
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}
inline Vec4f vmul(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    Vec4f r = vuVectorMul(ctx->vf[fs], t);
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}
inline Vec4f vadda(R5900Context* ctx, uint32_t dest, int fs, Vec4f t) {
    Vec4f r = vuVectorAdd(ctx->vf[fs], t);
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
inline Vec4f vsuba(R5900Context* ctx, uint32_t dest, int fs, Vec4f t) {
    Vec4f r = vuVectorSub(ctx->vf[fs], t);
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
inline Vec4f vmula(R5900Context* ctx, uint32_t dest, int fs, Vec4f t) {
    Vec4f r = vuVectorMul(ctx->vf[fs], t);
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
// Multiply-accumulate: the product is a finished vector (own check, flush and fallback) before
// the whole ACC, masked lanes included, is added or subtracted with its own check.
inline Vec4f vmadd(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    Vec4f r = vuVectorAdd(ctx->vu0Acc, vuVectorMul(ctx->vf[fs], t));
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}
inline Vec4f vmsub(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    Vec4f r = vuVectorSub(ctx->vu0Acc, vuVectorMul(ctx->vf[fs], t));
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}
inline Vec4f vmadda(R5900Context* ctx, uint32_t dest, int fs, Vec4f t) {
    Vec4f r = vuVectorAdd(ctx->vu0Acc, vuVectorMul(ctx->vf[fs], t));
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
inline Vec4f vmsuba(R5900Context* ctx, uint32_t dest, int fs, Vec4f t) {
    Vec4f r = vuVectorSub(ctx->vu0Acc, vuVectorMul(ctx->vf[fs], t));
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
// The outer-product pair: fs.yzxw times ft.zxyw, w lanes included in the product's check.
inline Vec4f vopmula(R5900Context* ctx, uint32_t dest, int fs, int ft) {
    const Vec4f s = ctx->vf[fs], t = ctx->vf[ft];
    Vec4f r = vuVectorMul(Vec4f{s.y, s.z, s.x, s.w}, Vec4f{t.z, t.x, t.y, t.w});
    writeMasked(ctx->vu0Acc, r, dest);
    return r;
}
inline Vec4f vopmsub(R5900Context* ctx, uint32_t dest, int fd, int fs, int ft) {
    const Vec4f s = ctx->vf[fs], t = ctx->vf[ft];
    Vec4f r = vuVectorSub(ctx->vu0Acc, vuVectorMul(Vec4f{s.y, s.z, s.x, s.w}, Vec4f{t.z, t.x, t.y, t.w}));
    writeMasked(ctx->vf[fd], r, dest);
    return r;
}

// VCLIPw.xyz: plus and minus judgements of fs.x, fs.y, fs.z against ft.w and ft.w with its sign
// flipped (ordered host compares); the word keeps the last four judgements in 24 bits.
void vclip(R5900Context* ctx, int fs, int ft);

// Q producers. None clamps, flushes or flags its result.
void vdiv(R5900Context* ctx, int fs, int fsf, int ft, int ftf);
void vsqrt(R5900Context* ctx, int ft, int ftf);
void vrsqrt(R5900Context* ctx, int fs, int fsf, int ft, int ftf);

// Conversions, clamps and lane moves; the source is read whole before the destination changes.
void vftoi0(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vftoi4(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vitof0(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vitof4(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vmax(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t);
void vmini(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t);
void vmove(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vmr32(R5900Context* ctx, uint32_t dest, int fd, int fs);

// VFTOI12/15 and VITOF12/15: 12 and 15 fraction bits, with the VFTOI0 rule for out-of-range
// lanes (0x80000000, no saturation).
void vftoi12(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vftoi15(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vitof12(R5900Context* ctx, uint32_t dest, int fd, int fs);
void vitof15(R5900Context* ctx, uint32_t dest, int fd, int fs);
// VABS: the written lanes of ft take fs with the sign bit cleared, any pattern.
void vabs(R5900Context* ctx, uint32_t dest, int ft, int fs);

// --- the VU0 integer registers vi0..vi15: 16 bits each, vi0 always 0 (writes are dropped) ---
inline uint16_t vi(const R5900Context* ctx, int r) { return r == 0 ? 0u : static_cast<uint16_t>(ctx->vi[r]); }
inline void setVi(R5900Context* ctx, int r, uint32_t v) {
    if (r != 0) ctx->vi[r] = static_cast<int16_t>(v & 0xFFFFu);
}
inline void viadd(R5900Context* ctx, int id, int is, int it) { setVi(ctx, id, vi(ctx, is) + vi(ctx, it)); }
inline void visub(R5900Context* ctx, int id, int is, int it) { setVi(ctx, id, vi(ctx, is) - vi(ctx, it)); }
inline void viand(R5900Context* ctx, int id, int is, int it) { setVi(ctx, id, vi(ctx, is) & vi(ctx, it)); }
inline void vior(R5900Context* ctx, int id, int is, int it) { setVi(ctx, id, vi(ctx, is) | vi(ctx, it)); }
// VIADDI it, is, imm: the 5-bit immediate sign-extended.
inline void viaddi(R5900Context* ctx, int it, int is, int32_t imm5) {
    setVi(ctx, it, vi(ctx, is) + static_cast<uint32_t>(imm5));
}
// VMTIR it, fs.fsf: the low 16 bits of the lane. VMFIR.dest ft, is: is sign-extended to 32 bits
// in every written lane.
inline void vmtir(R5900Context* ctx, int it, int fs, int fsf) { setVi(ctx, it, laneBits(ctx->vf[fs], fsf)); }
inline void vmfir(R5900Context* ctx, uint32_t dest, int ft, int is) {
    const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(vi(ctx, is))));
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[ft], i, v);
}

// --- VU0 data memory (4 KB at 0x11004000) from macro mode: a vi register counts quadwords and
// wraps at the end of the memory; the accesses take the memory layer's path ---
inline constexpr uint32_t kVu0DataAddress = 0x11004000u;
inline uint32_t vu0DataAddress(const R5900Context* ctx, int r) { return kVu0DataAddress + ((vi(ctx, r) & 0xFFu) << 4); }
void vlqi(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int ft, int is);
void vlqd(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int ft, int is);
void vsqi(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int fs, int it);
void vsqd(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int fs, int it);
// VILWR.dest it, (is): the low halfword of the one lane dest names (the first, x to w, if it
// names more). VISWR.dest it, (is): it zero-extended into each lane dest names.
void vilwr(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int it, int is);
void viswr(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int it, int is);

// --- the random register R: 23 random fraction bits under the exponent of 1.0 (held in lane x
// of vu0R); VRNEXT steps a 23-bit linear feedback shift register (taps 22 and 4) ---
inline constexpr uint32_t kROne = 0x3F800000u;
inline uint32_t rBits(const R5900Context* ctx) { return fpuBits(ctx->vu0R.x) & 0x007FFFFFu; }
inline void setR(R5900Context* ctx, uint32_t bits) { ctx->vu0R.x = fpuFromBits(kROne | (bits & 0x007FFFFFu)); }
inline void vrinit(R5900Context* ctx, int fs, int fsf) { setR(ctx, laneBits(ctx->vf[fs], fsf)); }
inline void vrxor(R5900Context* ctx, int fs, int fsf) { setR(ctx, rBits(ctx) ^ laneBits(ctx->vf[fs], fsf)); }
inline void vrget(R5900Context* ctx, uint32_t dest, int ft) {
    const uint32_t r = kROne | rBits(ctx);
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[ft], i, r);
}
inline void vrnext(R5900Context* ctx, uint32_t dest, int ft) {
    const uint32_t x = rBits(ctx);
    setR(ctx, (x << 1) | (((x >> 22) ^ (x >> 4)) & 1u));
    vrget(ctx, dest, ft);
}

// VCALLMSR: the start address CMSAR0 holds, in bytes.
inline uint32_t cmsar0Start(const R5900Context* ctx) { return (ctx->vu0Cmsar0 & 0xFFFFu) * 8u; }

// Moves between general registers and the VU0: plain bit copies.
inline uint32_t lowWord(const R5900Context* ctx, int rt) { return rt == 0 ? 0u : ctx->gpr[rt].w[0]; }
inline void qmtc2(R5900Context* ctx, int rt, int fd) {
    ctx->vf[fd] = std::bit_cast<Vec4f>(rt == 0 ? Gpr128{} : ctx->gpr[rt]);
}
inline void qmfc2(R5900Context* ctx, int rt, int fs) { setGpr128(*ctx, rt, std::bit_cast<Gpr128>(ctx->vf[fs])); }
inline void cfc2Status(R5900Context* ctx, int rt) { setGpr64(*ctx, rt, ctx->vu0Status); }
inline void cfc2Mac(R5900Context* ctx, int rt) { setGpr32(*ctx, rt, ctx->vu0Mac); }
inline void cfc2Clip(R5900Context* ctx, int rt) { setGpr64(*ctx, rt, ctx->vu0Clip & 0xFFFFFFu); }
inline void cfc2Q(R5900Context* ctx, int rt) { setGpr32(*ctx, rt, fpuBits(ctx->vu0Q)); }
inline void ctc2Status(R5900Context* ctx, int rt) { ctx->vu0Status = static_cast<uint16_t>(lowWord(ctx, rt)); }
inline void ctc2Q(R5900Context* ctx, int rt) { ctx->vu0Q = fpuFromBits(lowWord(ctx, rt)); }

// The other control registers: vi0..vi15 (zero-extended), R, I, TPC, CMSAR0, FBRST, VPU-STAT and
// CMSAR1; the numbers the VU0 leaves unassigned (19, 23-25, 30) read as 0.
inline constexpr int kCtrlR = 20, kCtrlI = 21, kCtrlTpc = 26, kCtrlCmsar0 = 27, kCtrlFbrst = 28,
                     kCtrlVpuStat = 29, kCtrlCmsar1 = 31;
void cfc2(R5900Context* ctx, int rt, int reg);
// Writes: vi1..vi15 take 16 bits, R its 23 fraction bits, I and CMSAR0 the word; FBRST keeps its
// break enables (bits 2-3, 10-11) and its reset bits clear VU0's (bit 1) or VU1's (bit 9)
// flags and state bits. MAC, TPC, VPU-STAT and the unassigned numbers ignore writes. CMSAR1 is
// the emitter's: it starts VU1 through the runtime.
void ctc2(R5900Context* ctx, int rt, int reg);

}  // namespace vu0
