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

void vftoi0(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[fd], i, floatToFixed(s[i]));
}

void vftoi4(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) setLaneBits(ctx->vf[fd], i, floatToFixed(s[i] * 16.0f));
}

void vitof0(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) ctx->vf[fd][i] = fixedToFloat(laneBits(s, i));
}

void vitof4(R5900Context* ctx, uint32_t dest, int fd, int fs) {
    const Vec4f s = ctx->vf[fs];
    for (int i = 0; i < 4; ++i)
        if (destHas(dest, i)) ctx->vf[fd][i] = fixedToFloat(laneBits(s, i)) * 0.0625f;
}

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
