// The VU0 macro instruction helpers on a context: masks, broadcasts, Q forms, accumulate forms,
// the MAC and clip words, the Q producers, conversions, clamps, lane moves and COP2 moves.
#include <gtest/gtest.h>

#include <array>

#include "recomp/fpu_exact.h"
#include "recomp/fpu_instructions.h"
#include "recomp/vu0_instructions.h"

namespace {

using Lanes = std::array<uint32_t, 4>;
using namespace vu0;

Vec4f vec(Lanes l) {
    return Vec4f{fpuFromBits(l[0]), fpuFromBits(l[1]), fpuFromBits(l[2]), fpuFromBits(l[3])};
}
Lanes lanes(const Vec4f& v) { return {fpuBits(v.x), fpuBits(v.y), fpuBits(v.z), fpuBits(v.w)}; }
Lanes f(float x, float y, float z, float w) { return lanes(Vec4f{x, y, z, w}); }

R5900Context resetContext() {
    R5900Context ctx;
    setRuntimeResetState(ctx);
    return ctx;
}

constexpr uint32_t kXYZ = kDestX | kDestY | kDestZ;

TEST(Vu0Instructions, MaskedArithmeticChecksAllLanes) {
    R5900Context ctx = resetContext();
    // x: 2^-126 + a denormal is 1.5 * 2^-126 on the host but 2^-126 exactly; w overflows, so
    // the whole vector is exact although w is not written.
    ctx.vf[1] = vec({0x00800000, 0x3F800000, 0x40000000, 0x7F000000});
    ctx.vf[2] = vec({0x00400000, 0x3F800000, 0x40000000, 0x7F000000});
    ctx.vf[3] = vec({1, 2, 3, 4});
    vadd(&ctx, kXYZ, 3, 1, ctx.vf[2]);
    EXPECT_EQ(lanes(ctx.vf[3]), (Lanes{0x00800000, 0x40000000, 0x40800000, 4}));
    // Without the overflow the host sum stands.
    ctx.vf[1].w = 1.0f;
    vadd(&ctx, kXYZ, 3, 1, ctx.vf[2]);
    EXPECT_EQ(lanes(ctx.vf[3]), (Lanes{0x00C00000, 0x40000000, 0x40800000, 4}));
    // VSUB vf4, vf0, vf0 reads vf0.
    vsub(&ctx, kDestXYZW, 4, 0, ctx.vf[0]);
    EXPECT_EQ(lanes(ctx.vf[4]), (Lanes{0, 0, 0, 0}));
    // Broadcast and Q forms; fd may be a source.
    ctx.vf[5] = Vec4f{1, 2, 3, 4};
    ctx.vf[6] = Vec4f{10, 20, 30, 40};
    vmul(&ctx, kDestXYZW, 5, 5, bc(ctx.vf[6], 2));
    EXPECT_EQ(lanes(ctx.vf[5]), f(30, 60, 90, 120));
    ctx.vu0Q = 0.5f;
    vmul(&ctx, kDestY | kDestW, 5, 5, broadcastQ(&ctx));
    EXPECT_EQ(lanes(ctx.vf[5]), f(30, 30, 90, 60));
    // VADDq.x fd, vf0, Q moves Q into one lane.
    vadd(&ctx, kDestX, 7, 0, broadcastQ(&ctx));
    EXPECT_EQ(ctx.vf[7].x, 0.5f);
    vsub(&ctx, kDestXYZW, 8, 6, bc(ctx.vf[6], 0));
    EXPECT_EQ(lanes(ctx.vf[8]), f(0, 10, 20, 30));
}

TEST(Vu0Instructions, AccumulatorForms) {
    R5900Context ctx = resetContext();
    // Product lane 2^100 * 2^100 saturates on its own exact path, then 1.0 + 0x7FFFFFFF is
    // recomputed exactly too.
    ctx.vu0Acc = Vec4f{1, 1, 1, 1};
    ctx.vf[1] = vec({0x71800000, 0x3F800000, 0x3F800000, 0x3F800000});
    vmadd(&ctx, kDestXYZW, 2, 1, ctx.vf[1]);
    EXPECT_EQ(lanes(ctx.vf[2]), (Lanes{0x7FFFFFFF, 0x40000000, 0x40000000, 0x40000000}));
    EXPECT_EQ(lanes(ctx.vu0Acc), f(1, 1, 1, 1));
    // VMULAx.xyz leaves ACC.w; a stale ACC.w of 2^127 then overflows in the VMADDx.xyz sum,
    // which sends the addition exact while vf9.w keeps its value.
    ctx.vu0Acc.w = fpuFromBits(0x7F000000);
    ctx.vf[4] = vec({0x00800000, 0x40000000, 0x40400000, 0x40800000});
    ctx.vf[6] = Vec4f{1, 0, 0, 0};
    vmula(&ctx, kXYZ, 4, bc(ctx.vf[6], 0));
    EXPECT_EQ(lanes(ctx.vu0Acc), (Lanes{0x00800000, 0x40000000, 0x40400000, 0x7F000000}));
    ctx.vf[5] = vec({0x00400000, 0x3F800000, 0x3F800000, 0x7F000000});
    ctx.vf[8] = Vec4f{1, 0, 0, 0};
    ctx.vf[9] = Vec4f{9, 9, 9, 9};
    vmadd(&ctx, kXYZ, 9, 5, bc(ctx.vf[8], 0));
    // x: 2^-126 + denormal 2^-127 would be 1.5 * 2^-126 on the host; exact gives 2^-126.
    EXPECT_EQ(lanes(ctx.vf[9]), (Lanes{0x00800000, 0x40400000, 0x40800000, fpuBits(9.0f)}));
    // VMSUB and VMSUBA: ACC is the minuend; VMADDA and VMSUBA write ACC under the mask.
    ctx.vu0Acc = Vec4f{10, 10, 10, 10};
    ctx.vf[1] = Vec4f{1, 2, 3, 4};
    vmsub(&ctx, kDestXYZW, 2, 1, bc(ctx.vf[1], 1));
    EXPECT_EQ(lanes(ctx.vf[2]), f(8, 6, 4, 2));
    vmadda(&ctx, kDestX | kDestY, 1, ctx.vf[1]);
    EXPECT_EQ(lanes(ctx.vu0Acc), f(11, 14, 10, 10));
    vmsuba(&ctx, kDestZ, 1, bc(ctx.vf[1], 3));
    EXPECT_EQ(lanes(ctx.vu0Acc), f(11, 14, -2, 10));
    vadda(&ctx, kDestW, 1, bc(ctx.vf[1], 0));
    vsuba(&ctx, kDestX, 1, bc(ctx.vf[1], 3));
    EXPECT_EQ(lanes(ctx.vu0Acc), f(-3, 14, -2, 5));
}

TEST(Vu0Instructions, OuterProductPairGivesCrossProduct) {
    R5900Context ctx = resetContext();
    ctx.vf[1] = Vec4f{1, 2, 3, 77};
    ctx.vf[2] = Vec4f{4, 5, 6, 88};
    ctx.vu0Acc.w = 55;
    ctx.vf[3] = Vec4f{0, 0, 0, 66};
    vopmula(&ctx, kXYZ, 1, 2);
    vopmsub(&ctx, kXYZ, 3, 2, 1);
    EXPECT_EQ(lanes(ctx.vf[3]), f(-3, 6, -3, 66));
    EXPECT_EQ(ctx.vu0Acc.w, 55.0f);
    // The w lanes take part in the product's check: an overflow there makes x, y, z exact.
    ctx.vf[1] = vec({0x00800000, 0, 0, 0x71800000});
    ctx.vf[2] = vec({0x3F800000, 0x3FC00000, 0, 0x71800000});
    Vec4f r = vopmula(&ctx, kXYZ, 1, 2);
    EXPECT_EQ(fpuBits(r.w), 0x7FFFFFFFu);
    EXPECT_EQ(fpuBits(ctx.vu0Acc.w), fpuBits(55.0f));
}

TEST(Vu0Instructions, MacFlagWord) {
    const std::pair<Lanes, uint32_t> cases[] = {
        {f(-1, 0, 2, 0), 0x85},
        {f(-0.0f, 1, 1, 1), 0x88},
        {f(1, 1, 1, 1), 0x00},
        {(Lanes{0x7F800000, 0xFF800001, 0x00000001, 0x80000000}), 0xC000 | 0x0200 | 0x43 | 0x10},
        {(Lanes{0xFFFFFFFF, 0x00400000, 0x3F800000, 0x80400000}), 0x8000 | 0x0500 | 0x85 | 0x10},
    };
    for (auto [v, mac] : cases) EXPECT_EQ(macFlags(vec(v)), mac) << std::hex << v[0];
    // A full-mask VMSUB whose MAC word a CFC2 reads, then ANDI 0xF0 for the sign flags.
    R5900Context ctx = resetContext();
    ctx.vu0Acc = Vec4f{1, 2, 3, 4};
    ctx.vf[1] = Vec4f{2, 2, 1, 4};
    ctx.vu0Mac = 0xFFFF;
    setMac(&ctx, vmsub(&ctx, kDestXYZW, 2, 1, Vec4f{1, 1, 1, 1}));
    ctx.gpr[8].d[1] = 7;
    cfc2Mac(&ctx, 8);
    EXPECT_EQ(ctx.gpr[8].d[0], 0x85u);
    EXPECT_EQ(ctx.gpr[8].d[1], 7u);
    EXPECT_EQ(ctx.gpr[8].d[0] & 0xF0, 0x80u);
}

TEST(Vu0Instructions, ClipWordKeepsFourJudgements) {
    R5900Context ctx = resetContext();
    ctx.vf[10] = Vec4f{2, -3, 0.5f, 1};
    vclip(&ctx, 10, 10);
    EXPECT_EQ(ctx.vu0Clip, 0x6u);
    ctx.vf[10] = Vec4f{0, 0, 0, -1};
    vclip(&ctx, 10, 10);
    EXPECT_EQ(ctx.vu0Clip, (0x6u << 6) | 0x3F);
    vclip(&ctx, 10, 10);
    vclip(&ctx, 10, 10);
    vclip(&ctx, 10, 10);  // the first judgement falls off bit 23
    EXPECT_EQ(ctx.vu0Clip, 0xFFFFFFu);
    ctx.gpr[3].d[1] = 5;
    ctx.vu0Clip = 0xFFFFFFFFu;
    cfc2Clip(&ctx, 3);
    EXPECT_EQ(ctx.gpr[3].d[0], 0xFFFFFFu);
    EXPECT_EQ(ctx.gpr[3].d[1], 5u);
    // Ordered compares: a NaN pattern judges neither way.
    ctx.vu0Clip = 0;
    ctx.vf[11] = vec({0x7FC00000, fpuBits(5.0f), fpuBits(-5.0f), 0x7FC00000});
    vclip(&ctx, 11, 11);
    EXPECT_EQ(ctx.vu0Clip, 0u);
    ctx.vf[11] = vec({0x7F800000, 0xFF800000, 0, fpuBits(2.0f)});
    vclip(&ctx, 11, 11);
    EXPECT_EQ(ctx.vu0Clip, 0x6u);
}

TEST(Vu0Instructions, QProducers) {
    R5900Context ctx = resetContext();
    ctx.vf[5] = vec({0x80000000, fpuBits(2.0f), 0x00000001, fpuBits(4.0f)});
    vdiv(&ctx, 0, 3, 5, 0);
    EXPECT_EQ(fpuBits(ctx.vu0Q), 0u);
    vdiv(&ctx, 0, 3, 5, 1);
    EXPECT_EQ(ctx.vu0Q, 0.5f);
    vdiv(&ctx, 0, 3, 5, 2);  // a denormal divisor divides
    EXPECT_EQ(fpuBits(ctx.vu0Q), 0x7F800000u);
    // The new Q is seen at once by a q form (VWAITQ has nothing to wait for).
    ctx.vf[6] = Vec4f{2, 4, 6, 8};
    vdiv(&ctx, 0, 3, 5, 1);
    vmul(&ctx, kXYZ, 7, 6, broadcastQ(&ctx));
    EXPECT_EQ(lanes(ctx.vf[7]), f(1, 2, 3, 0));
    const std::pair<uint32_t, uint32_t> roots[] = {
        {fpuBits(-4.0f), 0}, {0x80000000, 0}, {0x7FC00000, 0}, {fpuBits(4.0f), fpuBits(2.0f)},
        {0x00000000, 0},
    };
    for (auto [in, q] : roots) {
        ctx.vf[8] = vec({0, 0, in, 0});
        ctx.vu0Q = 9;
        vsqrt(&ctx, 8, 2);
        EXPECT_EQ(fpuBits(ctx.vu0Q), q) << std::hex << in;
    }
    const std::pair<uint32_t, uint32_t> rsqrts[] = {
        {fpuBits(4.0f), fpuBits(0.5f)}, {0, 0}, {0x80000000, 0}, {fpuBits(-4.0f), 0}, {0xFFC00000, 0},
    };
    for (auto [in, q] : rsqrts) {
        ctx.vf[8] = vec({in, 0, 0, 0});
        ctx.vu0Q = 9;
        vrsqrt(&ctx, 0, 3, 8, 0);
        EXPECT_EQ(fpuBits(ctx.vu0Q), q) << std::hex << in;
    }
    ctx.vf[9] = Vec4f{3, 0, 0, 0};
    ctx.vf[8] = Vec4f{0, 0, 0, 9};
    vrsqrt(&ctx, 9, 0, 8, 3);
    EXPECT_EQ(ctx.vu0Q, 1.0f);
    // Status, MAC and FCR31 stay as they were.
    EXPECT_EQ(ctx.vu0Mac | ctx.vu0Status | ctx.fcr31, 0u);
}

TEST(Vu0Instructions, Conversions) {
    const std::pair<uint32_t, uint32_t> ftoi0[] = {
        {fpuBits(2147483520.0f), 2147483520u}, {0x4F000000, 0x80000000}, {0xCF000001, 0x80000000},
        {0x7F7FFFFF, 0x80000000}, {0x7FFFFFFF, 0x80000000}, {0xFFFFFFFF, 0x80000000},
        {0x7F800000, 0x80000000}, {0xCF000000, 0x80000000}, {fpuBits(-1.5f), 0xFFFFFFFF},
        {0x00000001, 0}, {fpuBits(123.9f), 123},
    };
    R5900Context ctx = resetContext();
    for (auto [in, out] : ftoi0) {
        ctx.vf[1] = vec({in, in, in, in});
        vftoi0(&ctx, kDestXYZW, 2, 1);
        EXPECT_EQ(lanes(ctx.vf[2]), (Lanes{out, out, out, out})) << std::hex << in;
    }
    ctx.vf[1] = Vec4f{1.03125f, -0.03f, 2.0f, 134217728.0f};
    vftoi4(&ctx, kDestXYZW, 2, 1);
    EXPECT_EQ(lanes(ctx.vf[2]), (Lanes{16, 0, 32, 0x80000000}));
    ctx.vf[3] = vec({0x7FFFFFFF, 24, 0xFFFFFFF0, 0});
    vitof0(&ctx, kDestXYZW, 4, 3);
    EXPECT_EQ(lanes(ctx.vf[4]), f(2147483648.0f, 24, -16, 0));
    vitof4(&ctx, kDestXYZW, 3, 3);  // in place
    EXPECT_EQ(lanes(ctx.vf[3]), f(134217728.0f, 1.5f, -1, 0));
    // Two conversions fill different lanes of one destination.
    ctx.vf[5] = Vec4f{1.5f, 2.5f, 3.5f, 4.5f};
    ctx.vf[6] = vec({7, 7, 7, 7});
    vftoi4(&ctx, kDestX | kDestY, 6, 5);
    vftoi0(&ctx, kDestZ, 6, 5);
    EXPECT_EQ(lanes(ctx.vf[6]), (Lanes{24, 40, 3, 7}));
}

TEST(Vu0Instructions, ClampsKeepFsOnlyWhenStrictlyBeyond) {
    R5900Context ctx = resetContext();
    ctx.vf[1] = vec({0x00000000, 0x7FC00000, fpuBits(3.0f), fpuBits(-1.0f)});
    ctx.vf[2] = vec({0x80000000, fpuBits(1.0f), fpuBits(2.0f), fpuBits(1.0f)});
    vmax(&ctx, kDestXYZW, 3, 1, ctx.vf[2]);
    EXPECT_EQ(lanes(ctx.vf[3]), (Lanes{0x80000000, fpuBits(1.0f), fpuBits(3.0f), fpuBits(1.0f)}));
    vmini(&ctx, kDestXYZW, 3, 1, ctx.vf[2]);
    EXPECT_EQ(lanes(ctx.vf[3]), (Lanes{0x80000000, fpuBits(1.0f), fpuBits(2.0f), fpuBits(-1.0f)}));
    // VMAXx then VMINIx: every lane clamped between ft.x and ft2.x, via MFC1 and QMTC2 limits.
    ctx.vf[4] = Vec4f{-5, 0.25f, 7, 1};
    ctx.fpr[0] = fpuBits(0.0f);
    ctx.fpr[1] = fpuBits(2.0f);
    fpu::mfc1(&ctx, 8, 0);
    fpu::mfc1(&ctx, 9, 1);
    qmtc2(&ctx, 8, 5);
    qmtc2(&ctx, 9, 6);
    vmax(&ctx, kDestXYZW, 7, 4, bc(ctx.vf[5], 0));
    vmini(&ctx, kDestXYZW, 7, 7, bc(ctx.vf[6], 0));
    EXPECT_EQ(lanes(ctx.vf[7]), f(0, 0.25f, 2, 1));
    // A plain-form single lane: only z changes.
    ctx.vf[8] = Vec4f{9, 9, 9, 9};
    vmini(&ctx, kDestZ, 8, 8, Vec4f{1, 1, 1, 1});
    EXPECT_EQ(lanes(ctx.vf[8]), f(9, 9, 1, 9));
}

TEST(Vu0Instructions, LaneMoves) {
    R5900Context ctx = resetContext();
    ctx.vf[1] = Vec4f{1, 2, 3, 4};
    vmr32(&ctx, kDestXYZW, 2, 1);
    EXPECT_EQ(lanes(ctx.vf[2]), f(2, 3, 4, 1));
    ctx.vf[3] = vec({0x7FC00001, 0xFF800000, 0x00000001, 0x80000000});
    ctx.vf[4] = Vec4f{5, 5, 5, 5};
    vmove(&ctx, kDestW, 4, 3);
    EXPECT_EQ(lanes(ctx.vf[4]), (Lanes{fpuBits(5.0f), fpuBits(5.0f), fpuBits(5.0f), 0x80000000}));
    vmove(&ctx, kDestXYZW, 4, 3);
    EXPECT_EQ(lanes(ctx.vf[4]), lanes(ctx.vf[3]));
    // Three rotations in place of (0, 0, 0, 1).
    ctx.vf[6] = ctx.vf[0];
    vmr32(&ctx, kDestXYZW, 6, 6);
    EXPECT_EQ(lanes(ctx.vf[6]), f(0, 0, 1, 0));
    vmr32(&ctx, kDestXYZW, 6, 6);
    EXPECT_EQ(lanes(ctx.vf[6]), f(0, 1, 0, 0));
    vmr32(&ctx, kDestXYZW, 6, 6);
    EXPECT_EQ(lanes(ctx.vf[6]), f(1, 0, 0, 0));
}

TEST(Vu0Instructions, MovesBetweenGeneralAndVu0Registers) {
    R5900Context ctx = resetContext();
    // MFC1 writes the low half only, so QMTC2 carries the old upper half into z and w.
    ctx.gpr[8].d[1] = 0x4080000040400000ull;  // (3.0, 4.0)
    ctx.fpr[12] = fpuBits(-2.0f);
    fpu::mfc1(&ctx, 8, 12);
    qmtc2(&ctx, 8, 6);
    EXPECT_EQ(lanes(ctx.vf[6]), (Lanes{0xC0000000, 0xFFFFFFFF, 0x40400000, 0x40800000}));
    // QMFC2 then MTC1 puts vf5.x into f0; all 128 bits move.
    ctx.vf[5] = vec({0x7FC00001, 2, 3, 0x80000000});
    qmfc2(&ctx, 2, 5);
    EXPECT_EQ(ctx.gpr[2].w[0], 0x7FC00001u);
    EXPECT_EQ(ctx.gpr[2].w[3], 0x80000000u);
    fpu::mtc1(&ctx, 2, 0);
    EXPECT_EQ(ctx.fpr[0], 0x7FC00001u);
    qmfc2(&ctx, 0, 5);
    EXPECT_EQ(ctx.gpr[0].d[0] | ctx.gpr[0].d[1], 0u);
    // Control registers.
    ctx.gpr[3].d[0] = 0xFFFFFFFF8001ABCDull;
    ctc2Status(&ctx, 3);
    EXPECT_EQ(ctx.vu0Status, 0xABCD);
    ctx.gpr[4].d[1] = 9;
    cfc2Status(&ctx, 4);
    EXPECT_EQ(ctx.gpr[4].d[0], 0xABCDu);
    EXPECT_EQ(ctx.gpr[4].d[1], 9u);
    ctx.gpr[3].d[0] = 0xBF800000;
    ctc2Q(&ctx, 3);
    EXPECT_EQ(ctx.vu0Q, -1.0f);
    cfc2Q(&ctx, 4);
    EXPECT_EQ(ctx.gpr[4].d[0], 0xFFFFFFFFBF800000ull);
    ctx.vu0Mac = 0x8000;
    cfc2Mac(&ctx, 4);
    EXPECT_EQ(ctx.gpr[4].d[0], 0x8000u);
}

}  // namespace

