// The emitted code of the FPU, VU0 macro-mode and MMI forms: instruction word in, helper call
// out; the forms that are refused; where pc is stored; and where the MAC word is stored.
#include <gtest/gtest.h>

#include "tests/translator/harness.h"
#include "tools/translator/code_emitter.h"
#include "tools/translator/emit_float.h"
#include "tools/translator/program.h"

namespace {

using translator::decode;

struct EmitCase {
    uint32_t word;
    const char* code;
};

TEST(EmitFloat, EachFormCallsItsHelperWithTheEncodedFields) {
    const EmitCase cases[] = {
        // FPU: fd = bits 6-10, fs = 11-15, ft = 16-20.
        {0x46020800, "fpu::addS(ctx, 0, 1, 2);"},        // add.s $f0, $f1, $f2
        {0x4602081c, "fpu::maddS(ctx, 0, 1, 2);"},       // madd.s $f0, $f1, $f2
        {0x46020818, "fpu::addaS(ctx, 1, 2);"},          // adda.s $f1, $f2
        {0x46020834, "fpu::cLtS(ctx, 1, 2);"},           // c.lt.s $f1, $f2
        {0x46001064, "fpu::cvtWS(ctx, 1, 2);"},          // cvt.w.s $f1, $f2
        {0x46801060, "fpu::cvtSW(ctx, 1, 2);"},          // cvt.s.w $f1, $f2
        {0x46020828, "fpu::maxS(ctx, 0, 1, 2);"},        // max.s $f0, $f1, $f2
        {0x44c0f800, "fpu::ctc1Fcr31(ctx, 0);"},         // ctc1 $zero, $31
        {0x44080800, "fpu::mfc1(ctx, 8, 1);"},           // mfc1 $t0, $f1
        // VU0: dest = bits 21-24, ft = 16-20, fs = 11-15, fd = 6-10, bc = 0-1.
        {0x4be31040, "vu0::vadd(ctx, 15, 1, 2, vu0::bc(ctx->vf[3], 0));"},  // vaddx.xyzw
        {0x4b831068, "vu0::vadd(ctx, 12, 1, 2, ctx->vf[3]);"},               // vadd.xy
        {0x4b001060, "vu0::vadd(ctx, 8, 1, 2, vu0::broadcastQ(ctx));"},      // vaddq.x
        {0x4be01064, "vu0::vsub(ctx, 15, 1, 2, vu0::broadcastQ(ctx));"},     // vsubq.xyzw
        {0x4bc311bc, "vu0::vmula(ctx, 14, 2, vu0::bc(ctx->vf[3], 0));"},     // vmulax.xyz
        {0x4b80127d, "vu0::vmsuba(ctx, 12, 2, vu0::broadcastQ(ctx));"},      // vmsubaq.xy
        {0x4be208ff, "vu0::vmsuba(ctx, 15, 1, vu0::bc(ctx->vf[2], 3));"},    // vmsubaw.xyzw
        {0x4bc20afe, "vu0::vopmula(ctx, 14, 1, 2);"},                        // vopmula.xyz
        {0x4bc208ee, "vu0::vopmsub(ctx, 14, 3, 1, 2);"},                     // vopmsub.xyz
        {0x4bc209ff, "vu0::vclip(ctx, 1, 2);"},                              // vclipw.xyz
        {0x4a820bbc, "vu0::vdiv(ctx, 1, 0, 2, 1);"},                         // vdiv Q, vf1x, vf2y
        {0x4b2203bd, "vu0::vsqrt(ctx, 2, 2);"},                              // vsqrt Q, vf2z
        {0x4a6203be, "vu0::vrsqrt(ctx, 0, 3, 2, 0);"},                       // vrsqrt Q, vf0w, vf2x
        {0x4a0003bf, ""},                                                    // vwaitq
        {0x4a0002ff, ""},                                                    // vnop
        {0x4be1117c, "vu0::vftoi0(ctx, 15, 1, 2);"},                         // vftoi0.xyzw vf1, vf2
        {0x4be1113d, "vu0::vitof4(ctx, 15, 1, 2);"},                         // vitof4.xyzw vf1, vf2
        {0x4be31050, "vu0::vmax(ctx, 15, 1, 2, vu0::bc(ctx->vf[3], 0));"},   // vmaxx.xyzw
        {0x4a431057, "vu0::vmini(ctx, 2, 1, 2, vu0::bc(ctx->vf[3], 3));"},   // vminiw.z
        {0x4a21133c, "vu0::vmove(ctx, 1, 1, 2);"},                           // vmove.w vf1, vf2
        {0x4be1133d, "vu0::vmr32(ctx, 15, 1, 2);"},                          // vmr32.xyzw vf1, vf2
        {0x48a80800, "vu0::qmtc2(ctx, 8, 1);"},                              // qmtc2 $t0, vf1
        {0x48280801, "vu0::qmfc2(ctx, 8, 1);"},                              // qmfc2.i $t0, vf1
        {0x48488800, "vu0::cfc2Mac(ctx, 8);"},                               // cfc2 $t0, $vi17
        {0x48c8b000, "vu0::ctc2Q(ctx, 8);"},                                 // ctc2 $t0, $vi22
        {0x4a000838, "guestVu0CallMicroprogram(runtime, rdram, ctx, 0x00000100u);"},  // vcallms 0x100
        // MMI.
        {0x712a4108, "mmi::paddh(ctx, 8, 9, 10);"},                          // paddh t0, t1, t2
        {0x700940b6, "mmi::psrlh(ctx, 8, 9, 2);"},                           // psrlh t0, t1, 2
        {0x712a46e8, "mmi::qfsrv(ctx, 8, 9, 10);"},                          // qfsrv t0, t1, t2
        {0x05180000, "mmi::mtsab(ctx, 8, 0u);"},                             // mtsab t0, 0
        {0x70094688, "mmi::pextlb(ctx, 8, 0, 9);"},                          // pextlb t0, zero, t1
        {0x71204008, "mmi::move128(ctx, 8, 9);"},                            // paddw t0, t1, zero
    };
    for (const EmitCase& c : cases) {
        const translator::Instruction in = decode(c.word, 0x100000);
        EXPECT_TRUE(translator::isFloatTranslatable(in)) << std::hex << c.word << " " << in.mnemonic;
        EXPECT_EQ(translator::emitFloatInstruction(in, false), c.code) << std::hex << c.word << " " << in.mnemonic;
    }
}

// The forms beyond the first set: the FPU remainder, the VU0 I-register, integer, memory, random
// and control-register forms, and the MMI forms of every operand shape.
TEST(EmitFloat, TheRestOfTheSetCallsItsHelpers) {
    const EmitCase cases[] = {
        {0x46000805, "fpu::absS(ctx, 0, 1);"},                                // abs.s $f0, $f1
        {0x46020816, "fpu::rsqrtS(ctx, 0, 1, 2);"},                           // rsqrt.s $f0, $f1, $f2
        {0x4602081e, "fpu::maddaS(ctx, 1, 2);"},                              // madda.s $f1, $f2
        {0x46020830, "fpu::cFS(ctx);"},                                       // c.f.s $f1, $f2
        {0x4448f800, "fpu::cfc1(ctx, 8, 31);"},                               // cfc1 $t0, $31
        {0x44c8f000, "fpu::ctc1(ctx, 8, 30);"},                               // ctc1 $t0, $30
        {0x4be01062, "vu0::vadd(ctx, 15, 1, 2, vu0::broadcastI(ctx));"},      // vaddi.xyzw vf1, vf2, I
        {0x4be0105d, "vu0::vmax(ctx, 15, 1, 2, vu0::broadcastI(ctx));"},      // vmaxi.xyzw
        {0x4be111fd, "vu0::vabs(ctx, 15, 1, 2);"},                            // vabs.xyzw vf1, vf2
        {0x4be1117e, "vu0::vftoi12(ctx, 15, 1, 2);"},                         // vftoi12.xyzw vf1, vf2
        {0x4a031070, "vu0::viadd(ctx, 1, 2, 3);"},                            // viadd vi1, vi2, vi3
        {0x4a0117f2, "vu0::viaddi(ctx, 1, 2, -1);"},                          // viaddi vi1, vi2, -1
        {0x4a2113fc, "vu0::vmtir(ctx, 1, 2, 1);"},                            // vmtir vi1, vf2y
        {0x4be10b7c, "vu0::vlqi(runtime, rdram, ctx, 15, 1, 1);"},            // vlqi.xyzw vf1, (vi1++)
        {0x4be20b7d, "vu0::vsqi(runtime, rdram, ctx, 15, 1, 2);"},            // vsqi.xyzw vf1, (vi2++)
        {0x4b01043c, "vu0::vrnext(ctx, 8, 1);"},                              // vrnext.x vf1, R
        {0x4a00d839, "guestVu0CallMicroprogram(runtime, rdram, ctx, vu0::cmsar0Start(ctx));"},  // vcallmsr
        {0x48c88800, "vu0::ctc2(ctx, 8, 17);"},                               // ctc2 $t0, $vi17 (MAC: ignored)
        {0x48480800, "vu0::cfc2(ctx, 8, 1);"},                                // cfc2 $t0, $vi1
        {0x48c8f800, "vu0::ctc2(ctx, 8, 31); guestVu1CallMicroprogram(runtime, rdram, ctx, ctx->vu1Cmsar1 * 8u);"},
        {0x05190000, "mmi::mtsah(ctx, 8, 0u);"},                              // mtsah t0, 0
        {0x70094074, "mmi::psllh(ctx, 8, 9, 1);"},                            // psllh t0, t1, 1
        {0x712a4489, "mmi::pand(ctx, 8, 9, 10);"},                            // pand t0, t1, t2
        {0x712a44a9, "mmi::por(ctx, 8, 9, 10);"},                             // por with a second source
        {0x712a40c8, "mmi::pmaxw(ctx, 8, 9, 10);"},                           // pmaxw t0, t1, t2
        {0x70004030, "mmi::pmfhl_lw(ctx, 8);"},                               // pmfhl.lw t0
        {0x712a0349, "mmi::pdivw(ctx, 9, 10);"},                              // pdivw t1, t2
        {0x70094068, "mmi::pabsw(ctx, 8, 9);"},                               // pabsw t0, t1
    };
    for (const EmitCase& c : cases) {
        const translator::Instruction in = decode(c.word, 0x100000);
        ASSERT_TRUE(translator::isFloatTranslatable(in)) << std::hex << c.word << " " << in.mnemonic;
        EXPECT_EQ(translator::emitFloatInstruction(in, false), c.code) << std::hex << c.word << " " << in.mnemonic;
    }
    // The integer unit's instructions and the loads and stores are not this emitter's.
    EXPECT_FALSE(translator::isFloatTranslatable(decode(0x00851021, 0)));  // addu
    EXPECT_FALSE(translator::isFloatTranslatable(decode(0xc7a3fff8, 0)));  // lwc1
    EXPECT_FALSE(translator::isFloatTranslatable(decode(0xd8810000, 0)));  // lqc2
    EXPECT_FALSE(translator::isFloatTranslatable(decode(0x49000001, 0)));  // bc2f: a branch
}

TEST(EmitFloat, MacWordIsStoredOnlyWhenRead) {
    const translator::Instruction vmsub = decode(0x4be208ed, 0x100000);  // vmsub.xyzw vf3, vf1, vf2
    ASSERT_TRUE(translator::isVectorArithmetic(vmsub)) << vmsub.mnemonic;
    EXPECT_EQ(translator::emitFloatInstruction(vmsub, true), "vu0::setMac(ctx, vu0::vmsub(ctx, 15, 3, 1, ctx->vf[2]));");
    EXPECT_EQ(translator::emitFloatInstruction(vmsub, false), "vu0::vmsub(ctx, 15, 3, 1, ctx->vf[2]);");
    EXPECT_FALSE(translator::isVectorArithmetic(decode(0x4be1133d, 0)));  // vmr32
    EXPECT_FALSE(translator::isVectorArithmetic(decode(0x4be31050, 0)));  // vmaxx
}

// The translator on the float test program: every routine translates, pc is stored before the
// forms that can call out, and the MAC word only where a CFC2 reads it.
class EmitFloatProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(translator::loadElf(tr_harness::guestElf("float_tests"), image_, error)) << error;
        ASSERT_TRUE(translator::analyzeProgram(image_, translator::BindingSet{}, {}, program_, error)) << error;
    }
    std::string code(const std::string& name) {
        for (const auto& sym : image_.symbols)
            if (sym.name == name) return translator::emitFunction(program_, *program_.functionStartingAt(sym.value));
        ADD_FAILURE() << "no routine " << name;
        return {};
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    translator::ElfImage image_;
    translator::Program program_;
};

