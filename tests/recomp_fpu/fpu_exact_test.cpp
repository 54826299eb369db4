// The five exact routines and fpuDivFast, bit for bit: the listed patterns, then a sweep over
// exponent classes and random edge operands against the independent model in fpu_reference.h.
#include <gtest/gtest.h>

#include <random>

#include "fpu_reference.h"
#include "recomp/fpu_exact.h"

namespace {

using fpu_ref::Op;

uint32_t run(Op op, uint32_t a, uint32_t b) {
    float x = fpuFromBits(a), y = fpuFromBits(b);
    switch (op) {
        case Op::Add: return fpuBits(fpuAdd(x, y));
        case Op::Sub: return fpuBits(fpuSub(x, y));
        case Op::Mul: return fpuBits(fpuMul(x, y));
        case Op::Div: return fpuBits(fpuDiv(x, y));
    }
    return 0;
}

const char* name(Op op) {
    switch (op) {
        case Op::Add: return "fpuAdd";
        case Op::Sub: return "fpuSub";
        case Op::Mul: return "fpuMul";
        case Op::Div: return "fpuDiv";
    }
    return "?";
}

struct Case {
    Op op;
    uint32_t a, b, expected;
};

constexpr uint32_t kOne = 0x3F800000, kHalf = 0x3F000000, kTwo = 0x40000000;

TEST(FpuExact, ConsolePatterns) {
    const Case cases[] = {
        // Result step 4: exactly (2 - 2^-23) * 2^128.
        {Op::Add, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF},
        // 2^128 + 2^128 = 2^129 saturates (step 1).
        {Op::Add, 0x7F800000, 0x7F800000, 0x7FFFFFFF},
        // Exactly 2^128 (step 4), and 2^128 - 2^103 rounding up to it (step 3, ties to even).
        {Op::Add, 0x7F7FFFFF, 0x73800000, 0x7F800000},
        {Op::Add, 0x7F7FFFFF, 0x73000000, 0x7F800000},
        // Exponent-255 values cancel to +0.
        {Op::Add, 0x7F800000, 0xFF800000, 0x00000000},
        {Op::Add, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000000},
        // The host NaN pattern is 1.5 * 2^128; adding 1 leaves it.
        {Op::Add, 0x7FC00000, kOne, 0x7FC00000},
        // Denormals read as zeros of their sign.
        {Op::Add, 0x00000001, 0x80000001, 0x00000000},
        {Op::Add, 0x80000001, 0x80000001, 0x80000000},
        // 2^127 + 2^127 is the pattern of 2^128, and 2^128 - 2^127 is back in range.
        {Op::Add, 0x7F000000, 0x7F000000, 0x7F800000},
        {Op::Add, 0x7F800000, 0xFF000000, 0x7F000000},
        // Exact zeros keep the host's IEEE sign.
        {Op::Sub, kOne, kOne, 0x00000000},
        {Op::Add, 0x80000000, 0x80000000, 0x80000000},
        {Op::Sub, 0x7F800000, 0x7F000000, 0x7F000000},
        {Op::Sub, 0xFF800000, 0x7F800000, 0xFFFFFFFF},
        // Products.
        {Op::Mul, 0x5F800000, 0x5F800000, 0x7F800000},  // 2^64 * 2^64 = 2^128
        {Op::Mul, 0x5F800000, 0x60000000, 0x7FFFFFFF},  // 2^64 * 2^65 = 2^129
        {Op::Mul, 0x71800000, 0x71800000, 0x7FFFFFFF},  // 2^100 * 2^100
        {Op::Mul, 0x7F800000, kHalf, 0x7F000000},
        {Op::Mul, 0x7F800000, 0x00000000, 0x00000000},
        {Op::Mul, 0x1F800000, 0x1F800000, 0x00000000},  // 2^-64 * 2^-64 = 2^-128 flushes
        {Op::Mul, 0x9F800000, 0x1F800000, 0x80000000},
        {Op::Mul, 0x1C800000, 0x9C800000, 0x80000000},  // 2^-70 * -2^-70
        // The smallest denormal is a zero to the routine (generated code may keep the host's
        // ordinary product instead; see the instruction tests).
        {Op::Mul, 0x00000001, 0x7E800000, 0x00000000},
        // Division: any divisor with exponent 0 gives the signed largest magnitude.
        {Op::Div, kOne, 0x00000000, 0x7FFFFFFF},
        {Op::Div, 0xBF800000, 0x00000000, 0xFFFFFFFF},
        {Op::Div, kOne, 0x80000000, 0xFFFFFFFF},
        {Op::Div, 0x00000000, 0x00000000, 0x7FFFFFFF},
        {Op::Div, 0x80000000, 0x00000000, 0xFFFFFFFF},
        {Op::Div, kOne, 0x00000001, 0x7FFFFFFF},
        {Op::Div, 0x7F800000, 0x80400000, 0xFFFFFFFF},
        {Op::Div, 0x00000000, kOne, 0x00000000},
        {Op::Div, 0x80000000, kOne, 0x80000000},
        {Op::Div, 0x00000001, kOne, 0x00000000},
        {Op::Div, 0x80000001, kOne, 0x80000000},
        {Op::Div, kOne, 0x7F800000, 0x00000000},        // 2^-128
        // 2^-126 - 2^-150 lies below 2^-126 before rounding.
        {Op::Div, 0x407FFFFF, 0x7F800000, 0x00000000},
        {Op::Div, 0x7F800000, kTwo, 0x7F000000},
        {Op::Div, 0x7F800000, kHalf, 0x7FFFFFFF},
        {Op::Div, 0x7F7FFFFF, kHalf, 0x7FFFFFFF},
        {Op::Div, 0x7F000000, kHalf, 0x7F800000},
        {Op::Div, 0x7FFFFFFF, 0x7FFFFFFF, kOne},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.op, c.a, c.b), c.expected)
            << std::hex << name(c.op) << "(0x" << c.a << ", 0x" << c.b << ")";
}

