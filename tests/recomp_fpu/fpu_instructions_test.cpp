// The FPU instruction helpers on a context: the arithmetic forms with their inline tests, DIV.S
// and FCR31 bit 20, MADD.S/MSUB.S with two roundings, conversions, the compare key, and moves.
#include <gtest/gtest.h>

#include <random>

#include "fpu_reference.h"
#include "recomp/fpu_instructions.h"

namespace {

constexpr uint32_t kOne = 0x3F800000;

enum class Form { Add, Sub, Mul, Div, Sqrt };

// Runs one form as generated code would: operands in f1 and f2, result in f3.
uint32_t runForm(R5900Context& ctx, Form form, uint32_t a, uint32_t b) {
    ctx.fpr[1] = a;
    ctx.fpr[2] = b;
    switch (form) {
        case Form::Add: fpu::addS(&ctx, 3, 1, 2); break;
        case Form::Sub: fpu::subS(&ctx, 3, 1, 2); break;
        case Form::Mul: fpu::mulS(&ctx, 3, 1, 2); break;
        case Form::Div: fpu::divS(&ctx, 3, 1, 2); break;
        case Form::Sqrt: fpu::sqrtS(&ctx, 3, 2); break;
    }
    return ctx.fpr[3];
}

TEST(FpuInstructions, ArithmeticForms) {
    struct Case {
        Form form;
        uint32_t a, b, expected;
    } const cases[] = {
        {Form::Add, 0x7F000000, 0x7F000000, 0x7F800000},  // 2^127 + 2^127 = 2^128
        {Form::Mul, 0x71800000, 0x71800000, 0x7FFFFFFF},  // 2^100 * 2^100
        {Form::Mul, 0x1C800000, 0x1C800000, 0x00000000},  // 2^-70 * 2^-70
        {Form::Mul, 0x1C800000, 0x9C800000, 0x80000000},
        {Form::Sub, kOne, kOne, 0x00000000},
        {Form::Add, 0x80000000, 0x80000000, 0x80000000},
        {Form::Add, 0x7F800000, 0xFF000000, 0x7F000000},
        // A denormal operand with an ordinary host result keeps the host result.
        {Form::Mul, 0x00000001, 0x7E800000, 0x34000000},  // 2^-149 * 2^126 = 2^-23
        {Form::Add, 0x80400000, 0x80400000, 0x80800000},  // -2^-127 + -2^-127 = -2^-126
        // ... but a denormal host result goes through the routine.
        {Form::Add, 0x00000001, 0x00000001, 0x00000000},
        {Form::Sub, 0x00800001, 0x00800000, 0x00000000},
        {Form::Mul, 0x7F800000, 0x3F000000, 0x7F000000},
        {Form::Div, kOne, 0x40000000, 0x3F000000},
        {Form::Div, 0x00000000, 0x40000000, 0x00000000},
        {Form::Div, 0x80000000, 0x40000000, 0x80000000},
        {Form::Div, 0x7F800000, 0x40000000, 0x7F000000},
        {Form::Div, 0x407FFFFF, 0x7F800000, 0x00000000},
        {Form::Sqrt, 0, 0xC0800000, 0x40000000},  // the root of the magnitude
        {Form::Sqrt, 0, 0x80000000, 0x00000000},
        {Form::Sqrt, 0, 0x807FFFFF, 0x00000000},
        {Form::Sqrt, 0, 0x7F800000, 0x5F800000},
        {Form::Sqrt, 0, 0x40800000, 0x40000000},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        EXPECT_EQ(runForm(ctx, c.form, c.a, c.b), c.expected)
            << std::hex << "form " << static_cast<int>(c.form) << " 0x" << c.a << ", 0x" << c.b;
    }
}

TEST(FpuInstructions, DivideByZeroBitIsStickyAndOnlyForTrueZeros) {
    struct Case {
        uint32_t fs, ft, quotient;
        bool setsBit;
    } const cases[] = {
        {kOne, 0x00000000, 0x7FFFFFFF, true},
        {0xBF800000, 0x00000000, 0xFFFFFFFF, true},
        {kOne, 0x80000000, 0xFFFFFFFF, true},
        {0x00000000, 0x00000000, 0x7FFFFFFF, true},
        {0x80000000, 0x80000000, 0x7FFFFFFF, true},
        {kOne, 0x00000001, 0x7FFFFFFF, false},   // a denormal divisor saturates without the bit
        {0xBF800000, 0x00400000, 0xFFFFFFFF, false},
        {0x00000000, 0x40000000, 0x00000000, false},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.fcr31 = fcr31::kCondition | 0x3;
        EXPECT_EQ(runForm(ctx, Form::Div, c.fs, c.ft), c.quotient) << std::hex << c.fs << " / " << c.ft;
        EXPECT_EQ(ctx.fcr31, fcr31::kCondition | 0x3 | (c.setsBit ? fcr31::kDivideByZero : 0))
            << std::hex << c.fs << " / " << c.ft;
    }
    // Once set, later divisions and compares leave it; only a write of the whole word clears it.
    R5900Context ctx;
    runForm(ctx, Form::Div, kOne, 0);
    runForm(ctx, Form::Div, kOne, kOne);
    fpu::cEqS(&ctx, 1, 2);
    fpu::cLtS(&ctx, 1, 2);
    EXPECT_EQ(ctx.fcr31 & fcr31::kDivideByZero, fcr31::kDivideByZero);
    fpu::ctc1Fcr31(&ctx, reg::zero);
    EXPECT_EQ(ctx.fcr31, 0u);
}

TEST(FpuInstructions, AccumulatorFormsRoundTwice) {
    R5900Context ctx;
    // ACC = 2^127, fs * ft = 2^127: the sum is the pattern of 2^128; ACC is only read.
    ctx.fpuAcc = fpuFromBits(0x7F000000);
    ctx.fpr[1] = 0x7F000000;
    ctx.fpr[2] = kOne;
    fpu::maddS(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.fpr[3], 0x7F800000u);
    EXPECT_EQ(fpuBits(ctx.fpuAcc), 0x7F000000u);
    // (1 + 2^-23)^2 rounds to 1 + 2^-22 before the accumulator step: a fused step would give 2^-46.
    ctx.fpuAcc = -(1.0f + 0x1p-22f);
    ctx.fpr[1] = fpuBits(1.0f + 0x1p-23f);
    fpu::maddS(&ctx, 3, 1, 1);
    EXPECT_EQ(ctx.fpr[3], 0u);
    // MSUB.S: the accumulator is the minuend; the product's own fallback saturates first.
    ctx.fpuAcc = 1.0f;
    ctx.fpr[1] = 0x71800000;
    fpu::msubS(&ctx, 3, 1, 1);
    EXPECT_EQ(ctx.fpr[3], 0xFFFFFFFFu);
    ctx.fpuAcc = 5.0f;
    ctx.fpr[1] = fpuBits(2.0f);
    fpu::msubS(&ctx, 3, 1, 1);
    EXPECT_EQ(fpuFromBits(ctx.fpr[3]), 1.0f);
    // ADDA.S, SUBA.S and MULA.S write only ACC, through the same tests.
    ctx.fpr[1] = 0x7F000000;
    ctx.fpr[3] = 0x12345678;
    fpu::addaS(&ctx, 1, 1);
    EXPECT_EQ(fpuBits(ctx.fpuAcc), 0x7F800000u);
    fpu::subaS(&ctx, 2, 1);
    EXPECT_EQ(fpuBits(ctx.fpuAcc), 0xFF000000u);
    fpu::mulaS(&ctx, 1, 1);
    EXPECT_EQ(fpuBits(ctx.fpuAcc), 0x7FFFFFFFu);
    EXPECT_EQ(ctx.fpr[3], 0x12345678u);
}

// The inline forms and the routines agree except where a denormal operand yields an ordinary
// host result, which the inline form keeps (only the result is tested).
TEST(FpuInstructions, InlineFormsAgreeWithRoutinesOnRandomOperands) {
    std::mt19937 rng(42);
    auto operand = [&]() -> uint32_t {
        uint32_t x = rng();
        switch (rng() % 4) {
            case 0: return x & 0x807FFFFFu;                 // exponent 0
            case 1: return x | 0x7F800000u;                 // exponent 255
            case 2: return (x & 0x80FFFFFFu) | 0x7E000000u; // exponents 252, 253
            default: return x;
        }
    };
    for (int i = 0; i < 200000; ++i) {
        uint32_t a = operand(), b = operand();
        float x = fpuFromBits(a), y = fpuFromBits(b);
        bool denormalIn = fpu_ref::isDenormal(a) || fpu_ref::isDenormal(b);
        auto check = [&](float inl, float routine, float host, const char* what) {
            if (denormalIn && fpuIsOrdinary(fpuBits(host)))
                ASSERT_EQ(fpuBits(inl), fpuBits(host)) << what << std::hex << " " << a << " " << b;
            else
                ASSERT_EQ(fpuBits(inl), fpuBits(routine)) << what << std::hex << " " << a << " " << b;
        };
        check(fpu::add(x, y), fpuAdd(x, y), x + y, "add");
        check(fpu::sub(x, y), fpuSub(x, y), x - y, "sub");
        check(fpu::mul(x, y), fpuMul(x, y), x * y, "mul");
        ASSERT_EQ(fpuBits(fpuDivFast(x, y)), fpuBits(fpuDiv(x, y))) << std::hex << a << " " << b;
        ASSERT_EQ(fpuBits(fpu::sqrt(x)), fpuBits(fpuSqrt(x))) << std::hex << a;
    }
}

TEST(FpuInstructions, ConversionsAtTheirLimits) {
    const std::pair<uint32_t, uint32_t> cvtW[] = {
        {0x4F000000, 0x7FFFFFFF}, {0xCF000000, 0x80000000}, {0x7F800000, 0x7FFFFFFF},
        {0x7FC00000, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}, {0xFF800000, 0x80000000},
        {0xFFFFFFFF, 0x80000000}, {0xBF000000, 0x00000000}, {0x4EFFFFFF, 0x7FFFFF80},
        {0xC06CCCCD, 0xFFFFFFFD}, {0x00000001, 0x00000000}, {0x80000000, 0x00000000},
        {0x4B800001, 0x01000002},
    };
    for (auto [in, out] : cvtW) {
        R5900Context ctx;
        ctx.fpr[4] = in;
        fpu::cvtWS(&ctx, 5, 4);
        EXPECT_EQ(ctx.fpr[5], out) << std::hex << "CVT.W.S 0x" << in;
    }
    const std::pair<int32_t, float> cvtS[] = {
        {16777217, 16777216.0f}, {-1, -1.0f}, {0, 0.0f}, {INT32_MIN, -2147483648.0f},
        {INT32_MAX, 2147483648.0f}, {16777219, 16777220.0f},
    };
    for (auto [in, out] : cvtS) {
        R5900Context ctx;
        ctx.fpr[4] = static_cast<uint32_t>(in);
        fpu::cvtSW(&ctx, 4, 4);
        EXPECT_EQ(ctx.fpr[4], fpuBits(out)) << "CVT.S.W " << in;
    }
}

TEST(FpuInstructions, CompareKeySetsOnlyTheConditionBit) {
    enum Cond { EQ, LT, LE };
    struct Case {
        Cond cond;
        uint32_t fs, ft;
        bool c;
    } const cases[] = {
        {EQ, 0x00000000, 0x80000000, true},
        {EQ, 0x00000001, 0x00000000, true},    // exponent 0 compares as zero
        {EQ, 0x807FFFFF, 0x00400000, true},
        {LT, 0x80000001, 0x00000000, false},
        {LT, 0x7F800000, 0x7FFFFFFF, true},    // exponent 255 orders by fraction
        {LT, 0xFFFFFFFF, 0xFF800000, true},
        {EQ, 0x7FC00000, 0x7FC00000, true},    // a NaN pattern equals itself
        {LT, 0x7F7FFFFF, 0x7F800000, true},
        {LT, 0xBF800000, 0x3F800000, true},
        {LT, 0x3F800000, 0x3F800000, false},
        {LE, 0x3F800000, 0x3F800000, true},
        {LE, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {LE, 0x40000000, 0x3F800000, false},
        {EQ, 0x3F800000, 0x3F800001, false},
    };
    for (const Case& c : cases)
        for (uint32_t before : {0u, 0xFFFFFFFFu, fcr31::kDivideByZero}) {
            R5900Context ctx;
            ctx.fcr31 = before;
            ctx.fpr[6] = c.fs;
            ctx.fpr[7] = c.ft;
            if (c.cond == EQ) fpu::cEqS(&ctx, 6, 7);
            if (c.cond == LT) fpu::cLtS(&ctx, 6, 7);
            if (c.cond == LE) fpu::cLeS(&ctx, 6, 7);
            EXPECT_EQ(ctx.fcr31, (before & ~fcr31::kCondition) | (c.c ? fcr31::kCondition : 0))
                << std::hex << c.cond << " 0x" << c.fs << " 0x" << c.ft;
            EXPECT_EQ(fpu::condition(&ctx), c.c);
        }
    // Any pattern compares LE with itself.
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        R5900Context ctx;
        ctx.fpr[1] = rng();
        fpu::cLeS(&ctx, 1, 1);
        ASSERT_TRUE(fpu::condition(&ctx)) << std::hex << ctx.fpr[1];
    }
}

TEST(FpuInstructions, MovesPassPatternsUnchanged) {
    R5900Context ctx;
    ctx.gpr[8].d[1] = 0x1111222233334444ull;
    ctx.fpr[0] = 0x80000000;
    fpu::mfc1(&ctx, 8, 0);
    EXPECT_EQ(ctx.gpr[8].d[0], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.gpr[8].d[1], 0x1111222233334444ull);
    ctx.gpr[9].d[0] = 0xAAAAAAAA7F800001ull;
    fpu::mtc1(&ctx, 9, 10);
    EXPECT_EQ(ctx.fpr[10], 0x7F800001u);  // a signalling NaN pattern stays as it is
    fpu::movS(&ctx, 11, 10);
    EXPECT_EQ(ctx.fpr[11], 0x7F800001u);
    ctx.fpr[12] = 0x7F800000;
    fpu::negS(&ctx, 12, 12);
    EXPECT_EQ(ctx.fpr[12], 0xFF800000u);
    ctx.fpr[13] = 0;
    fpu::negS(&ctx, 14, 13);
    EXPECT_EQ(ctx.fpr[14], 0x80000000u);
    ctx.fpr[15] = 0x7FC00001;
    fpu::negS(&ctx, 15, 15);
    EXPECT_EQ(ctx.fpr[15], 0xFFC00001u);
}

TEST(FpuInstructions, MaxAndMinReturnAnOperandPattern) {
    struct Case {
        uint32_t fs, ft, max, min;
    } const cases[] = {
        {0x3F800000, 0x40000000, 0x40000000, 0x3F800000},
        {0xC0000000, 0x3F800000, 0x3F800000, 0xC0000000},
        {0x00000001, 0x00000000, 0x00000001, 0x00000000},  // denormals compare at their value
        {0x7F800000, 0x7F7FFFFF, 0x7F800000, 0x7F7FFFFF},  // an infinity pattern as infinity
        {0xFF800000, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF800000},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.fpr[1] = c.fs;
        ctx.fpr[2] = c.ft;
        fpu::maxS(&ctx, 3, 1, 2);
        fpu::minS(&ctx, 4, 1, 2);
        EXPECT_EQ(ctx.fpr[3], c.max) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ(ctx.fpr[4], c.min) << std::hex << c.fs << " " << c.ft;
    }
    // Unordered and equal compares give one of the two patterns, unchanged.
    R5900Context ctx;
    ctx.fpr[1] = 0x7FC00001;
    ctx.fpr[2] = 0x3F800000;
    fpu::maxS(&ctx, 3, 1, 2);
    EXPECT_TRUE(ctx.fpr[3] == 0x7FC00001u || ctx.fpr[3] == 0x3F800000u);
}

}  // namespace

