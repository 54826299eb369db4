// The VU0 macro instructions that neither add, subtract nor multiply: VCLIP, the Q producers,
// conversions, clamps and lane moves. They work on the host's own values: no console float
// rule, no lane check, no flag.
#include "recomp/vu0_instructions.h"

namespace vu0 {

void vclip(R5900Context* ctx, int fs, int ft) {
    const Vec4f s = ctx->vf[fs];
    const float w = ctx->vf[ft].w;
    const float negW = fpuFromBits(fpuBits(w) ^ 0x80000000u);
    uint32_t judged = 0;
    for (int i = 0; i < 3; ++i) {
        if (s[i] < negW) judged |= 1u << (2 * i);
        if (s[i] > w) judged |= 2u << (2 * i);
    }
    ctx->vu0Clip = ((ctx->vu0Clip << 6) & 0xFFFFC0u) | judged;
}

// Only +0 and -0 count as a zero divisor (Q = +0); a denormal is divided by.
void vdiv(R5900Context* ctx, int fs, int fsf, int ft, int ftf) {
    const float n = ctx->vf[fs][fsf], d = ctx->vf[ft][ftf];
    ctx->vu0Q = d == 0.0f ? 0.0f : n / d;
}

// Anything not greater than +0 (negative, -0, a NaN pattern) is taken as +0.
void vsqrt(R5900Context* ctx, int ft, int ftf) {
    const float v = ctx->vf[ft][ftf];
    ctx->vu0Q = std::sqrt(v > 0.0f ? v : 0.0f);
}

// vf0.w is the constant 1.0: the numerator is not read from the context then.
void vrsqrt(R5900Context* ctx, int fs, int fsf, int ft, int ftf) {
    const float t = ctx->vf[ft][ftf];
    if (!(t > 0.0f)) {
        ctx->vu0Q = 0.0f;
        return;
    }
    const float n = (fs == 0 && fsf == 3) ? 1.0f : ctx->vf[fs][fsf];
    ctx->vu0Q = n / std::sqrt(t);
}

namespace {
// NaN, infinity and |v| >= 2^31 (except -2^31 itself) give 0x80000000: no saturation by sign.
uint32_t floatToFixed(float v) {
    return static_cast<uint32_t>(truncFloatToInt32(v, INT32_MIN));
}
float fixedToFloat(uint32_t bits) { return static_cast<float>(static_cast<int32_t>(bits)); }
}  // namespace

namespace {
// The written lanes of fd: fs times 2^fraction converted to fixed point (VFTOI), or fs read as
// fixed point and scaled by 2^-fraction (VITOF). Scaling by a power of two is exact here, and
// any NaN still converts to 0x80000000.
void toFixed(R5900Context* ctx, uint32_t dest, int fd, int fs, float scale) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[fd], i, floatToFixed(s[i] * scale));
}
void fromFixed(R5900Context* ctx, uint32_t dest, int fd, int fs, float scale) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) ctx->vf[fd][i] = fixedToFloat(laneBits(s, i)) * scale;
}
}  // namespace

void vftoi0(R5900Context* ctx, uint32_t dest, int fd, int fs) { toFixed(ctx, dest, fd, fs, 1.0f); }
void vftoi4(R5900Context* ctx, uint32_t dest, int fd, int fs) { toFixed(ctx, dest, fd, fs, 16.0f); }
void vftoi12(R5900Context* ctx, uint32_t dest, int fd, int fs) { toFixed(ctx, dest, fd, fs, 4096.0f); }
void vftoi15(R5900Context* ctx, uint32_t dest, int fd, int fs) { toFixed(ctx, dest, fd, fs, 32768.0f); }
void vitof0(R5900Context* ctx, uint32_t dest, int fd, int fs) { fromFixed(ctx, dest, fd, fs, 1.0f); }
void vitof4(R5900Context* ctx, uint32_t dest, int fd, int fs) { fromFixed(ctx, dest, fd, fs, 0.0625f); }
void vitof12(R5900Context* ctx, uint32_t dest, int fd, int fs) { fromFixed(ctx, dest, fd, fs, 1.0f / 4096.0f); }
void vitof15(R5900Context* ctx, uint32_t dest, int fd, int fs) { fromFixed(ctx, dest, fd, fs, 1.0f / 32768.0f); }

// fs is kept only when strictly greater (VMAX) or less (VMINI) as a host float; equal lanes,
// +0 against -0 and unordered compares take the ft lane. The result is an operand pattern.
void vmax(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[fd], i, s[i] > t[i] ? laneBits(s, i) : laneBits(t, i));
}

void vmini(R5900Context* ctx, uint32_t dest, int fd, int fs, Vec4f t) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[fd], i, s[i] < t[i] ? laneBits(s, i) : laneBits(t, i));
}