namespace {

// The integer registers: 16 bits, vi0 stays 0; CFC2/CTC2 of the whole control set share the
// fields that macro mode and microprograms use.
TEST(Vu0Integer, IntegerFormsAndControlRegisters) {
    R5900Context ctx = resetContext();
    vu0::viaddi(&ctx, 1, 0, -1);
    EXPECT_EQ(ctx.vi[1], -1);
    vu0::viadd(&ctx, 2, 1, 1);  // 0xFFFF + 0xFFFF wraps at 16 bits
    EXPECT_EQ(static_cast<uint16_t>(ctx.vi[2]), 0xFFFEu);
    vu0::viand(&ctx, 3, 2, 1);
    vu0::vior(&ctx, 0, 2, 1);  // a write of vi0 is dropped
    EXPECT_EQ(static_cast<uint16_t>(ctx.vi[3]), 0xFFFEu);
    EXPECT_EQ(ctx.vi[0], 0);
    vu0::vmfir(&ctx, kDestX | kDestW, 4, 1);
    EXPECT_EQ(lanes(ctx.vf[4]), (Lanes{0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}));
    ctx.vf[5] = vec({0, 0x12345678u, 0, 0});
    vu0::vmtir(&ctx, 6, 5, 1);
    EXPECT_EQ(static_cast<uint16_t>(ctx.vi[6]), 0x5678u);

    ctx.gpr[8].d[0] = 0x1234ABCD;
    for (int reg : {7, kCtrlClip, kCtrlI, kCtrlQ, kCtrlCmsar0}) vu0::ctc2(&ctx, 8, reg);
    vu0::ctc2(&ctx, 8, kCtrlMac);  // read-only
    EXPECT_EQ(static_cast<uint16_t>(ctx.vi[7]), 0xABCDu);
    EXPECT_EQ(ctx.vu0Clip, 0x34ABCDu);
    EXPECT_EQ(fpuBits(ctx.vu0I), 0x1234ABCDu);
    EXPECT_EQ(ctx.vu0Cmsar0, 0xABCDu);
    EXPECT_EQ(ctx.vu0Mac, 0u);
    vu0::cfc2(&ctx, 9, 7);
    EXPECT_EQ(ctx.gpr[9].d[0], 0xABCDu);  // zero-extended
    vu0::cfc2(&ctx, 9, kCtrlI);
    EXPECT_EQ(ctx.gpr[9].d[0], 0x1234ABCDu);
    vu0::cfc2(&ctx, 9, 25);  // unassigned
    EXPECT_EQ(ctx.gpr[9].d[0], 0u);
    EXPECT_EQ(vu0::cmsar0Start(&ctx), 0xABCDu * 8);

    // I forms broadcast I; the random register keeps the exponent of 1.0.
    ctx.vu0I = 2.0f;
    EXPECT_EQ(lanes(vu0::broadcastI(&ctx)), f(2, 2, 2, 2));
    ctx.vf[1] = vec({0x007FFFFFu, 0, 0, 0});
    vu0::vrinit(&ctx, 1, 0);
    vu0::vrget(&ctx, kDestY, 2);
    EXPECT_EQ(fpuBits(ctx.vf[2].y), 0x3FFFFFFFu);
    vu0::vrnext(&ctx, kDestX, 2);
    EXPECT_EQ(fpuBits(ctx.vf[2].x) & 0xFF800000u, 0x3F800000u);
    EXPECT_NE(fpuBits(ctx.vf[2].x), 0x3FFFFFFFu);
}

// The fixed-point conversions with 12 and 15 fraction bits, and VABS on any pattern.
TEST(Vu0Integer, TwelveAndFifteenBitConversionsAndAbs) {
    R5900Context ctx = resetContext();
    ctx.vf[1] = Vec4f{1.0f, -0.5f, 65536.0f * 2, 0.0f};
    vu0::vftoi12(&ctx, kDestXYZW, 2, 1);
    EXPECT_EQ(lanes(ctx.vf[2]), (Lanes{4096u, static_cast<uint32_t>(-2048), 0x20000000u, 0}));
    vu0::vftoi15(&ctx, kDestXYZW, 2, 1);
    EXPECT_EQ(lanes(ctx.vf[2]), (Lanes{32768u, static_cast<uint32_t>(-16384), 0x80000000u, 0}));  // no saturation
    ctx.vf[3] = vec({32768u, 4096u, 0, 0});
    vu0::vitof15(&ctx, kDestX, 4, 3);
    vu0::vitof12(&ctx, kDestY, 4, 3);
    EXPECT_EQ(ctx.vf[4].x, 1.0f);
    EXPECT_EQ(ctx.vf[4].y, 1.0f);
    ctx.vf[5] = vec({0xFF800001u, 0x80000000u, 0xBF800000u, 0xC0000000u});
    vu0::vabs(&ctx, kDestXYZW & ~kDestW, 6, 5);
    EXPECT_EQ(lanes(ctx.vf[6]), (Lanes{0x7F800001u, 0, 0x3F800000u, 0}));
}

}  // namespace
