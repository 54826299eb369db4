// Lower instructions on the exact interpreter: loads and stores with address wrap, integer
// results, moves, the random register, flag reads, and the divider and EFU with their flags.
#include <cmath>

#include "tests/vu1/vu_harness.h"

namespace {

using vutest::bits;
using vutest::flt;
using vutest::Harness;

// Runs one lower instruction, then waits for Q and P and ends.
void runLower(Harness& h, const std::string& lower) {
    // WAITQ and WAITP hold the program until the divider and the EFU have delivered, so a caller
    // can read q and p straight after the run. The pair after nop[e] is its delay slot and still
    // executes. All upper halves are NOPs, so flags set by a test before the run are not replaced
    // by an upper result.
    h.load("nop | " + lower + "\nnop | waitq\nnop | waitp\nnop[e] | nop\nnop | nop");
    h.execute();
}

TEST(VuLower, IntegerLoadAndMoveResults) {
    struct Case {
        const char* text;
        uint32_t vi1, vi5;
        // Register 0 can stand for "no check" because vi0 and vf0 are constants and no case needs
        // them as a destination.
        int checkVi;        // VI register to check, or 0
        uint32_t wantVi;
        int checkVf;        // VF register to check (all four lanes), or 0
        uint32_t wantVf[4];
    };
    // Integer results are kept in 32 bits, sign-extended from 16: 0x7FFF + 1 gives 0xFFFF8000. In
    // the flag cases, FCAND finds bit 11 of 0xABCDEF set and gives 1, while FCOR with 0x10 gives
    // 0xABCDFF, which is not all ones, and so 0.
    const Case cases[] = {
        {"iaddiu vi3, vi1, 1", 0x7FFF, 0, 3, 0xFFFF8000u, 0, {}},
        {"isubiu vi3, vi0, 1", 0, 0, 3, 0xFFFFFFFFu, 0, {}},
        {"iaddi vi3, vi1, -1", 5, 0, 3, 4, 0, {}},
        {"iand vi3, vi1, vi5", 0xFFFFFFF0u, 0x3C, 3, 0x30, 0, {}},
        {"ilw.yz vi3, 0(vi0)", 0, 0, 3, 0xFFFF8001u, 0, {}},   // first of y, z: y
        {"ilw vi3, 0(vi0)", 0, 0, 3, 0x44, 0, {}},              // no lane: w
        {"lq.xyzw vf4, 1(vi1)", 0x3FF, 0, 0, 0, 4, {0x11, 0x12348001u, 0x33, 0x44}},  // wraps to 0
        {"lq.xyzw vf4, -1(vi0)", 0, 0, 0, 0, 4, {0xA, 0xB, 0xC, 0xD}},                // top quadword
        {"lqd.xyzw vf4, (--vi5)", 0, 0, 5, 0xFFFFFFFFu, 4, {0xA, 0xB, 0xC, 0xD}},
        {"lqi.xyzw vf4, (vi0++)", 0, 0, 0, 0, 4, {0x11, 0x12348001u, 0x33, 0x44}},
        {"mr32.xyzw vf4, vf2", 0, 0, 0, 0, 4, {bits(2), bits(3), bits(4), bits(1)}},
        {"mfir.xw vf4, vi1", 0xFFFFFFFFu, 0, 0, 0, 4, {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}},
        {"mtir vi3, vf2y", 0, 0, 3, 0, 0, {}},  // 2.0 is 0x40000000: low half 0
        {"mtir vi3, vf6y", 0, 0, 3, 0xFFFF8001u, 0, {}},
        {"fmor vi3, vi0", 0, 0, 3, 0x1234, 0, {}},
        {"fcget vi3", 0, 0, 3, 0xDEF, 0, {}},
        {"fcand vi1, 0x000800", 0, 0, 1, 1, 0, {}},
        {"fcor vi1, 0x000010", 0, 0, 1, 0, 0, {}},
        {"fseq vi3, 0", 0, 0, 3, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        // The y word has different halves, 0x1234 and 0x8001, so an integer load that kept the
        // upper half or skipped the sign extension would show. Quadword 0 is also where address
        // 0x3FF + 1 must wrap to.
        h.putQuad(0, 0x11, 0x12348001u, 0x33, 0x44);
        // Byte 0x3FF0 is quadword 0x3FF, the last one, reached by the cases that address quadword
        // -1.
        h.putQuad(0x3FF0, 0xA, 0xB, 0xC, 0xD);
        h.setVf(2, 1.0f, 2.0f, 3.0f, 4.0f);
        h.setVf(6, 0u, 0x12348001u, 0u, 0u);
        h.unit.vi[1] = c.vi1;
        h.unit.vi[5] = c.vi5;
        h.unit.macFlag = 0x1234;
        h.unit.clipFlag = 0xABCDEF;
        runLower(h, c.text);
        if (c.checkVi) {
            EXPECT_EQ(h.unit.vi[c.checkVi], c.wantVi);
        }
        for (int l = 0; c.checkVf && l < 4; ++l) EXPECT_EQ(h.vf(c.checkVf, l), c.wantVf[l]) << "lane " << l;
        // The LQI case post-increments vi0, so this also proves that the write to the constant
        // register is dropped.
        EXPECT_EQ(h.unit.vi[0], 0u);
        EXPECT_FALSE(h.unit.faulted);
    }
}

// ISW writes the low 16 bits of vi1 zero-extended into x and w only, so y keeps 0xBBBB. ILW then
// reads the x word back sign-extended, which turns 0x0000FFFF into 0xFFFFFFFF.
TEST(VuLower, StoresLandOneCycleLaterWithTheirMask) {
    Harness h;
    h.load(R"(
        nop | isw.xw vi1, 2(vi0)
        nop | sqi.yz vf2, (vi5++)
        nop | ilw.x vi3, 2(vi0)
        nop[e] | nop
        nop | nop
    )");
    // The old x word matters to the last check: a load that ran ahead of the store would return
    // 0xFFFFAAAA, not 0xFFFFFFFF.
    h.putQuad(0x20, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD);
    h.setVf(2, 1.0f, 2.0f, 3.0f, 4.0f);
    h.unit.vi[1] = 0xFFFFFFFFu;
    h.unit.vi[5] = 0x3FF;  // the last quadword
    h.execute();
    EXPECT_EQ(h.word(0x20), 0x0000FFFFu);
    EXPECT_EQ(h.word(0x24), 0xBBBBu);
    EXPECT_EQ(h.word(0x2C), 0x0000FFFFu);
    EXPECT_EQ(h.word(0x3FF0), 0u);
    EXPECT_EQ(h.word(0x3FF4), bits(2.0f));
    EXPECT_EQ(h.word(0x3FF8), bits(3.0f));
    // The register itself is not wrapped. Only the address made from it is, when it is used.
    EXPECT_EQ(h.unit.vi[5], 0x400u);
    EXPECT_EQ(h.unit.vi[3], 0xFFFFFFFFu);  // the store had landed before the load
}

// R holds a float in [1, 2) whose 23 mantissa bits are the random state. RXOR turns 0x400000 ^
// 0x400010 into 0x10, and RNEXT shifts that to 0x20 and feeds in bit 4 xor bit 22, which is 1, for
// 0x21.
TEST(VuLower, RandomRegister) {
    Harness h;
    h.load("nop | rinit r, vf2x\nnop | rget.y vf4, r\nnop | rxor r, vf3x\nnop | rnext.x vf5, r\nnop[e] | nop\nnop | nop");
    h.setVf(2, 3.0f, 0.0f, 0.0f, 0.0f);     // mantissa 0x400000: R = 1.5
    h.setVf(3, 0x00400010u, 0u, 0u, 0u);    // R mantissa becomes 0x10
    h.execute();
    EXPECT_EQ(h.vf(4, 1), 0x3FC00000u);
    EXPECT_EQ(h.vf(5, 0), 0x3F800021u);     // (0x10 << 1) | (bit 4 xor bit 22)
    // RNEXT steps R as well as returning it; a plain read would have left 0x3F800010 here.
    EXPECT_EQ(h.unit.r, 0x3F800021u);
}

TEST(VuDivider, QuotientsRootsAndTheirFlags) {
    // Quotients that would be infinite saturate to the largest finite magnitude.
    constexpr uint32_t kMax = 0x7F7FFFFF, kNegMax = 0xFF7FFFFF;
    struct Case {
        const char* text;
        uint32_t s, t;  // vf2.x, vf3.x
        uint32_t q, status;
    };
    // Status 0x820 is the D flag (0x20) with its sticky copy (0x800), and 0x410 is I (0x10) with
    // its sticky copy (0x400). DIV takes its sign from both operands, so 1 / -0 is negative. RSQRT
    // takes it from the numerator alone: -3 over the root of -0 is negative too. Roots of negative
    // numbers use the magnitude and raise I.
    const Case cases[] = {
        {"div q, vf2x, vf3x", bits(1.0f), 0, kMax, 0x820},
        {"div q, vf2x, vf3x", bits(-1.0f), 0, kNegMax, 0x820},
        {"div q, vf2x, vf3x", bits(1.0f), 0x80000000u, kNegMax, 0x820},
        {"div q, vf2x, vf3x", 0, 0, kMax, 0x410},
        {"div q, vf2x, vf3x", 0x80000000u, 0, kNegMax, 0x410},
        {"div q, vf2x, vf3x", bits(1.0f), 0x00000001u, kMax, 0x820},  // a denormal divisor is zero
        {"div q, vf2x, vf3x", 0x7F800000u, bits(0.5f), kMax, 0},
        {"div q, vf2x, vf3x", 0x00800000u, bits(4.0f), 0, 0},          // denormal quotient: zero
        {"div q, vf2x, vf3x", bits(3.0f), bits(2.0f), bits(1.5f), 0},
        {"sqrt q, vf3x", 0, bits(-4.0f), bits(2.0f), 0x410},
        {"sqrt q, vf3x", 0, 0x80000000u, 0, 0},
        {"rsqrt q, vf2x, vf3x", bits(2.0f), bits(-4.0f), bits(1.0f), 0x410},
        {"rsqrt q, vf2x, vf3x", bits(-3.0f), 0x80000000u, kNegMax, 0x820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << std::hex << c.s << " " << c.t);
        Harness h;
        h.setVf(2, c.s, 0u, 0u, 0u);
        h.setVf(3, c.t, 0u, 0u, 0u);
        runLower(h, c.text);
        // Comparing bits rather than floats tells +0 from -0, which matters for the SQRT of -0.
        EXPECT_EQ(bits(h.unit.q), c.q);
        EXPECT_EQ(h.unit.statusFlag, c.status);
    }
    // A successful DIV clears I and D; the sticky copies stay.
    Harness h;
    // The first DIV uses vf3.x = 0 and leaves 0x820. The second uses vf3.y = 2, gives 0.5 and
    // clears 0x20, so only the sticky 0x800 remains.
    h.setVf(2, 1.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(3, 0u, bits(2.0f), 0u, 0u);
    h.load("nop | div q, vf2x, vf3x\nnop | waitq\nnop | div q, vf2x, vf3y\nnop | waitq\nnop[e] | nop\nnop | nop");
    h.execute();
    EXPECT_EQ(bits(h.unit.q), bits(0.5f));
    EXPECT_EQ(h.unit.statusFlag, 0x800u);
}

TEST(VuEfu, ElementaryFunctionValues) {
    struct Case {
        const char* text;
        float x, y, z, w;
        // The marker is a NaN pattern that none of these cases expects as a result, so it cannot
        // hide an exact comparison.
        uint32_t p;  // exact bits, or 0xFFFFFFFF to compare with near
        float near;
    };
    const float inf = INFINITY;
    // Several results differ from the plain mathematical function. ESQRT and ERSQRT hand a
    // negative input back unchanged, and ERSQRT and ERSADD give 0 for a zero input. ELENG ignores
    // w, here 100. EATAN of 0 gives pi/4 rather than 0, and EEXP computes e to the power -x, so 1
    // gives 0.36788.
    const Case cases[] = {
        {"esqrt p, vf2x", -4.0f, 0, 0, 0, bits(-4.0f), 0},
        {"esqrt p, vf2y", 0, 9.0f, 0, 0, bits(3.0f), 0},
        {"ersqrt p, vf2x", -1.0f, 0, 0, 0, bits(-1.0f), 0},
        {"ersqrt p, vf2x", 0.0f, 0, 0, 0, 0, 0},
        {"ersqrt p, vf2x", 4.0f, 0, 0, 0, bits(0.5f), 0},
        {"ercpr p, vf2x", -0.0f, 0, 0, 0, 0x80000000u, 0},
        {"ercpr p, vf2z", 0, 0, 4.0f, 0, bits(0.25f), 0},
        {"esum p, vf2", -0.0f, -0.0f, -0.0f, -0.0f, 0, 0},
        {"eleng p, vf2", 3.0f, 4.0f, 0.0f, 100.0f, bits(5.0f), 0},
        {"erleng p, vf2", 3.0f, 4.0f, 0.0f, 0.0f, 0x3E4CCCCCu, 0},  // 0.2 rounded toward zero
        {"esadd p, vf2", inf, 0.0f, 0.0f, 0.0f, 0x7F7FFFFFu, 0},
        {"ersadd p, vf2", 0.0f, 0.0f, 0.0f, 0.0f, 0, 0},
        {"eatanxy p, vf2", 0.0f, 5.0f, 0.0f, 0.0f, 0, 0},
        {"eatan p, vf2x", 0.0f, 0, 0, 0, 0x3F490FDBu, 0},
        {"eatan p, vf2x", 1.0f, 0, 0, 0, 0xFFFFFFFFu, 1.579028f},
        {"eatanxz p, vf2", 2.0f, 0, 2.0f, 0, 0xFFFFFFFFu, 1.579028f},
        {"esin p, vf2x", 0.0f, 0, 0, 0, 0, 0},
        {"esin p, vf2w", 0, 0, 0, 1.0f, 0xFFFFFFFFu, 0.841471f},
        {"eexp p, vf2x", 0.0f, 0, 0, 0, bits(1.0f), 0},
        {"eexp p, vf2x", 1.0f, 0, 0, 0, 0xFFFFFFFFu, 0.367880f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.x);
        Harness h;
        h.setVf(2, c.x, c.y, c.z, c.w);
        runLower(h, c.text);
        if (c.p == 0xFFFFFFFFu) {
            // The near values carry six decimals, so the tolerance has to cover their rounding as
            // well as the error of the approximation.
            EXPECT_NEAR(h.unit.p, c.near, 2e-6f);
        } else {
            EXPECT_EQ(bits(h.unit.p), c.p);
        }
        EXPECT_FALSE(h.unit.faulted);
    }
}

// The same program runs on both units, and the unit number passed to Harness is the only thing
// that decides whether the instruction is reserved.
TEST(VuEfu, OnlyVu1HasTheEfuMfpWaitpAndXgkick) {
    for (const char* text : {"esin p, vf2x", "mfp.x vf1, p", "waitp", "xgkick vi1"}) {
        SCOPED_TRACE(text);
        Harness h0(0);
        h0.load(std::string("nop | ") + text + "\nnop[e] | nop\nnop | nop");
        h0.execute();
        EXPECT_TRUE(h0.unit.faulted);
        Harness h1(1);
        // 0x8000 is EOP with NLOOP 0, so the packet ends with its own tag. Without EOP the GIF
        // would expect another tag after it.
        h1.putQuad(0, 0x8000, 0, 0, 0);  // an empty GIF packet for the XGKICK
        h1.load(std::string("nop | ") + text + "\nnop[e] | nop\nnop | nop");
        h1.execute();
        EXPECT_FALSE(h1.unit.faulted);
    }
}

}  // namespace
