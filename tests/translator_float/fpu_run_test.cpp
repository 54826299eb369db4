// Translated FPU (COP1) routines: the console's float rules through the inline forms, the
// accumulator, moves, conversions, compares with BC1T/BC1F/BC1TL, FCR31 and LWC1/SWC1.
#include "tests/translator_float/guest_float.h"

#include <cstring>

#include "runtime/guest_abi.h"

namespace {

using guest_float::bits;
using guest_float::flt;

// Operands and results are written as raw 32-bit words, so a check separates +0 from -0 and one
// NaN pattern from another, which a float comparison cannot do.
constexpr uint32_t kOne = 0x3F800000, kTwo = 0x40000000, kMinusOne = 0xBF800000;
// The number in each name is the power of two: kP127 has exponent field 254, hence 2^127, and kM70
// has field 57, hence 2^-70.
constexpr uint32_t kP127 = 0x7F000000, kP126 = 0x7E800000, kP100 = 0x71800000, kM70 = 0x1C800000;
// A host float reads these as infinity and NaNs. The tests treat exponent 255 as an ordinary
// exponent: kExp255 is 2^128, and kLargest is the saturation value.
constexpr uint32_t kExp255 = 0x7F800000, kLargest = 0x7FFFFFFF, kNegLargest = 0xFFFFFFFF;

class FpuRun : public guest_float::GuestFloat {
protected:
    // f0 := routine(f12, f14) with FCR31 cleared first.
    uint32_t binary(const char* routine, uint32_t fs, uint32_t ft) {
        h.ctx.fpr[12] = fs;
        h.ctx.fpr[14] = ft;
        // Cleared on each call so that a divide-by-zero bit set by an earlier row cannot show up
        // in this one. The accumulator is not reset here.
        h.ctx.fcr31 = 0;
        run(routine);
        return h.ctx.fpr[0];
    }
};

struct ArithCase {
    const char* routine;
    uint32_t fs, ft, result;
    bool divideByZero;
};

TEST_F(FpuRun, ArithmeticFollowsTheConsoleFloatRules) {
    // The sign of a zero divisor counts: 1 / -0 gives kNegLargest. Dividing 1 by 0x00000001
    // (2^-149) also yields kLargest, but by saturation of 2^149, so that row expects the flag
    // clear.
    const ArithCase cases[] = {
        {"fpu_add", bits(1.5f), bits(2.25f), bits(3.75f), false},
        {"fpu_add", kP127, kP127, kExp255, false},           // 2^128 is a finite pattern
        {"fpu_add", kExp255, 0xFF000000, kP127, false},      // 2^128 - 2^127
        {"fpu_add", 0x80000000, 0x80000000, 0x80000000, false},
        {"fpu_sub", kOne, kOne, 0, false},
        {"fpu_sub", bits(5.0f), bits(7.5f), bits(-2.5f), false},
        {"fpu_mul", kP100, kP100, kLargest, false},          // 2^200 saturates
        {"fpu_mul", kM70, kM70, 0, false},                   // below 2^-126: zero
        {"fpu_mul", kM70 | 0x80000000, kM70, 0x80000000, false},
        {"fpu_mul", 0x00000001, kP126, 0x34000000, false},   // an ordinary result stands: 2^-23
        {"fpu_mul", kExp255, bits(0.5f), kP127, false},
        {"fpu_div", bits(6.0f), bits(3.0f), kTwo, false},
        {"fpu_div", kOne, 0, kLargest, true},
        {"fpu_div", kMinusOne, 0, kNegLargest, true},
        {"fpu_div", kOne, 0x80000000, kNegLargest, true},
        {"fpu_div", 0, 0, kLargest, true},
        {"fpu_div", kOne, 0x00000001, kLargest, false},      // a denormal divisor is no zero
        {"fpu_div", 0, kTwo, 0, false},
    };
    for (const ArithCase& c : cases) {
        EXPECT_EQ(binary(c.routine, c.fs, c.ft), c.result) << c.routine << std::hex << " " << c.fs << " " << c.ft;
        EXPECT_EQ((h.ctx.fcr31 & fcr31::kDivideByZero) != 0, c.divideByZero) << c.routine << std::hex << " " << c.ft;
    }
}

TEST_F(FpuRun, SqrtReadsItsOperandFromTheFtField) {
    struct Case {
        uint32_t in, root;
    };
    const Case cases[] = {
        {bits(9.0f), bits(3.0f)}, {bits(-4.0f), kTwo},  // the root of the magnitude
        {0x80000000, 0},          {0x00000001, 0},       // zeros and denormals give +0
        {kExp255, 0x5F800000},                           // 2^64
    };
    for (const Case& c : cases) {
        // The routine's word holds f12 in ft and zero in fs.
        h.ctx.fpr[0] = bits(16.0f);
        // A form that read fs by mistake would take f0, seeded with 16.0, and return 4.0, a root
        // that no row expects.
        h.ctx.fpr[12] = c.in;
        h.ctx.fcr31 = 0;
        run("fpu_sqrt");
        EXPECT_EQ(h.ctx.fpr[0], c.root) << std::hex << c.in;
        // Holds for the -4.0 row too: a negative operand leaves no flag behind.
        EXPECT_EQ(h.ctx.fcr31, 0u);
    }
}

TEST_F(FpuRun, MaddAndMsubRoundTwiceAndOnlyReadTheAccumulator) {
    struct Case {
        uint32_t acc, fs, ft, madd, msub;
    };
    const Case cases[] = {
        {bits(1.0f), bits(2.0f), bits(3.0f), bits(7.0f), bits(-5.0f)},
        {kP127, kP127, kOne, kExp255, 0},
        // (1 + 2^-23) times the float below 2^-24 rounds to 2^-24 exactly, and 1 + 2^-24 ties
        // to 1.0; one fused rounding of the exact sum would give 1 + 2^-23.
        {kOne, 0x3F800001, 0x337FFFFF, kOne, 0x3F7FFFFF},
    };
    for (const Case& c : cases) {
        // One run produces both results from the same accumulator: with acc 1, fs 2 and ft 3, f0
        // gets 1 + 6 = 7 and f1 gets 1 - 6 = -5. If either form wrote its result back, the final
        // accumulator check would fail.
        h.ctx.fpuAcc = flt(c.acc);
        h.ctx.fpr[12] = c.fs;
        h.ctx.fpr[14] = c.ft;
        run("fpu_madd_msub");
        EXPECT_EQ(h.ctx.fpr[0], c.madd) << std::hex << c.acc << " " << c.fs;
        EXPECT_EQ(h.ctx.fpr[1], c.msub) << std::hex << c.acc << " " << c.fs;
        EXPECT_EQ(bits(h.ctx.fpuAcc), c.acc);
    }
}

TEST_F(FpuRun, AccumulatorFormsWriteOnlyTheAccumulator) {
    struct Case {
        const char* routine;
        uint32_t fs, ft, acc;
    };
    for (const Case& c : {Case{"fpu_adda", kP127, kP127, kExp255}, Case{"fpu_suba", kOne, kOne, 0},
                          Case{"fpu_mula", kP100, kP100, kLargest}, Case{"fpu_mula", kTwo, kTwo, bits(4.0f)}}) {
        // A marker value: binary() returns f0 after the run, so getting the marker back proves
        // that the routine left f0 alone.
        h.ctx.fpr[0] = 0x12345678;
        EXPECT_EQ(binary(c.routine, c.fs, c.ft), 0x12345678u) << c.routine;
        EXPECT_EQ(bits(h.ctx.fpuAcc), c.acc) << c.routine;
    }
}

TEST_F(FpuRun, MovesPassEveryPatternAndNegOnlyFlipsTheSign) {
    struct Case {
        uint32_t fs, ft, neg, max, min;
    };
    const Case cases[] = {
        {kExp255, kOne, 0xFF800000, kExp255, kOne},
        {0, kMinusOne, 0x80000000, 0, kMinusOne},
        {0x7FC00001, kOne, 0xFFC00001, kOne, kOne},  // unordered: ft
        {bits(1.0f), bits(2.0f), bits(-1.0f), bits(2.0f), bits(1.0f)},
    };
    for (const Case& c : cases) {
        // Both operands are loaded again for every row because the routine negates f12 in place,
        // and the last check of the loop relies on that.
        h.ctx.fpr[12] = c.fs;
        h.ctx.fpr[14] = c.ft;
        run("fpu_moves");
        EXPECT_EQ(h.ctx.fpr[0], c.fs);
        // Only bit 31 may change, even for a NaN pattern: 0x7FC00001 becomes 0xFFC00001.
        EXPECT_EQ(h.ctx.fpr[1], c.neg);
        EXPECT_EQ(h.ctx.fpr[2], c.max) << std::hex << c.fs;
        EXPECT_EQ(h.ctx.fpr[3], c.min) << std::hex << c.fs;
        EXPECT_EQ(h.ctx.fpr[12], c.neg);  // NEG.S in place
    }
}

TEST_F(FpuRun, ConversionsSaturateTruncateAndRound) {
    struct Case {
        uint32_t in, out;
    };
    // Out-of-range inputs clamp by sign, NaN patterns included. In range, the fraction is dropped
    // toward zero: -3.7 gives -3, which is 0xFFFFFFFD, and 0x4EFFFFFF is 2^31 - 128, which fits
    // exactly.
    const Case toWord[] = {
        {0x4F000000, 0x7FFFFFFF}, {0xCF000000, 0x80000000}, {kExp255, 0x7FFFFFFF}, {0x7FC00000, 0x7FFFFFFF},
        {kLargest, 0x7FFFFFFF},   {0xFF800000, 0x80000000}, {bits(-0.5f), 0},      {bits(-3.7f), 0xFFFFFFFD},
        {0x4EFFFFFF, 0x7FFFFF80}, {0x00000001, 0},
    };
    for (const Case& c : toWord) {
        h.ctx.fpr[12] = c.in;
        run("fpu_convert");
        EXPECT_EQ(h.ctx.fpr[0], c.out) << std::hex << c.in;
    }
    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
    const Case toFloat[] = {{16777217, bits(16777216.0f)}, {0xFFFFFFFF, kMinusOne}, {0, 0}};
    for (const Case& c : toFloat) {
        // f13 holds an integer's bits here, not a float. The same routine converts f12 into f0 and
        // f13 into f1, so each loop sets and checks just its own pair.
        h.ctx.fpr[13] = c.in;
        run("fpu_convert");
        EXPECT_EQ(h.ctx.fpr[1], c.out) << std::hex << c.in;
    }
}

TEST_F(FpuRun, ComparesSetOnlyTheConditionThatTheBranchesRead) {
    struct Case {
        const char* routine;
        uint32_t fs, ft;
        bool c;
    };
    const Case cases[] = {
        {"fpu_c_eq", 0, 0x80000000, true},          // +0 = -0
        {"fpu_c_eq", 0x00000001, 0, true},          // a denormal is a zero
        {"fpu_c_eq", kOne, kTwo, false},
        {"fpu_c_lt", 0x80000001, 0, false},         // a negative denormal is not below +0
        {"fpu_c_lt", kExp255, kLargest, true},      // exponent 255 orders by its fraction
        {"fpu_c_lt", kNegLargest, 0xFF800000, true},
        {"fpu_c_lt", kOne, kTwo, true},
        {"fpu_c_le", 0x7FC00000, 0x7FC00000, true},  // a NaN pattern equals itself
        {"fpu_c_le", kTwo, kOne, false},
        {"fpu_c_le", kMinusOne, kMinusOne, true},
    };
    for (const Case& c : cases) {
        h.ctx.fpr[12] = c.fs;
        h.ctx.fpr[14] = c.ft;
        // The other bits, bit 20 among them, stay; C starts out the opposite of the result.
        const uint32_t others = fcr31::kDivideByZero | 0x3u;
        // Starting from the opposite value makes a compare that never writes C fail in every row,
        // whichever result is expected.
        h.ctx.fcr31 = others | (c.c ? 0u : fcr31::kCondition);
        run(c.routine);
        EXPECT_EQ(h.ctx.fcr31, others | (c.c ? fcr31::kCondition : 0u)) << c.routine << std::hex << " " << c.fs;
        EXPECT_EQ(gpr(reg::v0), c.c ? 1u : 0u) << "BC1T " << c.routine;
        EXPECT_EQ(gpr(reg::v1), c.c ? 0u : 1u) << "BC1F " << c.routine;
        // A likely branch runs its delay slot only when taken, so a2 must follow the condition,
        // unlike the slot of a plain branch.
        EXPECT_EQ(gpr(reg::a2), c.c ? 1u : 0u) << "BC1TL slot " << c.routine;
    }
}

TEST_F(FpuRun, GeneralRegisterMovesCopyBitsAndCtc1WritesTheWholeWord) {
    // The two values drive the BC1F both ways, so its taken and untaken paths are each run once.
    for (const uint32_t fcr : {fcr31::kCondition, 0u}) {
        setGpr(reg::a0, 0xFFFFFFFFBF800000ull, 0x5555);
        setGpr(reg::a1, fcr);
        setGpr(reg::v0, 0, 0xABCD);
        h.ctx.fpr[12] = 0x80000000;
        // All ones beforehand, so any bit that CTC1 failed to write would remain set and break the
        // exact comparison below.
        h.ctx.fcr31 = 0xFFFFFFFF;
        run("fpu_gpr_moves");
        EXPECT_EQ(h.ctx.fpr[0], kMinusOne);
        EXPECT_EQ(gpr(reg::v0), 0xFFFFFFFF80000000ull);  // MFC1 sign-extends
        EXPECT_EQ(h.ctx.gpr[reg::v0].d[1], 0xABCDu);     // and keeps the high half
        EXPECT_EQ(h.ctx.fcr31, fcr);
        EXPECT_EQ(gpr(reg::v1), fcr != 0 ? 0u : 1u);     // BC1F read the new C
        EXPECT_EQ(gpr(reg::a3), 0xFFFFFFFFBF800000ull);  // the slot ran on both paths
    }
}

TEST_F(FpuRun, DivideByZeroBitIsStickyUntilFcr31IsWritten) {
    h.ctx.fpr[12] = kOne;
    h.ctx.fpr[14] = 0;
    // C starts set so that the compare in the routine has something to clear. The 0 / 1 division
    // that also runs must not drop the bit raised by 1 / 0.
    h.ctx.fcr31 = fcr31::kCondition;
    run("fpu_divide_flag");
    EXPECT_EQ(h.ctx.fpr[0], kLargest);
    EXPECT_EQ(h.ctx.fpr[1], 0u);                             // 0 / 1
    EXPECT_EQ(h.ctx.fcr31, fcr31::kDivideByZero);           // C cleared by 1 < 0, bit 20 kept
    run("fpu_clear_fcr31");
    EXPECT_EQ(h.ctx.fcr31, 0u);
}

TEST_F(FpuRun, Lwc1AndSwc1MoveBitsThroughRamAndTheSlowPath) {
    const uint32_t nan = 0x7FC00001;
    std::memcpy(h.ram.data() + 0x200000, &nan, 4);
    setGpr(reg::a0, 0x200000);
    setGpr(reg::a1, 0x200100);
    h.ctx.fpr[12] = 0xFF800000;
    run("fpu_memory");
    EXPECT_EQ(h.ctx.fpr[0], nan);
    uint32_t stored = 0;
    // The store goes to a1 + 4, hence 0x200104 here and offset 0x84 in the scratchpad.
    std::memcpy(&stored, h.ram.data() + 0x200104, 4);
    EXPECT_EQ(stored, 0xFF800000u);

    // The scratchpad goes through the slow paths; an unaligned word there raises AdEL with the
    // LWC1's own address in EPC.
    std::memcpy(h.scratchpad.data() + 0x40, &nan, 4);
    setGpr(reg::a0, tr_harness::kScratchpad + 0x40);
    setGpr(reg::a1, tr_harness::kScratchpad + 0x80);
    run("fpu_memory");
    EXPECT_EQ(h.ctx.fpr[0], nan);
    std::memcpy(&stored, h.scratchpad.data() + 0x84, 4);
    EXPECT_EQ(stored, 0xFF800000u);
    EXPECT_TRUE(h.exceptionCodes.empty());

    // Only the load address is misaligned; a1 keeps its aligned value, so exactly one exception is
    // expected.
    setGpr(reg::a0, tr_harness::kScratchpad + 0x42);
    run("fpu_memory");  // the routine goes on after the exception is recorded
    ASSERT_EQ(h.exceptionCodes.size(), 1u);
    EXPECT_EQ(h.exceptionCodes[0], exc_code::kAddressLoad);
    // The LWC1 is the routine's first instruction, so its address equals the symbol's.
    EXPECT_EQ(h.ctx.cop0Epc, h.symbol("fpu_memory"));
}

TEST_F(FpuRun, AccumulatingLoopSumsWithTheConsoleRules) {
    struct Case {
        std::vector<float> values;
        uint32_t sum;
    };
    // In the second row the partial sum reaches 2^128. Host arithmetic would stick at infinity
    // there, while the console rules come back down to 2^127.
    const Case cases[] = {
        {{1.5f, 2.25f, 4.0f}, bits(7.75f)},
        {{flt(kP127), flt(kP127), flt(0xFF000000)}, kP127},  // through 2^128 and back
        {{}, 0},
    };
    for (const Case& c : cases) {
        // An empty vector may return a null data pointer, which memcpy must not receive even for
        // zero bytes. The routine still runs, with a count of 0, and must return 0.
        if (!c.values.empty()) std::memcpy(h.ram.data() + 0x300000, c.values.data(), c.values.size() * 4);
        setGpr(reg::a0, 0x300000);
        setGpr(reg::a1, c.values.size());
        h.ctx.fpr[1] = 0;
        run("fpu_sum");
        // The sum comes back as float bits in v0; the cast keeps the low word, so the upper bits
        // of the register do not matter.
        EXPECT_EQ(static_cast<uint32_t>(gpr(reg::v0)), c.sum) << c.values.size();
    }
}

}  // namespace
