// The maths library's single-precision routines on the guest FPU registers (arguments from f12,
// the result in f0), the integer abs and the compiler's 64-bit division.
#include <cmath>
#include <cstring>

#include "recomp/fpu_exact.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {

namespace {

float fpr(const R5900Context* ctx, int r) {
    float v;
    std::memcpy(&v, &ctx->fpr[r], 4);
    return v;
}

void setF0(R5900Context* ctx, float v) { std::memcpy(&ctx->fpr[0], &v, 4); }

float bitsToFloat(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// One-argument routines: f0 = fn(f12).
template <float (*Fn)(float)>
void unary(R5900Context* ctx) {
    setF0(ctx, Fn(fpr(ctx, 12)));
}

float hostSqrt(float x) { return std::sqrt(x); }
float hostSin(float x) { return std::sin(x); }
float hostCos(float x) { return std::cos(x); }
float hostTan(float x) { return std::tan(x); }
float hostExp(float x) { return std::exp(x); }
float hostLog(float x) { return std::log(x); }
float hostLog10(float x) { return std::log10(x); }
float hostCeil(float x) { return std::ceil(x); }
float hostFloor(float x) { return std::floor(x); }

}  // namespace

void sqrt(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostSqrt>(ctx); }
void sin(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostSin>(ctx); }
void cos(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostCos>(ctx); }
void tan(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostTan>(ctx); }
void exp(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostExp>(ctx); }
void log(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostLog>(ctx); }
void log10(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostLog10>(ctx); }
void ceil(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostCeil>(ctx); }
void floor(uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<hostFloor>(ctx); }

// The sign bit cleared as a bit operation: NaNs keep their payload.
void fabs(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->fpr[0] = ctx->fpr[12] & 0x7FFFFFFFu; }

// The library's atan takes its argument from a0's bit pattern when f12 is a zero, and also
// answers the result's bits in v0.
void atan(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    float x = fpr(ctx, 12);
    if (x == 0.0f) x = bitsToFloat(argU32(ctx, reg::a0));
    const float r = std::atan(x);
    setF0(ctx, r);
    setReturnS32(ctx, static_cast<int32_t>(floatBits(r)));
}

void atan2(uint8_t*, R5900Context* ctx, PS2Runtime*) { setF0(ctx, std::atan2(fpr(ctx, 12), fpr(ctx, 14))); }
void pow(uint8_t*, R5900Context* ctx, PS2Runtime*) { setF0(ctx, std::pow(fpr(ctx, 12), fpr(ctx, 14))); }

void abs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t v = argS32(ctx, reg::a0);
    if (v == INT32_MIN) setReturnU32(ctx, 0x7FFFFFFFu);
    else setReturnU32(ctx, static_cast<uint32_t>(v < 0 ? -v : v));
}

void __kernel_sinf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float y = argU32(ctx, reg::a0) != 0 ? fpr(ctx, 13) : 0.0f;
    setF0(ctx, std::sin(fpr(ctx, 12) + y));
}

void __kernel_cosf(uint8_t*, R5900Context* ctx, PS2Runtime*) { setF0(ctx, std::cos(fpr(ctx, 12) + fpr(ctx, 13))); }

// Argument reduction by pi/2 in one step, as the game's library does it: no multi-word reduction
// for large arguments and no second correction term (y1 is always 0).
void __ieee754_rem_pio2f(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float x = fpr(ctx, 12);
    const float p = x * bitsToFloat(0x3F22F983u);  // 2/pi
    // Out of the 32-bit range (or NaN) the count is INT_MIN, never an undefined conversion.
    const int32_t n = truncFloatToInt32(std::nearbyint(p), INT32_MIN);
    const float y0 = x + static_cast<float>(n) * bitsToFloat(0xBFC90FDBu);  // -pi/2
    const uint32_t address = argU32(ctx, reg::a0);
    if (rdram != nullptr) {
        if (const GuestPointer first = guestPointer(rdram, address); first && first.window >= 4)
            std::memcpy(first.host, &y0, 4);
        if (const GuestPointer second = guestPointer(rdram, address + 4); second && second.window >= 4)
            std::memset(second.host, 0, 4);
    }
    setReturnS32(ctx, n);
}

void __divdi3(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int64_t a = ctx->gpr[reg::a0].sd[0];
    const int64_t b = ctx->gpr[reg::a1].sd[0];
    int64_t q;
    if (b == 0) q = 0;
    else if (a == INT64_MIN && b == -1) q = INT64_MIN;
    else q = a / b;
    setReturnU64(ctx, static_cast<uint64_t>(q));
    ctx->gpr[reg::v1].d[0] = b == 0 ? 0 : static_cast<uint64_t>(q) >> 32;
    ctx->gpr[reg::v1].d[1] = 0;
}

}  // namespace ps2_stubs
