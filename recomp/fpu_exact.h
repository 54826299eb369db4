// Exact single-precision arithmetic under the console's float rules, shared by generated code.
//
// The console has no infinities and no NaNs: exponent field 255 is an ordinary exponent
// (0x7F800000 is 2^128, 0x7FFFFFFF the largest magnitude), exponent field 0 reads as a zero of
// its sign, results of 2^129 or more saturate to the largest magnitude and results below 2^-126
// become a zero of their sign. Generated code does the host's own single operation and calls
// these routines only when a cheap bit test finds exponent 0 or 255. All are pure.
#pragma once

#include <bit>
#include <cstdint>

// A single-precision value as its 32-bit pattern and back; every pattern passes unchanged.
inline uint32_t fpuBits(float v) { return std::bit_cast<uint32_t>(v); }
inline float fpuFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// True when the exponent field of h is 1 to 254: the host result stands as it is.
inline bool fpuIsOrdinary(uint32_t h) { return (h << 1) - 0x01000000u < 0xFE000000u; }

// The key of the any-special test: at most 0x01FFFFFF exactly when x has exponent field 0 or 255
// (zeros included). The smallest key over a set of patterns decides for the whole set.
inline uint32_t fpuSpecialKey(uint32_t x) { return (x << 1) + 0x01000000u; }
inline bool fpuAnySpecial(uint32_t a, uint32_t b) {
    uint32_t ka = fpuSpecialKey(a), kb = fpuSpecialKey(b);
    return (ka < kb ? ka : kb) <= 0x01FFFFFFu;
}
inline bool fpuAnySpecial(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t ka = fpuSpecialKey(a), kb = fpuSpecialKey(b), kc = fpuSpecialKey(c);
    uint32_t k = ka < kb ? ka : kb;
    return (k < kc ? k : kc) <= 0x01FFFFFFu;
}

// A host denormal, infinity or NaN: nonzero magnitude with exponent field 0 or 255.
inline bool fpuIsSpecial(uint32_t x) {
    uint32_t m = x & 0x7FFFFFFFu;
    return m != 0 && m + 0x80800000u < 0x81000000u;
}

float fpuAdd(float a, float b);   // a + b
float fpuSub(float a, float b);   // a - b
float fpuMul(float a, float b);   // a * b
float fpuDiv(float a, float b);   // a / b; a divisor with exponent 0 gives the signed largest magnitude
float fpuSqrt(float a);           // square root of |a|; exponent 0 gives +0

// DIV.S without its divide-by-zero bit: the host quotient, or fpuDiv when an operand or the
// quotient has exponent field 0 or 255.
inline float fpuDivFast(float a, float b) {
    float q = a / b;
    if (fpuAnySpecial(fpuBits(a), fpuBits(b), fpuBits(q))) [[unlikely]]
        return fpuDiv(a, b);
    return q;
}

// Truncation toward zero to a signed 32-bit integer, the one conversion of ours whose result is
// fixed for NaN and out-of-range inputs: those (|v| >= 2^31 except -2^31, NaN) give outOfRange.
inline int32_t truncFloatToInt32(float v, int32_t outOfRange) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return outOfRange;
}
