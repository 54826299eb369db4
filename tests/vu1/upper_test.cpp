// Upper (FMAC) instructions on the exact interpreter: results and flags at the clamp and flag
// edges, conversions, MAX/MINI, CLIP, the ACC forms and the rounding mode.
#include <cfenv>
#include <xmmintrin.h>

#include "tests/vu1/vu_harness.h"

namespace {

using vutest::bits;
using vutest::Harness;

constexpr uint32_t kMax = 0x7F7FFFFF, kInf = 0x7F800000, kNegInf = 0xFF800000, kOne = 0x3F800000,
                   kTwo = 0x40000000, kNeg0 = 0x80000000;
constexpr uint32_t kTiny = 0x0DA24260;  // 1e-30
constexpr uint32_t k2m100 = 0x0D800000;  // 2^-100

struct Case {
    const char* text;  // upper half; sources vf2 (fs) and vf3 (ft), ACC preset
    uint32_t fs[4], ft[4], acc[4];
    int resultReg;     // VF register of the result, or -1 for ACC
    uint8_t lanes;     // lanes to compare (x 8 ... w 1)
    uint32_t want[4];
    uint32_t mac, status;
};

TEST(VuUpper, ResultsAndFlagsAtTheEdges) {
    const Case cases[] = {
        // Infinities are read as the largest float: +inf + -inf is +0 with Z, no O.
        {"add.x vf1, vf2, vf3", {kInf}, {kNegInf}, {}, 1, 8, {0}, 0x0008, 0x041},
        {"mul.x vf1, vf2, vf3", {kMax}, {kTwo}, {}, 1, 8, {kMax}, 0x8000, 0x208},
        {"mul.x vf1, vf2, vf3", {kTiny}, {kTiny}, {}, 1, 8, {0}, 0x0808, 0x145},
        {"mul.x vf1, vf2, vf3", {0x00000001}, {kOne}, {}, 1, 8, {0}, 0x0008, 0x041},
        {"mul.x vf1, vf2, vf3", {kNeg0}, {kOne}, {}, 1, 8, {kNeg0}, 0x0088, 0x0C3},
        // The product overflows but the exact sum does not: only the sticky OS. Rounded toward
        // zero the product saturates and cancels against ACC: the lane keeps that rounded zero,
        // with no Z since the exact value is the largest float.
        {"madd.x vf1, vf2, vf3", {kMax}, {kTwo}, {0xFF7FFFFF}, 1, 8, {0}, 0x0000, 0x200},
        // The product underflows, the sum is normal: sticky ZS and US from the product.
        {"madd.x vf1, vf2, vf3", {k2m100}, {k2m100}, {kOne}, 1, 8, {kOne}, 0x0000, 0x140},
        // A rounded sum at the top of the range whose exact value overflows: O, the lane the
        // largest float.
        {"madd.x vf1, vf2, vf3", {0x7EFFFFFF}, {kOne}, {kMax}, 1, 8, {kMax}, 0x8000, 0x208},
        // A rounded sum of exactly -FLT_MIN from a product rounded toward zero: the exact value
        // lies above it, below the normal range: U and Z with S, the lane -0.
        {"madd.x vf1, vf2, vf3", {0x3F800001}, {0x0A800001}, {0x8A80000A}, 1, 8, {kNeg0}, 0x0888, 0x1C7},
        {"opmsub.xyzw vf1, vf2, vf3", {kOne, kTwo, 0x40400000, 0x40800000},
         {0x40A00000, 0x40C00000, 0x40E00000, 0x41000000}, {0x41200000, 0x41A00000, 0x41F00000, 0x42200000}, 1,
         15, {0xC0800000, 0x40A00000, 0x41C00000, 0}, 0x0081, 0x0C3},
        {"mulaw.xyzw acc, vf2, vf3", {kOne, kTwo, 0x40400000, 0x40800000}, {0, 0, 0, kTwo}, {}, -1, 15,
         {kTwo, 0x40800000, 0x40C00000, 0x41000000}, 0, 0},
        // An empty dest mask changes no flag.
        {"add vf1, vf2, vf3", {kInf}, {kInf}, {}, 1, 0, {}, 0, 0},
        {"ftoi0.xyzw vf3, vf2", {0xBFF33333, 0x7FC00000, 0xFFC00000, 0x00000001}, {}, {}, 3, 15,
         {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0}, 0, 0},
        {"ftoi4.x vf3, vf2", {0x3FC00000}, {}, {}, 3, 8, {24}, 0, 0},
        {"ftoi15.x vf3, vf2", {0x47800000}, {}, {}, 3, 8, {0x7FFFFFFF}, 0, 0},
        {"itof0.x vf3, vf2", {kOne}, {}, {}, 3, 8, {bits(1065353216.0f)}, 0, 0},
        {"itof15.x vf3, vf2", {32768}, {}, {}, 3, 8, {kOne}, 0, 0},
        {"abs.xy vf3, vf2", {0xC0000000, kNegInf}, {}, {}, 3, 12, {kTwo, kMax}, 0, 0},
        // MAX and MINI give the second operand for equal values and for +0 against -0.
        {"max.x vf1, vf2, vf3", {0}, {kNeg0}, {}, 1, 8, {kNeg0}, 0, 0},
        {"mini.x vf1, vf2, vf3", {kNeg0}, {0}, {}, 1, 8, {0}, 0, 0},
        {"maxy.xz vf1, vf2, vf3", {kOne, 0, 0xC0000000}, {0, kTwo}, {}, 1, 10, {kTwo, 0, kTwo}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        h.load(std::string(c.text) + " | nop\nnop[e] | nop\nnop | nop");
        h.setVf(2, c.fs[0], c.fs[1], c.fs[2], c.fs[3]);
        h.setVf(3, c.ft[0], c.ft[1], c.ft[2], c.ft[3]);
        std::memcpy(h.unit.acc, c.acc, 16);
        h.execute();
        for (int l = 0; l < 4; ++l) {
            if (!(c.lanes & (8 >> l))) continue;
            const uint32_t got = c.resultReg < 0 ? bits(h.unit.acc[l]) : h.vf(c.resultReg, l);
            EXPECT_EQ(got, c.want[l]) << "lane " << l;
        }
        EXPECT_EQ(h.unit.macFlag, c.mac);
        EXPECT_EQ(h.unit.statusFlag, c.status);
        EXPECT_FALSE(h.unit.faulted);
    }
}

TEST(VuUpper, ClipJudgesAgainstAbsoluteWAndAccumulates) {
    Harness h;
    h.load(R"(
        clipw.xyz vf2, vf3w | nop
        clipw.xyz vf4, vf4w | nop
        nop[e]              | nop
        nop                 | nop
    )");
    // A denormal x is zero, -2 is below -|0| and a zero w lets every normal value through.
    h.setVf(2, 0x000116C2u, 0xC0000000u, 0u, 0u);
    h.setVf(3, 0u, 0u, 0u, 0u);
    h.setVf(4, 5.0f, -5.0f, 0.5f, -1.0f);  // +x and -y beyond |w| = 1, z within
    h.execute();
    EXPECT_EQ(h.unit.clipFlag, (0x08u << 6) | 0x09u);
}

TEST(VuUpper, RoundsTowardZeroWhateverTheCallersMode) {
    Harness h;
    h.load(R"(
        add.x vf1, vf2, vf3 | nop
        muly.x vf4, vf5, vf5y | nop
        nop[e]              | nop
        nop                 | nop
    )");
    h.setVf(2, kOne, 0u, 0u, 0u);
    h.setVf(3, 0x33C00000u, 0u, 0u, 0u);  // three quarters of a unit in the last place of 1.0
    h.setVf(5, 0x3F800001u, 0x3FC00000u, 0u, 0u);  // (1 + ulp) * 1.5 = 1.5 + 1.5 ulp
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    const unsigned callerCsr = _mm_getcsr();
    h.execute();
    EXPECT_EQ(h.vf(1, 0), 0x3F800000u);  // to nearest would give 0x3F800001
    EXPECT_EQ(h.vf(4, 0), 0x3FC00001u);  // to nearest would give 0x3FC00002
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr(), callerCsr);
}

}  // namespace
