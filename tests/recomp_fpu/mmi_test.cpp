// The MMI helpers: lane rules of each form, r0 as a source, and QFSRV with the SA rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "recomp/fpu_instructions.h"
#include "recomp/mmi_instructions.h"
#include "recomp/system_ops.h"
#include "recomp/vu0_instructions.h"

namespace {

Gpr128 halves(uint16_t h) {
    Gpr128 g;
    for (auto& x : g.h) x = h;
    return g;
}
Gpr128 bytesFrom(uint8_t first) {
    Gpr128 g;
    for (int i = 0; i < 16; ++i) g.b[i] = static_cast<uint8_t>(first + i);
    return g;
}
bool same(const Gpr128& a, const Gpr128& b) { return std::memcmp(&a, &b, 16) == 0; }

// Halfword forms: one table of (form, rs lane, rt lane, result lane) on all eight lanes.
TEST(Mmi, HalfwordLaneRules) {
    using Fn = void (*)(R5900Context*, int, int, int);
    struct Case {
        const char* name;
        Fn fn;
        uint16_t rs, rt, rd;
    } const cases[] = {
        {"PADDH", mmi::paddh, 0x7FFF, 0x0001, 0x8000},
        {"PADDH", mmi::paddh, 0xFFFF, 0x0001, 0x0000},
        {"PSUBH", mmi::psubh, 0x0000, 0x0001, 0xFFFF},
        {"PMINH", mmi::pminh, 0x8000, 0x00FF, 0x8000},
        {"PMAXH", mmi::pmaxh, 0xFFFF, 0x0000, 0x0000},
        {"PMAXH", mmi::pmaxh, 0x7FFF, 0x8000, 0x7FFF},
        {"PCGTH", mmi::pcgth, 0x0001, 0x0000, 0xFFFF},
        {"PCGTH", mmi::pcgth, 0x0000, 0x0000, 0x0000},
        {"PCGTH", mmi::pcgth, 0x8000, 0x0000, 0x0000},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.gpr[5] = halves(c.rs);
        ctx.gpr[6] = halves(c.rt);
        c.fn(&ctx, 7, 5, 6);
        EXPECT_TRUE(same(ctx.gpr[7], halves(c.rd))) << c.name << std::hex << " " << c.rs << " " << c.rt;
    }
    // PCGTH against r0 marks the lanes greater than zero, lane by lane.
    R5900Context ctx;
    for (int i = 0; i < 8; ++i) ctx.gpr[5].h[i] = static_cast<uint16_t>(i % 2 ? 0x8000 : i);
    mmi::pcgth(&ctx, 7, 5, reg::zero);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.gpr[7].h[i], (i % 2 == 0 && i > 0) ? 0xFFFF : 0) << i;
}

TEST(Mmi, WordSubtractWrapsAndShiftsFill) {
    R5900Context ctx;
    ctx.gpr[1].w[0] = 0x80000000;
    ctx.gpr[1].w[3] = 5;
    ctx.gpr[2].w[0] = 1;
    ctx.gpr[2].w[3] = 7;
    mmi::psubw(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.gpr[3].w[0], 0x7FFFFFFFu);
    EXPECT_EQ(ctx.gpr[3].w[1], 0u);
    EXPECT_EQ(ctx.gpr[3].w[3], 0xFFFFFFFEu);
    const struct {
        bool arithmetic;
        int sa;
        uint16_t in, out;
    } shifts[] = {
        {true, 15, 0x8000, 0xFFFF}, {true, 15, 0x7FFF, 0x0000}, {false, 15, 0xFFFF, 0x0001},
        {false, 1, 0x8001, 0x4000}, {false, 2, 0x00FF, 0x003F}, {true, 2, 0x8004, 0xE001},
    };
    for (auto s : shifts) {
        ctx.gpr[4] = halves(s.in);
        if (s.arithmetic)
            mmi::psrah(&ctx, 5, 4, s.sa);
        else
            mmi::psrlh(&ctx, 5, 4, s.sa);
        EXPECT_TRUE(same(ctx.gpr[5], halves(s.out))) << std::hex << s.in << " sa " << std::dec << s.sa;
    }
}

