// The FPU (COP1) instructions as generated code carries them out: one helper per instruction
// form, on the running thread's context. Arithmetic is one host single operation and a bit test
// on its result; only exponent 0 or 255 reaches the exact routines. LWC1 and SWC1 are the
// ordinary 32-bit load and store; BC1F/BC1T branch on fpu::condition.
#pragma once

#include <cmath>
#include <cstdint>

#include "recomp/fpu_exact.h"
#include "runtime/r5900_context.h"

namespace fpu {

// Host step plus the result test: the exact routine replaces a result with exponent 0 or 255.
inline float add(float a, float b) {
    float h = a + b;
    if (!fpuIsOrdinary(fpuBits(h))) [[unlikely]] return fpuAdd(a, b);
    return h;
}
inline float sub(float a, float b) {
    float h = a - b;
    if (!fpuIsOrdinary(fpuBits(h))) [[unlikely]] return fpuSub(a, b);
    return h;
}
inline float mul(float a, float b) {
    float h = a * b;
    if (!fpuIsOrdinary(fpuBits(h))) [[unlikely]] return fpuMul(a, b);
    return h;
}
// Square root with the operand-and-result test: negative, zero and exponent-0/255 operands all
// reach fpuSqrt, which takes the root of the magnitude.
inline float sqrt(float a) {
    float h = std::sqrt(a);
    if (fpuAnySpecial(fpuBits(a), fpuBits(h))) [[unlikely]] return fpuSqrt(a);
    return h;
}

inline float fpr(const R5900Context* ctx, int r) { return fpuFromBits(ctx->fpr[r]); }
inline void setFpr(R5900Context* ctx, int r, float v) { ctx->fpr[r] = fpuBits(v); }

inline void addS(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, add(fpr(ctx, fs), fpr(ctx, ft))); }
inline void subS(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, sub(fpr(ctx, fs), fpr(ctx, ft))); }
inline void mulS(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, mul(fpr(ctx, fs), fpr(ctx, ft))); }
inline void addaS(R5900Context* ctx, int fs, int ft) { ctx->fpuAcc = add(fpr(ctx, fs), fpr(ctx, ft)); }
inline void subaS(R5900Context* ctx, int fs, int ft) { ctx->fpuAcc = sub(fpr(ctx, fs), fpr(ctx, ft)); }
inline void mulaS(R5900Context* ctx, int fs, int ft) { ctx->fpuAcc = mul(fpr(ctx, fs), fpr(ctx, ft)); }

// Two roundings: the product is finished (with its own fallback) before the accumulator step;
// the accumulator is only read.
inline void maddS(R5900Context* ctx, int fd, int fs, int ft) {
    float acc = ctx->fpuAcc;
    setFpr(ctx, fd, add(acc, mul(fpr(ctx, fs), fpr(ctx, ft))));
}
inline void msubS(R5900Context* ctx, int fd, int fs, int ft) {
    float acc = ctx->fpuAcc;
    setFpr(ctx, fd, sub(acc, mul(fpr(ctx, fs), fpr(ctx, ft))));
}

// A divisor of +0 or -0 (not a denormal) sets the sticky divide-by-zero bit before the division.
inline void divS(R5900Context* ctx, int fd, int fs, int ft) {
    float a = fpr(ctx, fs), b = fpr(ctx, ft);
    if (b == 0.0f) ctx->fcr31 |= fcr31::kDivideByZero;
    setFpr(ctx, fd, fpuDivFast(a, b));
}
inline void sqrtS(R5900Context* ctx, int fd, int ft) { setFpr(ctx, fd, sqrt(fpr(ctx, ft))); }

inline void movS(R5900Context* ctx, int fd, int fs) { ctx->fpr[fd] = ctx->fpr[fs]; }
inline void negS(R5900Context* ctx, int fd, int fs) { ctx->fpr[fd] = ctx->fpr[fs] ^ 0x80000000u; }
// ABS.S clears the sign bit of any pattern, as NEG.S flips it: no test, no exact routine.
inline void absS(R5900Context* ctx, int fd, int fs) { ctx->fpr[fd] = ctx->fpr[fs] & 0x7FFFFFFFu; }

// RSQRT.S fd, fs, ft: fs divided by the root of ft, each step under the console's rules (the
// root of the magnitude, +0 for exponent 0); a zero root is a zero divisor, as DIV.S has it.
inline void rsqrtS(R5900Context* ctx, int fd, int fs, int ft) {
    const float root = sqrt(fpr(ctx, ft));
    if (root == 0.0f) ctx->fcr31 |= fcr31::kDivideByZero;
    setFpr(ctx, fd, fpuDivFast(fpr(ctx, fs), root));
}

