// Translated VU0 macro-mode routines: the four-lane arithmetic with masks, broadcasts, Q and the
// accumulator, the exact fallback, the MAC and clip words, the Q producers, conversions, clamps,
// lane moves, the moves to and from general registers, LQC2/SQC2 and VCALLMS.
#include "tests/translator_float/guest_float.h"

#include <cstring>

#include "runtime/guest_abi.h"

namespace {

using guest_float::bits;
using guest_float::flt;
using guest_float::sameBits;
using guest_float::vec;
using guest_float::vecf;

constexpr uint32_t kP127 = 0x7F000000, kP126 = 0x7E800000, kP100 = 0x71800000, kM70 = 0x1C800000;
constexpr uint32_t kExp255 = 0x7F800000, kLargest = 0x7FFFFFFF, kNaN = 0x7FC00000;

class Vu0Run : public guest_float::GuestFloat {
protected:
    Vec4f& vf(int r) { return h.ctx.vf[r]; }
};

TEST_F(Vu0Run, ArithmeticTakesTheExactPathWhenALaneReachesExponent255) {
    struct Case {
        const char* routine;
        Vec4f fs, ft, acc, want;
    };
    const Vec4f none{};
    const Case cases[] = {
        {"vu0_add", vecf(1, 2, 3, 4), vecf(10, 20, 30, 40), none, vecf(11, 22, 33, 44)},
        {"vu0_add", vec(kP127, bits(1), bits(1), bits(1)), vec(kP127, bits(2), bits(2), bits(2)), none,
         vec(kExp255, bits(3), bits(3), bits(3))},
        {"vu0_sub", vecf(1, -0.0f, 5, 2), vecf(1, 0, 7, -2), none, vecf(0, -0.0f, -2, 4)},
        {"vu0_mul", vec(kP100, bits(1), bits(1), bits(1)), vec(kP100, bits(2), bits(2), bits(2)), none,
         vec(kLargest, bits(2), bits(2), bits(2))},
        {"vu0_mul", vec(kExp255, bits(3), bits(1), bits(1)), vecf(0.5f, 2, 1, 1), none, vec(kP127, bits(6), bits(1), bits(1))},
        // A denormal result on the fast path becomes a zero of its sign; the other lanes stand.
        {"vu0_mul", vec(kM70, kM70 | 0x80000000, 0x00000001, bits(3)), vec(kM70, kM70, kP126, bits(3)), none,
         vec(0, 0x80000000, 0x34000000, bits(9))},
        // The same denormal operand is a zero once another lane sends the vector to the exact path.
        {"vu0_mul", vec(0x00000001, kP100, bits(1), bits(1)), vec(kP126, kP100, bits(1), bits(1)), none,
         vec(0, kLargest, bits(1), bits(1))},
        // VMADD: the product saturates on its own exact path, the sum on its own.
        {"vu0_madd", vec(kP100, bits(1), bits(2), bits(0)), vec(kP100, bits(1), bits(3), bits(0)), vecf(1, 1, 1, 1),
         vec(kLargest, bits(2), bits(7), bits(1))},
        {"vu0_madd", vecf(1, 2, 3, 4), vecf(2, 2, 2, 2), vecf(0.5f, 0.5f, 0.5f, 0.5f), vecf(2.5f, 4.5f, 6.5f, 8.5f)},
    };
    for (const Case& c : cases) {
        vf(2) = c.fs;
        vf(3) = c.ft;
        h.ctx.vu0Acc = c.acc;
        run(c.routine);
        EXPECT_TRUE(sameBits(vf(1), c.want)) << c.routine;
        EXPECT_TRUE(sameBits(h.ctx.vu0Acc, c.acc)) << c.routine;  // only read
    }
}

TEST_F(Vu0Run, MaskedLanesKeepTheirBitsWhileTheirResultsStillSteerThePath) {
    // Lane w overflows and sends the whole vector to the exact path, but is not written; the
    // denormal in lane x is then a zero, so x gets 2^-126 rather than 2^-126 plus the denormal.
    vf(1) = vec(0x12345678, 0x12345678, 0x12345678, 0x12345678);
    vf(2) = vec(0x00000001, bits(2), bits(3), kP127);
    vf(3) = vec(0x00800000, bits(1), bits(1), kP127);
    run("vu0_add_xyz");
    EXPECT_TRUE(sameBits(vf(1), vec(0x00800000, bits(3), bits(4), 0x12345678)));
    // Without the overflow the host sum stands.
    vf(2).w = 1.0f;
    run("vu0_add_xyz");
    EXPECT_TRUE(sameBits(vf(1), vec(0x00800001, bits(3), bits(4), 0x12345678)));
}

TEST_F(Vu0Run, BroadcastsAndQFormsUseOneLaneOrQ) {
    vf(1) = vecf(9, 9, 9, 9);
    vf(2) = vecf(1, 2, 3, 4);
    vf(3) = vecf(10, 20, 30, 0.5f);
    vf(4) = vecf(5, 5, 5, 5);
    vf(6) = vecf(7, 7, 7, 7);
    run("vu0_broadcast");
    EXPECT_TRUE(sameBits(vf(4), vecf(0, 0, 0, 0)));  // vf0 - vf0, read from the context
    EXPECT_TRUE(sameBits(vf(5), vecf(11, 12, 13, 14)));
    EXPECT_TRUE(sameBits(vf(6), vecf(0.5f, 1, 7, 7)));
    h.ctx.vu0Q = 3.5f;
    run("vu0_addq_x");
    EXPECT_TRUE(sameBits(vf(1), vecf(3.5f, 9, 9, 9)));  // the game's move of Q into a lane
}

TEST_F(Vu0Run, AccumulatorFormsWriteAccAndTheMultiplyAccumulatesReadAllOfIt) {
    struct Case {
        const char* routine;
        Vec4f acc;  // ACC, or vf1 for VMSUBw
        bool intoVf1;
    };
    const Case cases[] = {
        {"vu0_adday", vecf(7, 8, 9, 10), false},     {"vu0_subaz", vecf(-6, -5, -4, -3), false},
        {"vu0_mulaq", vecf(0.5f, 1, 1.5f, 2), false}, {"vu0_maddaw", vecf(108, 216, 324, 432), false},
        {"vu0_madda", vecf(105, 212, 321, 432), false}, {"vu0_msubax", vecf(95, 190, 285, 380), false},
        {"vu0_msubw", vecf(92, 184, 276, 368), true},
    };
    for (const Case& c : cases) {
        vf(1) = vecf(0, 0, 0, 0);
        vf(2) = vecf(1, 2, 3, 4);
        vf(3) = vecf(5, 6, 7, 8);
        h.ctx.vu0Acc = vecf(100, 200, 300, 400);
        h.ctx.vu0Q = 0.5f;
        run(c.routine);
        EXPECT_TRUE(sameBits(c.intoVf1 ? vf(1) : h.ctx.vu0Acc, c.acc)) << c.routine;
        if (c.intoVf1) {
            EXPECT_TRUE(sameBits(h.ctx.vu0Acc, vecf(100, 200, 300, 400)));
        }
    }

    // VMULAx.xyz leaves ACC.w stale; VMADDx.xyz adds the whole ACC, whose w lane overflows and
    // takes the addition to the exact path, while vf9.w keeps its bits.
    h.ctx.vu0Acc = vec(0, 0, 0, kP127);
    vf(4) = vecf(1, 2, 3, 4);
    vf(6) = vecf(2, 0, 0, 0);
    vf(5) = vecf(1, 1, 1, 2);
    vf(8) = vec(kP126, 0, 0, 0);
    vf(9) = vec(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    run("vu0_mula_madd");
    EXPECT_TRUE(sameBits(h.ctx.vu0Acc, vec(bits(2), bits(4), bits(6), kP127)));
    EXPECT_TRUE(sameBits(vf(9), vec(kP126, kP126, kP126, 0x44444444)));
}

TEST_F(Vu0Run, MacWordIsTheLastReadArithmeticsFlags) {
    // VMSUB result (-1, 0, 2, 0): x sign, y and w zero.
    h.ctx.vu0Acc = vecf(1, 0, 2, 0);
    vf(2) = vecf(2, 0, 0, 0);
    vf(3) = vecf(1, 1, 1, 1);
    run("vu0_mac");
    EXPECT_TRUE(sameBits(vf(1), vecf(-1, 0, 2, 0)));
    EXPECT_EQ(gpr(reg::v0), 0x85u);
    EXPECT_EQ(gpr(reg::v1), 0x80u);

    // Overflow and underflow flags: a result of 2^128 in x, a -0 in y (sign and zero).
    h.ctx.vu0Acc = vec(kP127, 0x80000000, bits(1), bits(1));
    vf(2) = vec(kP127, 0, 0, 0);
    vf(3) = vecf(-1, 1, 1, 1);
    run("vu0_mac");
    EXPECT_EQ(gpr(reg::v0), 0x8000u | 0x40u | 0x4u);

    h.ctx.vu0Mac = 0x1234;
    vf(2) = vecf(-1, -1, -1, -1);
    vf(3) = vecf(0, 0, 0, 0);
    run("vu0_mac_unread");
    EXPECT_EQ(h.ctx.vu0Mac, 0x1234u);

    // VSUB gives negatives, the VADD after it zeros: CFC2 reads the VADD's flags.
    vf(2) = vecf(0, 0, 0, 0);
    vf(3) = vecf(1, 1, 1, 1);
    vf(5) = vecf(0, 0, 0, 0);
    vf(6) = vecf(0, 0, 0, 1);
    run("vu0_mac_last");
    EXPECT_EQ(gpr(reg::v0), 0xEu);
}

TEST_F(Vu0Run, OuterProductPairGivesTheCrossProduct) {
    h.ctx.vu0Acc = vec(0, 0, 0, 0x55555555);
    vf(1) = vec(0, 0, 0, 0x66666666);
    vf(2) = vecf(1, 2, 3, 100);
    vf(3) = vecf(4, 5, 6, 200);
    run("vu0_cross");
    EXPECT_TRUE(sameBits(vf(1), vec(bits(-3), bits(6), bits(-3), 0x66666666)));
    EXPECT_EQ(bits(h.ctx.vu0Acc.w), 0x55555555u);
}

TEST_F(Vu0Run, ClipWordKeepsTheLastJudgementsIn24Bits) {
    vf(10) = vecf(2, -3, 0.5f, 1);
    vf(11) = vecf(0, 0, 0, -1);
    h.ctx.vu0Clip = 0;
    run("vu0_clip");
    EXPECT_EQ(gpr(reg::v0), (0x6u << 6) | 0x3Fu);
    h.ctx.vu0Clip = 0xFFFFFFFF;
    run("vu0_clip");
    EXPECT_EQ(gpr(reg::v0), (((((0xFFFFFFFFu << 6) & 0xFFFFC0u) | 0x6u) << 6) & 0xFFFFC0u) | 0x3Fu);
    EXPECT_EQ(gpr(reg::v0) >> 24, 0u);
}

TEST_F(Vu0Run, QProducersWriteQAtOnce) {
    struct DivCase {
        uint32_t n, d, q;
    };
    for (const DivCase& c : {DivCase{bits(1), bits(2), bits(0.5f)}, DivCase{bits(1), 0x80000000, 0},
                             DivCase{bits(-7), 0, 0}, DivCase{bits(1), 0x00000001, kExp255}}) {
        vf(1) = vec(c.n, 0, 0, 0);
        vf(2) = vec(0, c.d, 0, 0);
        vf(3) = vec(1, 2, 3, 4);
        vf(4) = vecf(2, 4, 6, 8);
        run("vu0_div");
        EXPECT_EQ(bits(h.ctx.vu0Q), c.q) << std::hex << c.d;
        EXPECT_EQ(static_cast<uint32_t>(gpr(reg::v0)), c.q);
        if (c.q == bits(0.5f)) {
            EXPECT_TRUE(sameBits(vf(3), vec(bits(1), bits(2), bits(3), 4)));  // the new Q, no wait
        }
    }
    struct RootCase {
        uint32_t sqrtIn, sqrtQ, rsqrtIn, rsqrtQ;
    };
    for (const RootCase& c : {RootCase{bits(4), bits(2), bits(4), bits(0.5f)}, RootCase{bits(-4), 0, 0, 0},
                              RootCase{0x80000000, 0, bits(-4), 0}, RootCase{kNaN, 0, 0x80000000, 0}}) {
        vf(2) = vec(0, 0, c.sqrtIn, 0);
        vf(5) = vec(c.rsqrtIn, 0, 0, 0);
        run("vu0_roots");
        EXPECT_EQ(static_cast<uint32_t>(gpr(reg::v0)), c.sqrtQ) << std::hex << c.sqrtIn;
        EXPECT_EQ(static_cast<uint32_t>(gpr(reg::v1)), c.rsqrtQ) << std::hex << c.rsqrtIn;
    }
}

TEST_F(Vu0Run, ConversionsTruncateWithoutSaturating) {
    vf(1) = vec(0, 0, 0, 0x12345678);
    vf(2) = vecf(1.03125f, -0.03f, 2.75f, 7);
    vf(4) = vec(0x7FFFFFFF, 0xFFFFFFFF, 0, 24);
    vf(6) = vec(24, 0xFFFFFFF8, 1, 0);
    vf(13) = vec(5, 0xFFFFFFFB, 0, 1);
    run("vu0_convert");
    EXPECT_TRUE(sameBits(vf(1), vec(16, 0, 2, 0x12345678)));  // VFTOI4.xy then VFTOI0.z
    EXPECT_TRUE(sameBits(vf(3), vec(0x4F000000, bits(-1), 0, bits(24))));
    EXPECT_TRUE(sameBits(vf(5), vecf(1.5f, -0.5f, 0.0625f, 0)));
    EXPECT_TRUE(sameBits(vf(13), vecf(5, -5, 0, 1)));

    struct Case {
        uint32_t in, out;
    };
    const Case cases[] = {{0x4EFFFFFF, 0x7FFFFF80}, {0x4F000000, 0x80000000}, {0xCF000000, 0x80000000},
                          {0xCF000001, 0x80000000}, {0x7F7FFFFF, 0x80000000}, {kLargest, 0x80000000},
                          {0xFFFFFFFF, 0x80000000}, {bits(-1.5f), 0xFFFFFFFF}};
    for (const Case& c : cases) {
        vf(2) = vec(c.in, 0, 0, 0);
        run("vu0_ftoi0");
        EXPECT_EQ(bits(vf(1).x), c.out) << std::hex << c.in;
    }
}

TEST_F(Vu0Run, ClampsKeepFsOnlyWhenStrictlyBeyond) {
    vf(2) = vecf(-5, 0.5f, 7, 1);
    vf(3) = vecf(0, 99, 99, 99);
    vf(4) = vecf(1, 99, 99, 99);
    vf(5) = vec(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    vf(6) = vec(0, kNaN, bits(3), bits(5));
    vf(7) = vec(0x80000000, bits(1), bits(2), bits(4));
    run("vu0_clamp");
    EXPECT_TRUE(sameBits(vf(1), vecf(0, 0.5f, 1, 1)));
    EXPECT_TRUE(sameBits(vf(5), vec(0x11111111, 0x22222222, bits(2), 0x44444444)));
    EXPECT_TRUE(sameBits(vf(8), vec(0x80000000, bits(1), bits(3), bits(5))));  // +0 vs -0 and NaN: ft
}

TEST_F(Vu0Run, LaneMovesCopyBitsAndRotateTowardX) {
    vf(1) = vec(1, 2, 3, 4);
    vf(2) = vec(kNaN, kNaN, kNaN, 0x7F800001);
    vf(4) = vecf(0, 0, 0, 1);
    vf(7) = vecf(1, 2, 3, 4);
    run("vu0_lane_moves");
    EXPECT_TRUE(sameBits(vf(1), vec(1, 2, 3, 0x7F800001)));
    EXPECT_TRUE(sameBits(vf(3), vecf(0, 0, 1, 0)));
    EXPECT_TRUE(sameBits(vf(5), vecf(0, 1, 0, 0)));
    EXPECT_TRUE(sameBits(vf(6), vecf(1, 0, 0, 0)));
    EXPECT_TRUE(sameBits(vf(7), vecf(2, 3, 4, 1)));
}

TEST_F(Vu0Run, MovesBetweenGeneralAndVectorRegistersCopyAll128Bits) {
    setGpr(reg::a0, 0x7F8000017FC00000ull, 0xFFFFFFFF00000001ull);
    setGpr(reg::a1, 0xFFFF12345ull);
    setGpr(reg::a2, bits(0.25f));
    setGpr(reg::t0, 0, 0x1111222233334444ull);
    vf(2) = vec(0xDEADBEEF, 0x7FC00001, 0, 0xFFFFFFFF);
    vf(5) = vec(0x40490FDB, 1, 2, 3);
    h.ctx.fpr[12] = 0xC0000000;
    run("vu0_gpr_moves");
    EXPECT_TRUE(sameBits(vf(1), vec(0x7FC00000, 0x7F800001, 0x00000001, 0xFFFFFFFF)));
    EXPECT_EQ(gpr(reg::v0), 0x7FC00001DEADBEEFull);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[1], 0xFFFFFFFF00000000ull);
    // MFC1 wrote t0's low half only; QMTC2 carried the high half along.
    EXPECT_TRUE(sameBits(vf(6), vec(0xC0000000, 0xFFFFFFFF, 0x33334444, 0x11112222)));
    EXPECT_EQ(h.ctx.vu0Status, 0x2345u);
    EXPECT_EQ(gpr(reg::v1), 0x2345u);
    EXPECT_EQ(h.ctx.vu0Q, 0.25f);
    EXPECT_EQ(h.ctx.fpr[0], 0x40490FDBu);  // QMFC2 then MTC1 puts vf5.x in f0
}

TEST_F(Vu0Run, Lqc2AndSqc2MoveQuadwordsUnchanged) {
    const uint32_t in[4] = {0x7FC00001, 0xFF800000, 0x00000001, 0x80000000};
    std::memcpy(h.ram.data() + 0x200000, in, 16);
    std::memcpy(h.scratchpad.data() + 0x100, in, 16);
    for (const uint32_t base : {0x200000u, tr_harness::kScratchpad + 0x100}) {
        setGpr(reg::a0, base);
        setGpr(reg::a1, base + 0x1000 - (base == 0x200000u ? 0 : 0x0E00));
        vf(1) = vecf(0, 0, 0, 0);
        vf(2) = vec(in[3], in[2], in[1], in[0]);
        run("vu0_memory");
        EXPECT_TRUE(sameBits(vf(1), vec(in[0], in[1], in[2], in[3]))) << std::hex << base;
    }
    uint32_t out[4];
    std::memcpy(out, h.ram.data() + 0x201010, 16);
    EXPECT_EQ(out[0], in[3]);
    EXPECT_EQ(out[3], in[0]);
    std::memcpy(out, h.scratchpad.data() + 0x310, 16);
    EXPECT_EQ(out[1], in[2]);
    EXPECT_TRUE(h.exceptionCodes.empty());
}

TEST_F(Vu0Run, MatrixLoopMatchesTheHostOnOrdinaryValues) {
    const float m[4][4] = {{1, 0.5f, -2, 0}, {0.25f, 3, 1, 0}, {2, -1, 0.125f, 0}, {10, 20, 30, 1}};
    const float v[3][4] = {{1, 2, 3, 1}, {-0.5f, 0.75f, 8, 1}, {100, -3, 0.1f, 2}};
    for (int r = 0; r < 4; ++r) vf(4 + r) = vecf(m[r][0], m[r][1], m[r][2], m[r][3]);
    std::memcpy(h.ram.data() + 0x200000, v, sizeof v);
    setGpr(reg::a0, 0x200000);
    setGpr(reg::a1, 0x210000);
    setGpr(reg::a2, 3);
    run("vu0_transform");
    for (int i = 0; i < 3; ++i) {
        float out[4];
        std::memcpy(out, h.ram.data() + 0x210000 + 16 * i, 16);
        for (int k = 0; k < 4; ++k) {
            // Each product and each sum rounded on its own, in the order of the loop.
            float acc = m[0][k] * v[i][0];
            float p = m[1][k] * v[i][1];
            acc = acc + p;
            p = m[2][k] * v[i][2];
            acc = acc + p;
            p = m[3][k] * v[i][3];
            EXPECT_EQ(bits(out[k]), bits(acc + p)) << i << " " << k;
        }
    }
    // The empty loop: only the slot's clear of vf2 runs.
    vf(2) = vecf(1, 1, 1, 1);
    setGpr(reg::a2, 0);
    run("vu0_transform");
    EXPECT_TRUE(sameBits(vf(2), vecf(0, 0, 0, 0)));
}

TEST_F(Vu0Run, VcallmsEntersTheRuntimesMicroprogramCall) {
    run("vu0_vcallms");
    EXPECT_EQ(h.vu0Calls, 1u);
    EXPECT_EQ(h.lastVu0Start, 0x100u);
}

}  // namespace