TEST(Mmi, InterleavesPacksAndCopies) {
    R5900Context ctx;
    ctx.gpr[1] = bytesFrom(0x80);  // rt: bytes 0x80..0x8F
    ctx.gpr[2] = bytesFrom(0x10);  // rs: bytes 0x10..0x1F
    mmi::pextlb(&ctx, 3, reg::zero, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.gpr[3].h[i], 0x80 + i) << "zero-extended byte " << i;
    mmi::pextub(&ctx, 3, reg::zero, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.gpr[3].h[i], 0x88 + i);
    mmi::pextlb(&ctx, 3, 2, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ctx.gpr[3].b[2 * i], 0x80 + i);
        EXPECT_EQ(ctx.gpr[3].b[2 * i + 1], 0x10 + i);
    }
    Gpr128 rt{}, rs{};
    for (int i = 0; i < 4; ++i) {
        rt.w[i] = 0xA0 + i;
        rs.w[i] = 0xB0 + i;
    }
    ctx.gpr[4] = rt;
    ctx.gpr[5] = rs;
    mmi::pextlw(&ctx, 6, 5, 4);
    EXPECT_EQ(ctx.gpr[6].w[0], 0xA0u);
    EXPECT_EQ(ctx.gpr[6].w[1], 0xB0u);
    EXPECT_EQ(ctx.gpr[6].w[2], 0xA1u);
    EXPECT_EQ(ctx.gpr[6].w[3], 0xB1u);
    mmi::pextuw(&ctx, 6, 5, 4);
    EXPECT_EQ(ctx.gpr[6].w[0], 0xA2u);
    EXPECT_EQ(ctx.gpr[6].w[1], 0xB2u);
    EXPECT_EQ(ctx.gpr[6].w[2], 0xA3u);
    EXPECT_EQ(ctx.gpr[6].w[3], 0xB3u);
    for (int i = 0; i < 4; ++i) ctx.gpr[7].w[i] = i + 1;
    mmi::prot3w(&ctx, 7, 7);
    EXPECT_EQ(ctx.gpr[7].w[0], 2u);
    EXPECT_EQ(ctx.gpr[7].w[1], 3u);
    EXPECT_EQ(ctx.gpr[7].w[2], 1u);
    EXPECT_EQ(ctx.gpr[7].w[3], 4u);
    // PPACB keeps the low byte of each halfword: rt's in bytes 0-7, rs's in 8-15.
    ctx.gpr[8] = halves(0x0180);
    ctx.gpr[9] = halves(0xFF7F);
    mmi::ppacb(&ctx, 10, 9, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ctx.gpr[10].b[i], 0x80);
        EXPECT_EQ(ctx.gpr[10].b[8 + i], 0x7F);
    }
    // PCPYLD / PCPYUD, with rd as a source and with r0.
    ctx.gpr[11].d[0] = 1;
    ctx.gpr[11].d[1] = 2;
    ctx.gpr[12].d[0] = 3;
    ctx.gpr[12].d[1] = 4;
    mmi::pcpyld(&ctx, 11, 12, 11);
    EXPECT_EQ(ctx.gpr[11].d[0], 1u);
    EXPECT_EQ(ctx.gpr[11].d[1], 3u);
    mmi::pcpyld(&ctx, 11, reg::zero, 11);
    EXPECT_EQ(ctx.gpr[11].d[0], 1u);
    EXPECT_EQ(ctx.gpr[11].d[1], 0u);
    ctx.gpr[11].d[1] = 2;
    mmi::pcpyud(&ctx, 13, 11, 12);
    EXPECT_EQ(ctx.gpr[13].d[0], 2u);
    EXPECT_EQ(ctx.gpr[13].d[1], 4u);
    // A whole-register move replaces the high half too; r0 is never written.
    mmi::move128(&ctx, 14, 12);
    EXPECT_TRUE(same(ctx.gpr[14], ctx.gpr[12]));
    mmi::paddh(&ctx, reg::zero, 12, 12);
    EXPECT_EQ(ctx.gpr[0].d[0] | ctx.gpr[0].d[1], 0u);
}