// MADDA.S and MSUBA.S: as MADD.S and MSUB.S with the accumulator as the destination.
inline void maddaS(R5900Context* ctx, int fs, int ft) {
    float acc = ctx->fpuAcc;
    ctx->fpuAcc = add(acc, mul(fpr(ctx, fs), fpr(ctx, ft)));
}
inline void msubaS(R5900Context* ctx, int fs, int ft) {
    float acc = ctx->fpuAcc;
    ctx->fpuAcc = sub(acc, mul(fpr(ctx, fs), fpr(ctx, ft)));
}

// One host compare-and-select, returning an operand pattern unchanged; equal (+0/-0) and
// unordered (a NaN pattern) operands give ft.
inline void maxS(R5900Context* ctx, int fd, int fs, int ft) {
    uint32_t a = ctx->fpr[fs], b = ctx->fpr[ft];
    ctx->fpr[fd] = fpuFromBits(a) > fpuFromBits(b) ? a : b;
}
inline void minS(R5900Context* ctx, int fd, int fs, int ft) {
    uint32_t a = ctx->fpr[fs], b = ctx->fpr[ft];
    ctx->fpr[fd] = fpuFromBits(a) < fpuFromBits(b) ? a : b;
}

// CVT.W.S: exponent 158 or more (|fs| >= 2^31, exponent 255 included) saturates by sign;
// everything else truncates toward zero.
inline uint32_t cvtWSValue(uint32_t fs) {
    if ((fs & 0x7F800000u) >= 0x4F000000u) return (fs & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    return static_cast<uint32_t>(truncFloatToInt32(fpuFromBits(fs), 0));
}
inline void cvtWS(R5900Context* ctx, int fd, int fs) { ctx->fpr[fd] = cvtWSValue(ctx->fpr[fs]); }
inline void cvtSW(R5900Context* ctx, int fd, int fs) {
    setFpr(ctx, fd, static_cast<float>(static_cast<int32_t>(ctx->fpr[fs])));
}

// The compare key: exponent 0 is 0, otherwise the magnitude with the pattern's sign. Integer
// compares of keys have no unordered outcome and treat exponent 255 as the largest values.
inline int32_t compareKey(uint32_t x) {
    if ((x & 0x7F800000u) == 0) return 0;
    int32_t m = static_cast<int32_t>(x & 0x7FFFFFFFu);
    return (x & 0x80000000u) ? -m : m;
}
inline void setCondition(R5900Context* ctx, bool c) {
    ctx->fcr31 = (ctx->fcr31 & ~fcr31::kCondition) | (c ? fcr31::kCondition : 0u);
}
inline void cEqS(R5900Context* ctx, int fs, int ft) { setCondition(ctx, compareKey(ctx->fpr[fs]) == compareKey(ctx->fpr[ft])); }
inline void cLtS(R5900Context* ctx, int fs, int ft) { setCondition(ctx, compareKey(ctx->fpr[fs]) < compareKey(ctx->fpr[ft])); }
inline void cLeS(R5900Context* ctx, int fs, int ft) { setCondition(ctx, compareKey(ctx->fpr[fs]) <= compareKey(ctx->fpr[ft])); }
// C.F.S: the "false" condition, C cleared whatever the operands.
inline void cFS(R5900Context* ctx) { setCondition(ctx, false); }
// BC1T branches when this is true, BC1F when it is false; read before the delay slot runs.
inline bool condition(const R5900Context* ctx) { return (ctx->fcr31 & fcr31::kCondition) != 0; }

// Moves between general and FPU registers copy bits; MFC1 sign-extends into the low doubleword.
inline void mtc1(R5900Context* ctx, int rt, int fs) { ctx->fpr[fs] = rt == 0 ? 0u : ctx->gpr[rt].w[0]; }
inline void mfc1(R5900Context* ctx, int rt, int fs) { setGpr32(*ctx, rt, ctx->fpr[fs]); }
// CTC1 rt, FCR31 writes the whole word; generated code only issues it with r0, to clear FCR31.
inline void ctc1Fcr31(R5900Context* ctx, int rt) { ctx->fcr31 = rt == 0 ? 0u : ctx->gpr[rt].w[0]; }

// FCR0, the implementation and revision word: implementation 0x2E (the EE's FPU), revision 0.
inline constexpr uint32_t kFcr0 = 0x00002E00u;
// CFC1 rt, fs: FCR0 and FCR31 read as themselves, the unimplemented control registers as 0;
// the word is sign-extended into the low doubleword.
inline void cfc1(R5900Context* ctx, int rt, int fs) {
    setGpr32(*ctx, rt, fs == 31 ? ctx->fcr31 : (fs == 0 ? kFcr0 : 0u));
}
// CTC1 to any register but FCR31 changes nothing: FCR0 is read-only, the rest unimplemented.
inline void ctc1(R5900Context* ctx, int rt, int fs) {
    if (fs == 31) ctc1Fcr31(ctx, rt);
}

}  // namespace fpu