TEST_F(EmitFloatProgram, MacWordFollowsTheReadsOfIt) {
    EXPECT_EQ(count(code("vu0_mac"), "vu0::setMac(ctx, vu0::vmsub("), 1u);
    EXPECT_EQ(count(code("vu0_mac_unread"), "setMac"), 0u);
    const std::string last = code("vu0_mac_last");
    EXPECT_EQ(count(last, "setMac"), 1u);
    EXPECT_EQ(count(last, "vu0::setMac(ctx, vu0::vadd("), 1u);
    // In a delay slot both paths are followed: the loop after the slot reads no MAC word.
    EXPECT_EQ(count(code("vu0_transform"), "setMac"), 0u);
}

TEST_F(EmitFloatProgram, PcIsStoredBeforeFormsThatCanCallOut) {
    // Exact routines, memory slow paths and the microprogram entry see the instruction's own pc.
    EXPECT_NE(code("fpu_mul").find("; fpu::mulS("), std::string::npos);
    EXPECT_NE(code("vu0_add").find("; vu0::vadd("), std::string::npos);
    EXPECT_NE(code("vu0_vcallms").find("; guestVu0CallMicroprogram("), std::string::npos);
    // Moves, compares and the Q producers call nothing: no pc store of their own.
    EXPECT_EQ(code("fpu_moves").find("; fpu::movS("), std::string::npos);
    EXPECT_EQ(code("vu0_roots").find("; vu0::vsqrt("), std::string::npos);
}

}  // namespace