TEST(FpuExact, SquareRootPatterns) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00000000, 0x00000000}, {0x80000000, 0x00000000}, {0x00000001, 0x00000000},
        {0x807FFFFF, 0x00000000}, {0xC0800000, 0x40000000}, {0x40800000, 0x40000000},
        {0x7F800000, 0x5F800000}, {0xFF800000, 0x5F800000}, {0x7FFFFFFF, 0x5FB504F3},
        {0x00800000, 0x20000000},
    };
    for (auto [a, expected] : cases)
        EXPECT_EQ(fpuBits(fpuSqrt(fpuFromBits(a))), expected) << std::hex << "fpuSqrt(0x" << a << ")";
}

TEST(FpuExact, ExponentClassSweepMatchesModel) {
    const auto patterns = fpu_ref::sweepPatterns();
    for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div})
        for (uint32_t a : patterns)
            for (uint32_t b : patterns)
                ASSERT_EQ(run(op, a, b), fpu_ref::expected(op, a, b))
                    << std::hex << name(op) << "(0x" << a << ", 0x" << b << ")";
    for (uint32_t a : patterns)
        ASSERT_EQ(fpuBits(fpuSqrt(fpuFromBits(a))), fpu_ref::expectedSqrt(a)) << std::hex << a;
}

// Operands drawn near the edges: exponents 0-2, 125-129, 252-255 and the values whose sums,
// products and quotients land near 2^-126, 2^128 and 2^129.
uint32_t edgeOperand(std::mt19937& rng) {
    static const uint32_t exps[] = {0, 1, 2, 3, 20, 40, 62, 63, 64, 65, 100, 125, 126, 127,
                                    128, 129, 150, 190, 191, 192, 252, 253, 254, 255};
    uint32_t e = exps[rng() % std::size(exps)];
    uint32_t f;
    switch (rng() % 4) {
        case 0: f = 0; break;
        case 1: f = 0x7FFFFF - (rng() % 4); break;
        case 2: f = rng() % 4; break;
        default: f = rng() & 0x7FFFFF; break;
    }
    return (rng() & 0x80000000u) | e << 23 | f;
}