void vabs(R5900Context* ctx, uint32_t dest, int ft, int fs) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[ft], i, laneBits(s, i) & 0x7FFFFFFFu);
}

namespace {
void loadQuad(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int ft, uint32_t address) {
    const Gpr128 q = guestRead128(runtime, rdram, ctx, address);
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[ft], i, q.w[i]);
}
void storeQuad(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int fs, uint32_t address) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) guestWrite32(runtime, rdram, ctx, address + 4u * static_cast<uint32_t>(i), laneBits(s, i));
}
}  // namespace

void vlqi(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int ft, int is) {
    loadQuad(runtime, rdram, ctx, dest, ft, vu0DataAddress(ctx, is));
    setVi(ctx, is, vi(ctx, is) + 1u);
}
void vlqd(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int ft, int is) {
    setVi(ctx, is, vi(ctx, is) - 1u);
    loadQuad(runtime, rdram, ctx, dest, ft, vu0DataAddress(ctx, is));
}
void vsqi(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int fs, int it) {
    storeQuad(runtime, rdram, ctx, dest, fs, vu0DataAddress(ctx, it));
    setVi(ctx, it, vi(ctx, it) + 1u);
}
void vsqd(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int fs, int it) {
    setVi(ctx, it, vi(ctx, it) - 1u);
    storeQuad(runtime, rdram, ctx, dest, fs, vu0DataAddress(ctx, it));
}

void vilwr(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int it, int is) {
    for (int i = 0; i < 4; ++i) {
        if (!destHas(dest, i)) continue;
        setVi(ctx, it, guestRead16(runtime, rdram, ctx, vu0DataAddress(ctx, is) + 4u * static_cast<uint32_t>(i)));
        return;
    }
}
void viswr(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t dest, int it, int is) {
    const uint32_t address = vu0DataAddress(ctx, is), value = vi(ctx, it);
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) guestWrite32(runtime, rdram, ctx, address + 4u * static_cast<uint32_t>(i), value);
}

void cfc2(R5900Context* ctx, int rt, int reg) {
    uint32_t v = 0;
    if (reg < 16) {
        v = vi(ctx, reg);
    } else {
        switch (reg) {
        case kCtrlStatus: v = ctx->vu0Status; break;
        case kCtrlMac: v = ctx->vu0Mac; break;
        case kCtrlClip: v = ctx->vu0Clip & 0xFFFFFFu; break;
        case kCtrlR: v = kROne | rBits(ctx); break;
        case kCtrlI: v = fpuBits(ctx->vu0I); break;
        case kCtrlQ: v = fpuBits(ctx->vu0Q); break;
        case kCtrlTpc: v = ctx->vu0Tpc; break;
        case kCtrlCmsar0: v = ctx->vu0Cmsar0; break;
        case kCtrlFbrst: v = ctx->fbrst; break;
        case kCtrlVpuStat: v = ctx->vpuStat; break;
        case kCtrlCmsar1: v = ctx->vu1Cmsar1; break;
        default: v = 0; break;
        }
    }
    setGpr32(*ctx, rt, v);
}

void ctc2(R5900Context* ctx, int rt, int reg) {
    const uint32_t v = lowWord(ctx, rt);
    if (reg < 16) {
        setVi(ctx, reg, v);
        return;
    }
    switch (reg) {
    case kCtrlStatus: ctx->vu0Status = static_cast<uint16_t>(v); break;
    case kCtrlClip: ctx->vu0Clip = v & 0xFFFFFFu; break;
    case kCtrlR: setR(ctx, v); break;
    case kCtrlI: ctx->vu0I = fpuFromBits(v); break;
    case kCtrlQ: ctx->vu0Q = fpuFromBits(v); break;
    case kCtrlCmsar0: ctx->vu0Cmsar0 = v & 0xFFFFu; break;
    case kCtrlCmsar1: ctx->vu1Cmsar1 = v & 0xFFFFu; break;
    case kCtrlFbrst:
        if (v & 2u) {  // VU0 reset
            ctx->vu0Status = 0;
            ctx->vu0Mac = 0;
            ctx->vu0Clip = 0;
            ctx->vpuStat &= ~0xFFu;
        }
        if (v & 0x200u) ctx->vpuStat &= ~0xFF00u;  // VU1 reset
        ctx->fbrst = v & 0x0C0Cu;
        break;
    default: break;  // MAC, TPC, VPU-STAT and unassigned numbers are read-only
    }
}

void vmove(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    writeMasked(ctx->vf[fd], s, dest);
}

// Rotates one lane toward x: fd.x = fs.y, ..., fd.w = fs.x.
void vmr32(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    writeMasked(ctx->vf[fd], Vec4f{s.y, s.z, s.w, s.x}, dest);
}

}  // namespace vu0
