// An independent model of the console's single-precision results for the tests: the exact value
// in long double (64-bit significand, enough for + - * / sqrt of 24-bit operands to round once
// correctly to 24 bits) and a console rounding written with frexp, not the routines' double
// steps. Where no operand is special, the host's IEEE rounding of that value is the reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "recomp/fpu_exact.h"

namespace fpu_ref {

inline bool isDenormal(uint32_t x) { return (x & 0x7F800000u) == 0 && (x & 0x007FFFFFu) != 0; }
inline bool hasExp(uint32_t x, uint32_t field) { return ((x >> 23) & 0xFFu) == field; }

// The console's reading of a pattern.
inline long double value(uint32_t x) {
    uint32_t e = (x >> 23) & 0xFF, f = x & 0x7FFFFF;
    long double v = e == 0 ? 0.0L : std::ldexp(1.0L + f / 8388608.0L, static_cast<int>(e) - 127);
    return (x & 0x80000000u) ? -v : v;
}

// r rounded to 24 significant bits with the exponent field allowed up to 255; saturates beyond.
inline uint32_t round24(long double r) {
    uint32_t s = std::signbit(r) ? 0x80000000u : 0u;
    if (r == 0.0L) return s;
    int e = 0;
    long double m = std::frexp(std::fabs(r), &e);           // [0.5, 1)
    long double q = std::nearbyint(std::ldexp(m, 24));       // [2^23, 2^24], ties to even
    if (q == 16777216.0L) {
        q = 8388608.0L;
        ++e;
    }
    int field = e + 126;
    if (field > 255) return s | 0x7FFFFFFFu;
    if (field < 1) return s;  // callers flush before this
    return s | static_cast<uint32_t>(field) << 23 | (static_cast<uint32_t>(q) - 0x800000u);
}

// The result step: saturate from 2^129, flush below 2^-126 before rounding.
inline uint32_t narrow(long double r) {
    uint32_t s = std::signbit(r) ? 0x80000000u : 0u;
    long double m = std::fabs(r);
    if (m >= 0x1p129L) return s | 0x7FFFFFFFu;
    if (m < 0x1p-126L) return s;
    return round24(r);
}

// With no special operand the host's own IEEE result stands whenever it is a normal number or
// a zero (so a value just below 2^-126 that IEEE rounds up to 2^-126 is kept there); only a
// host denormal, infinity or NaN goes through the result step.
inline uint32_t finish(uint32_t a, uint32_t b, long double r) {
    if (!fpuIsSpecial(a) && !fpuIsSpecial(b)) {
        uint32_t h = fpuBits(static_cast<float>(r));
        if (!fpuIsSpecial(h)) return h;
    }
    return narrow(r);
}

enum class Op { Add, Sub, Mul, Div };

inline uint32_t expected(Op op, uint32_t a, uint32_t b) {
    long double x = value(a), y = value(b);
    switch (op) {
        case Op::Add: return finish(a, b, x + y);
        case Op::Sub: return finish(a, b, x - y);
        case Op::Mul: return finish(a, b, x * y);
        case Op::Div:
            if ((b & 0x7F800000u) == 0) return ((a ^ b) & 0x80000000u) | 0x7FFFFFFFu;
            return finish(a, b, x / y);
    }
    return 0;
}

inline uint32_t expectedSqrt(uint32_t a) {
    if ((a & 0x7F800000u) == 0) return 0;
    return narrow(std::sqrt(std::fabs(value(a))));
}

// The sweep's operands: exponent fields {0, 1, 254, 255} x signs x fraction edges, and a few
// ordinary values.
inline std::vector<uint32_t> sweepPatterns() {
    std::vector<uint32_t> v;
    for (uint32_t e : {0u, 1u, 254u, 255u})
        for (uint32_t s : {0u, 0x80000000u})
            for (uint32_t f : {0u, 1u, 0x400000u, 0x7FFFFFu}) v.push_back(s | e << 23 | f);
    for (uint32_t x : {0x3F800000u, 0xBF800000u, 0x3F000000u, 0x40000000u, 0x73800000u, 0x0C800000u,
                       0x7F000000u, 0xFF000000u, 0x00FFFFFFu, 0x33800000u})
        v.push_back(x);
    return v;
}

}  // namespace fpu_ref