TEST(FpuExact, RandomEdgeOperandsMatchModel) {
    std::mt19937 rng(20261221);
    for (int i = 0; i < 400000; ++i) {
        uint32_t a = edgeOperand(rng), b = edgeOperand(rng);
        Op op = static_cast<Op>(i % 4);
        ASSERT_EQ(run(op, a, b), fpu_ref::expected(op, a, b))
            << std::hex << name(op) << "(0x" << a << ", 0x" << b << ")";
        if (i % 4 == 0) {
            ASSERT_EQ(fpuBits(fpuSqrt(fpuFromBits(a))), fpu_ref::expectedSqrt(a)) << std::hex << a;
        }
    }
}

// The routines keep the host result at the 2^-126 boundary when nothing is special: a product
// of 24-bit significands just below 2^-126 that IEEE rounds to 2^-126 stands, while on the exact
// path (the 0x407FFFFF / 0x7F800000 case above) such a value is flushed before rounding.
TEST(FpuExact, HostRoundingToSmallestNormalStandsWithoutSpecials) {
    // (1 + 2^-23) * 2^-63 times (2 - 2^-22) * 2^-64 = 2^-126 * (1 - 2^-46).
    EXPECT_EQ(fpuBits(fpuMul(fpuFromBits(0x20000001), fpuFromBits(0x1FFFFFFE))), 0x00800000u);
}

TEST(FpuExact, DivFastEqualsDivAndSetsNothing) {
    const auto patterns = fpu_ref::sweepPatterns();
    for (uint32_t a : patterns)
        for (uint32_t b : patterns)
            ASSERT_EQ(fpuBits(fpuDivFast(fpuFromBits(a), fpuFromBits(b))),
                      fpuBits(fpuDiv(fpuFromBits(a), fpuFromBits(b))))
                << std::hex << a << " / " << b;
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        uint32_t a = rng(), b = i % 2 ? rng() : edgeOperand(rng);
        ASSERT_EQ(fpuBits(fpuDivFast(fpuFromBits(a), fpuFromBits(b))),
                  fpuBits(fpuDiv(fpuFromBits(a), fpuFromBits(b))))
            << std::hex << a << " / " << b;
    }
}

TEST(FpuExact, BitTestsSelectExactlyTheirExponentFields) {
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t low : {0u, 1u, 0x7FFFFFu})
            for (uint32_t s : {0u, 0x80000000u}) {
                uint32_t x = s | e << 23 | low;
                bool edge = e == 0 || e == 255;
                EXPECT_EQ(fpuIsOrdinary(x), !edge) << std::hex << x;
                EXPECT_EQ(fpuAnySpecial(x, fpuBits(1.0f)), edge) << std::hex << x;
                EXPECT_EQ(fpuAnySpecial(fpuBits(1.0f), fpuBits(2.0f), x), edge) << std::hex << x;
                EXPECT_EQ(fpuIsSpecial(x), edge && (x & 0x7FFFFFFFu) != 0) << std::hex << x;
            }
}

TEST(FpuExact, TruncationHelperFixesOutOfRange) {
    EXPECT_EQ(truncFloatToInt32(-3.7f, 99), -3);
    EXPECT_EQ(truncFloatToInt32(2147483520.0f, 99), 2147483520);
    EXPECT_EQ(truncFloatToInt32(-2147483648.0f, 99), INT32_MIN);
    EXPECT_EQ(truncFloatToInt32(2147483648.0f, 99), 99);
    EXPECT_EQ(truncFloatToInt32(-2147483904.0f, 99), 99);
    EXPECT_EQ(truncFloatToInt32(fpuFromBits(0x7FC00000), 99), 99);
    EXPECT_EQ(truncFloatToInt32(fpuFromBits(0xFF800000), 99), 99);
    EXPECT_EQ(truncFloatToInt32(fpuFromBits(0x00000001), 99), 0);
}

}  // namespace