namespace {

// The remaining FPU forms: ABS.S on any pattern, RSQRT.S under the console's rules, the
// accumulating MADDA.S/MSUBA.S, C.F.S and the control-register moves.
TEST(FpuInstructions, RemainingForms) {
    struct Rsqrt {
        uint32_t fs, ft, fd;
        bool divideByZero;
    };
    const Rsqrt cases[] = {
        {0x3F800000, 0x40800000, 0x3F000000, false},  // 1 / sqrt(4) = 0.5
        {0x40000000, 0xC0800000, 0x3F800000, false},  // the root of the magnitude: 2 / sqrt(|-4|)
        {0xBF800000, 0x00000000, 0xFFFFFFFF, true},   // zero root: the largest magnitude, fs's sign
        {0x3F800000, 0x00000001, 0x7FFFFFFF, true},   // a denormal operand's root is +0
    };
    for (const Rsqrt& c : cases) {
        R5900Context ctx;
        ctx.fpr[1] = c.fs;
        ctx.fpr[2] = c.ft;
        fpu::rsqrtS(&ctx, 3, 1, 2);
        EXPECT_EQ(ctx.fpr[3], c.fd) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ((ctx.fcr31 & fcr31::kDivideByZero) != 0, c.divideByZero) << std::hex << c.ft;
    }

    R5900Context ctx;
    ctx.fpr[1] = 0xFF800001;
    fpu::absS(&ctx, 2, 1);
    EXPECT_EQ(ctx.fpr[2], 0x7F800001u);
    ctx.fpuAcc = 1.0f;
    ctx.fpr[1] = 0x40000000;  // 2
    ctx.fpr[2] = 0x40400000;  // 3
    fpu::maddaS(&ctx, 1, 2);
    EXPECT_EQ(ctx.fpuAcc, 7.0f);
    fpu::msubaS(&ctx, 1, 2);
    EXPECT_EQ(ctx.fpuAcc, 1.0f);
    ctx.fpr[1] = 0x7F7FFFFF;  // the product overflows to the console's largest value
    fpu::maddaS(&ctx, 1, 1);
    EXPECT_EQ(fpuBits(ctx.fpuAcc), 0x7FFFFFFFu);

    ctx.fcr31 = fcr31::kCondition | fcr31::kDivideByZero;
    fpu::cFS(&ctx);
    EXPECT_EQ(ctx.fcr31, fcr31::kDivideByZero);
    fpu::cfc1(&ctx, 8, 31);
    EXPECT_EQ(ctx.gpr[8].d[0], fcr31::kDivideByZero);
    fpu::cfc1(&ctx, 8, 0);
    EXPECT_EQ(ctx.gpr[8].d[0], fpu::kFcr0);
    fpu::cfc1(&ctx, 8, 5);
    EXPECT_EQ(ctx.gpr[8].d[0], 0u);
    ctx.gpr[9].d[0] = 0x12345678;
    fpu::ctc1(&ctx, 9, 30);  // not FCR31: nothing changes
    EXPECT_EQ(ctx.fcr31, fcr31::kDivideByZero);
    fpu::ctc1(&ctx, 9, 31);
    EXPECT_EQ(ctx.fcr31, 0x12345678u);
}

}  // namespace