TEST(Mmi, ShiftAmountRegister) {
    R5900Context ctx;
    ctx.gpr[1].d[0] = 0x13;
    mmi::mtsab(&ctx, 1, 0);
    EXPECT_EQ(ctx.sa, 24u);
    ctx.gpr[2].d[1] = 0xDEAD;
    recomp::mfsa(&ctx, 2);
    EXPECT_EQ(ctx.gpr[2].d[0], 24u);
    EXPECT_EQ(ctx.gpr[2].d[1], 0xDEADu);
    ctx.gpr[1].d[0] = 0x10;
    mmi::mtsab(&ctx, 1, 0);
    EXPECT_EQ(ctx.sa, 0u);
    ctx.gpr[1].d[0] = 0x1FF;
    recomp::mtsa(&ctx, 1);
    EXPECT_EQ(ctx.sa, 127u);
    recomp::mfsa(&ctx, 2);
    EXPECT_EQ(ctx.gpr[2].d[0], 127u);
}

// QFSRV against a bit-by-bit model of (rs:rt) >> SA.
Gpr128 funnelModel(const Gpr128& rs, const Gpr128& rt, uint32_t n) {
    Gpr128 r{};
    for (uint32_t bit = 0; bit < 128; ++bit) {
        uint32_t from = bit + n;
        const Gpr128& src = from < 128 ? rt : rs;
        uint32_t k = from % 128;
        if ((src.b[k / 8] >> (k % 8)) & 1) r.b[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    return r;
}

TEST(Mmi, QfsrvFunnelShift) {
    R5900Context ctx;
    ctx.gpr[1] = bytesFrom(0x00);  // rt
    ctx.gpr[2] = bytesFrom(0x40);  // rs
    // SA = 0: rt whatever rs holds.
    ctx.sa = 0;
    mmi::qfsrv(&ctx, 3, 2, 1);
    EXPECT_TRUE(same(ctx.gpr[3], ctx.gpr[1]));
    // rs = r0, SA = 8: shifted right by one byte.
    ctx.sa = 8;
    mmi::qfsrv(&ctx, 3, reg::zero, 1);
    EXPECT_EQ(ctx.gpr[3].b[0], 0x01);
    EXPECT_EQ(ctx.gpr[3].b[14], 0x0F);
    EXPECT_EQ(ctx.gpr[3].b[15], 0x00);
    // rs = rt, SA = 24: a rotation by three bytes, in place.
    ctx.gpr[4] = bytesFrom(0x20);
    ctx.gpr[1].d[0] = 3;
    mmi::mtsab(&ctx, 1, 0);
    mmi::qfsrv(&ctx, 4, 4, 4);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(ctx.gpr[4].b[k], 0x20 + (k + 3) % 16) << k;
    // SA = 64: high half of rt, then low half of rs.
    ctx.gpr[1] = bytesFrom(0x00);
    ctx.sa = 64;
    mmi::qfsrv(&ctx, 3, 2, 1);
    EXPECT_EQ(ctx.gpr[3].d[0], ctx.gpr[1].d[1]);
    EXPECT_EQ(ctx.gpr[3].d[1], ctx.gpr[2].d[0]);
    // Every SA, random registers, rd aliasing a source.
    std::mt19937_64 rng(5);
    for (uint32_t n = 0; n < 128; ++n)
        for (int rep = 0; rep < 8; ++rep) {
            Gpr128 rs, rt;
            rs.d[0] = rng(); rs.d[1] = rng(); rt.d[0] = rng(); rt.d[1] = rng();
            ctx.gpr[5] = rs;
            ctx.gpr[6] = rt;
            ctx.gpr[7].d[0] = n;
            recomp::mtsa(&ctx, 7);
            int rd = rep % 3 == 0 ? 5 : rep % 3 == 1 ? 6 : 8;
            mmi::qfsrv(&ctx, rd, 5, 6);
            ASSERT_TRUE(same(ctx.gpr[rd], funnelModel(rs, rt, n))) << "SA " << n;
        }
}

// r0 is the constant zero for every helper that reads a general register, even if its storage
// in the context were ever written.
TEST(Mmi, ZeroRegisterReadsAsZeroWhateverItsStorage) {
    R5900Context ctx;
    ctx.gpr[0] = halves(0xBEEF);
    ctx.gpr[1] = bytesFrom(0x80);
    mmi::pextlb(&ctx, 3, reg::zero, 1);
    EXPECT_EQ(ctx.gpr[3].h[0], 0x0080);
    mmi::pcpyld(&ctx, 4, reg::zero, 1);
    EXPECT_EQ(ctx.gpr[4].d[1], 0u);
    ctx.sa = 8;
    mmi::qfsrv(&ctx, 5, reg::zero, 1);
    EXPECT_EQ(ctx.gpr[5].b[15], 0);
    ctx.sa = 40;
    mmi::mtsab(&ctx, reg::zero, 0);
    EXPECT_EQ(ctx.sa, 0u);
    ctx.fpr[2] = 1;
    fpu::mtc1(&ctx, reg::zero, 2);
    EXPECT_EQ(ctx.fpr[2], 0u);
    ctx.fcr31 = 0xFFFFFFFF;
    fpu::ctc1Fcr31(&ctx, reg::zero);
    EXPECT_EQ(ctx.fcr31, 0u);
    ctx.vf[6] = Vec4f{1, 2, 3, 4};
    vu0::qmtc2(&ctx, reg::zero, 6);
    EXPECT_EQ(ctx.vf[6].x, 0.0f);
    EXPECT_EQ(ctx.vf[6].w, 0.0f);
    vu0::ctc2Status(&ctx, reg::zero);
    EXPECT_EQ(ctx.vu0Status, 0);
}

}  // namespace

namespace {

Gpr128 words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    Gpr128 g;
    g.w[0] = w0, g.w[1] = w1, g.w[2] = w2, g.w[3] = w3;
    return g;
}

// Word-lane forms of the remaining set: one table of (form, rs, rt, rd), with the saturating,
// absolute, compare, clamp, pack and variable-shift rules at their edges.
TEST(Mmi, WordLaneRulesOfTheRemainingForms) {
    using Fn = void (*)(R5900Context*, int, int, int);
    struct Case {
        const char* name;
        Fn fn;
        Gpr128 rs, rt, rd;
    };
    const uint32_t kMin = 0x80000000u, kMax = 0x7FFFFFFFu;
    const Case cases[] = {
        {"PADDSW", mmi::paddsw, words(kMax, kMin, 5, 0xFFFFFFFF), words(1, 0xFFFFFFFF, 7, 1), words(kMax, kMin, 12, 0)},
        {"PSUBSW", mmi::psubsw, words(kMin, kMax, 5, 0), words(1, 0xFFFFFFFF, 7, 1), words(kMin, kMax, 0xFFFFFFFE, 0xFFFFFFFF)},
        {"PADDUW", mmi::padduw, words(0xFFFFFFF0, 1, 0, 0), words(0x20, 2, 0, 0), words(0xFFFFFFFF, 3, 0, 0)},
        {"PSUBUW", mmi::psubuw, words(1, 9, 0, 0), words(2, 3, 0, 0), words(0, 6, 0, 0)},
        {"PCGTW", mmi::pcgtw, words(1, kMin, 0, 5), words(0, 0, 0, 4), words(0xFFFFFFFF, 0, 0, 0xFFFFFFFF)},
        {"PCEQW", mmi::pceqw, words(1, 2, 3, 4), words(1, 0, 3, 0), words(0xFFFFFFFF, 0, 0xFFFFFFFF, 0)},
        {"PMAXW", mmi::pmaxw, words(kMin, 5, 0xFFFFFFFF, 0), words(0, 4, 0, 1), words(0, 5, 0, 1)},
        {"PMINW", mmi::pminw, words(kMin, 5, 0xFFFFFFFF, 0), words(0, 4, 0, 1), words(kMin, 4, 0xFFFFFFFF, 0)},
        {"PPACW", mmi::ppacw, words(1, 2, 3, 4), words(5, 6, 7, 8), words(5, 7, 1, 3)},
        {"PEXTLH", mmi::pextlh, words(0xBBBBAAAA, 0, 0, 0), words(0x22221111, 0, 0, 0), words(0xAAAA1111, 0xBBBB2222, 0, 0)},
        {"PINTH", mmi::pinth, words(0, 0, 0xBBBBAAAA, 0), words(0x22221111, 0, 0, 0), words(0xAAAA1111, 0xBBBB2222, 0, 0)},
        {"PINTEH", mmi::pinteh, words(0xBBBBAAAA, 0, 0, 0), words(0x22221111, 0, 0, 0), words(0xAAAA1111, 0, 0, 0)},
        {"PNOR", mmi::pnor, words(0xF0F0F0F0, 0, 0, 0), words(0x0F0F0F00, 0, 0, 0), words(0x0000000F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
        // Words 0 and 2 shifted by rs's words 0 and 2, results sign-extended into each doubleword.
        {"PSLLVW", mmi::psllvw, words(33, 0, 4, 0), words(0x40000001, 7, 0x08000000, 7), words(0x80000002, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF)},
        {"PSRAVW", mmi::psravw, words(4, 0, 31, 0), words(0x80000000, 0, 0x80000000, 0), words(0xF8000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.gpr[1] = c.rs;
        ctx.gpr[2] = c.rt;
        c.fn(&ctx, 3, 1, 2);
        EXPECT_TRUE(same(ctx.gpr[3], c.rd)) << c.name << std::hex << " w0 " << ctx.gpr[3].w[0] << " w1 " << ctx.gpr[3].w[1]
                                            << " w2 " << ctx.gpr[3].w[2] << " w3 " << ctx.gpr[3].w[3];
    }
}

// Forms of rt alone: lane exchanges, absolute values and the 1-5-5-5 colour conversions.
TEST(Mmi, LaneExchangesAbsoluteValuesAndColours) {
    using Fn = void (*)(R5900Context*, int, int);
    struct Case {
        const char* name;
        Fn fn;
        Gpr128 rt, rd;
    };
    const Gpr128 h = words(0x00010000, 0x00030002, 0x00050004, 0x00070006);  // halfwords 0..7
    const Case cases[] = {
        {"PEXEH", mmi::pexeh, h, words(0x00010002, 0x00030000, 0x00050006, 0x00070004)},
        {"PEXCH", mmi::pexch, h, words(0x00020000, 0x00030001, 0x00060004, 0x00070005)},
        {"PREVH", mmi::prevh, h, words(0x00020003, 0x00000001, 0x00060007, 0x00040005)},
        {"PCPYH", mmi::pcpyh, h, words(0, 0, 0x00040004, 0x00040004)},
        {"PEXEW", mmi::pexew, words(1, 2, 3, 4), words(3, 2, 1, 4)},
        {"PEXCW", mmi::pexcw, words(1, 2, 3, 4), words(1, 3, 2, 4)},
        {"PABSW", mmi::pabsw, words(0x80000000, 0xFFFFFFFF, 5, 0), words(0x7FFFFFFF, 1, 5, 0)},
        {"PABSH", mmi::pabsh, words(0xFFFF8000, 0x7FFF, 0, 0), words(0x00017FFF, 0x7FFF, 0, 0)},
        {"PEXT5", mmi::pext5, words(0x8000 | (3 << 10) | (2 << 5) | 1, 0x7FFF, 0, 0),
         words(0x80000000u | (3u << 19) | (2u << 11) | (1u << 3), 0x00F8F8F8, 0, 0)},
        {"PPAC5", mmi::ppac5, words(0x80F8F8F8, 0x00080810, 0, 0), words(0xFFFF, (1 << 10) | (1 << 5) | 2, 0, 0)},
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.gpr[2] = c.rt;
        c.fn(&ctx, 3, 2);
        EXPECT_TRUE(same(ctx.gpr[3], c.rd)) << c.name << std::hex << " w0 " << ctx.gpr[3].w[0] << " w1 " << ctx.gpr[3].w[1]
                                            << " w2 " << ctx.gpr[3].w[2] << " w3 " << ctx.gpr[3].w[3];
    }
}

// The multiply unit's parallel forms: where each product lands in LO, HI and rd; the divide
// rules at a zero divisor; the HI/LO gathers with their saturation; PLZCW.
TEST(Mmi, ParallelMultiplyDivideAndHiLo) {
    R5900Context ctx;
    ctx.gpr[1] = words(0xFFFFFFFE, 9, 0x10000, 9);  // -2, 65536
    ctx.gpr[2] = words(3, 9, 0x10000, 9);
    mmi::pmultw(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.gpr[3].sd[0], -6);
    EXPECT_EQ(ctx.gpr[3].d[1], 0x100000000ull);
    EXPECT_EQ(ctx.lo, 0xFFFFFFFFFFFFFFFAull);  // low word sign-extended
    EXPECT_EQ(ctx.hi, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.lo1, 0u);
    EXPECT_EQ(ctx.hi1, 1u);
    mmi::pmaddw(&ctx, 4, 1, 2);  // HI:LO word pairs plus the products again
    EXPECT_EQ(ctx.gpr[4].sd[0], -12);
    EXPECT_EQ(ctx.gpr[4].d[1], 0x200000000ull);

    ctx.gpr[1] = words(7, 0, 0x80000000u, 0);
    ctx.gpr[2] = words(0, 0, 0xFFFFFFFF, 0);
    mmi::pdivw(&ctx, 1, 2);  // 7 / 0 and -2^31 / -1 take DIV's rules
    EXPECT_EQ(ctx.lo, ~0ull);
    EXPECT_EQ(ctx.hi, 7u);
    EXPECT_EQ(ctx.lo1, 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.hi1, 0u);

    // Halfword products p0..p7 = i * 2: PMULTH places them as LO.w0, LO.w1, HI.w0, HI.w1,
    // LO.w2, LO.w3, HI.w2, HI.w3; PHMADH sums neighbours.
    for (int i = 0; i < 8; ++i) {
        ctx.gpr[1].h[i] = static_cast<uint16_t>(i);
        ctx.gpr[2].h[i] = 2;
    }
    mmi::pmulth(&ctx, 3, 1, 2);
    EXPECT_TRUE(same(mmi::lo128(&ctx), words(0, 2, 8, 10)));
    EXPECT_TRUE(same(mmi::hi128(&ctx), words(4, 6, 12, 14)));
    EXPECT_TRUE(same(ctx.gpr[3], words(0, 4, 8, 12)));
    mmi::phmadh(&ctx, 3, 1, 2);
    EXPECT_TRUE(same(ctx.gpr[3], words(2, 10, 18, 26)));

    // PMFHL.SLW saturates each HI:LO pair to 32 bits; PMFHL.SH each word to 16 bits.
    mmi::setLo128(&ctx, words(0x12345678, 0x00010000, 5, 0xFFFF0000));
    mmi::setHi128(&ctx, words(0x00000001, 0xFFFF7FFF, 0xFFFFFFFF, 3));
    mmi::pmfhl_slw(&ctx, 3);
    EXPECT_EQ(ctx.gpr[3].sd[0], 0x7FFFFFFF);
    EXPECT_EQ(ctx.gpr[3].sd[1], INT32_MIN);  // 0xFFFFFFFF:00000005
    mmi::pmfhl_sh(&ctx, 3);
    EXPECT_TRUE(same(ctx.gpr[3], words(0x7FFF7FFF, 0x80000001, 0x80000005, 0x0003FFFF)));

    ctx.gpr[1] = words(0x00000001, 0xFFFFFFFF, 0, 0);
    mmi::plzcw(&ctx, 3, 1);
    EXPECT_EQ(ctx.gpr[3].w[0], 30u);
    EXPECT_EQ(ctx.gpr[3].w[1], 31u);
    ctx.gpr[1].d[0] = 5;
    mmi::mtsah(&ctx, 1, 0);
    EXPECT_EQ(ctx.sa, 80u);
}

}  // namespace
